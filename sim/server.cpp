#include "server.h"
#include "device_watch.h"
#include "faults.h"
#include "line_check.h"
#include "module.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

struct device_state {
    options opt;
    int master = -1;
    int slave = -1; // our own hold on the device, for the simulator's whole life
    int watch = -1;
    int record = -1;
    int report = -1;
    std::string path;

    int holders = 0;
    bool line_reported = false; // for the session now open
    std::string last_line;
    std::string initial_line;   // as the device is found before any session

    module_reader reader;
    long commands = 0;
    module_state state;

    bool want_pollout = false;
    bool hung_up = false;
    bool master_broken = false;
    sim_clock::time_point master_retry;
} d;

// Raw, but deliberately not kesta's line: a test can tell that kesta set
// 115200 8N1 without flow control and without CR translation itself. (A
// Linux pseudo-terminal keeps 8 data bits without parity whatever is asked;
// speed, stop bits and the flags stick.)
void set_initial_line(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) < 0)
        return;
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    t.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
    t.c_iflag |= IXON | ICRNL;
    tcsetattr(fd, TCSANOW, &t);
}

int open_pty()
{
    d.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (d.master < 0 || grantpt(d.master) < 0 || unlockpt(d.master) < 0) {
        std::perror("kesta-sim: pseudo-terminal");
        return -1;
    }
    const char *name = ptsname(d.master);
    if (name == nullptr) {
        std::perror("kesta-sim: ptsname");
        return -1;
    }
    d.path = name;
    d.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d.slave < 0) {
        std::perror("kesta-sim: open the device side");
        return -1;
    }
    set_initial_line(d.slave);
    fcntl(d.master, F_SETFL, fcntl(d.master, F_GETFL) | O_NONBLOCK);
    fcntl(d.master, F_SETFD, FD_CLOEXEC);
    return 0;
}

int make_link()
{
    const std::string &link = d.opt.link_path;
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "kesta-sim: --link %s exists and is not a symbolic link\n",
                         link.c_str());
            return -1;
        }
        unlink(link.c_str()); // left behind by a simulator that was killed
    }
    if (symlink(d.path.c_str(), link.c_str()) < 0) {
        std::fprintf(stderr, "kesta-sim: --link %s: %s\n", link.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

void remove_link()
{
    if (!d.opt.link_path.empty())
        unlink(d.opt.link_path.c_str());
}

int open_output(const std::string &path, const char *what)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::fprintf(stderr, "kesta-sim: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return fd;
}

void write_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void hang_up()
{
    trace("hang-up", "device removed after " + std::to_string(d.commands) +
                         " commands, as an unplugged adapter");
    close(d.master);
    close(d.slave);
    d.master = d.slave = -1;
    remove_link();
    d.hung_up = true;
}

// --- Who holds the device.

void session_starts(int holders)
{
    // A session starts when the device goes from no holder to one; a second
    // program that tries it and is turned away starts none.
    if (d.holders == 0)
        d.line_reported = false;
    d.holders = holders;
    trace("device", "opened (" + std::to_string(d.holders) + " holding it)");
}

void session_ends()
{
    d.holders = 0;
    int unread = 0;
    ioctl(d.slave, FIONREAD, &unread);
    tcflush(d.slave, TCIFLUSH);
    std::size_t unsent = 0;
    const bool vanish = faults_closed(&unsent);
    std::string text = "closed";
    if (unread > 0 || unsent > 0)
        text += "; " + std::to_string(unread + static_cast<int>(unsent)) +
                " reply bytes not taken, discarded";
    // A command begun is left open: its last bytes may still be queued
    // behind the close, as kesta wrote them before closing.
    trace("device", text);
    if (vanish)
        hang_up();
}

// Whether an open follows changes[at] among the events come so far, reading
// any that have come since.
bool reopened(std::vector<int> &changes, std::size_t at)
{
    std::vector<int> later = device_watch_read(d.watch);
    changes.insert(changes.end(), later.begin(), later.end());
    return std::find(changes.begin() + static_cast<long>(at) + 1, changes.end(), +1) !=
           changes.end();
}

// How many still hold the device after the close changes[at]. Two opens close
// together come as one event, and so may two closes, so the count from the
// events may be wrong either way; the holders seen on the device now settle
// it. Those may include one that opened after this close (kesta's next pass):
// its open is then queued behind the close already, and the session has ended.
// Looking at the holders takes a few milliseconds on a busy machine, so a
// reopen already queued is looked for first.
int left_after_close(std::vector<int> &changes, std::size_t at)
{
    const int counted = std::max(d.holders - 1, 0);
    if (counted == 0 && reopened(changes, at))
        return 0;
    // More holders than counted change nothing below: the counting stops.
    const int seen = device_watch_holders(d.path.c_str(), std::max(counted, 1));
    if (seen < 0)
        return counted;
    if (seen == 0)
        return 0;
    if (counted > 0)
        return std::min(counted, seen);
    return reopened(changes, at) ? 0 : seen;
}

void device_events()
{
    std::vector<int> changes = device_watch_read(d.watch);
    for (std::size_t i = 0; i < changes.size() && !d.hung_up; ++i) {
        if (changes[i] > 0) {
            session_starts(d.holders + 1);
            continue;
        }
        const int left = left_after_close(changes, i);
        if (left > 0) {
            d.holders = left;
            trace("device", "closed (" + std::to_string(left) + " still holding it)");
            continue;
        }
        session_ends();
    }
}

// Whether someone holds the device now. kesta's open is queued before its
// first byte, and its close after its last, but the two reach us on separate
// queues: a byte read while nobody seems to hold the device is looked at
// again with the latest events, then with the holders seen now (an open that
// came as one event with another's, whose close we saw). If still nobody
// holds it, the byte was sent before a close already seen (kesta went on
// without waiting for replies).
bool held()
{
    if (d.watch < 0 || d.holders > 0)
        return true;
    device_events();
    if (d.holders > 0 || d.hung_up)
        return d.holders > 0;
    const int seen = device_watch_holders(d.path.c_str(), 1);
    if (seen > 0)
        session_starts(seen);
    return d.holders > 0;
}

void report_line()
{
    termios t{};
    if (tcgetattr(d.slave, &t) < 0)
        return;
    std::string line = describe_line(t);
    if (d.line_reported && line == d.last_line)
        return;
    // kesta puts the line back as it found it just before it lets go, and a
    // byte read after that may come before the close is seen: the line
    // going back is not a line kesta set for the session.
    if (d.line_reported && line == d.initial_line)
        return;
    if (!held())
        return;
    d.line_reported = true;
    d.last_line = line;
    trace("line", line);
    if (d.report >= 0)
        write_all(d.report, line + "\n");
}

// --- Commands and replies.

void answer(const std::string &body)
{
    ++d.commands;
    faults_command(d.commands);
    const std::string text = "!" + body + ";";
    module_answer answer = answer_command(d.opt.module, d.state, body);
    trace_bytes("command", text, answer.note);
    if (answer.reply.empty()) // a silent module
        return;
    for (const std::string &event : answer.events)
        trace("state", event);
    if (!held()) {
        trace_bytes("dropped", answer.reply, "the port is closed: nobody to take it");
        return;
    }
    outgoing reply;
    reply.bytes = answer.reply;
    reply.command = d.commands;
    reply.command_text = text;
    faults_reply(d.commands, reply);
}

void receive(unsigned char byte)
{
    std::string body;
    switch (module_hear(d.reader, byte, body)) {
    case heard::inside:
        break;
    case heard::noise:
        trace_bytes("noise", std::string(1, static_cast<char>(byte)),
                    "ignored: outside a command");
        break;
    case heard::restarted:
        trace_bytes("partial", "!" + body, "dropped: a new command began");
        break;
    case heard::too_long: {
        ++d.commands;
        trace_bytes("command", "!" + body, "too long: refused");
        outgoing refusal;
        refusal.bytes = "?\r";
        refusal.command = d.commands;
        faults_queue(refusal);
        break;
    }
    case heard::command:
        answer(body);
        break;
    }
}

// Takes everything kesta has sent so far.
void read_master()
{
    for (;;) {
        unsigned char buffer[256];
        ssize_t n = read(d.master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            // No device side open (cannot happen while we hold ours, but never
            // spin on it): look again a little later.
            d.master_broken = true;
            d.master_retry = sim_clock::now() + milliseconds(100);
            return;
        }
        for (ssize_t i = 0; i < n && !d.hung_up; ++i) {
            report_line();
            if (d.record >= 0)
                write_all(d.record, std::string(1, static_cast<char>(buffer[i])));
            if (faults_byte()) {
                hang_up();
                return;
            }
            if (line_fits_module(d.slave))
                receive(buffer[i]);
        }
        if (d.hung_up || static_cast<std::size_t>(n) < sizeof buffer)
            return;
    }
}

int poll_timeout(sim_clock::time_point wake)
{
    if (wake == sim_clock::time_point::max())
        return -1;
    auto ms = std::chrono::ceil<milliseconds>(wake - sim_clock::now()).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, std::numeric_limits<int>::max()));
}

void trace_start_lines()
{
    trace("sim", "serving " + d.path +
                     (d.opt.link_path.empty() ? "" : " (link " + d.opt.link_path + ")"));
    const module_config &m = d.opt.module;
    trace("sim", "module ID " + std::to_string(m.id) + ", software version " +
                     std::to_string(m.software_version) + ", analogue A0 " +
                     std::to_string(m.analogue0) + "; faults: " + faults_summary(d.opt));
    termios t{};
    if (tcgetattr(d.slave, &t) == 0) {
        d.initial_line = describe_line(t);
        trace("line", d.initial_line + "  (initial; kesta must set its own)");
    }
    if (d.watch < 0)
        trace("sim", "no open/close events here: line reported when it changes");
}

} // namespace

int server_start(const options &opt)
{
    d.opt = opt;
    faults_start(opt);
    if (open_pty() < 0)
        return -1;
    if (!opt.record_path.empty() && (d.record = open_output(opt.record_path, "--record")) < 0)
        return -1;
    if (!opt.report_path.empty() &&
        (d.report = open_output(opt.report_path, "--report-line")) < 0)
        return -1;
    if (!opt.link_path.empty() && make_link() < 0)
        return -1;
    d.watch = device_watch_start(d.path.c_str());
    return 0;
}

const std::string &server_device()
{
    return d.path;
}

int server_run(int stop_fd)
{
    trace_start_lines();
    for (;;) {
        sim_clock::time_point wake = sim_clock::time_point::max();
        if (faults_turn(&wake))
            hang_up();
        if (d.hung_up)
            return 0;
        if (d.master_broken && sim_clock::now() >= d.master_retry)
            d.master_broken = false;
        if (d.master_broken)
            wake = std::min(wake, d.master_retry);

        pollfd fds[4];
        int n = 0;
        fds[n++] = {stop_fd, POLLIN, 0};
        int master_at = -1;
        short master_events = 0;
        if (!d.master_broken)
            master_events |= POLLIN;
        if (d.want_pollout)
            master_events |= POLLOUT;
        if (master_events != 0) {
            master_at = n;
            fds[n++] = {d.master, master_events, 0};
        }
        int watch_at = -1;
        if (d.watch >= 0) {
            watch_at = n;
            fds[n++] = {d.watch, POLLIN, 0};
        }
        int stdin_at = -1;
        if (d.opt.exit_on_eof) {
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
            device_events();
        if (d.hung_up)
            return 0;
        if (master_at >= 0 && (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR)))
            read_master();
        if (d.hung_up)
            return 0;
        d.want_pollout = faults_send(d.master, d.commands);
    }
}

void server_finish()
{
    faults_finish();
    trace("sim", "served " + std::to_string(d.commands) + " commands");
    remove_link();
    if (d.master >= 0)
        close(d.master);
    if (d.slave >= 0)
        close(d.slave);
}
