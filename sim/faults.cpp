#include "faults.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <getopt.h>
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

// The moments the server reports to the faults, and what each fault is told
// and may answer at one of them.
enum class when {
    start,          // before anything is served
    command,        // the module took command m.command
    reply,          // m.reply, the piece m.serial, goes back for m.command: it may
                    // be changed, and pieces to queue after it added to m.after
    pace,           // when the module puts out its next bytes (m.ready_at, one at
                    // a time when m.one_byte), and when the adapter passes on what
                    // it holds (m.release_at); both at once unless a fault says
    sent,           // the piece m.serial has gone out whole
    nothing_queued, // nothing queued is left: a fault may write to m.fd,
                    // setting m.blocked when the device takes no more
    before_wait,    // the server's loop is about to wait: m.hang_up, m.wake
    byte_in,        // a byte from kesta arrived: m.hang_up
    closed,         // the last holder closed the device: m.hang_up
    finish,         // the simulator ends: closing trace lines
};

struct moment {
    explicit moment(when w) : at(w) {}
    when at;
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
    bool drained = false; // before_wait: nothing is on its way
    bool hang_up = false;
    sim_clock::time_point wake = sim_clock::time_point::max();
};

// The pieces on their way to kesta.
struct outbound_queue {
    std::deque<queued> pieces;
    long serials = 0;
    sim_clock::time_point moved;
    sim_clock::time_point last_ready;
    bool blocked = false; // the device took less than offered: wait for POLLOUT
} outbound;

// --- The faults, one function each, with the setting its option gives it.
// State that only a fault needs is its own.

long hangup_after = 0; // commands answered before the adapter vanishes; 0: never

void hang_up(moment &m)
{
    static bool when_drained = false; // vanish once the last reply is out
    static bool armed = false;        // vanish at kesta's next byte, or soon
    static sim_clock::time_point armed_at;
    const milliseconds grace(200);
    switch (m.at) {
    case when::command:
        if (hangup_after == m.command)
            when_drained = true;
        break;
    case when::before_wait:
        if (when_drained && m.drained) {
            when_drained = false;
            armed = true;
            armed_at = m.now;
        }
        if (armed) {
            m.hang_up = m.hang_up || m.now >= armed_at + grace;
            m.wake = std::min(m.wake, armed_at + grace);
        }
        break;
    case when::byte_in:
        // kesta has taken the whole reply and started its next command.
        m.hang_up = m.hang_up || armed;
        break;
    case when::closed:
        m.hang_up = m.hang_up || armed || when_drained;
        break;
    default:
        break;
    }
}

bool garbage_on = false;
unsigned long garbage_seed = 0;

void garbage(moment &m)
{
    static std::mt19937 rng;
    if (m.at == when::start)
        rng.seed(static_cast<std::mt19937::result_type>(garbage_seed));
    if (m.at != when::reply || !garbage_on)
        return;
    m.reply->note = "garbage in place of " + printable(m.reply->bytes);
    for (char &c : m.reply->bytes)
        c = static_cast<char>(rng() & 0xFF);
}

bool flood_on = false;

void flood(moment &m)
{
    static long after = 0; // the first reply
    static bool on = false;
    static unsigned long long flooded = 0;
    switch (m.at) {
    case when::reply:
        if (flood_on && m.command == 1)
            after = m.serial;
        break;
    case when::sent:
        if (after != 0 && m.serial == after) {
            on = true;
            trace("flood", "sending 'U' without end");
        }
        break;
    case when::nothing_queued:
        if (!on)
            break;
        for (;;) {
            static const std::string chunk(1024, 'U');
            ssize_t n = write(m.fd, chunk.data(), chunk.size());
            if (n <= 0) {
                m.blocked = true;
                break;
            }
            flooded += static_cast<unsigned long long>(n);
        }
        break;
    case when::finish:
        if (flooded > 0)
            trace("flood", std::to_string(flooded) + " bytes sent");
        break;
    default:
        break;
    }
}

long stray_after = 0; // the command whose reply the byte follows; 0: none
unsigned char stray_byte = '\n';

void stray(moment &m)
{
    if (m.at != when::reply || stray_after != m.command)
        return;
    outgoing extra;
    extra.bytes = std::string(1, static_cast<char>(stray_byte));
    extra.kind = "stray";
    extra.note = "extra byte after reply " + std::to_string(m.command);
    extra.command = m.command;
    m.after.push_back(extra);
}

// A slow module: each reply byte leaves it a while after the one before (or
// after the command, for a reply's first byte on a quiet line).
int delay_ms = 0;

void delay(moment &m)
{
    if (m.at != when::pace || delay_ms == 0)
        return;
    m.ready_at = m.moved + milliseconds(delay_ms);
    m.one_byte = true;
}

// A USB adapter's latency timer: what the module sent waits in the adapter
// until the line has been quiet for the timer's length, then goes on at once.
int latency_ms = 0;

void latency(moment &m)
{
    if (m.at != when::pace || latency_ms == 0)
        return;
    m.release_at = m.last_ready + milliseconds(latency_ms);
}

// --- Reading the faults' settings.

const char *stuck_at(options &o, const char *text)
{
    long v = 0;
    char port = text[0];
    if ((port != 'B' && port != 'C') || text[1] != '=' || parse_number(text + 2, 0, 255, v) < 0)
        return "B=V or C=V with V 0..255";
    int p = port == 'B' ? 0 : 1;
    o.module.stuck[p] = true;
    o.module.stuck_value[p] = static_cast<int>(v);
    return nullptr;
}

const char *stray_at(const char *text)
{
    const std::string value = text;
    const std::size_t colon = value.find(':');
    if (option_number(value.substr(0, colon).c_str(), 1, 1000000000, stray_after, "") != nullptr)
        return "N or N:BYTE, N from 1";
    if (colon == std::string::npos)
        return nullptr;
    const std::string byte = value.substr(colon + 1);
    if (byte.size() == 1) {
        stray_byte = static_cast<unsigned char>(byte[0]);
        return nullptr;
    }
    if (byte.size() > 2 && byte[0] == '0' && (byte[1] == 'x' || byte[1] == 'X')) {
        char *end = nullptr;
        unsigned long b = std::strtoul(byte.c_str() + 2, &end, 16);
        if (*end == '\0' && b <= 255) {
            stray_byte = static_cast<unsigned char>(b);
            return nullptr;
        }
    }
    return "BYTE as one character or 0xNN";
}

const char *set_flag(bool &on)
{
    on = true;
    return nullptr;
}

// "" for a fault that is off; parts of a summary apart by ", ".
std::string words_if(bool on, const std::string &words)
{
    return on ? words : "";
}

std::string stuck_summary(const module_config &m)
{
    std::string s;
    for (int p = 0; p < 2; ++p)
        if (m.stuck[p])
            s += std::string(s.empty() ? "" : ", ") + "port " + (p == 0 ? 'B' : 'C') +
                 " stuck at " + std::to_string(m.stuck_value[p]);
    return s;
}

std::string refuse_summary(const module_config &m)
{
    std::string s = words_if(m.refuse_all, "refuses every command");
    for (const std::string &prefix : m.refuse_prefixes)
        s += (s.empty() ? "" : ", ") + std::string("refuses !") + prefix + "...";
    return s;
}

// --- Every fault: its option, its words in the trace's first lines, and what
// it does at each moment (nothing here for those the module plays, module.h).

struct fault {
    sim_option option;
    std::string (*summary)(const options &o);
    void (*act)(moment &m);
};

const fault all_faults[] = {
    {{"silent", no_argument, "--silent", "read and trace commands, never answer",
      [](options &o, const char *) { return set_flag(o.module.silent); }},
     [](const options &o) { return words_if(o.module.silent, "silent"); },
     nullptr},
    {{"stuck", required_argument, "--stuck P=V",
      "port P (B or C) always reads V (0..255); repeatable", stuck_at},
     [](const options &o) { return stuck_summary(o.module); },
     nullptr},
    {{"refuse", optional_argument, "--refuse[=PREFIX]",
      "answer '?' CR to every command, or only to commands\n"
      "whose text after '!' begins with PREFIX (for example\n"
      "--refuse=SC= or --refuse=B?); repeatable",
      [](options &o, const char *t) -> const char * {
          if (t == nullptr || t[0] == '\0')
              o.module.refuse_all = true;
          else
              o.module.refuse_prefixes.emplace_back(t);
          return nullptr;
      }},
     [](const options &o) { return refuse_summary(o.module); },
     nullptr},
    {{"delay", required_argument, "--delay MS", "wait MS milliseconds before each reply byte",
      [](options &, const char *t) {
          return option_number(t, 0, 60000, delay_ms, "milliseconds 0..60000");
      }},
     [](const options &) {
         return words_if(delay_ms > 0, std::to_string(delay_ms) + " ms before each reply byte");
     },
     delay},
    {{"latency", required_argument, "--latency MS",
      "hold reply bytes as a USB adapter's latency timer\n"
      "does: until MS milliseconds (1..255) have passed\n"
      "since the last one came, then pass them all on\n"
      "(an FTDI adapter's default is 16)",
      [](options &, const char *t) {
          return option_number(t, 1, 255, latency_ms, "milliseconds 1..255");
      }},
     [](const options &) {
         return words_if(latency_ms > 0,
                         "replies held by a " + std::to_string(latency_ms) + " ms latency timer");
     },
     latency},
    {{"stray", required_argument, "--stray N[:BYTE]",
      "one extra byte after the reply to the N-th command\n"
      "since start; BYTE is a character or 0xNN\n"
      "(default LF, a module that ended a reply with CR LF)",
      [](options &, const char *t) { return stray_at(t); }},
     [](const options &) {
         return words_if(stray_after > 0,
                         "stray " + printable(std::string(1, static_cast<char>(stray_byte))) +
                             " after reply " + std::to_string(stray_after));
     },
     stray},
    {{"hangup-after", required_argument, "--hangup-after N",
      "after answering N commands, vanish as an unplugged\n"
      "adapter does, at kesta's next byte (or when it closes\n"
      "the device, or 200 ms later), then exit 0",
      [](options &, const char *t) {
          return option_number(t, 1, 1000000000, hangup_after, "a count from 1");
      }},
     [](const options &) {
         return words_if(hangup_after > 0,
                         "hangs up after " + std::to_string(hangup_after) + " commands");
     },
     hang_up},
    {{"flood", no_argument, "--flood", "after the first reply, send 'U' bytes without end",
      [](options &, const char *) { return set_flag(flood_on); }},
     [](const options &) { return words_if(flood_on, "floods after the first reply"); },
     flood},
    {{"garbage", required_argument, "--garbage SEED",
      "replace every reply by random bytes of its length",
      [](options &, const char *t) -> const char * {
          if (const char *expected =
                  option_number(t, 0, 2147483647, garbage_seed, "a seed 0..2147483647"))
              return expected;
          return set_flag(garbage_on);
      }},
     [](const options &) {
         return words_if(garbage_on, "garbage replies (seed " + std::to_string(garbage_seed) + ")");
     },
     garbage},
};

void run(moment &m)
{
    for (const fault &f : all_faults)
        if (f.act != nullptr)
            f.act(m);
}

// --- The bytes on their way.

void queue(outgoing piece)
{
    if (outbound.pieces.empty())
        outbound.moved = sim_clock::now();
    queued q;
    q.piece = std::move(piece);
    q.serial = ++outbound.serials;
    outbound.pieces.push_back(std::move(q));
}

queued *unready()
{
    for (queued &q : outbound.pieces)
        if (q.ready < q.piece.bytes.size())
            return &q;
    return nullptr;
}

bool holding()
{
    return std::any_of(outbound.pieces.begin(), outbound.pieces.end(),
                       [](const queued &q) { return q.sent < q.ready; });
}

moment pace(sim_clock::time_point now)
{
    moment m(when::pace);
    m.now = m.ready_at = m.release_at = now;
    m.moved = outbound.moved;
    m.last_ready = outbound.last_ready;
    run(m);
    return m;
}

// The module puts out what has come due.
void put_out(sim_clock::time_point now)
{
    for (queued *q = unready(); q != nullptr; q = unready()) {
        moment p = pace(now);
        if (now < p.ready_at)
            return;
        q->ready = p.one_byte ? q->ready + 1 : q->piece.bytes.size();
        outbound.moved = outbound.last_ready = now;
    }
}

// The adapter passes on what it holds, when it does; each piece is traced
// when its last byte has gone.
void pass_on(int fd, sim_clock::time_point now, long commands)
{
    if (now < pace(now).release_at)
        return;
    while (!outbound.pieces.empty()) {
        queued &q = outbound.pieces.front();
        if (q.sent < q.ready) {
            ssize_t n = write(fd, q.piece.bytes.data() + q.sent, q.ready - q.sent);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    outbound.blocked = true;
                else
                    outbound.pieces.clear();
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
            p.note +=
                (p.note.empty() ? "" : "; ") + std::string("answers ") + printable(p.command_text);
        trace_bytes(p.kind, p.bytes, p.note);
        moment m(when::sent);
        m.serial = q.serial;
        outbound.pieces.pop_front();
        run(m);
    }
}

} // namespace

std::vector<sim_option> fault_options()
{
    std::vector<sim_option> list;
    for (const fault &f : all_faults)
        list.push_back(f.option);
    return list;
}

std::string faults_summary(const options &opt)
{
    std::string s;
    for (const fault &f : all_faults) {
        const std::string part = f.summary(opt);
        if (!part.empty())
            s += (s.empty() ? "" : ", ") + part;
    }
    return s.empty() ? "none" : s;
}

void faults_start()
{
    moment m(when::start);
    run(m);
}

void faults_command(long command)
{
    moment m(when::command);
    m.command = command;
    run(m);
}

void faults_reply(long command, outgoing reply)
{
    moment m(when::reply);
    m.command = command;
    m.reply = &reply;
    m.serial = outbound.serials + 1;
    run(m);
    queue(std::move(reply));
    for (outgoing &extra : m.after)
        queue(std::move(extra));
}

void faults_queue(outgoing piece)
{
    queue(std::move(piece));
}

bool faults_send(int fd, long commands)
{
    outbound.blocked = false;
    const sim_clock::time_point now = sim_clock::now();
    put_out(now);
    pass_on(fd, now, commands);
    if (outbound.pieces.empty() && !outbound.blocked) {
        moment m(when::nothing_queued);
        m.fd = fd;
        run(m);
        outbound.blocked = m.blocked;
    }
    return outbound.blocked;
}

bool faults_before_wait(sim_clock::time_point *wake)
{
    moment m(when::before_wait);
    m.drained = outbound.pieces.empty();
    run(m);
    *wake = std::min(*wake, m.wake);
    if (!outbound.blocked) {
        const moment p = pace(m.now);
        if (unready() != nullptr)
            *wake = std::min(*wake, p.ready_at);
        if (holding())
            *wake = std::min(*wake, p.release_at);
    }
    return m.hang_up;
}

bool faults_byte()
{
    moment m(when::byte_in);
    run(m);
    return m.hang_up;
}

bool faults_closed(std::size_t *unsent)
{
    *unsent = 0;
    for (const queued &q : outbound.pieces)
        *unsent += q.piece.bytes.size() - q.sent;
    outbound.pieces.clear();
    moment m(when::closed);
    run(m);
    return m.hang_up;
}

void faults_finish()
{
    moment m(when::finish);
    run(m);
}
