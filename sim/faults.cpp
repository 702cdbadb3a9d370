#include "faults.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <getopt.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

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

// --- The faults, one function each, with the setting its option gives it
// (f.set) and the state only it needs (in f, named by it).

void hang_up(fault_state &f, moment &m)
{
    const milliseconds grace(200);
    switch (m.at) {
    case when::command:
        if (f.set.hangup_after == m.command)
            f.hang_when_drained = true;
        break;
    case when::before_wait:
        if (f.hang_when_drained && m.drained) {
            f.hang_when_drained = false;
            f.hang_armed = true;
            f.hang_armed_at = m.now;
        }
        if (f.hang_armed) {
            m.hang_up = m.hang_up || m.now >= f.hang_armed_at + grace;
            m.wake = std::min(m.wake, f.hang_armed_at + grace);
        }
        break;
    case when::byte_in:
        // kesta has taken the whole reply and started its next command.
        m.hang_up = m.hang_up || f.hang_armed;
        break;
    case when::closed:
        m.hang_up = m.hang_up || f.hang_armed || f.hang_when_drained;
        break;
    default:
        break;
    }
}

void garbage(fault_state &f, moment &m)
{
    if (m.at == when::start)
        f.garbage_rng.seed(static_cast<std::mt19937::result_type>(f.set.garbage_seed));
    if (m.at != when::reply || !f.set.garbage)
        return;
    m.reply->note = "garbage in place of " + printable(m.reply->bytes);
    for (char &c : m.reply->bytes)
        c = static_cast<char>(f.garbage_rng() & 0xFF);
}

// A reply body of the user's own in place of the module's: the reply keeps
// its '!' and, when the module's own ends with CR, its CR.
// cppcheck-suppress constParameterCallback ; every fault has the same signature
void reply(fault_state &f, moment &m)
{
    if (m.at != when::reply)
        return;
    const std::string &text = m.reply->command_text; // "!SMID?;"
    for (const auto &[command, body] : f.set.replies) {
        if (text != "!" + command + ";")
            continue;
        std::string &bytes = m.reply->bytes;
        const bool cr = !bytes.empty() && bytes.back() == '\r';
        m.reply->note = "given in place of " + printable(bytes);
        bytes = "!" + body + (cr ? "\r" : "");
        return;
    }
}

void flood(fault_state &f, moment &m)
{
    switch (m.at) {
    case when::reply:
        if (f.set.flood && m.command == 1)
            f.flood_after = m.serial;
        break;
    case when::sent:
        if (f.flood_after != 0 && m.serial == f.flood_after) {
            f.flooding = true;
            trace(f.out, "flood", "sending 'U' without end");
        }
        break;
    case when::nothing_queued:
        if (!f.flooding)
            break;
        for (;;) {
            static const std::string chunk(1024, 'U');
            ssize_t n = write(m.fd, chunk.data(), chunk.size());
            if (n <= 0) {
                m.blocked = true;
                break;
            }
            f.flooded += static_cast<unsigned long long>(n);
        }
        break;
    case when::finish:
        if (f.flooded > 0)
            trace(f.out, "flood", std::to_string(f.flooded) + " bytes sent");
        break;
    default:
        break;
    }
}

void stray(fault_state &f, moment &m)
{
    if (m.at != when::reply || f.set.stray_after != m.command)
        return;
    outgoing extra;
    extra.bytes = std::string(1, static_cast<char>(f.set.stray_byte));
    extra.kind = "stray";
    extra.note = "extra byte after reply " + std::to_string(m.command);
    extra.command = m.command;
    m.after.push_back(extra);
}

// A slow module: each reply byte leaves it a while after the one before (or
// after the command, for a reply's first byte on a quiet line).
void delay(fault_state &f, moment &m)
{
    if (m.at != when::pace || f.set.delay_ms == 0)
        return;
    m.ready_at = m.moved + milliseconds(f.set.delay_ms);
    m.one_byte = true;
}

// A USB adapter's latency timer: what the module sent waits in the adapter
// until the line has been quiet for the timer's length, then goes on at once.
void latency(fault_state &f, moment &m)
{
    if (m.at != when::pace || f.set.latency_ms == 0)
        return;
    m.release_at = m.last_ready + milliseconds(f.set.latency_ms);
}

// --- Reading the faults' settings.

const char *stuck_at(socket_settings &o, const char *text)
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

const char *stray_at(fault_settings &f, const char *text)
{
    const std::string value = text;
    const std::size_t colon = value.find(':');
    if (option_number(value.substr(0, colon).c_str(), 1, 1000000000, f.stray_after, "") != nullptr)
        return "N or N:BYTE, N from 1";
    if (colon == std::string::npos)
        return nullptr;
    const std::string byte = value.substr(colon + 1);
    if (byte.size() == 1) {
        f.stray_byte = static_cast<unsigned char>(byte[0]);
        return nullptr;
    }
    if (byte.size() > 2 && byte[0] == '0' && (byte[1] == 'x' || byte[1] == 'X')) {
        char *end = nullptr;
        unsigned long b = std::strtoul(byte.c_str() + 2, &end, 16);
        if (*end == '\0' && b <= 255) {
            f.stray_byte = static_cast<unsigned char>(b);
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

// CMD=BODY, CMD the command's text after '!' up to its ';', split at the
// last '=': commands hold '=' (B=1=x), replies never do.
const char *reply_with(fault_settings &f, const char *text)
{
    const std::string value = text;
    const std::size_t equals = value.rfind('=');
    if (equals == std::string::npos || equals == 0 || equals > 16 ||
        value.find_first_of("!;") < equals)
        return "CMD=BODY, CMD a command's text after '!' (SMID?, SVER?, A0?, ...)";
    f.replies.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    return nullptr;
}

// FAULT[:VALUE]:RATE%, FAULT one of the faults that may come at a rate and
// VALUE what its own option takes. Checked against that option at once.
const char *rate_at(fault_settings &f, const char *text);

// "--stuck B=0 in 2% of passes"
std::string rate_words(const rate_fault &r)
{
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g%%", r.rate * 100);
    return "--" + r.fault + (r.has_value ? " " + r.value : "") + " in " + rate + " of passes";
}

std::string rates_summary(const fault_settings &f)
{
    std::string s;
    for (const rate_fault &r : f.rates)
        s += (s.empty() ? "" : ", ") + rate_words(r);
    return s;
}

std::string replies_summary(const fault_settings &f)
{
    std::string s;
    for (const auto &[command, body] : f.replies)
        s += (s.empty() ? "" : ", ") + std::string("answers !") + command + "; with " +
             printable("!" + body);
    return s;
}

struct fault {
    sim_option option;
    std::string (*summary)(const socket_settings &o);
    void (*act)(fault_state &f, moment &m);
};

const fault all_faults[] = {
    {{"silent", no_argument, "--silent", "read and trace commands, never answer",
      [](socket_settings &o, const char *) { return set_flag(o.module.silent); }},
     [](const socket_settings &o) { return words_if(o.module.silent, "silent"); },
     nullptr},
    {{"stuck", required_argument, "--stuck P=V",
      "port P (B or C) always reads V (0..255); repeatable", stuck_at},
     [](const socket_settings &o) { return stuck_summary(o.module); },
     nullptr},
    {{"refuse", optional_argument, "--refuse[=PREFIX]",
      "answer '?' CR to every command, or only to commands\n"
      "whose text after '!' begins with PREFIX (for example\n"
      "--refuse=SC= or --refuse=B?); repeatable",
      [](socket_settings &o, const char *t) -> const char * {
          if (t == nullptr || t[0] == '\0')
              o.module.refuse_all = true;
          else
              o.module.refuse_prefixes.emplace_back(t);
          return nullptr;
      }},
     [](const socket_settings &o) { return refuse_summary(o.module); },
     nullptr},
    {{"delay", required_argument, "--delay MS", "wait MS milliseconds before each reply byte",
      [](socket_settings &o, const char *t) {
          return option_number(t, 0, 60000, o.faults.delay_ms, "milliseconds 0..60000");
      }},
     [](const socket_settings &o) {
         return words_if(o.faults.delay_ms > 0,
                         std::to_string(o.faults.delay_ms) + " ms before each reply byte");
     },
     delay},
    {{"latency", required_argument, "--latency MS",
      "hold reply bytes as a USB adapter's latency timer\n"
      "does: until MS milliseconds (1..255) have passed\n"
      "since the last one came, then pass them all on\n"
      "(an FTDI adapter's default is 16)",
      [](socket_settings &o, const char *t) {
          return option_number(t, 1, 255, o.faults.latency_ms, "milliseconds 1..255");
      }},
     [](const socket_settings &o) {
         return words_if(o.faults.latency_ms > 0, "replies held by a " +
                                                      std::to_string(o.faults.latency_ms) +
                                                      " ms latency timer");
     },
     latency},
    {{"stray", required_argument, "--stray N[:BYTE]",
      "one extra byte after the reply to the N-th command\n"
      "since start; BYTE is a character or 0xNN\n"
      "(default LF, a module that ended a reply with CR LF)",
      [](socket_settings &o, const char *t) { return stray_at(o.faults, t); }},
     [](const socket_settings &o) {
         const fault_settings &f = o.faults;
         return words_if(f.stray_after > 0,
                         "stray " + printable(std::string(1, static_cast<char>(f.stray_byte))) +
                             " after reply " + std::to_string(f.stray_after));
     },
     stray},
    {{"hangup-after", required_argument, "--hangup-after N",
      "after answering N commands, vanish as an unplugged\n"
      "adapter does, at kesta's next byte (or when it closes\n"
      "the device, or 200 ms later), then exit 0 (with\n"
      "--sockets, once every module has gone)",
      [](socket_settings &o, const char *t) {
          return option_number(t, 1, 1000000000, o.faults.hangup_after, "a count from 1");
      }},
     [](const socket_settings &o) {
         return words_if(o.faults.hangup_after > 0,
                         "hangs up after " + std::to_string(o.faults.hangup_after) + " commands");
     },
     hang_up},
    {{"flood", no_argument, "--flood", "after the first reply, send 'U' bytes without end",
      [](socket_settings &o, const char *) { return set_flag(o.faults.flood); }},
     [](const socket_settings &o) {
         return words_if(o.faults.flood, "floods after the first reply");
     },
     flood},
    {{"garbage", required_argument, "--garbage SEED",
      "replace every reply by random bytes of its length",
      [](socket_settings &o, const char *t) -> const char * {
          if (const char *expected =
                  option_number(t, 0, 2147483647, o.faults.garbage_seed, "a seed 0..2147483647"))
              return expected;
          return set_flag(o.faults.garbage);
      }},
     [](const socket_settings &o) {
         return words_if(o.faults.garbage,
                         "garbage replies (seed " + std::to_string(o.faults.garbage_seed) + ")");
     },
     garbage},
    {{"reply", required_argument, "--reply CMD=BODY",
      "answer !CMD; with '!' BODY in place of the module's\n"
      "own reply, CR after it when the module's own ends\n"
      "with CR (--reply SMID?=-50 answers !-50 CR); split\n"
      "at the last '=' (--reply B=1=x); repeatable",
      [](socket_settings &o, const char *t) { return reply_with(o.faults, t); }},
     [](const socket_settings &o) { return replies_summary(o.faults); },
     reply},
    {{"fault-rate", required_argument, "--fault-rate F[:V]:R%",
      "fault F (--F V) in R% (0..100) of the passes, each\n"
      "pass drawn on its own (it begins when kesta asks the\n"
      "module's ID): --fault-rate stuck:B=0:2%; F one of\n"
      "silent, stuck, refuse, delay, latency, garbage, reply;\n"
      "repeatable (see --seed)",
      [](socket_settings &o, const char *t) { return rate_at(o.faults, t); }},
     [](const socket_settings &o) { return rates_summary(o.faults); },
     nullptr},
};

// The faults that may come and go pass by pass: those that count nothing
// since the start.
const fault *rate_fault_entry(const std::string &name)
{
    static const char *const passing[] = {"silent",  "stuck",   "refuse", "delay",
                                          "latency", "garbage", "reply"};
    if (std::find(std::begin(passing), std::end(passing), name) == std::end(passing))
        return nullptr;
    for (const fault &entry : all_faults)
        if (entry.option.name == name)
            return &entry;
    return nullptr;
}

const char *rate_at(fault_settings &f, const char *text)
{
    const char *expected = "F[:V]:R% with F a fault that may come at a rate (see --help), "
                           "V its value and R 0..100";
    const std::string value = text;
    const std::size_t first = value.find(':');
    const std::size_t last = value.rfind(':');
    if (first == std::string::npos || value.size() < last + 3 || value.back() != '%')
        return expected;
    rate_fault r;
    r.fault = value.substr(0, first);
    r.has_value = last > first;
    if (r.has_value)
        r.value = value.substr(first + 1, last - first - 1);
    const std::string percent = value.substr(last + 1, value.size() - last - 2);
    const fault *entry = rate_fault_entry(r.fault);
    if (entry == nullptr || parse_decimal(percent.c_str(), 0, 100, r.rate) < 0)
        return expected;
    r.rate /= 100;
    const int argument = entry->option.argument;
    if ((argument == no_argument && r.has_value) || (argument == required_argument && !r.has_value))
        return expected;
    socket_settings trial;
    if (entry->option.apply(trial, r.has_value ? r.value.c_str() : nullptr) != nullptr)
        return expected;
    f.rates.push_back(r);
    return nullptr;
}

void run(fault_state &f, moment &m)
{
    for (const fault &entry : all_faults)
        if (entry.act != nullptr)
            entry.act(f, m);
}

// --- The bytes on their way.

void queue(fault_state &f, outgoing piece)
{
    if (f.pieces.empty())
        f.moved = sim_clock::now();
    queued q;
    q.piece = std::move(piece);
    q.serial = ++f.serials;
    f.pieces.push_back(std::move(q));
}

queued *unready(fault_state &f)
{
    for (queued &q : f.pieces)
        if (q.ready < q.piece.bytes.size())
            return &q;
    return nullptr;
}

bool holding(const fault_state &f)
{
    return std::any_of(f.pieces.begin(), f.pieces.end(),
                       [](const queued &q) { return q.sent < q.ready; });
}

moment pace(fault_state &f, sim_clock::time_point now)
{
    moment m(when::pace);
    m.now = m.ready_at = m.release_at = now;
    m.moved = f.moved;
    m.last_ready = f.last_ready;
    run(f, m);
    return m;
}

// The module puts out what has come due.
void put_out(fault_state &f, sim_clock::time_point now)
{
    for (queued *q = unready(f); q != nullptr; q = unready(f)) {
        moment p = pace(f, now);
        if (now < p.ready_at)
            return;
        q->ready = p.one_byte ? q->ready + 1 : q->piece.bytes.size();
        f.moved = f.last_ready = now;
    }
}

// The adapter passes on what it holds, when it does; each piece is traced
// when its last byte has gone.
void pass_on(fault_state &f, int fd, sim_clock::time_point now, long commands)
{
    if (now < pace(f, now).release_at)
        return;
    while (!f.pieces.empty()) {
        queued &q = f.pieces.front();
        if (q.sent < q.ready) {
            ssize_t n = write(fd, q.piece.bytes.data() + q.sent, q.ready - q.sent);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    f.blocked = true;
                else
                    f.pieces.clear();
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
        trace_bytes(f.out, p.kind, p.bytes, p.note);
        moment m(when::sent);
        m.serial = q.serial;
        f.pieces.pop_front();
        run(f, m);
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

std::string faults_summary(const socket_settings &s)
{
    std::string words;
    for (const fault &f : all_faults) {
        const std::string part = f.summary(s);
        if (!part.empty())
            words += (words.empty() ? "" : ", ") + part;
    }
    return words.empty() ? "none" : words;
}

void faults_start(fault_state &f, const socket_settings &s, const tracer &out)
{
    f.set = s.faults;
    f.out = out;
    f.base = s;
    // Apart from the analogue spread's draws, which start from the seed itself.
    f.rate_draws.seed(static_cast<std::mt19937::result_type>(s.seed ^ 0x5bd1e995UL));
    moment m(when::start);
    run(f, m);
}

void faults_pass(fault_state &f, module_config *module)
{
    if (f.base.faults.rates.empty())
        return;
    ++f.passes;
    socket_settings s = f.base;
    for (const rate_fault &r : f.base.faults.rates) {
        if (!std::bernoulli_distribution(r.rate)(f.rate_draws))
            continue;
        rate_fault_entry(r.fault)->option.apply(s, r.has_value ? r.value.c_str() : nullptr);
        trace(f.out, "rate", "pass " + std::to_string(f.passes) + ": " + rate_words(r));
    }
    *module = s.module;
    f.set = s.faults;
}

void faults_command(fault_state &f, long command)
{
    moment m(when::command);
    m.command = command;
    run(f, m);
}

void faults_reply(fault_state &f, long command, outgoing reply)
{
    moment m(when::reply);
    m.command = command;
    m.reply = &reply;
    m.serial = f.serials + 1;
    run(f, m);
    queue(f, std::move(reply));
    for (outgoing &extra : m.after)
        queue(f, std::move(extra));
}

void faults_queue(fault_state &f, outgoing piece)
{
    queue(f, std::move(piece));
}

bool faults_send(fault_state &f, int fd, long commands)
{
    f.blocked = false;
    const sim_clock::time_point now = sim_clock::now();
    put_out(f, now);
    pass_on(f, fd, now, commands);
    if (f.pieces.empty() && !f.blocked) {
        moment m(when::nothing_queued);
        m.fd = fd;
        run(f, m);
        f.blocked = m.blocked;
    }
    return f.blocked;
}

bool faults_before_wait(fault_state &f, sim_clock::time_point *wake)
{
    moment m(when::before_wait);
    m.drained = f.pieces.empty();
    run(f, m);
    *wake = std::min(*wake, m.wake);
    if (!f.blocked) {
        const moment p = pace(f, m.now);
        if (unready(f) != nullptr)
            *wake = std::min(*wake, p.ready_at);
        if (holding(f))
            *wake = std::min(*wake, p.release_at);
    }
    return m.hang_up;
}

bool faults_byte(fault_state &f)
{
    moment m(when::byte_in);
    run(f, m);
    return m.hang_up;
}

bool faults_closed(fault_state &f, std::size_t *unsent)
{
    *unsent = 0;
    for (const queued &q : f.pieces)
        *unsent += q.piece.bytes.size() - q.sent;
    f.pieces.clear();
    moment m(when::closed);
    run(f, m);
    return m.hang_up;
}

void faults_finish(fault_state &f)
{
    moment m(when::finish);
    run(f, m);
}
