// kesta-sim: the I/O module on a pseudo-terminal, or several side by side as
// the sockets of one station. It prints the devices that kesta should open,
// answers the module's command language there across any number of passes,
// and traces every byte on standard error.
//
// Each module runs its own loop in a thread of its own (server.h), so one
// module's waits, its flood or a slow look at who holds its device never
// delay another's replies, and a module is the same code whether it plays
// alone or beside 999 others. This thread takes the stop signals, standard
// input and the modules' ends, and halts them all through one descriptor.
#include "device_watch.h"
#include "options.h"
#include "server.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A signal handler has nowhere else to write: the one descriptor it may use.
int signal_pipe_in = -1;

void on_signal(int number)
{
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(signal_pipe_in, &byte, 1);
    (void)ignored;
}

int make_pipe(int fds[2])
{
    if (pipe(fds) < 0)
        return -1;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    return 0;
}

// The signals that stop the simulator only say so on a pipe, which the
// main thread watches with everything else.
int catch_stop_signals(int fds[2])
{
    if (make_pipe(fds) < 0)
        return -1;
    signal_pipe_in = fds[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Each module holds a few descriptors (its device's two sides, its watch,
// its records): hundreds of them need more than the usual 1024.
void allow_descriptors()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

const char *signal_name(int number)
{
    return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Waits for a stop, the end of standard input (--exit-on-eof) or the end of
// every module, tracing why it stopped.
void supervise(const options &opt, const tracer &out, int signals, int ended, std::size_t count)
{
    std::size_t done = 0;
    for (;;) {
        pollfd fds[3] = {{signals, POLLIN, 0}, {ended, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, opt.exit_on_eof ? 3 : 2, -1) < 0)
            continue; // EINTR: a signal, on its pipe now
        if (fds[0].revents & POLLIN) {
            unsigned char number = 0;
            if (read(signals, &number, 1) == 1)
                trace(out, "stop", std::string("on ") + signal_name(number));
            return;
        }
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            const ssize_t got = read(ended, buffer, sizeof buffer);
            done += got > 0 ? static_cast<std::size_t>(got) : 0;
            if (done >= count)
                return;
        }
        if (opt.exit_on_eof && fds[2].revents != 0) {
            char buffer[256];
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                trace(out, "stop", "standard input closed");
                return;
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    options opt;
    if (parse_options(argc, argv, opt) < 0)
        return 2;
    const tracer out = trace_start(opt.quiet);
    int signals[2] = {-1, -1};
    int halt[2] = {-1, -1};
    int ended[2] = {-1, -1};
    if (catch_stop_signals(signals) < 0 || make_pipe(halt) < 0 || make_pipe(ended) < 0)
        return 1;
    if (opt.several)
        allow_descriptors();

    device_watch *watch = device_watch_open();
    std::vector<sim_module> modules(opt.sockets.size());
    for (std::size_t k = 0; k < modules.size(); ++k) {
        const tracer mine = opt.several ? trace_socket(out, static_cast<int>(k + 1)) : out;
        if (module_start(modules[k], opt.sockets[k], mine, watch) < 0) {
            for (std::size_t j = 0; j <= k; ++j)
                device_close(modules[j].dev);
            device_watch_close(watch);
            return 1;
        }
    }
    for (const sim_module &m : modules)
        std::printf("%s\n", m.dev.path.c_str());
    std::fflush(stdout);

    // The modules' threads leave the stop signals to this one.
    const sigset_t stops = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::vector<int> status(modules.size(), 0);
    std::vector<std::thread> threads;
    threads.reserve(modules.size());
    for (std::size_t k = 0; k < modules.size(); ++k)
        threads.emplace_back([&, k] {
            status[k] = module_run(modules[k], halt[0]);
            module_finish(modules[k]);
            const char one = 1;
            ssize_t ignored = write(ended[1], &one, 1);
            (void)ignored;
        });
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);

    supervise(opt, out, signals[0], ended[0], modules.size());
    const char one = 1;
    ssize_t ignored = write(halt[1], &one, 1);
    (void)ignored;
    for (std::thread &t : threads)
        t.join();
    device_watch_close(watch);
    return *std::max_element(status.begin(), status.end());
}
