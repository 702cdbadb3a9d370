// What the network link's loops need of the platform's sockets, and no more
// (net_socket_posix.cpp, net_socket_win32.cpp): a socket is a plain number,
// an error a plain code, as portable network code keeps one socket-error
// macro.
//
//   socket_start(&why)   0 once the platform's sockets can be used; -1 with
//                        why (Winsock's start-up)
//   socket_error()       the last call's error code
//   socket_would_block(e), socket_interrupted(e)  a call to try again after
//                        a wait, or at once
//   socket_refused(e), socket_unreachable(e)      how a connect failed
//   socket_error_text(e) the system's words; a reset or a closed peer in
//                        kesta's ("the server reset the connection")
//   socket_open(a, &error)  a non-blocking socket for the address, kept from
//                        child processes; -1 with the error
//   socket_connect(s, a) 0, or the error code (the would-block code while
//                        the connection is under way)
//   socket_connect_error(s)  how the connection under way ended: 0 or code
//   socket_no_delay(s)   small writes sent at once
//   socket_send(s, bytes, n), socket_recv(s, buf, n)  as send and recv,
//                        never raising SIGPIPE: the count, 0 at the peer's
//                        end (recv), -1 with socket_error()
//   socket_shutdown_send(s), socket_close(s)
//   socket_wait(s, for_write, deadline)  1 when ready, 0 when the deadline
//                        passed or a stop cut the wait, -1 on an error or a
//                        hang-up without the readiness
//   socket_lookup(host, port, &found, &why)  getaddrinfo; 0, or -1 with why
//   socket_lookup_free(found)  what socket_lookup found, freed
//   socket_run_apart(work, arg)  work(arg) on a thread of its own that no
//                        one waits for; -1 when none could be started
#ifndef KESTA_SOCKET_LAYER_H
#define KESTA_SOCKET_LAYER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

int socket_start(std::string *why);
int socket_error();
bool socket_would_block(int error);
bool socket_interrupted(int error);
bool socket_refused(int error);
bool socket_unreachable(int error);
std::string socket_error_text(int error);
socket_handle socket_open(const addrinfo *a, int *error);
int socket_connect(socket_handle s, const addrinfo *a);
int socket_connect_error(socket_handle s);
void socket_no_delay(socket_handle s);
long socket_send(socket_handle s, const unsigned char *bytes, std::size_t n);
long socket_recv(socket_handle s, unsigned char *buffer, std::size_t n);
int socket_shutdown_send(socket_handle s);
void socket_close(socket_handle s);
int socket_wait(socket_handle s, bool for_write, std::chrono::steady_clock::time_point deadline);
int socket_lookup(const std::string &host, const std::string &port, addrinfo **found,
                  std::string *why);
void socket_lookup_free(addrinfo *found);
int socket_run_apart(void (*work)(void *), void *arg);

#endif
