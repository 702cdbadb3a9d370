#include "station_screen.h"

#include "stop.h"
#include "terminal_size.h"
#include "text_escape.h"
#include "verdict.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// How often a terminal's status lines are drawn again.
constexpr unsigned redraw_ms = 100;

// Unknown: no bound.
constexpr std::size_t unbounded = static_cast<std::size_t>(-1);

double elapsed_s(const socket_screen &l)
{
    using std::chrono::duration;
    using std::chrono::steady_clock;
    return l.running ? duration<double>(steady_clock::now() - l.started).count()
                     : l.elapsed.count();
}

// text cut to at most n bytes, "..." marking the cut, never inside a UTF-8
// character.
std::string cut_to(std::string text, std::size_t n)
{
    if (text.size() <= n)
        return text;
    const std::size_t mark = n >= 4 ? 3 : 0;
    std::size_t keep = n - mark;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xc0) == 0x80)
        --keep;
    return text.substr(0, keep) + std::string(mark, '.');
}

// "[2] /dev/ttyUSB1  SN-17  Reading PORTB  3.2 s  last: PASS" within width
// bytes: the step, then the longest of the port, the serial and the step
// give way before the time and the last verdict do.
std::string status_line(const socket_state &s, std::size_t width)
{
    const socket_screen &l = s.guarded.screen;
    std::string fields[] = {shown_text(s.port.typed), l.serial.empty() ? "-" : shown_text(l.serial),
                            cut_to(l.running ? l.step
                                   : l.ran   ? "done"
                                             : "waiting",
                                   40)};
    char time[32];
    std::snprintf(time, sizeof time, "%6.1f s", elapsed_s(l));
    const std::string head = "[" + std::to_string(s.number) + "] ";
    const std::string tail = std::string("  ") + time + "  last: " + l.last_verdict;
    const std::size_t fixed = head.size() + 4 + tail.size(); // 4: the fields' two gaps
    const std::size_t room = width > fixed ? width - fixed : 0;
    const auto wanted = [&fields] {
        return fields[0].size() + fields[1].size() + fields[2].size();
    };
    // The step first, down to a head that still says what it is.
    constexpr std::size_t step_head = 16;
    if (room > 0 && wanted() > room && fields[2].size() > step_head)
        fields[2] = cut_to(fields[2], std::max(step_head, fields[2].size() - (wanted() - room)));
    while (room > 0 && wanted() > room) {
        std::string *longest = fields;
        for (std::string &f : fields)
            if (f.size() > longest->size())
                longest = &f;
        *longest = cut_to(*longest, longest->size() - 1);
    }
    const std::string line = head + fields[0] + "  " + fields[1] + "  " + fields[2] + tail;
    return line.size() > width ? cut_to(line, width) : line;
}

// "[12] 3.2 s" while a pass runs, else "[12] PASS": a socket in a few
// columns, for a terminal with fewer rows than sockets.
std::string status_cell(const socket_state &s)
{
    const socket_screen &l = s.guarded.screen;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", elapsed_s(l));
    return "[" + std::to_string(s.number) + "] " + (l.running ? time : l.last_verdict);
}

// The status lines, at most rows of them and each within width bytes: a
// line a socket while they fit; else several sockets a line; else the
// busiest (running the longest, then the ones that did not pass) and a
// count of the rest.
std::vector<std::string> status_lines(const station &st, std::size_t width, std::size_t rows)
{
    std::vector<std::string> lines;
    if (st.sockets.size() <= rows) {
        for (const socket_state &s : st.sockets)
            lines.push_back(status_line(s, width));
        return lines;
    }
    if (rows == 0)
        return lines;
    std::size_t cell_width = 0;
    for (const socket_state &s : st.sockets)
        cell_width = std::max(cell_width, status_cell(s).size());
    const std::size_t per_line = std::max<std::size_t>(1, (width + 2) / (cell_width + 2));
    std::vector<const socket_state *> shown;
    for (const socket_state &s : st.sockets)
        shown.push_back(&s);
    const std::size_t fit = (st.sockets.size() + per_line - 1) / per_line <= rows
                                ? st.sockets.size()
                                : (rows - 1) * per_line;
    std::string count;
    if (fit < shown.size()) {
        const auto busier = [](const socket_state *a, const socket_state *b) {
            const socket_screen &x = a->guarded.screen;
            const socket_screen &y = b->guarded.screen;
            if (x.running != y.running)
                return x.running;
            if (x.running)
                return x.started < y.started;
            return (x.last_verdict != "PASS" && x.last_verdict != "-") >
                   (y.last_verdict != "PASS" && y.last_verdict != "-");
        };
        std::stable_sort(shown.begin(), shown.end(), busier);
        std::size_t running = 0;
        for (std::size_t i = fit; i < shown.size(); ++i)
            running += shown[i]->guarded.screen.running ? 1 : 0;
        count = "+" + std::to_string(shown.size() - fit) + " more sockets, " +
                std::to_string(running) + " of them running";
        shown.resize(fit);
        std::sort(shown.begin(), shown.end(), [](const socket_state *a, const socket_state *b) {
            return a->number < b->number;
        });
    }
    for (std::size_t i = 0; i < shown.size(); i += per_line) {
        std::string line;
        for (std::size_t j = i; j < std::min(shown.size(), i + per_line); ++j) {
            std::string cell = status_cell(*shown[j]);
            if (j + 1 < std::min(shown.size(), i + per_line))
                cell.resize(cell_width + 2, ' ');
            line += cell;
        }
        lines.push_back(cut_to(line, width));
    }
    if (!count.empty())
        lines.push_back(cut_to(count, width));
    return lines;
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
    // One row short of the height: the cursor's line below the status
    // lines, which must not push the first of them off the top.
    const int columns = terminal_columns();
    const int rows = terminal_rows();
    const std::vector<std::string> lines =
        status_lines(st, columns > 1 ? static_cast<std::size_t>(columns) - 1 : unbounded,
                     rows > 0 ? static_cast<std::size_t>(rows) - 1 : unbounded);
    for (const std::string &line : lines)
        screen += line + "\x1b[K\n";
    g.drawn = static_cast<int>(lines.size());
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
    if (!st.write_told.exchange(true) && !stop_requested())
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
