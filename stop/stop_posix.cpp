// Stops through POSIX signals. The handler counts the request, keeps the
// first signal's number and writes a byte into a pipe of its own, so every
// poll() that watches the pipe wakes at once however the signal fell
// against it, on whichever thread (a station's sockets each poll it). The
// pipe is never drained: a thread let run its last exchange watches a
// second pipe, which only a second request writes, so one socket's LED
// exchange leaves every other socket's waits cut. Handlers are installed without SA_RESTART, so a
// read waiting at a prompt is interrupted; the handler also points standard input at /dev/null, so
// a prompt about to read when the signal falls sees the end of input instead of blocking.
// A reader that went raises SIGPIPE at every write after it, from whichever
// thread writes: only the first is a request, counted on the thread whose
// write raised it, so that write's failure is already the stop's; the
// others, a second request of nobody's, would end the process before every
// socket kept its record.
#include "stop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Lock-free, so a handler on any thread may change them.
std::atomic<int> requests{0};
std::atomic<int> first_signal{0};
// Per thread: each socket switches its own LED off.
thread_local bool last_exchange_allowed = false;

int wake_read = -1;
int wake_write = -1;
int again_read = -1; // readable from the second request on
int again_write = -1;
int null_input = -1;
pthread_t main_thread;

void wake(int fd)
{
    const char byte = 0;
    const ssize_t n = write(fd, &byte, 1);
    (void)n; // a full pipe is readable already
}

// The first request: its signal kept, a prompt's next read at the end of input.
void first_request(int sig)
{
    first_signal = sig;
    dup2(null_input, STDIN_FILENO);
}

void on_stop(int sig)
{
    const int saved_errno = errno;
    if (sig == SIGPIPE) {
        int none = 0;
        if (requests.compare_exchange_strong(none, 1)) {
            first_request(sig);
            wake(wake_write);
        }
        // The main thread's read or poll is interrupted, as by any stop.
        if (!pthread_equal(pthread_self(), main_thread))
            pthread_kill(main_thread, sig);
        errno = saved_errno;
        return;
    }
    // Only the main thread waits in reads and polls: a signal that fell on
    // a thread a library started is handed over, so the wait is interrupted.
    if (!pthread_equal(pthread_self(), main_thread)) {
        pthread_kill(main_thread, sig);
        errno = saved_errno;
        return;
    }
    const int now = requests < 3 ? ++requests : 3;
    if (now == 1)
        first_request(sig);
    if (now >= 3)
        _exit(128 + first_signal);
    wake(wake_write);
    if (now >= 2)
        wake(again_write);
    errno = saved_errno;
}

void set_flags(int fd, int fd_flags, int status_flags)
{
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | fd_flags);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | status_flags);
}

} // namespace

int guard_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: the ones below are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return -1;
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    return 0;
}

void stop_watch()
{
    if (wake_read >= 0)
        return;
    int fds[2];
    int again[2];
    null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input < 0 || pipe(fds) != 0)
        return;
    if (pipe(again) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    for (int fd : {fds[0], fds[1], again[0], again[1]})
        set_flags(fd, FD_CLOEXEC, O_NONBLOCK);
    again_read = again[0];
    again_write = again[1];
    wake_read = fds[0];
    wake_write = fds[1];
    main_thread = pthread_self();

    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = 0; // no SA_RESTART: a prompt's read must end
    for (int sig : stop_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

bool stop_requested()
{
    return requests > 0;
}

int stop_status()
{
    return requests > 0 ? 128 + first_signal : 0;
}

bool stop_cuts_waits()
{
    return requests >= 2 || (requests == 1 && !last_exchange_allowed);
}

void stop_allow_last_exchange()
{
    if (requests != 1 || wake_read < 0)
        return;
    last_exchange_allowed = true;
}

int stop_wait_until(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    for (;;) {
        if (stop_cuts_waits())
            return -1;
        const auto left = deadline - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return 0;
        // poll() counts whole milliseconds: the last fraction is slept
        // exactly, so a pause ends when it did before any stop could cut it.
        if (stop_descriptor() < 0 || left < milliseconds(1)) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        pollfd p{stop_descriptor(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(duration_cast<milliseconds>(left).count()));
    }
}

int stop_descriptor()
{
    return last_exchange_allowed ? again_read : wake_read;
}
