// A station's ports, each word looked at before any port is touched: a word
// left over from an option (--operator Ada Lovelace) must not become a
// socket, nor may two sockets share one device.
//
//   check_station_ports(ports, &why)
//       0 when every word names a port, each once; -1 with *why holding a
//       line ("kesta: ...\n") for each word that does not:
//       - a bare word (no directory in it) that is no existing file, no COM
//         name and no network port: "kesta: "Lovelace" is not used (no
//         file, COM name or network port has that name; a value with spaces
//         must be quoted)";
//       - a port a socket before it names already, by any of its names (a
//         link and the device it leads to, COM5 and com5): "kesta:
//         "/dev/ttyUSB0" (socket 3) is the port of socket 1 ("/dev/serial0")
//         again: a station takes each port once".
//       A path to a device not there is a port all the same: its socket
//       does not open, as a single port's would not.
#ifndef KESTA_STATION_PORTS_H
#define KESTA_STATION_PORTS_H

#include <string>
#include <vector>

int check_station_ports(const std::vector<std::string> &ports, std::string *why);

#endif
