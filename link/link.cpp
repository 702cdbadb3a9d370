// link.h's calls, each handed to the backend the port's name chose: a
// network port name (net_name.h) goes to the device server's backend, any
// other name to the local device's.
#include "link.h"
#include "link_backends.h"
#include "net_name.h"

namespace {

// The backend of the last open_port, kept after close_port so that
// open_port_error() still answers for it.
bool network = false;

} // namespace

int open_port(const char *name)
{
    close_port();
    network = net_name_kind(name) != net_none;
    return network ? net_open_port(name) : device_open_port(name);
}

const char *open_port_error()
{
    return network ? net_open_port_error() : device_open_port_error();
}

void close_port()
{
    if (network)
        net_close_port();
    else
        device_close_port();
}

int receive_byte()
{
    return network ? net_receive_byte() : device_receive_byte();
}

int send_byte(int byte)
{
    return network ? net_send_byte(byte) : device_send_byte(byte);
}
