// kesta-sim: the I/O module on a pseudo-terminal. It prints the device that
// kesta should open, answers the module's command language there across any
// number of passes, and traces every byte on standard error.
#include "device_watch.h"
#include "module.h"
#include "options.h"
#include "trace.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reply bytes not yet written; traced once the last byte has gone out.
struct pending_bytes {
    std::string bytes;
    std::size_t sent = 0;
    const char *kind = "reply";
    std::string note;
    bool then_flood = false;
    long command = 0; // the command answered
    std::string command_text;
};

struct server {
    options opt;
    int master = -1;
    int slave = -1; // our own hold on the device, for the simulator's whole life
    int watch = -1;
    int record = -1;
    int report = -1;
    std::string slave_path;

    int holders = 0;
    bool line_reported = false; // for the session now open
    std::string last_line;
    std::string initial_line;   // as the device is found before any session

    bool in_command = false;
    std::string body;
    long commands = 0;
    module_state state;

    std::deque<pending_bytes> out;
    clock_type::time_point next_due;
    bool want_pollout = false;
    bool flooding = false;
    unsigned long long flooded = 0;
    std::mt19937 garbage_rng;

    bool hangup_when_drained = false;
    bool hangup_armed = false;
    clock_type::time_point armed_at;
    bool hung_up = false;

    bool master_broken = false;
    clock_type::time_point master_retry;
};

int signal_pipe[2] = {-1, -1};

void on_signal(int number)
{
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
}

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

int open_pty(server &s)
{
    s.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (s.master < 0 || grantpt(s.master) < 0 || unlockpt(s.master) < 0) {
        std::perror("kesta-sim: pseudo-terminal");
        return -1;
    }
    const char *name = ptsname(s.master);
    if (name == nullptr) {
        std::perror("kesta-sim: ptsname");
        return -1;
    }
    s.slave_path = name;
    s.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s.slave < 0) {
        std::perror("kesta-sim: open the device side");
        return -1;
    }
    set_initial_line(s.slave);
    fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) | O_NONBLOCK);
    fcntl(s.master, F_SETFD, FD_CLOEXEC);
    return 0;
}

int make_link(const server &s)
{
    struct stat st {};
    if (lstat(s.opt.link_path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "kesta-sim: --link %s exists and is not a symbolic link\n",
                         s.opt.link_path.c_str());
            return -1;
        }
        unlink(s.opt.link_path.c_str()); // left behind by a simulator that was killed
    }
    if (symlink(s.slave_path.c_str(), s.opt.link_path.c_str()) < 0) {
        std::fprintf(stderr, "kesta-sim: --link %s: %s\n", s.opt.link_path.c_str(),
                     std::strerror(errno));
        return -1;
    }
    return 0;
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

void remove_link(const server &s)
{
    if (!s.opt.link_path.empty())
        unlink(s.opt.link_path.c_str());
}

void queue_bytes(server &s, std::string bytes, const char *kind, std::string note,
                 bool then_flood = false, std::string command_text = {})
{
    if (s.out.empty())
        s.next_due = clock_type::now() + milliseconds(s.opt.delay_ms);
    pending_bytes p;
    p.bytes = std::move(bytes);
    p.kind = kind;
    p.note = std::move(note);
    p.then_flood = then_flood;
    p.command = s.commands;
    p.command_text = std::move(command_text);
    s.out.push_back(std::move(p));
}

void device_events(server &s);

// Whether someone holds the device now. kesta's open is queued before its
// first byte, and its close after its last, but the two reach us on separate
// queues: a byte read while nobody seems to hold the device is looked at
// again with the latest events. If still nobody holds it, the byte was sent
// before a close already seen (kesta went on without waiting for replies).
bool held(server &s)
{
    if (s.watch < 0 || s.holders > 0)
        return true;
    device_events(s);
    return s.holders > 0;
}

void report_line(server &s)
{
    termios t{};
    if (tcgetattr(s.slave, &t) < 0)
        return;
    std::string line = describe_line(t);
    if (s.line_reported && line == s.last_line)
        return;
    // kesta puts the line back as it found it just before it lets go, and a
    // byte read after that may come before the close is seen: the line
    // going back is not a line kesta set for the session.
    if (s.line_reported && line == s.initial_line)
        return;
    if (!held(s))
        return;
    s.line_reported = true;
    s.last_line = line;
    trace("line", line);
    if (s.report >= 0)
        write_all(s.report, line + "\n");
}

void hang_up(server &s)
{
    trace("hang-up", "device removed after " + std::to_string(s.commands) +
                         " commands, as an unplugged adapter");
    close(s.master);
    close(s.slave);
    s.master = s.slave = -1;
    remove_link(s);
    s.hung_up = true;
}

void command_done(server &s)
{
    ++s.commands;
    std::string text = "!" + s.body + ";";
    if (s.opt.hangup_after == s.commands)
        s.hangup_when_drained = true;
    if (s.opt.silent) {
        trace_bytes("command", text, "(silent: no reply)");
        return;
    }
    module_answer answer = answer_command(s.opt.module, s.state, s.body);
    trace_bytes("command", text, answer.note);
    for (const std::string &event : answer.events)
        trace("state", event);
    if (!held(s)) {
        trace_bytes("dropped", answer.reply, "the port is closed: nobody to take it");
        return;
    }
    std::string note;
    if (s.opt.garbage) {
        note = "garbage in place of " + printable(answer.reply);
        for (char &c : answer.reply)
            c = static_cast<char>(s.garbage_rng() & 0xFF);
    }
    bool first_flood = s.opt.flood && s.commands == 1;
    queue_bytes(s, answer.reply, "reply", note, first_flood, text);
    if (s.opt.stray_after == s.commands)
        queue_bytes(s, std::string(1, static_cast<char>(s.opt.stray_byte)), "stray",
                    "extra byte after reply " + std::to_string(s.commands));
}

// Commands are '!' body ';'; anything outside one is noise.
void receive(server &s, unsigned char byte)
{
    if (!s.in_command) {
        if (byte == '!') {
            s.in_command = true;
            s.body.clear();
        } else {
            trace_bytes("noise", std::string(1, static_cast<char>(byte)),
                        "ignored: outside a command");
        }
        return;
    }
    if (byte == ';') {
        s.in_command = false;
        command_done(s);
        return;
    }
    if (byte == '!') {
        trace_bytes("partial", "!" + s.body, "dropped: a new command began");
        s.body.clear();
        return;
    }
    s.body += static_cast<char>(byte);
    if (s.body.size() > 16) {
        s.in_command = false;
        ++s.commands;
        trace_bytes("command", "!" + s.body, "too long: refused");
        queue_bytes(s, "?\r", "reply", "");
    }
}

// Takes everything kesta has sent so far.
void read_master(server &s)
{
    for (;;) {
        unsigned char buffer[256];
        ssize_t n = read(s.master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            // No device side open (cannot happen while we hold ours, but never
            // spin on it): look again a little later.
            s.master_broken = true;
            s.master_retry = clock_type::now() + milliseconds(100);
            return;
        }
        for (ssize_t i = 0; i < n && !s.hung_up; ++i) {
            report_line(s);
            if (s.record >= 0)
                write_all(s.record, std::string(1, static_cast<char>(buffer[i])));
            if (s.hangup_armed) {
                // kesta has taken the whole reply and started its next command.
                hang_up(s);
                return;
            }
            receive(s, buffer[i]);
        }
        if (s.hung_up || static_cast<std::size_t>(n) < sizeof buffer)
            return;
    }
}

void write_output(server &s)
{
    s.want_pollout = false;
    while (!s.out.empty()) {
        auto now = clock_type::now();
        if (s.opt.delay_ms > 0 && now < s.next_due)
            return;
        pending_bytes &p = s.out.front();
        std::size_t count = s.opt.delay_ms > 0 ? 1 : p.bytes.size() - p.sent;
        ssize_t n = write(s.master, p.bytes.data() + p.sent, count);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                s.want_pollout = true;
            else
                s.out.clear();
            return;
        }
        p.sent += static_cast<std::size_t>(n);
        s.next_due = clock_type::now() + milliseconds(s.opt.delay_ms);
        if (p.sent == p.bytes.size()) {
            // A slow reply may finish after kesta has moved on: say whose it is.
            if (p.command != s.commands && !p.command_text.empty())
                p.note += (p.note.empty() ? "" : "; ") + std::string("answers ") +
                          printable(p.command_text);
            trace_bytes(p.kind, p.bytes, p.note);
            if (p.then_flood) {
                s.flooding = true;
                trace("flood", "sending 'U' without end");
            }
            s.out.pop_front();
        }
    }
    if (s.flooding) {
        static const std::string chunk(1024, 'U');
        for (;;) {
            ssize_t n = write(s.master, chunk.data(), chunk.size());
            if (n <= 0) {
                s.want_pollout = true;
                return;
            }
            s.flooded += static_cast<unsigned long long>(n);
        }
    }
}

void device_events(server &s)
{
    for (int change : device_watch_read(s.watch)) {
        if (change > 0) {
            // A session starts when the device goes from no holder to one; a
            // second program that tries it and is turned away starts none.
            if (++s.holders == 1)
                s.line_reported = false;
            trace("device", "opened (" + std::to_string(s.holders) + " holding it)");
            continue;
        }
        if (s.holders > 0)
            --s.holders;
        if (s.holders > 0) {
            trace("device", "closed (" + std::to_string(s.holders) + " still holding it)");
            continue;
        }
        int unread = 0;
        ioctl(s.slave, FIONREAD, &unread);
        tcflush(s.slave, TCIFLUSH);
        std::size_t unsent = 0;
        for (const pending_bytes &p : s.out)
            unsent += p.bytes.size() - p.sent;
        s.out.clear();
        std::string text = "closed";
        if (unread > 0 || unsent > 0)
            text += "; " + std::to_string(unread + static_cast<int>(unsent)) +
                    " reply bytes not taken, discarded";
        // A command begun is left open: its last bytes may still be queued
        // behind the close, as kesta wrote them before closing.
        trace("device", text);
        if (s.hangup_armed || s.hangup_when_drained) {
            hang_up(s);
            return;
        }
    }
}

int poll_timeout(const server &s)
{
    auto now = clock_type::now();
    auto until = [&now](clock_type::time_point t) {
        auto ms = std::chrono::ceil<milliseconds>(t - now).count();
        return static_cast<int>(ms < 0 ? 0 : ms);
    };
    int timeout = -1;
    auto consider = [&timeout](int t) {
        if (timeout < 0 || t < timeout)
            timeout = t;
    };
    if (!s.out.empty() && s.opt.delay_ms > 0 && !s.want_pollout)
        consider(until(s.next_due));
    if (s.hangup_armed)
        consider(until(s.armed_at + milliseconds(200)));
    if (s.master_broken)
        consider(until(s.master_retry));
    return timeout;
}

int serve(server &s)
{
    for (;;) {
        if (s.hangup_when_drained && s.out.empty()) {
            s.hangup_when_drained = false;
            s.hangup_armed = true;
            s.armed_at = clock_type::now();
        }
        if (s.hangup_armed && clock_type::now() >= s.armed_at + milliseconds(200))
            hang_up(s);
        if (s.hung_up)
            return 0;
        if (s.master_broken && clock_type::now() >= s.master_retry)
            s.master_broken = false;

        pollfd fds[4];
        int n = 0;
        fds[n++] = {signal_pipe[0], POLLIN, 0};
        int master_at = -1;
        short master_events = 0;
        if (!s.master_broken)
            master_events |= POLLIN;
        if (s.want_pollout)
            master_events |= POLLOUT;
        if (master_events != 0) {
            master_at = n;
            fds[n++] = {s.master, master_events, 0};
        }
        int watch_at = -1;
        if (s.watch >= 0) {
            watch_at = n;
            fds[n++] = {s.watch, POLLIN, 0};
        }
        int stdin_at = -1;
        if (s.opt.exit_on_eof) {
            stdin_at = n;
            fds[n++] = {STDIN_FILENO, POLLIN, 0};
        }
        if (poll(fds, static_cast<nfds_t>(n), poll_timeout(s)) < 0 && errno != EINTR) {
            std::perror("kesta-sim: poll");
            return 1;
        }

        if (fds[0].revents & POLLIN) {
            unsigned char number = 0;
            if (read(signal_pipe[0], &number, 1) == 1)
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
            device_events(s);
        if (s.hung_up)
            return 0;
        if (master_at >= 0 && (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR)))
            read_master(s);
        if (s.hung_up)
            return 0;
        write_output(s);
    }
}

} // namespace

int main(int argc, char **argv)
{
    server s;
    if (parse_options(argc, argv, s.opt) < 0)
        return 2;
    trace_start();
    trace_quiet(s.opt.quiet);
    s.garbage_rng.seed(static_cast<std::mt19937::result_type>(s.opt.garbage_seed));

    if (pipe(signal_pipe) < 0)
        return 1;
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

    if (open_pty(s) < 0)
        return 1;
    if (!s.opt.record_path.empty() && (s.record = open_output(s.opt.record_path, "--record")) < 0)
        return 1;
    if (!s.opt.report_path.empty() &&
        (s.report = open_output(s.opt.report_path, "--report-line")) < 0)
        return 1;
    if (!s.opt.link_path.empty() && make_link(s) < 0)
        return 1;
    s.watch = device_watch_start(s.slave_path.c_str());

    std::printf("%s\n", s.slave_path.c_str());
    std::fflush(stdout);

    trace("sim", "serving " + s.slave_path +
                     (s.opt.link_path.empty() ? "" : " (link " + s.opt.link_path + ")"));
    trace("sim", "module ID " + std::to_string(s.opt.module.id) + ", software version " +
                     std::to_string(s.opt.module.software_version) + ", analogue A0 " +
                     std::to_string(s.opt.module.analogue0) + "; faults: " +
                     faults_summary(s.opt));
    termios t{};
    if (tcgetattr(s.slave, &t) == 0) {
        s.initial_line = describe_line(t);
        trace("line", s.initial_line + "  (initial; kesta must set its own)");
    }
    if (s.watch < 0)
        trace("sim", "no open/close events here: line reported when it changes");

    int status = serve(s);
    if (s.flooded > 0)
        trace("flood", std::to_string(s.flooded) + " bytes sent");
    trace("sim", "served " + std::to_string(s.commands) + " commands");
    remove_link(s);
    if (s.master >= 0)
        close(s.master);
    if (s.slave >= 0)
        close(s.slave);
    return status;
}
