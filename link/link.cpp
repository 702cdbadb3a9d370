// link.h's calls, each handed to the backend the port's kind chose: a
// network port to the device server's backend, any other to the local
// device's.
#include "link.h"
#include "link_backends.h"

// After a successful open_port exactly one of the two is set, and that pointer alone picks the
// backend for each later byte.
struct link_line {
    device_line *device = nullptr;
    net_line *net = nullptr;
};

void link_line_free::operator()(link_line *line) const
{
    if (line->net != nullptr)
        net_close_port(line->net);
    if (line->device != nullptr)
        device_close_port(line->device);
    delete line;
}

int open_port(port_link &link, const port_address &address)
{
    close_port(link);
    link.open_error.clear();
    link.gone_reason.clear();
    // The owner is made before the backend is tried, so a failed open frees the line on return;
    // its deleter passes over the null pointers.
    auto line = std::unique_ptr<link_line, link_line_free>(new link_line);
    if (is_network(address))
        line->net = net_open_port(address, &link.open_error);
    else
        line->device = device_open_port(address, &link.open_error);
    if (line->net == nullptr && line->device == nullptr)
        return -1;
    link.line = std::move(line);
    return 0;
}

int receive_byte(port_link &link)
{
    // With no line open this returns the same -1 as a wait without a byte, and gone_reason stays
    // as it was.
    if (!link.line)
        return -1;
    const link_line &line = *link.line;
    return line.net != nullptr ? net_receive_byte(line.net, &link.gone_reason)
                               : device_receive_byte(line.device, &link.gone_reason);
}

int send_byte(port_link &link, int byte)
{
    // 0 means the byte did not go out, as in a send that timed out.
    if (!link.line)
        return 0;
    const link_line &line = *link.line;
    return line.net != nullptr ? net_send_byte(line.net, byte, &link.gone_reason)
                               : device_send_byte(line.device, byte, &link.gone_reason);
}
