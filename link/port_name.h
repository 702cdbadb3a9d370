// A port name, parsed once when the options are read: what it names and how
// it is reached. The link, the wait and the log take this value; messages
// keep showing the name as typed.
//
//   parse_port_name(typed)  a device's name (a path, or COMn on Windows),
//                 or a network name (net/net_name.h: rfc2217://HOST:PORT,
//                 socket://HOST:PORT) with its host and port. A network
//                 name that cannot work keeps why in unusable; the open
//                 fails with that reason, as any open that cannot succeed.
//   is_network(address)  whether the port is reached through the network.
//
//   port_device_path(typed)  the name CreateFileA is given. A bare "COMn"
//                 (any number, any letter case) becomes "\\.\COMn": the
//                 bare form only opens COM1..COM9, the device-namespace
//                 form opens every number. Any other name (already
//                 prefixed, a full device path, something odd) goes
//                 through unchanged.
//   port_device(address)  the device the port leads to, as the record keeps
//                 it: on POSIX the path with every link resolved (the name
//                 itself when it leads nowhere), on Windows port_device_path;
//                 a network name as typed. Each backend's describe
//                 (link_backends.h).
#ifndef KESTA_PORT_NAME_H
#define KESTA_PORT_NAME_H

#include <string>
#include <string_view>

enum class port_kind { device, rfc2217, socket };

struct port_address {
    std::string typed; // as the operator typed it
    port_kind kind = port_kind::device;
    std::string host;     // a network name's host, without brackets
    std::string service;  // a network name's port number, as digits
    std::string unusable; // why a network name cannot work; "" when it can
};

port_address parse_port_name(std::string_view typed);
bool is_network(const port_address &address);
std::string port_device_path(std::string_view typed_name);
std::string port_device(const port_address &address);

#endif
