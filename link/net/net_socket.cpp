// The network link's loops, once for every platform: the platform's part is
// socket_layer.h's.
#include "net_socket.h"
#include "link_clock.h"
#include "socket_layer.h"
#include "stop.h"

#include <atomic>

namespace {

using steady = std::chrono::steady_clock;
constexpr auto lookup_slice = std::chrono::milliseconds(5);

int classify(int error)
{
    if (socket_refused(error))
        return connect_refused;
    if (socket_unreachable(error))
        return connect_unreachable;
    return connect_failed;
}

// A name lookup on a thread of its own: getaddrinfo cannot be cut short, so
// a stop abandons it and the last of the two owners frees it.
struct lookup_job {
    std::string host;
    std::string port;
    addrinfo *found = nullptr;
    int result = -1;
    std::string why;
    std::atomic<bool> done{false};
    std::atomic<int> owners{2};
};

void let_go(lookup_job *job)
{
    if (--job->owners == 0) {
        if (job->found != nullptr)
            socket_lookup_free(job->found);
        delete job;
    }
}

void look_up(void *arg)
{
    auto *job = static_cast<lookup_job *>(arg);
    job->result = socket_lookup(job->host, job->port, &job->found, &job->why);
    job->done = true;
    let_go(job);
}

// The addresses for host and port: 0 with found (the caller frees it),
// connect_unresolved or connect_stopped with why.
int look_up_stoppably(const std::string &host, const std::string &port, addrinfo **found,
                      std::string *why)
{
    auto *job = new lookup_job;
    job->host = host;
    job->port = port;
    if (socket_run_apart(look_up, job) != 0)
        look_up(job); // no thread to spare: looked up here, uncut

    while (!job->done) {
        if (stop_wait_until(steady::now() + lookup_slice) != 0 && !job->done) {
            *why = "stopped";
            let_go(job);
            return connect_stopped;
        }
    }
    const int result = job->result;
    *found = job->found;
    job->found = nullptr;
    *why = job->why;
    let_go(job);
    return result == 0 ? 0 : connect_unresolved;
}

// One address tried within deadline: the connected socket, or no_socket
// with result and why set.
socket_handle try_address(const addrinfo *a, steady::time_point deadline, int *result,
                          std::string *why)
{
    int error = 0;
    const socket_handle s = socket_open(a, &error);
    if (s == no_socket) {
        *result = connect_failed;
        *why = socket_error_text(error);
        return no_socket;
    }
    bool timed_out = false;
    bool stopped = false;
    error = socket_connect(s, a);
    if (error != 0 && socket_would_block(error)) {
        const int ready = socket_wait(s, true, deadline);
        if (ready == 0) {
            stopped = stop_cuts_waits();
            timed_out = !stopped;
        } else {
            error = socket_connect_error(s);
        }
    }
    if (timed_out || stopped || error != 0) {
        socket_close(s);
        *result = stopped ? connect_stopped : timed_out ? connect_unreachable : classify(error);
        *why = timed_out ? "no answer" : stopped ? "stopped" : socket_error_text(error);
        return no_socket;
    }
    socket_no_delay(s);
    return s;
}

int gone(net_connection &c, const std::string &reason)
{
    if (c.gone_reason.empty())
        c.gone_reason = reason;
    return -2;
}

} // namespace

int net_connect(net_connection &c, const std::string &host, const std::string &port,
                std::chrono::milliseconds limit, std::string *why)
{
    net_close(c, link_now());
    c.gone_reason.clear();
    c.input_at = c.input_end = 0;
    if (socket_start(why) != 0)
        return connect_failed;
    addrinfo *found = nullptr;
    const int looked_up = look_up_stoppably(host, port, &found, why);
    if (looked_up != 0)
        return looked_up;
    const auto deadline = link_now() + limit;
    int result = connect_failed;
    for (const addrinfo *a = found; a != nullptr && c.handle == no_socket; a = a->ai_next) {
        c.handle = try_address(a, deadline, &result, why);
        if (result == connect_stopped || link_now() >= deadline)
            break;
    }
    socket_lookup_free(found);
    return c.handle != no_socket ? connect_ok : result;
}

int net_send(net_connection &c, const unsigned char *bytes, std::size_t length,
             net_deadline deadline)
{
    if (c.handle == no_socket || !c.gone_reason.empty())
        return -1;
    std::size_t sent = 0;
    while (sent < length) {
        const long n = socket_send(c.handle, bytes + sent, length - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? socket_error() : 0;
        if (n < 0 && socket_interrupted(error))
            continue;
        if (n < 0 && !socket_would_block(error)) {
            gone(c, socket_error_text(error));
            return -1;
        }
        const int ready = socket_wait(c.handle, true, deadline);
        if (ready < 0) {
            gone(c, "the server closed the connection");
            return -1;
        }
        if (ready == 0)
            return 0;
    }
    return 1;
}

int net_receive(net_connection &c, net_deadline deadline)
{
    if (c.input_at < c.input_end)
        return c.input[c.input_at++];
    if (c.handle == no_socket || !c.gone_reason.empty())
        return -2;
    bool failed_before = false;
    for (;;) {
        // What is there already is taken, however late: only an empty
        // connection is waited on, and never past the deadline.
        const long n = socket_recv(c.handle, c.input.data(), c.input.size());
        if (n > 0) {
            c.input_at = 1;
            c.input_end = static_cast<std::size_t>(n);
            return c.input[0];
        }
        if (n == 0)
            return gone(c, "the server closed the connection");
        const int error = socket_error();
        if (socket_interrupted(error))
            continue;
        if (!socket_would_block(error))
            return gone(c, socket_error_text(error));
        // An error or hang-up is told by the next recv; one that does not
        // tell it is not waited on again.
        const int ready = socket_wait(c.handle, false, deadline);
        if (ready == 0)
            return -1;
        if (ready < 0 && failed_before)
            return gone(c, "the connection failed");
        failed_before = ready < 0;
    }
}

void net_close(net_connection &c, net_deadline deadline)
{
    c.input_at = c.input_end = 0;
    if (c.handle == no_socket)
        return;
    if (socket_shutdown_send(c.handle) == 0) {
        unsigned char drop[512];
        for (;;) {
            // A server that never stops sending is cut off at the deadline.
            if (link_now() >= deadline || stop_cuts_waits())
                break;
            const long n = socket_recv(c.handle, drop, sizeof drop);
            if (n > 0)
                continue;
            if (n < 0 && socket_interrupted(socket_error()))
                continue;
            if (n == 0 || !socket_would_block(socket_error()))
                break;
            if (socket_wait(c.handle, false, deadline) == 0)
                break;
        }
    }
    socket_close(c.handle);
    c.handle = no_socket;
}
