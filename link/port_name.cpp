/*
 * Decides from the typed text whether a port is a device or a network name; the kind set here
 * later picks the backend that describes it.
 */
#include "port_name.h"
#include "link_backends.h"
#include "net/net_name.h"

namespace {

// ASCII only: the locale must not decide what a port name is.
char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_bare_com_name(std::string_view name)
{
    // The size test guards the indexing and demands something after the prefix: "COM" fails,
    // "com12" goes on to the digit check.
    if (name.size() < 4 || lower_ascii(name[0]) != 'c' || lower_ascii(name[1]) != 'o' ||
        lower_ascii(name[2]) != 'm')
        return false;
    for (char c : name.substr(3))
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

port_address parse_port_name(std::string_view typed)
{
    port_address address;
    address.typed = std::string(typed);
    const net_kind kind = net_name_kind(typed);
    if (kind == net_none)
        return address;
    // Set before the parse, so a network name that fails it still counts as network and is not
    // taken for a device.
    address.kind = kind == net_rfc2217 ? port_kind::rfc2217 : port_kind::socket;
    net_address net;
    if (parse_net_name(typed, &net) != 0) {
        address.unusable = net.error;
        return address;
    }
    address.host = net.host;
    address.service = net.port;
    return address;
}

bool is_network(const port_address &address)
{
    return address.kind != port_kind::device;
}

std::string port_device_path(std::string_view typed_name)
{
    std::string path;
    if (is_bare_com_name(typed_name))
        path = "\\\\.\\";
    path += typed_name;
    return path;
}

std::string port_device(const port_address &address)
{
    return link_backend_of(address.kind).describe(address);
}
