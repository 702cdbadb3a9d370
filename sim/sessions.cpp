#include "sessions.h"
#include "device.h"
#include "device_watch.h"
#include "faults.h"
#include "trace.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

// Where one module's sessions are looked at: its sessions, its device, its
// faults, and the commands taken so far.
struct seat {
    session_state &s;
    device &d;
    fault_state &f;
    long commands;
};

void session_starts(session_state &sessions, const device &d, int holders)
{
    // A session starts when the device goes from no holder to one; a second
    // program that tries it and is turned away starts none.
    if (sessions.holders == 0)
        sessions.line_reported = false;
    sessions.holders = holders;
    trace(d.out, "device", "opened (" + std::to_string(sessions.holders) + " holding it)");
}

void session_ends(seat &at)
{
    at.s.holders = 0;
    int unread = 0;
    ioctl(at.d.slave, FIONREAD, &unread);
    tcflush(at.d.slave, TCIFLUSH);
    std::size_t unsent = 0;
    const bool vanish = faults_closed(at.f, &unsent);
    std::string text = "closed";
    if (unread > 0 || unsent > 0)
        text += "; " + std::to_string(unread + static_cast<int>(unsent)) +
                " reply bytes not taken, discarded";
    // A command begun is left open: its last bytes may still be queued
    // behind the close, as kesta wrote them before closing.
    trace(at.d.out, "device", text);
    if (vanish)
        device_hang_up(at.d, at.commands);
}

// Whether an open follows changes[at] among the events come so far, reading
// any that have come since.
bool reopened(const session_state &sessions, std::vector<int> &changes, std::size_t at)
{
    std::vector<int> later = device_watch_read(sessions.watcher, sessions.watch);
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
int left_after_close(const session_state &sessions, const device &d, std::vector<int> &changes,
                     std::size_t at)
{
    const int counted = std::max(sessions.holders - 1, 0);
    if (counted == 0 && reopened(sessions, changes, at))
        return 0;
    // More holders than counted change nothing below: the counting stops.
    const int seen = device_watch_holders(d.path.c_str(), std::max(counted, 1));
    if (seen < 0)
        return counted;
    if (seen == 0)
        return 0;
    if (counted > 0)
        return std::min(counted, seen);
    return reopened(sessions, changes, at) ? 0 : seen;
}

void events(seat &at)
{
    session_state &sessions = at.s;
    std::vector<int> changes = device_watch_read(sessions.watcher, sessions.watch);
    for (std::size_t i = 0; i < changes.size() && !at.d.hung_up; ++i) {
        if (changes[i] > 0) {
            session_starts(sessions, at.d, sessions.holders + 1);
            continue;
        }
        const int left = left_after_close(sessions, at.d, changes, i);
        if (left > 0) {
            sessions.holders = left;
            trace(at.d.out, "device", "closed (" + std::to_string(left) + " still holding it)");
            continue;
        }
        session_ends(at);
    }
}

// kesta's open is queued before its first byte, and its close after its last,
// but the two reach us on separate queues: a byte read while nobody seems to
// hold the device is looked at again with the latest events, then with the
// holders seen now (an open that came as one event with another's, whose
// close we saw). If still nobody holds it, the byte was sent before a close
// already seen (kesta went on without waiting for replies).
bool held(seat &at)
{
    session_state &sessions = at.s;
    if (sessions.watch < 0 || sessions.holders > 0)
        return true;
    events(at);
    if (sessions.holders > 0 || at.d.hung_up)
        return sessions.holders > 0;
    const int seen = device_watch_holders(at.d.path.c_str(), 1);
    if (seen > 0)
        session_starts(sessions, at.d, seen);
    return sessions.holders > 0;
}

} // namespace

void sessions_start(session_state &s, const device &d, device_watch *w)
{
    s.watcher = w;
    s.watch = device_watch_add(w, d.path.c_str());
}

void sessions_events(session_state &s, device &d, fault_state &f, long commands)
{
    seat at{s, d, f, commands};
    events(at);
}

bool sessions_held(session_state &s, device &d, fault_state &f, long commands)
{
    seat at{s, d, f, commands};
    return held(at);
}

void sessions_initial_line(session_state &s, const device &d)
{
    termios t{};
    if (tcgetattr(d.slave, &t) == 0) {
        s.initial_line = describe_line(t);
        trace(d.out, "line", s.initial_line + "  (initial; kesta must set its own)");
    }
}

void sessions_report_line(session_state &s, device &d, fault_state &f, long commands)
{
    termios t{};
    if (tcgetattr(d.slave, &t) < 0)
        return;
    std::string line = describe_line(t);
    if (s.line_reported && line == s.last_line)
        return;
    // kesta puts the line back as it found it just before it lets go, and a
    // byte read after that may come before the close is seen: the line
    // going back is not a line kesta set for the session.
    if (s.line_reported && line == s.initial_line)
        return;
    if (!sessions_held(s, d, f, commands))
        return;
    s.line_reported = true;
    s.last_line = line;
    trace(d.out, "line", line);
    device_report(d, line);
}
