/*
 * Plays a server's bytes to the link from a script, without any network. arrive() queues bytes
 * with their due times and flood() sets a pattern to follow them; socket_wait moves the clock on
 * to the next arrival or the deadline, and socket_recv hands over what is due by then. The state
 * is shared by the whole process, so a script starts with reset().
 */
#include "fake_socket_layer.h"

#include "net/link_clock.h"
#include "net/socket_layer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

namespace fake_socket {

namespace {

struct due {
    time_point at;
    unsigned char byte;
};

time_point clock_now{};
time_point last_at{};
time_point last_taken{};
std::deque<due> bytes_due;
std::chrono::milliseconds lookup_time{0}; // a name lookup's real time, on a thread of its own
std::string standing;                     // a flood that never ends, once the bytes due are taken
std::size_t standing_at = 0;              // where in its pattern it is

constexpr auto per_byte = std::chrono::microseconds(2);

// A flood holds back until the queue is empty, so bytes still to arrive come before it.
bool standing_due()
{
    return bytes_due.empty() && !standing.empty();
}

} // namespace

void reset()
{
    clock_now = time_point{} + std::chrono::hours(1);
    last_at = clock_now;
    last_taken = clock_now;
    bytes_due.clear();
    standing.clear();
    standing_at = 0;
    lookup_time = std::chrono::milliseconds(0);
}

void slow_lookup(std::chrono::milliseconds time)
{
    lookup_time = time;
}

void flood(const std::string &pattern)
{
    standing = pattern;
    standing_at = 0;
}

void arrive(int after_ms, const std::string &bytes)
{
    // Delays add up from the previous arrival, not from the clock: after reset(), arrive(10, "a")
    // and arrive(5, "b") fall due at 10 and 15 ms.
    last_at += std::chrono::milliseconds(after_ms);
    for (unsigned char b : bytes)
        bytes_due.push_back({last_at, b});
}

time_point now()
{
    return clock_now;
}

time_point last_taken_arrival()
{
    return last_taken;
}

} // namespace fake_socket

using namespace fake_socket;

std::chrono::steady_clock::time_point link_now()
{
    return clock_now;
}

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
    return error == EAGAIN || error == EINPROGRESS;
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
    return error == ETIMEDOUT;
}

std::string socket_error_text(int error)
{
    return std::strerror(error);
}

socket_handle socket_open(const addrinfo *, int *)
{
    return 3;
}

int socket_connect(socket_handle, const addrinfo *)
{
    return 0;
}

int socket_connect_error(socket_handle)
{
    return 0;
}

void socket_no_delay(socket_handle) {}

long socket_send(socket_handle, const unsigned char *, std::size_t n)
{
    return static_cast<long>(n);
}

long socket_recv(socket_handle, unsigned char *buffer, std::size_t n)
{
    std::size_t taken = 0;
    while (taken < n && !bytes_due.empty() && bytes_due.front().at <= clock_now) {
        buffer[taken++] = bytes_due.front().byte;
        last_taken = bytes_due.front().at;
        bytes_due.pop_front();
    }
    while (taken < n && standing_due() && last_at <= clock_now) {
        buffer[taken++] = static_cast<unsigned char>(standing[standing_at]);
        // Wraps, and keeps its place between reads: three bytes of "ab" give "aba", and the next
        // read starts at 'b'.
        standing_at = (standing_at + 1) % standing.size();
        last_taken = clock_now;
    }
    // Charged after both loops, so a byte that falls due during this read waits for the next; 100
    // bytes cost 200 microseconds.
    clock_now += per_byte * static_cast<int>(taken);
    if (taken > 0)
        return static_cast<long>(taken);
    errno = EAGAIN;
    return -1;
}

int socket_shutdown_send(socket_handle)
{
    return 0;
}

void socket_close(socket_handle) {}

// Gives 1 when ready and 0 at the deadline, without sleeping. With a byte due in 30 ms and a
// deadline in 20, the clock moves 20 ms and the result is 0.
int socket_wait(socket_handle, bool for_write, std::chrono::steady_clock::time_point deadline)
{
    if (for_write)
        return 1;
    if (standing_due() && last_at <= deadline) {
        clock_now = std::max(clock_now, last_at);
        return 1;
    }
    if (bytes_due.empty() || bytes_due.front().at > deadline) {
        // A deadline already past must not turn the clock back.
        if (deadline > clock_now)
            clock_now = deadline;
        return 0;
    }
    if (bytes_due.front().at > clock_now)
        clock_now = bytes_due.front().at;
    return 1;
}

int socket_lookup(const std::string &, const std::string &, addrinfo **found, std::string *)
{
    if (lookup_time.count() > 0)
        std::this_thread::sleep_for(lookup_time);
    // Static, so the pointer handed out outlives the call.
    static addrinfo one{};
    *found = &one;
    return 0;
}

// Only socket_lookup's one address is ever handed out: nothing to free.
void socket_lookup_free(addrinfo *) {}

int socket_run_apart(void (*work)(void *), void *arg)
{
    if (lookup_time.count() == 0)
        return -1; // looked up in place, on the test's clock
    // Nothing joins this thread, so arg must stay valid until work returns.
    std::thread(work, arg).detach();
    return 0;
}
