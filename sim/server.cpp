#include "server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <poll.h>

namespace {

using std::chrono::milliseconds;

int poll_timeout(sim_clock::time_point wake)
{
    if (wake == sim_clock::time_point::max())
        return -1;
    auto ms = std::chrono::ceil<milliseconds>(wake - sim_clock::now()).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, std::numeric_limits<int>::max()));
}

std::string number_words(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What a plain --analogue N leaves out: the spread, the drift and its clock,
// the seed of the draws.
std::string analogue_words(const socket_settings &s)
{
    const module_config &c = s.module;
    std::string words;
    if (c.analogue_sd > 0)
        words += ", SD " + number_words(c.analogue_sd);
    if (c.drift_per_hour != 0)
        words += ", drifting " + number_words(c.drift_per_hour) + " an hour (clock x" +
                 number_words(s.clock_rate) + ")";
    if (c.analogue_sd > 0 || !s.faults.rates.empty())
        words += ", seed " + std::to_string(s.seed);
    return words;
}

void trace_start_lines(sim_module &m)
{
    const socket_settings &s = m.settings;
    const tracer &out = m.dev.out;
    trace(out, "sim",
          "serving " + m.dev.path + (s.link_path.empty() ? "" : " (link " + s.link_path + ")"));
    const module_config &c = s.module;
    trace(out, "sim",
          "module ID " + std::to_string(c.id) + ", software version " +
              std::to_string(c.software_version) + ", analogue A0 " + std::to_string(c.analogue0) +
              analogue_words(s) + "; faults: " + faults_summary(s));
    sessions_initial_line(m.sessions, m.dev);
    if (m.sessions.watch < 0)
        trace(out, "sim", "no open/close events here: line reported when it changes");
}

} // namespace

int module_start(sim_module &m, const socket_settings &s, const tracer &out, device_watch *w)
{
    m.settings = s;
    m.dev.out = out;
    faults_start(m.faults, s, out);
    m.commands.config = s.module;
    m.commands.state.spread.seed(static_cast<std::mt19937::result_type>(s.seed));
    m.commands.started = sim_clock::now();
    m.commands.clock_rate = s.clock_rate;
    if (device_open(m.dev, s) < 0)
        return -1;
    sessions_start(m.sessions, m.dev, w);
    // Before the device is named: the line it is found on is its own, not
    // one that a quick kesta has set already.
    trace_start_lines(m);
    return 0;
}

int module_run(sim_module &m, int halt_fd)
{
    device &dev = m.dev;
    for (;;) {
        sim_clock::time_point wake = sim_clock::time_point::max();
        if (faults_before_wait(m.faults, &wake))
            device_hang_up(dev, m.commands.count);
        if (dev.hung_up)
            return 0;
        if (m.master_broken && sim_clock::now() >= m.master_retry)
            m.master_broken = false;
        if (m.master_broken)
            wake = std::min(wake, m.master_retry);

        pollfd fds[3];
        int n = 0;
        fds[n++] = {halt_fd, POLLIN, 0};
        int master_at = -1;
        short master_events = 0;
        if (!m.master_broken)
            master_events |= POLLIN;
        if (m.want_pollout)
            master_events |= POLLOUT;
        if (master_events != 0) {
            master_at = n;
            fds[n++] = {dev.master, master_events, 0};
        }
        int watch_at = -1;
        if (m.sessions.watch >= 0) {
            watch_at = n;
            fds[n++] = {m.sessions.watch, POLLIN, 0};
        }
        if (poll(fds, static_cast<nfds_t>(n), poll_timeout(wake)) < 0 && errno != EINTR) {
            std::perror("kesta-sim: poll");
            return 1;
        }
        if (fds[0].revents != 0)
            return 0;
        // Opens and closes first: the open of a pass is always queued before
        // its first byte, and a close must settle what the pass before left
        // before anything of the next pass is answered. The watch's wake may
        // come after the bytes, but reading it takes every event queued.
        const bool bytes =
            master_at >= 0 && (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR));
        if (watch_at >= 0 && (fds[watch_at].revents != 0 || bytes))
            sessions_events(m.sessions, dev, m.faults, m.commands.count);
        if (dev.hung_up)
            return 0;
        if (bytes && commands_read(m.commands, m.sessions, dev, m.faults) < 0) {
            m.master_broken = true;
            m.master_retry = sim_clock::now() + milliseconds(100);
        }
        if (dev.hung_up)
            return 0;
        m.want_pollout = faults_send(m.faults, dev.master, m.commands.count);
    }
}

void module_finish(sim_module &m)
{
    faults_finish(m.faults);
    trace(m.dev.out, "sim", "served " + std::to_string(m.commands.count) + " commands");
    device_close(m.dev);
}
