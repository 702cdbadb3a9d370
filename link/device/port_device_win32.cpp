/*
 * Describes a port by the same path device_open_port opens.
 */
#include "device_link.h"

std::string device_describe(const port_address &address)
{
    return port_device_path(address.typed);
}
