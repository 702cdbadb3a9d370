// Port names that reach a module through a serial device server:
//
//   rfc2217://HOST:PORT   telnet with COM-PORT-OPTION (RFC 2217): kesta sets
//                         the line itself
//   socket://HOST:PORT    raw TCP to a server that has set the line already
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets
// ([::1]); PORT a number 1..65535. The schemes are told apart from a
// device's name by their letters alone (any case); nothing may follow the
// port number.
//
//   net_name_kind(name)   net_none for a device's name, else the scheme
//   parse_net_name(name, &address)  0 with host and port filled in, or -1
//                         with why the name does not work in address.error
#ifndef KESTA_NET_NAME_H
#define KESTA_NET_NAME_H

#include <string>
#include <string_view>

enum net_kind { net_none, net_rfc2217, net_raw };

struct net_address {
    net_kind kind = net_none;
    std::string host;
    std::string port;
    std::string error;
};

net_kind net_name_kind(std::string_view name);
int parse_net_name(std::string_view name, net_address *address);

#endif
