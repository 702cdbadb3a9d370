// The socket layer over POSIX sockets: non-blocking throughout, every wait
// in poll() beside the stop's descriptor, so a stop ends it at once.
#include "failure.h"
#include "socket_layer.h"
#include "wait_ready.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL; // a closed peer must not raise SIGPIPE: that is a stop
#else
constexpr int send_flags = 0;
#endif

int fd_of(socket_handle s)
{
    return static_cast<int>(s);
}

} // namespace

int socket_start(std::string *)
{
    return 0;
}

int socket_error()
{
    return errno;
}

bool socket_would_block(int error)
{
    // EINPROGRESS is how a non-blocking connect says it has started; try_address then waits for
    // the socket to turn writable.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

bool socket_interrupted(int error)
{
    return error == EINTR;
}

bool socket_refused(int error)
{
    return error == ECONNREFUSED;
}

bool socket_unreachable(int error)
{
    return error == ENETUNREACH || error == EHOSTUNREACH || error == ETIMEDOUT;
}

std::string socket_error_text(int error)
{
    if (error == EPIPE)
        return "the server closed the connection";
    if (error == ECONNRESET)
        return "the server reset the connection";
    return std::strerror(error);
}

socket_handle socket_open(const addrinfo *a, int *error)
{
    const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
        *error = errno;
        return no_socket;
    }
    // Keeps the descriptor from staying open in a program started by exec. The flags are read
    // first so that the others survive.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    // Set before any connect: a blocking one would ignore the deadline and the stop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    const int on = 1;
    // Where the system has this option, it turns SIGPIPE off for the socket as a whole, not per
    // send.
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

int socket_connect(socket_handle s, const addrinfo *a)
{
    return connect(fd_of(s), a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
}

int socket_connect_error(socket_handle s)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means the connect has ended; SO_ERROR tells how, with 0 for success. Reading
    // it also clears it, so it is asked once per connect.
    if (getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

void socket_no_delay(socket_handle s)
{
    const int on = 1;
    setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

long socket_send(socket_handle s, const unsigned char *bytes, std::size_t n)
{
    return static_cast<long>(send(fd_of(s), bytes, n, send_flags));
}

long socket_recv(socket_handle s, unsigned char *buffer, std::size_t n)
{
    // 0 means the server has closed its side; -1 leaves the reason in errno, to be read through
    // socket_error before another call changes it.
    return static_cast<long>(recv(fd_of(s), buffer, n, 0));
}

int socket_shutdown_send(socket_handle s)
{
    // Only sending ends here; net_close goes on receiving until the server closes too.
    return shutdown(fd_of(s), SHUT_WR);
}

void socket_close(socket_handle s)
{
    close(fd_of(s));
}

int socket_wait(socket_handle s, bool for_write, std::chrono::steady_clock::time_point deadline)
{
    return wait_ready(fd_of(s), for_write ? POLLOUT : POLLIN, deadline);
}

int socket_lookup(const std::string &host, const std::string &port, addrinfo **found,
                  std::string *why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be digits, so no service name is looked up, and address families this machine
    // has not configured are left out.
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    const int looked_up = getaddrinfo(host.c_str(), port.c_str(), &hints, found);
    if (looked_up == 0)
        return 0;
    *found = nullptr;
    // errno holds the reason only for EAI_SYSTEM; the other codes have their own texts.
    return failed(why, looked_up == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(looked_up));
}

namespace {

struct apart {
    void (*work)(void *);
    void *arg;
};

void *run_apart(void *p)
{
    // Copied and freed before the work starts, so nothing is left to release however long a lookup
    // runs.
    const apart a = *static_cast<apart *>(p);
    delete static_cast<apart *>(p);
    a.work(a.arg);
    return nullptr;
}

} // namespace

void socket_lookup_free(addrinfo *found)
{
    freeaddrinfo(found);
}

int socket_run_apart(void (*work)(void *), void *arg)
{
    auto *a = new apart{work, arg};
    pthread_t thread{};
    // Once the thread starts, it owns a. If it cannot start, a is freed here and arg stays
    // untouched, so look_up_stoppably can run the job itself.
    if (pthread_create(&thread, nullptr, run_apart, a) != 0) {
        delete a;
        return -1;
    }
    // Nobody joins the thread: a lookup abandoned by a stop finishes alone, and detaching lets the
    // system reclaim it.
    pthread_detach(thread);
    return 0;
}
