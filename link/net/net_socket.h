// One TCP connection for the network link. The connect, send, receive and
// close loops are written once (net_socket.cpp) over a small layer per
// platform (socket_layer.h). Every wait ends at its deadline on the steady
// clock, or at once when a stop cuts waits; the name lookup too.
//
//   net_connect(c, host, port, limit, &why)  connect_ok with the connection
//                   up and small writes sent at once (TCP_NODELAY);
//                   otherwise what went wrong (refused, unreachable or no
//                   answer within limit, a name that does not resolve, a
//                   stop) and why in the system's words. Nothing is held
//                   after a failure.
//   net_send(c, bytes, length, deadline)   1 when every byte went out, 0
//                   when not by the deadline (or a stop cut the wait), -1
//                   when the connection is gone
//   net_receive(c, deadline)   the next byte 0..255, read from the
//                   connection a block at a time; -1 when none came by the
//                   deadline (or a stop cut the wait); -2 when the
//                   connection is gone (closed or reset by the server), with
//                   why in c.gone_reason
//   net_close(c, deadline)   ends the connection: the sending side shut,
//                   what the server still sends read and dropped until it
//                   closes its side or the deadline, then released.
//                   Harmless when nothing is open.
#ifndef KESTA_NET_SOCKET_H
#define KESTA_NET_SOCKET_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

struct net_connection {
    std::intptr_t handle = -1; // the platform's socket; -1 when none
    std::string gone_reason;
    std::array<unsigned char, 512> input{}; // received, not yet taken
    std::size_t input_at = 0;
    std::size_t input_end = 0;
};

int net_connect(net_connection &c, const std::string &host, const std::string &port,
                std::chrono::milliseconds limit, std::string *why);
int net_send(net_connection &c, const unsigned char *bytes, std::size_t length,
             net_deadline deadline);
int net_receive(net_connection &c, net_deadline deadline);
void net_close(net_connection &c, net_deadline deadline);

#endif
