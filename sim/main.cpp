// kesta-sim: the I/O module on a pseudo-terminal. It prints the device that
// kesta should open, answers the module's command language there across any
// number of passes, and traces every byte on standard error.
#include "options.h"
#include "server.h"
#include "trace.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int number)
{
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
}

// The signals that stop the simulator only say so on a pipe, which the
// server watches with everything else.
int catch_stop_signals()
{
    if (pipe(signal_pipe) < 0)
        return -1;
    fcntl(signal_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(signal_pipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options opt;
    if (parse_options(argc, argv, opt) < 0)
        return 2;
    trace_start();
    trace_quiet(opt.quiet);
    if (catch_stop_signals() < 0 || server_start(opt) < 0)
        return 1;

    std::printf("%s\n", server_device().c_str());
    std::fflush(stdout);

    int status = server_run(signal_pipe[0]);
    server_finish();
    return status;
}
