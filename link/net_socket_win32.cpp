// TCP through Winsock. The socket is non-blocking and every wait is a
// select() of at most 10 ms at a time, so a stop (the console's Ctrl-C)
// ends a connect, a byte's wait or the closing drain within 10 ms.
#include "net_socket.h"
#include "stop.h"
#include "system_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

using steady = std::chrono::steady_clock;
constexpr auto slice = std::chrono::milliseconds(10);

SOCKET connection = INVALID_SOCKET;
// Set only after WSAStartup succeeds, so a failed start-up is tried again by the next net_connect.
bool started = false;
std::string gone_reason;

// 1: ready; 0: the deadline passed or a stop cut the wait; -1: an error on
// the socket (a failed connect shows here).
int wait_ready(SOCKET s, bool for_write, steady::time_point deadline)
{
    for (;;) {
        if (stop_cuts_waits())
            return 0;
        const auto now = steady::now();
        // Rounded up so that a remainder below a microsecond still waits: 300 ns becomes 1 us,
        // where rounding down would give 0 and spin until the deadline.
        auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - now);
        // A deadline already past becomes a zero timeout, so the socket is still polled once and
        // can be reported ready.
        if (left.count() < 0)
            left = std::chrono::microseconds(0);
        // The cap also keeps tv_usec at 10000 or less, which is why tv_sec can stay 0.
        if (left > slice)
            left = slice;
        // Filled afresh on each pass, because select() overwrites the sets with its results.
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval tv{};
        tv.tv_sec = 0;
        tv.tv_usec = static_cast<long>(left.count());
        const int r =
            select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed, &tv);
        if (r == SOCKET_ERROR)
            return -1;
        // Tested before readiness, so an error wins when both are reported. After a plain timeout
        // the sets are empty and the loop goes on to the deadline test.
        if (FD_ISSET(s, &failed))
            return -1;
        if (r > 0)
            return 1;
        if (steady::now() >= deadline)
            return 0;
    }
}

int classify(int error)
{
    switch (error) {
    case WSAECONNREFUSED:
        return connect_refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAETIMEDOUT:
        return connect_unreachable;
    default:
        return connect_failed;
    }
}

SOCKET try_address(const addrinfo *a, steady::time_point deadline, int *result, std::string *why)
{
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        *result = connect_failed;
        *why = system_text(static_cast<DWORD>(WSAGetLastError()));
        return INVALID_SOCKET;
    }
    u_long non_blocking = 1;
    // Has to precede connect(), so that it returns at once with WSAEWOULDBLOCK and the waiting is
    // done in wait_ready.
    ioctlsocket(s, FIONBIO, &non_blocking);
    int error = 0;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            // A wait of 0 is a stop (WSAEINTR, later connect_stopped) or the deadline
            // (WSAETIMEDOUT). Otherwise SO_ERROR gives the outcome, with 0 for success. If the
            // wait failed but SO_ERROR holds 0, the attempt is counted as refused; without that,
            // the socket would be returned as connected.
            const int ready = wait_ready(s, true, deadline);
            int length = sizeof error;
            error = 0;
            if (ready == 0)
                error = stop_cuts_waits() ? WSAEINTR : WSAETIMEDOUT;
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                                &length) != 0)
                error = WSAGetLastError();
            else if (ready < 0 && error == 0)
                error = WSAECONNREFUSED;
        }
    }
    if (error != 0) {
        closesocket(s);
        *result = error == WSAEINTR ? connect_stopped : classify(error);
        *why = error == WSAETIMEDOUT ? "no answer" : system_text(static_cast<DWORD>(error));
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return s;
}

// Keeps the first reason until the next net_connect, so later errors on a dead connection do not
// hide the cause. The socket itself is left for net_close to release.
int gone(const std::string &reason)
{
    if (gone_reason.empty())
        gone_reason = reason;
    return -2;
}

// Shared by net_send and net_receive, so a reset reads the same whichever call meets it. An
// aborted connection gets the same words.
std::string socket_error_text(int error)
{
    if (error == WSAECONNRESET || error == WSAECONNABORTED)
        return "the server reset the connection";
    return system_text(static_cast<DWORD>(error));
}

} // namespace

int net_connect(const std::string &host, const std::string &port, std::chrono::milliseconds limit,
                std::string *why)
{
    // Comes before the start-up check, yet makes no Winsock call on the first connect: with no
    // connection open, net_close returns at once.
    net_close(steady::now());
    gone_reason.clear();
    if (!started) {
        WSADATA data;
        // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
        // Winsock has started.
        const int error = WSAStartup(MAKEWORD(2, 2), &data);
        if (error != 0) {
            *why = system_text(static_cast<DWORD>(error));
            return connect_failed;
        }
        started = true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    const int looked_up = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // On Windows getaddrinfo returns Winsock error codes, so system_text can word them like the
    // others.
    if (looked_up != 0) {
        *why = system_text(static_cast<DWORD>(looked_up));
        return connect_unresolved;
    }
    const auto deadline = steady::now() + limit;
    int result = connect_failed;
    // Addresses are tried in the order found until one connects, all against the same deadline. A
    // stop or the passed deadline ends the list early; after an ordinary failure such as a refusal
    // the next address is tried.
    for (const addrinfo *a = found; a != nullptr && connection == INVALID_SOCKET; a = a->ai_next) {
        connection = try_address(a, deadline, &result, why);
        if (result == connect_stopped || steady::now() >= deadline)
            break;
    }
    freeaddrinfo(found);
    // The socket is tested, not result, which may still hold the failure of an address tried
    // before the one that connected.
    return connection != INVALID_SOCKET ? connect_ok : result;
}

int net_send(const unsigned char *bytes, std::size_t length, net_deadline deadline)
{
    if (connection == INVALID_SOCKET)
        return -1;
    std::size_t sent = 0;
    while (sent < length) {
        const int n = send(connection, reinterpret_cast<const char *>(bytes + sent),
                           static_cast<int>(length - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // Read right after send(), before another call can change it; it has meaning only when n
        // is SOCKET_ERROR.
        const int error = WSAGetLastError();
        if (n == SOCKET_ERROR && error != WSAEWOULDBLOCK) {
            gone(error == WSAESHUTDOWN ? "the server closed the connection"
                                       : socket_error_text(error));
            return -1;
        }
        const int ready = wait_ready(connection, true, deadline);
        if (ready < 0) {
            gone("the server closed the connection");
            return -1;
        }
        // Part of the buffer may already be sent by now, and the caller is not told how much.
        if (ready == 0)
            return 0;
    }
    return 1;
}

int net_receive(net_deadline deadline)
{
    if (connection == INVALID_SOCKET)
        return -2;
    // Remembers that the last wait failed. One more recv is made to learn the real error; if it
    // reports only WSAEWOULDBLOCK and the wait fails again, the connection is declared failed.
    bool failed_before = false;
    for (;;) {
        unsigned char c = 0;
        const int n = recv(connection, reinterpret_cast<char *>(&c), 1, 0);
        if (n == 1)
            return c;
        if (n == 0)
            return gone("the server closed the connection");
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return gone(socket_error_text(error));
        const int ready = wait_ready(connection, false, deadline);
        if (ready == 0)
            return -1;
        if (ready < 0 && failed_before)
            return gone("the connection failed");
        failed_before = ready < 0;
    }
}

const char *net_gone_reason()
{
    // The pointer is good until gone_reason next changes, which net_connect does when it clears
    // it.
    return gone_reason.c_str();
}

void net_close(net_deadline deadline)
{
    if (connection == INVALID_SOCKET)
        return;
    // If the sending side cannot be shut, for instance because the connection was already reset,
    // there is nothing to wait for and the drain is skipped.
    if (shutdown(connection, SD_SEND) == 0) {
        char drop[256];
        for (;;) {
            const int n = recv(connection, drop, sizeof drop, 0);
            if (n > 0)
                continue;
            if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
                break;
            // Ends the drain at the deadline or on a stop. A failed wait goes round again, so that
            // recv can report the error.
            if (wait_ready(connection, false, deadline) == 0)
                break;
        }
    }
    closesocket(connection);
    // From here net_send and net_receive see no connection, and another net_close returns at once.
    connection = INVALID_SOCKET;
}
