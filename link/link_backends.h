// The link's backends, each one line's worth of link.h's contract under its
// own prefix; link.cpp hands every call to the one the port's kind chose.
//
//   device_*   a local serial device (link_posix.cpp, link_win32.cpp)
//   net_*      a serial device server on the network (link_net.cpp):
//              rfc2217://HOST:PORT and socket://HOST:PORT
//
//   *_open_port(address, &why)  the open line, or nullptr with why it failed
//   *_close_port(line)          releases the line and frees it
//   *_receive_byte(line, &gone) as receive_byte; gone is set, once, with
//   *_send_byte(line, b, &gone) why the line went away when it does
//
//   net_port_listening(address)  for kesta --wait: 1 when something accepts
//              a connection at the address (the connection is ended at
//              once), 0 when nothing does (refused, no answer), -1 when the
//              name cannot work (malformed, a host that is not known)
#ifndef KESTA_LINK_BACKENDS_H
#define KESTA_LINK_BACKENDS_H

#include "port_name.h"

#include <string>

struct device_line;
device_line *device_open_port(const port_address &address, std::string *why);
void device_close_port(device_line *line);
int device_receive_byte(device_line *line, std::string *gone);
int device_send_byte(device_line *line, int byte, std::string *gone);

struct net_line;
net_line *net_open_port(const port_address &address, std::string *why);
void net_close_port(net_line *line);
int net_receive_byte(net_line *line, std::string *gone);
int net_send_byte(net_line *line, int byte, std::string *gone);
int net_port_listening(const port_address &address);

#endif
