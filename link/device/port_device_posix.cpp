/*
 * Resolves a typed port name to its real path.
 */
#include "device_link.h"

#include <cstdlib>

std::string device_describe(const port_address &address)
{
    char *resolved = realpath(address.typed.c_str(), nullptr);
    if (resolved == nullptr)
        return address.typed;
    // Copied out first, as realpath's buffer is freed next.
    std::string path = resolved;
    std::free(resolved);
    return path;
}
