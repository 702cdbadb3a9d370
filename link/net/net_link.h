// The network's backend: link.h's contract for a port on a serial device
// server (net_name.h's rfc2217://HOST:PORT and socket://HOST:PORT), in
// link_net.cpp over one TCP connection (net_socket.h).
//
//   net_open_port(address, &why)  the open line, or nullptr with why
//   net_close_port(line)          releases the line and frees it
//   net_receive_byte(line, &gone), net_send_byte(line, b, &gone)
//                   as receive_byte and send_byte; gone is set, once, with
//                   why the line went away when it does
//   net_port_listening(address)   for kesta --wait: 1 when something accepts
//                   a connection at the address (the connection is ended at
//                   once), 0 when nothing does (refused, no answer), -1 when
//                   the name cannot work (malformed, a host that is not known)
//   net_wait_for_listener(address, deadline)  until something listens or
//                   the name cannot work (0), the deadline passes
//                   (port_wait_timed_out) or a stop (port_wait_stopped);
//                   tried every 500 ms
//
// net_backend, its entry in the link's table (link_backends.h), is
// link_net.cpp's.
#ifndef KESTA_NET_LINK_H
#define KESTA_NET_LINK_H

#include "link_backends.h"
#include "port_name.h"

#include <chrono>
#include <string>

backend_line *net_open_port(const port_address &address, std::string *why);
void net_close_port(backend_line *line);
int net_receive_byte(backend_line *line, std::string *gone);
int net_send_byte(backend_line *line, int byte, std::string *gone);
int net_port_listening(const port_address &address);
int net_wait_for_listener(const port_address &address,
                          std::chrono::steady_clock::time_point deadline);

#endif
