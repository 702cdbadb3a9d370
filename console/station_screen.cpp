#include "station_screen.h"

#include "stop.h"
#include "terminal_size.h"
#include "text_escape.h"
#include "verdict.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// How often a terminal's status lines are drawn again.
constexpr unsigned redraw_ms = 100;

std::string status_line(const socket_state &s)
{
    using std::chrono::duration;
    using std::chrono::steady_clock;
    const socket_screen &l = s.guarded.screen;
    const double elapsed =
        l.running ? duration<double>(steady_clock::now() - l.started).count() : l.elapsed.count();
    const std::string serial = l.serial.empty() ? "-" : shown_text(l.serial);
    std::string step = l.running ? l.step : l.ran ? "done" : "waiting";
    if (step.size() > 40)
        step.replace(37, std::string::npos, "...");
    char time[32];
    std::snprintf(time, sizeof time, "%6.1f s", elapsed);
    return "[" + std::to_string(s.number) + "] " + shown_text(s.port.typed) + "  " + serial + "  " +
           step + "  " + time + "  last: " + l.last_verdict;
}

// With the lock held: the passes ended since the last draw, printed
// whole, then the status lines below them; the screen to write once the
// lock is given back.
std::string status_screen(station &st)
{
    station_guarded &g = st.guarded;
    std::string screen;
    if (g.drawn > 0)
        screen += "\r\x1b[" + std::to_string(g.drawn) + "A\x1b[J";
    screen += g.to_print;
    g.to_print.clear();
    // One column short of the width: a line that fills the last column
    // leaves some terminals' cursor past it, and the redraw's count off.
    const int columns = terminal_columns();
    for (const socket_state &s : st.sockets) {
        std::string line = status_line(s);
        if (columns > 1 && line.size() >= static_cast<std::size_t>(columns))
            line.resize(static_cast<std::size_t>(columns) - 1);
        screen += line + "\x1b[K\n";
    }
    g.drawn = static_cast<int>(st.sockets.size());
    return screen;
}

// Written by the calling thread alone, without the lock: a slow terminal
// never holds up a socket.
void write_screen(station &st, const std::string &screen)
{
    const bool written =
        std::fwrite(screen.data(), 1, screen.size(), st.out->file) == screen.size() &&
        std::fflush(st.out->file) == 0;
    if (written)
        return;
    const int reason = errno;
    sync_held held(*st.sync);
    if (st.guarded.write_failed)
        return;
    // Told once, as a single-port run tells it, and not after a stop.
    st.guarded.write_failed = true;
    if (!stop_requested())
        std::fprintf(stderr, "kesta: write error: %s\n", std::strerror(reason != 0 ? reason : EIO));
}

} // namespace

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool terminal_is_live()
{
    const char *term = std::getenv("TERM");
    return terminal_takes_colour() && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

// Ended lines of socket s's pass, kept until the pass ends; its last line
// is the step it is in.
void keep_pass_text(station &st, socket_state &s, const std::string &lines)
{
    std::string last = lines.substr(0, lines.size() - 1); // whole lines: a line feed ends them
    last.erase(0, last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    if (last.compare(0, s.out.prefix.size(), s.out.prefix) == 0)
        last.erase(0, s.out.prefix.size());
    // The verdict's colour is no part of a step's text.
    for (std::size_t at = last.find('\x1b'); at != std::string::npos; at = last.find('\x1b', at))
        last.erase(at, last.find('m', at) == std::string::npos ? std::string::npos
                                                               : last.find('m', at) + 1 - at);
    sync_held held(*st.sync);
    s.guarded.screen.pass_text += lines;
    if (!last.empty())
        s.guarded.screen.step = last;
    // The pass's own output failed, as it would have at the terminal.
    s.out.failed = s.out.failed || st.guarded.write_failed;
}

// The pass's whole text, to be printed above the status lines.
void pass_shown(station &st, socket_state &s)
{
    if (!st.live)
        return;
    end_output(s.out);
    sync_held held(*st.sync);
    socket_screen &l = s.guarded.screen;
    l.running = false;
    l.elapsed = std::chrono::steady_clock::now() - l.started;
    l.last_verdict = upper(verdict_of(s.current.facts));
    st.guarded.to_print += l.pass_text;
    l.pass_text.clear();
    sync_notify(*st.sync);
}

void pass_starts(station &st, socket_state &s)
{
    if (!st.live)
        return;
    sync_held held(*st.sync);
    socket_screen &l = s.guarded.screen;
    l.running = true;
    l.ran = true;
    l.serial = s.current.setup.serial;
    l.step = "starting";
    l.started = std::chrono::steady_clock::now();
}

void tick_status(station &st)
{
    if (!st.live)
        return;
    for (bool last = false; !last;) {
        std::string screen;
        {
            sync_held held(*st.sync);
            sync_wait_ms(*st.sync, redraw_ms);
            last = st.guarded.running == 0;
            screen = status_screen(st);
        }
        write_screen(st, screen);
    }
}

void keep_status_lines(station &st)
{
    sync_held held(*st.sync);
    st.guarded.drawn = 0;
}

void end_screen(station &st)
{
    if (!st.live)
        return;
    for (socket_state &s : st.sockets) {
        end_output(s.out);
        s.out.sink = nullptr;
    }
    std::string screen;
    {
        sync_held held(*st.sync);
        for (const socket_state &s : st.sockets)
            st.guarded.to_print += s.guarded.screen.pass_text;
        screen = status_screen(st);
        st.guarded.drawn = 0;
    }
    write_screen(st, screen);
}
