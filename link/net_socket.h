// One TCP connection for the network link, through the platform's sockets
// (net_socket_posix.cpp, net_socket_win32.cpp). Every wait ends at its
// deadline on the steady clock, or at once when a stop cuts waits.
//
//   net_connect(host, port, limit, &why)  connect_ok with the connection up
//                   and small writes sent at once (TCP_NODELAY); otherwise
//                   what went wrong (refused, unreachable or no answer
//                   within limit, a name that does not resolve, a stop)
//                   and why in the system's words. Nothing is held after a
//                   failure.
//   net_send(bytes, length, deadline)   1 when every byte went out, 0 when
//                   not by the deadline (or a stop cut the wait), -1 when
//                   the connection is gone
//   net_receive(deadline)   the next byte 0..255; -1 when none came by the
//                   deadline (or a stop cut the wait); -2 when the
//                   connection is gone (closed or reset by the server)
//   net_gone_reason()       why, once net_send or net_receive saw it go
//   net_close(deadline)     ends the connection: the sending side shut, what
//                   the server still sends read and dropped until it closes
//                   its side or the deadline, then released. Harmless when
//                   nothing is open.
#ifndef KESTA_NET_SOCKET_H
#define KESTA_NET_SOCKET_H

#include <chrono>
#include <cstddef>
#include <string>

enum connect_result {
    connect_ok,
    connect_refused,
    connect_unreachable,
    connect_unresolved,
    connect_failed,
    connect_stopped
};

using net_deadline = std::chrono::steady_clock::time_point;

int net_connect(const std::string &host, const std::string &port, std::chrono::milliseconds limit,
                std::string *why);
int net_send(const unsigned char *bytes, std::size_t length, net_deadline deadline);
int net_receive(net_deadline deadline);
const char *net_gone_reason();
void net_close(net_deadline deadline);

#endif
