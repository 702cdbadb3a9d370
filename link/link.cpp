// link.h's calls, each handed to the backend the port's kind chose
// (link_backends.h).
#include "link.h"
#include "link_backends.h"

struct link_line {
    const link_backend *backend;
    backend_line *own; // the backend's, freed by its close
};

void link_line_free::operator()(link_line *line) const
{
    // The backend frees its own part first; once line is deleted the pointer to it is lost.
    line->backend->close(line->own);
    delete line;
}

int open_port(port_link &link, const port_address &address)
{
    // Closed before the new open, so reopening the same port does not meet its own exclusive hold.
    close_port(link);
    link.open_error.clear();
    // Closing keeps this reason, so it is emptied here: the network send returns 0 while it holds
    // text.
    link.gone_reason.clear();
    const link_backend &backend = link_backend_of(address.kind);
    backend_line *own = backend.open(address, &link.open_error);
    if (own == nullptr)
        return -1;
    link.line.reset(new link_line{&backend, own});
    return 0;
}

int receive_byte(port_link &link)
{
    if (!link.line)
        return -1;
    return link.line->backend->receive(link.line->own, &link.gone_reason);
}

int send_byte(port_link &link, int byte)
{
    if (!link.line)
        return 0;
    return link.line->backend->send(link.line->own, byte, &link.gone_reason);
}
