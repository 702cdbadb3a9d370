// TCP through POSIX sockets: non-blocking throughout, every wait in poll()
// beside the stop's descriptor, so a stop ends a connect, a byte's wait or
// the closing drain at once.
#include "net_socket.h"
#include "stop.h"
#include "wait_ready.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

// The one connection the functions below share; -1 means none is open.
int connection = -1;
std::string gone_reason;

#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL; // a closed peer must not raise SIGPIPE: that is a stop
#else
// Without the flag, SO_NOSIGPIPE in try_address does the same work on platforms that have it.
constexpr int send_flags = 0;
#endif

int classify(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return connect_refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ETIMEDOUT:
        return connect_unreachable;
    default:
        return connect_failed;
    }
}

// One address tried within deadline: the connected descriptor, or -1 with
// result and why set.
int try_address(const addrinfo *a, steady::time_point deadline, int *result, std::string *why)
{
    const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
        *result = connect_failed;
        *why = std::strerror(errno);
        return -1;
    }
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    // Must come before connect(), which then returns EINPROGRESS instead of blocking beyond the
    // reach of the deadline and the stop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int error = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // A socket under connect becomes writable when the attempt ends, well or badly, so
            // SO_ERROR must tell which; it writes 0 into error on success. A wait of 0 means
            // either the deadline or a stop, and stop_cuts_waits() tells them apart: EINTR later
            // becomes connect_stopped, ETIMEDOUT connect_unreachable.
            const int ready = wait_ready(fd, POLLOUT, deadline);
            socklen_t length = sizeof error;
            if (ready == 0)
                error = stop_cuts_waits() ? EINTR : ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    if (error != 0) {
        close(fd);
        *result = error == EINTR ? connect_stopped : classify(error);
        *why = error == ETIMEDOUT ? "no answer" : std::strerror(error);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

// The first reason is kept, so a later failure on the same dead connection cannot replace the
// cause. The descriptor stays open until net_close. The -2 is net_receive's result; net_send
// ignores it and returns -1.
int gone(const char *reason)
{
    if (gone_reason.empty())
        gone_reason = reason;
    return -2;
}

} // namespace

int net_connect(const std::string &host, const std::string &port, std::chrono::milliseconds limit,
                std::string *why)
{
    // An earlier connection is ended first, with a deadline of now so that its drain does not wait
    // for the server.
    net_close(steady::now());
    gone_reason.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int looked_up = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (looked_up != 0) {
        *why = looked_up == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(looked_up);
        return connect_unresolved;
    }
    // One deadline covers the whole address list and starts after the lookup: with a limit of 5 s,
    // an address that takes 3 s leaves 2 s for the next.
    const auto deadline = steady::now() + limit;
    int result = connect_failed;
    for (const addrinfo *a = found; a != nullptr && connection < 0; a = a->ai_next) {
        connection = try_address(a, deadline, &result, why);
        if (result == connect_stopped || steady::now() >= deadline)
            break;
    }
    freeaddrinfo(found);
    // The descriptor decides, not result: if the first address is refused and the second connects,
    // result still says connect_refused and why still holds that failure's text.
    return connection >= 0 ? connect_ok : result;
}

int net_send(const unsigned char *bytes, std::size_t length, net_deadline deadline)
{
    if (connection < 0)
        return -1;
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(connection, bytes + sent, length - sent, send_flags);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone(errno == EPIPE ? "the server closed the connection" : std::strerror(errno));
            return -1;
        }
        // The send buffer is full. A 0 returned from here may come after part of the bytes went
        // out, and the count is not reported, so sending the same buffer again could repeat bytes.
        const int ready = wait_ready(connection, POLLOUT, deadline);
        if (ready < 0) {
            gone("the server closed the connection");
            return -1;
        }
        if (ready == 0)
            return 0;
    }
    return 1;
}

int net_receive(net_deadline deadline)
{
    if (connection < 0)
        return -2;
    // Set when the last wait reported an error. The next recv gets one chance to name it; if that
    // says only EAGAIN and the wait fails again, the connection is given up instead of looping.
    bool failed_before = false;
    for (;;) {
        unsigned char c = 0;
        const ssize_t n = recv(connection, &c, 1, 0);
        if (n == 1)
            return c;
        if (n == 0)
            return gone("the server closed the connection");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return gone(errno == ECONNRESET ? "the server reset the connection"
                                            : std::strerror(errno));
        // An error or hang-up is told by the next recv; one that does not
        // tell it is not waited on again.
        const int ready = wait_ready(connection, POLLIN, deadline);
        if (ready == 0)
            return -1;
        if (ready < 0 && failed_before)
            return gone("the connection failed");
        failed_before = ready < 0;
    }
}

const char *net_gone_reason()
{
    // Points into gone_reason, which net_close leaves alone but the next net_connect clears, so
    // the text must be used or copied before then.
    return gone_reason.c_str();
}

void net_close(net_deadline deadline)
{
    if (connection < 0)
        return;
    // Closing a socket with unread input can make TCP send a reset, which may cost the server data
    // it has not read yet. So the sending side is shut first and the input drained.
    if (shutdown(connection, SHUT_WR) == 0) {
        unsigned char drop[256];
        for (;;) {
            const ssize_t n = recv(connection, drop, sizeof drop, 0);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                break;
            if (wait_ready(connection, POLLIN, deadline) == 0)
                break;
        }
    }
    close(connection);
    // Makes a second net_close do nothing, and lets net_send and net_receive report the connection
    // as gone.
    connection = -1;
}
