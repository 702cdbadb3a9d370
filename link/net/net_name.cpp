/*
 * Splits a network port name into scheme, host and port text, checking form only and looking
 * nothing up. parse_net_name works from the left: the scheme, then the host, in brackets or up to
 * the last colon, then the digits. The view rest holds what is still unread, and both host
 * branches leave it starting at the colon before the port. The first broken rule ends the parse
 * with its reason in address->error.
 */
#include "net_name.h"
#include "failure.h"

#include <cctype>

namespace {

// The scheme matched without regard to case; the rest of name after it.
bool starts_with_scheme(std::string_view name, std::string_view scheme, std::string_view *rest)
{
    if (name.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // Only name is lowered, so scheme must be passed in lower case. The cast keeps tolower
        // defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(name[i])) != scheme[i])
            return false;
    }
    *rest = name.substr(scheme.size());
    return true;
}

} // namespace

net_kind net_name_kind(std::string_view name)
{
    std::string_view rest;
    if (starts_with_scheme(name, "rfc2217://", &rest))
        return net_rfc2217;
    if (starts_with_scheme(name, "socket://", &rest))
        return net_raw;
    return net_none;
}

int parse_net_name(std::string_view name, net_address *address)
{
    *address = net_address{};
    std::string_view rest;
    if (!starts_with_scheme(name, "rfc2217://", &rest) &&
        !starts_with_scheme(name, "socket://", &rest))
        return failed(&address->error, "not a network port name");
    address->kind = net_name_kind(name);

    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return failed(&address->error, "an IPv6 address needs its closing ]");
        // For [::1]:4000 close is 4, host becomes ::1 and rest :4000.
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (rest.empty() || rest.front() != ':')
            return failed(&address->error, "no port number after the host (HOST:PORT)");
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return failed(&address->error, "no port number after the host (HOST:PORT)");
        host = rest.substr(0, colon);
        rest.remove_prefix(colon);
        // Without brackets ::1:4000 would split at its last colon and leave ::1, so a colon still
        // in the host is refused.
        if (host.find(':') != std::string_view::npos)
            return failed(&address->error, "an IPv6 address goes in brackets ([::1]:PORT)");
    }
    if (host.empty())
        return failed(&address->error, "no host before the port number");
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != '_' && c != ':' && c != '%')
            return failed(&address->error, "the host holds a character a host name cannot");
    }
    rest.remove_prefix(1); // the colon
    if (rest.empty())
        return failed(&address->error, "no port number after the host (HOST:PORT)");
    long port = 0;
    for (char c : rest) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return failed(&address->error, "the port is not a number 1..65535");
        port = port * 10 + (c - '0');
        // Tested after each digit, so port stays at or below 655359 and cannot overflow, however
        // long the text.
        if (port > 65535)
            return failed(&address->error, "the port is not a number 1..65535");
    }
    if (port == 0)
        return failed(&address->error, "the port is not a number 1..65535");
    address->host = std::string(host);
    // Rebuilt from the number, which drops leading zeros: 0080 becomes 80.
    address->port = std::to_string(port);
    return 0;
}
