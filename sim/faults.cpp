#include "faults.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

// A piece on its way, and how far it has come: bytes the module has put out
// (handed to the adapter), and bytes written to the device.
struct queued {
    outgoing piece;
    long serial = 0;
    std::size_t ready = 0;
    std::size_t sent = 0;
};

enum class moment {
    start,     // before anything is served
    command,   // the module took command t.command
    reply,     // t.reply, the piece t.serial, goes back for t.command: it may
               // be changed, and pieces to queue after it added to t.after
    pace,      // when the module puts out its next bytes (t.ready_at, one at
               // a time when t.one_byte), and when the adapter passes on what
               // it holds (t.release_at); both at once unless a fault says
    sent,      // the piece t.serial has gone out whole
    line_free, // nothing queued is left: a fault may write to t.fd, setting
               // t.blocked when the device takes no more
    turn,      // the server's loop turns: t.hang_up, t.wake
    byte_in,   // a byte from kesta arrived: t.hang_up
    closed,    // the last holder closed the device: t.hang_up
    finish,    // the simulator ends: closing trace lines
};

struct turn {
    explicit turn(moment m) : at(m) {}
    moment at;
    sim_clock::time_point now = sim_clock::now();
    long command = 0;
    long serial = 0;
    outgoing *reply = nullptr;
    std::vector<outgoing> after;
    sim_clock::time_point moved;      // the module's last byte out, or the
                                      // start of a reply after a quiet line
    sim_clock::time_point last_ready; // the adapter's last byte in
    sim_clock::time_point ready_at = now;
    bool one_byte = false;
    sim_clock::time_point release_at = now;
    int fd = -1;
    bool blocked = false;
    bool drained = false; // at turn: nothing is on its way
    bool hang_up = false;
    sim_clock::time_point wake = sim_clock::time_point::max();
};

struct line_state {
    options opt;
    std::deque<queued> queue;
    long serials = 0;
    sim_clock::time_point moved;
    sim_clock::time_point last_ready;
    bool blocked = false; // the device took less than offered: wait for POLLOUT
} line;

const options &opt()
{
    return line.opt;
}

// --- The faults, one function each. State that only a fault needs is its own.

void hang_up(turn &t)
{
    static bool when_drained = false; // vanish once the last reply is out
    static bool armed = false;        // vanish at kesta's next byte, or soon
    static sim_clock::time_point armed_at;
    const milliseconds grace(200);
    switch (t.at) {
    case moment::command:
        if (opt().hangup_after == t.command)
            when_drained = true;
        break;
    case moment::turn:
        if (when_drained && t.drained) {
            when_drained = false;
            armed = true;
            armed_at = t.now;
        }
        if (armed) {
            t.hang_up = t.hang_up || t.now >= armed_at + grace;
            t.wake = std::min(t.wake, armed_at + grace);
        }
        break;
    case moment::byte_in:
        // kesta has taken the whole reply and started its next command.
        t.hang_up = t.hang_up || armed;
        break;
    case moment::closed:
        t.hang_up = t.hang_up || armed || when_drained;
        break;
    default:
        break;
    }
}

void garbage(turn &t)
{
    static std::mt19937 rng;
    if (t.at == moment::start)
        rng.seed(static_cast<std::mt19937::result_type>(opt().garbage_seed));
    if (t.at != moment::reply || !opt().garbage)
        return;
    t.reply->note = "garbage in place of " + printable(t.reply->bytes);
    for (char &c : t.reply->bytes)
        c = static_cast<char>(rng() & 0xFF);
}

void flood(turn &t)
{
    static long after = 0; // the first reply
    static bool on = false;
    static unsigned long long flooded = 0;
    switch (t.at) {
    case moment::reply:
        if (opt().flood && t.command == 1)
            after = t.serial;
        break;
    case moment::sent:
        if (after != 0 && t.serial == after) {
            on = true;
            trace("flood", "sending 'U' without end");
        }
        break;
    case moment::line_free:
        if (!on)
            break;
        for (;;) {
            static const std::string chunk(1024, 'U');
            ssize_t n = write(t.fd, chunk.data(), chunk.size());
            if (n <= 0) {
                t.blocked = true;
                break;
            }
            flooded += static_cast<unsigned long long>(n);
        }
        break;
    case moment::finish:
        if (flooded > 0)
            trace("flood", std::to_string(flooded) + " bytes sent");
        break;
    default:
        break;
    }
}

void stray(turn &t)
{
    if (t.at != moment::reply || opt().stray_after != t.command)
        return;
    outgoing extra;
    extra.bytes = std::string(1, static_cast<char>(opt().stray_byte));
    extra.kind = "stray";
    extra.note = "extra byte after reply " + std::to_string(t.command);
    extra.command = t.command;
    t.after.push_back(extra);
}

// A slow module: each reply byte leaves it a while after the one before (or
// after the command, for a reply's first byte on a quiet line).
void delay(turn &t)
{
    if (t.at != moment::pace || opt().delay_ms == 0)
        return;
    t.ready_at = t.moved + milliseconds(opt().delay_ms);
    t.one_byte = true;
}

// A USB adapter's latency timer: what the module sent waits in the adapter
// until the line has been quiet for the timer's length, then goes on at once.
void latency(turn &t)
{
    if (t.at != moment::pace || opt().latency_ms == 0)
        return;
    t.release_at = t.last_ready + milliseconds(opt().latency_ms);
}

using fault = void (*)(turn &t);
const fault all_faults[] = {hang_up, garbage, flood, stray, delay, latency};

void run(turn &t)
{
    for (fault f : all_faults)
        f(t);
}

// --- The bytes on their way.

void queue(outgoing piece)
{
    if (line.queue.empty())
        line.moved = sim_clock::now();
    queued q;
    q.piece = std::move(piece);
    q.serial = ++line.serials;
    line.queue.push_back(std::move(q));
}

queued *unready()
{
    for (queued &q : line.queue)
        if (q.ready < q.piece.bytes.size())
            return &q;
    return nullptr;
}

bool holding()
{
    return std::any_of(line.queue.begin(), line.queue.end(),
                       [](const queued &q) { return q.sent < q.ready; });
}

turn pace(sim_clock::time_point now)
{
    turn t(moment::pace);
    t.now = t.ready_at = t.release_at = now;
    t.moved = line.moved;
    t.last_ready = line.last_ready;
    run(t);
    return t;
}

// The module puts out what has come due.
void put_out(sim_clock::time_point now)
{
    for (queued *q = unready(); q != nullptr; q = unready()) {
        turn p = pace(now);
        if (now < p.ready_at)
            return;
        q->ready = p.one_byte ? q->ready + 1 : q->piece.bytes.size();
        line.moved = line.last_ready = now;
    }
}

// The adapter passes on what it holds, when it does; each piece is traced
// when its last byte has gone.
void pass_on(int fd, sim_clock::time_point now, long commands)
{
    if (now < pace(now).release_at)
        return;
    while (!line.queue.empty()) {
        queued &q = line.queue.front();
        if (q.sent < q.ready) {
            ssize_t n = write(fd, q.piece.bytes.data() + q.sent, q.ready - q.sent);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    line.blocked = true;
                else
                    line.queue.clear();
                return;
            }
            q.sent += static_cast<std::size_t>(n);
            continue;
        }
        outgoing &p = q.piece;
        if (q.sent < p.bytes.size())
            return;
        // A slow reply may finish after kesta has moved on: say whose it is.
        if (p.command != commands && !p.command_text.empty())
            p.note += (p.note.empty() ? "" : "; ") + std::string("answers ") +
                      printable(p.command_text);
        trace_bytes(p.kind, p.bytes, p.note);
        turn t(moment::sent);
        t.serial = q.serial;
        line.queue.pop_front();
        run(t);
    }
}

} // namespace

void faults_start(const options &o)
{
    line.opt = o;
    turn t(moment::start);
    run(t);
}

void faults_command(long command)
{
    turn t(moment::command);
    t.command = command;
    run(t);
}

void faults_reply(long command, outgoing reply)
{
    turn t(moment::reply);
    t.command = command;
    t.reply = &reply;
    t.serial = line.serials + 1;
    run(t);
    queue(std::move(reply));
    for (outgoing &extra : t.after)
        queue(std::move(extra));
}

void faults_queue(outgoing piece)
{
    queue(std::move(piece));
}

bool faults_send(int fd, long commands)
{
    line.blocked = false;
    const sim_clock::time_point now = sim_clock::now();
    put_out(now);
    pass_on(fd, now, commands);
    if (line.queue.empty() && !line.blocked) {
        turn t(moment::line_free);
        t.fd = fd;
        run(t);
        line.blocked = t.blocked;
    }
    return line.blocked;
}

bool faults_turn(sim_clock::time_point *wake)
{
    turn t(moment::turn);
    t.drained = line.queue.empty();
    run(t);
    *wake = std::min(*wake, t.wake);
    if (!line.blocked) {
        const turn p = pace(t.now);
        if (unready() != nullptr)
            *wake = std::min(*wake, p.ready_at);
        if (holding())
            *wake = std::min(*wake, p.release_at);
    }
    return t.hang_up;
}

bool faults_byte()
{
    turn t(moment::byte_in);
    run(t);
    return t.hang_up;
}

bool faults_closed(std::size_t *unsent)
{
    *unsent = 0;
    for (const queued &q : line.queue)
        *unsent += q.piece.bytes.size() - q.sent;
    line.queue.clear();
    turn t(moment::closed);
    run(t);
    return t.hang_up;
}

void faults_finish()
{
    turn t(moment::finish);
    run(t);
}
