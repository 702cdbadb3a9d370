#include "port_name.h"

#include <cstdlib>

std::string port_device(const port_address &address)
{
    if (is_network(address))
        return address.typed;
    char *resolved = realpath(address.typed.c_str(), nullptr);
    if (resolved == nullptr)
        return address.typed;
    std::string path = resolved;
    std::free(resolved);
    return path;
}
