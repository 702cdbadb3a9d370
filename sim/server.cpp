#include "server.h"
#include "commands.h"
#include "device.h"
#include "faults.h"
#include "sessions.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <poll.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

struct server_state {
    options opt;
    bool want_pollout = false;
    bool master_broken = false; // look at the device again at master_retry
    sim_clock::time_point master_retry;
} server;

int poll_timeout(sim_clock::time_point wake)
{
    if (wake == sim_clock::time_point::max())
        return -1;
    auto ms = std::chrono::ceil<milliseconds>(wake - sim_clock::now()).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, std::numeric_limits<int>::max()));
}

void trace_start_lines()
{
    const options &opt = server.opt;
    trace("sim", "serving " + device_path() +
                     (opt.link_path.empty() ? "" : " (link " + opt.link_path + ")"));
    const module_config &m = opt.module;
    trace("sim", "module ID " + std::to_string(m.id) + ", software version " +
                     std::to_string(m.software_version) + ", analogue A0 " +
                     std::to_string(m.analogue0) + "; faults: " + faults_summary(opt));
    sessions_initial_line();
    if (sessions_watch() < 0)
        trace("sim", "no open/close events here: line reported when it changes");
}

} // namespace

int server_start(const options &opt)
{
    server.opt = opt;
    faults_start();
    commands_start(opt.module);
    if (device_open(opt) < 0)
        return -1;
    sessions_start();
    return 0;
}

const std::string &server_device()
{
    return device_path();
}

int server_run(int stop_fd)
{
    trace_start_lines();
    for (;;) {
        sim_clock::time_point wake = sim_clock::time_point::max();
        if (faults_before_wait(&wake))
            device_hang_up();
        if (device_hung_up())
            return 0;
        if (server.master_broken && sim_clock::now() >= server.master_retry)
            server.master_broken = false;
        if (server.master_broken)
            wake = std::min(wake, server.master_retry);

        pollfd fds[4];
        int n = 0;
        fds[n++] = {stop_fd, POLLIN, 0};
        int master_at = -1;
        short master_events = 0;
        if (!server.master_broken)
            master_events |= POLLIN;
        if (server.want_pollout)
            master_events |= POLLOUT;
        if (master_events != 0) {
            master_at = n;
            fds[n++] = {device_master(), master_events, 0};
        }
        int watch_at = -1;
        if (sessions_watch() >= 0) {
            watch_at = n;
            fds[n++] = {sessions_watch(), POLLIN, 0};
        }
        int stdin_at = -1;
        if (server.opt.exit_on_eof) {
            stdin_at = n;
            fds[n++] = {STDIN_FILENO, POLLIN, 0};
        }
        if (poll(fds, static_cast<nfds_t>(n), poll_timeout(wake)) < 0 && errno != EINTR) {
            std::perror("kesta-sim: poll");
            return 1;
        }

        if (fds[0].revents & POLLIN) {
            unsigned char number = 0;
            if (read(stop_fd, &number, 1) == 1)
                trace("stop", std::string("on ") + (number == SIGINT    ? "SIGINT"
                                                    : number == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP"));
            return 0;
        }
        if (stdin_at >= 0 && fds[stdin_at].revents != 0) {
            char buffer[256];
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                trace("stop", "standard input closed");
                return 0;
            }
        }
        // Opens and closes first: the open of a pass is always queued before
        // its first byte, and a close must settle what the pass before left
        // before anything of the next pass is answered.
        if (watch_at >= 0 && fds[watch_at].revents != 0)
            sessions_events();
        if (device_hung_up())
            return 0;
        if (master_at >= 0 && (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR)) &&
            commands_read(device_master()) < 0) {
            server.master_broken = true;
            server.master_retry = sim_clock::now() + milliseconds(100);
        }
        if (device_hung_up())
            return 0;
        server.want_pollout = faults_send(device_master(), commands_count());
    }
}

void server_finish()
{
    faults_finish();
    trace("sim", "served " + std::to_string(commands_count()) + " commands");
    device_close();
}
