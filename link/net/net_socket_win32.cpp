// The socket layer over Winsock. Every wait is a select() of at most 10 ms
// at a time, so a stop (the console's Ctrl-C) ends it within 10 ms.
#include "failure.h"
#include "socket_layer.h"
#include "stop.h"
#include "system_text.h"

#include <windows.h>

namespace {

using steady = std::chrono::steady_clock;
constexpr auto slice = std::chrono::milliseconds(10);

SOCKET sock_of(socket_handle s)
{
    return static_cast<SOCKET>(s);
}

struct apart {
    void (*work)(void *);
    void *arg;
};

DWORD WINAPI run_apart(LPVOID p)
{
    const apart a = *static_cast<apart *>(p);
    delete static_cast<apart *>(p);
    a.work(a.arg);
    return 0;
}

// Whether the socket shows an exception (a connect that failed) now.
bool socket_failed(SOCKET sock)
{
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(sock, &failed);
    timeval none{};
    return select(0, nullptr, nullptr, &failed, &none) > 0;
}

} // namespace

// Started once for the process and never ended: Winsock counts its users.
int socket_start(std::string *why)
{
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started == 0)
        return 0;
    return failed_code(why, static_cast<DWORD>(started));
}

int socket_error()
{
    return WSAGetLastError();
}

bool socket_would_block(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

bool socket_interrupted(int error)
{
    return error == WSAEINTR;
}

bool socket_refused(int error)
{
    return error == WSAECONNREFUSED;
}

bool socket_unreachable(int error)
{
    return error == WSAENETUNREACH || error == WSAEHOSTUNREACH || error == WSAETIMEDOUT;
}

std::string socket_error_text(int error)
{
    if (error == WSAESHUTDOWN)
        return "the server closed the connection";
    if (error == WSAECONNRESET || error == WSAECONNABORTED)
        return "the server reset the connection";
    return system_text(static_cast<DWORD>(error));
}

socket_handle socket_open(const addrinfo *a, int *error)
{
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return no_socket;
    }
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    return static_cast<socket_handle>(s);
}

int socket_connect(socket_handle s, const addrinfo *a)
{
    if (connect(sock_of(s), a->ai_addr, static_cast<int>(a->ai_addrlen)) != SOCKET_ERROR)
        return 0;
    return WSAGetLastError();
}

// A refused connect shows as an exception on the socket, whose error
// Winsock may already have cleared.
int socket_connect_error(socket_handle s)
{
    int error = 0;
    int length = sizeof error;
    if (getsockopt(sock_of(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) !=
        0)
        return WSAGetLastError();
    if (error == 0 && socket_failed(sock_of(s)))
        return WSAECONNREFUSED;
    return error;
}

void socket_no_delay(socket_handle s)
{
    const BOOL on = TRUE;
    setsockopt(sock_of(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
               sizeof on);
}

long socket_send(socket_handle s, const unsigned char *bytes, std::size_t n)
{
    return send(sock_of(s), reinterpret_cast<const char *>(bytes), static_cast<int>(n), 0);
}

long socket_recv(socket_handle s, unsigned char *buffer, std::size_t n)
{
    return recv(sock_of(s), reinterpret_cast<char *>(buffer), static_cast<int>(n), 0);
}

int socket_shutdown_send(socket_handle s)
{
    return shutdown(sock_of(s), SD_SEND);
}

void socket_close(socket_handle s)
{
    closesocket(sock_of(s));
}

int socket_wait(socket_handle s, bool for_write, steady::time_point deadline)
{
    const SOCKET sock = sock_of(s);
    for (;;) {
        if (stop_cuts_waits())
            return 0;
        auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - steady::now());
        if (left.count() < 0)
            left = std::chrono::microseconds(0);
        if (left > slice)
            left = slice;
        // The socket in one set of one select: Wine's server has been seen
        // to fail on a socket in two. A connect that failed shows in no
        // write set, only as an exception, asked for on its own after.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(sock, &ready);
        timeval tv{};
        tv.tv_sec = 0;
        tv.tv_usec = static_cast<long>(left.count());
        const int r =
            select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, nullptr, &tv);
        if (r == SOCKET_ERROR)
            return -1;
        if (r > 0)
            return 1;
        if (for_write && socket_failed(sock))
            return -1;
        if (steady::now() >= deadline)
            return 0;
    }
}

int socket_lookup(const std::string &host, const std::string &port, addrinfo **found,
                  std::string *why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const int looked_up = getaddrinfo(host.c_str(), port.c_str(), &hints, found);
    if (looked_up == 0)
        return 0;
    *found = nullptr;
    return failed_code(why, static_cast<DWORD>(looked_up));
}

void socket_lookup_free(addrinfo *found)
{
    freeaddrinfo(found);
}

int socket_run_apart(void (*work)(void *), void *arg)
{
    auto *a = new apart{work, arg};
    const HANDLE thread = CreateThread(nullptr, 0, run_apart, a, 0, nullptr);
    if (thread == nullptr) {
        delete a;
        return -1;
    }
    CloseHandle(thread);
    return 0;
}
