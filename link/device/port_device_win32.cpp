#include "port_name.h"

std::string port_device(const port_address &address)
{
    return is_network(address) ? address.typed : port_device_path(address.typed);
}
