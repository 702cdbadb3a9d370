// The link's backends, each with the whole of link.h's contract under its
// own prefix; link.cpp hands every call to the one the port's name chose.
//
//   device_*   a local serial device (link_posix.cpp, link_win32.cpp)
//   net_*      a serial device server on the network (link_net.cpp):
//              rfc2217://HOST:PORT and socket://HOST:PORT
//
//   net_port_listening(name)  for kesta --wait: 1 when something accepts a
//              connection at the name's address (the connection is ended
//              at once), 0 when nothing does (refused, no answer), -1 when
//              the name cannot work (malformed, a host that is not known)
#ifndef KESTA_LINK_BACKENDS_H
#define KESTA_LINK_BACKENDS_H

int device_open_port(const char *name);
const char *device_open_port_error();
void device_close_port();
int device_receive_byte();
int device_send_byte(int byte);

int net_open_port(const char *name);
const char *net_open_port_error();
void net_close_port();
int net_receive_byte();
int net_send_byte(int byte);
int net_port_listening(const char *name);

#endif
