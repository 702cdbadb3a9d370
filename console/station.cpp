// kesta --parallel and --batch: the sockets of a station, one thread each.
// Every socket has its own pass, link, output, tally and copy of the run's
// record facts; they meet only under the station's lock (the run's sinks,
// serial numbers handed over from the one keyboard, a batch's start, the
// screen at a terminal: station_state.h's guarded parts).
// Standard input is read by the calling thread alone, so a stop, which
// interrupts that thread's reads, ends the prompts as in a single-port run.
#include "station.h"

#include "port_wait.h"
#include "record_format.h"
#include "station_screen.h"
#include "station_state.h"
#include "station_threads.h"
#include "stop.h"
#include "text_escape.h"
#include "type_ahead.h"
#include "unit_serial.h"
#include "verdict.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// How long a waiter sleeps before it looks at a stop again.
constexpr unsigned look_again_ms = 20;

pass_setup socket_setup(const run_options &options)
{
    pass_setup setup;
    // The keyboard is the scanner's: no socket's pass asks for a key.
    setup.unattended = true;
    setup.a0_limited = options.a0_limited;
    setup.a0_low = options.a0_low;
    setup.a0_high = options.a0_high;
    return setup;
}

void thread_ended(station &st)
{
    sync_held held(*st.sync);
    --st.guarded.running;
    sync_notify(*st.sync);
}

// Every socket's values, set up before any thread starts.
void set_up_sockets(station &st, const run_log &log, bool marked)
{
    const run_options &options = *st.options;
    st.sockets.resize(options.ports.size());
    for (std::size_t i = 0; i < st.sockets.size(); ++i) {
        socket_state &s = st.sockets[i];
        s.number = static_cast<int>(i) + 1;
        s.port = parse_port_name(options.ports[i]);
        if (marked)
            s.out.prefix = "[" + std::to_string(s.number) + "] ";
        s.out.told = &st.write_told;
        if (st.live)
            s.out.sink = [&st, &s](const std::string &lines) { keep_pass_text(st, s, lines); };
        s.current.setup = socket_setup(options);
        s.current.out = &s.out;
        s.log = log;
        s.log.facts.port = options.ports[i];
        s.log.facts.socket = s.number;
        s.log.writing = st.sync;
    }
}

// One pass on the socket, waiting first for a port not yet there.
int socket_pass(station &st, socket_state &s)
{
    const run_options &options = *st.options;
    if (options.wait_limit >= 0 &&
        wait_for_port(s.port, options.wait_limit, [&s](const char *name) {
            say(s.out, "Waiting for %s ...\n", shown_name(name).c_str());
        }) == port_wait_stopped)
        return pass_interrupted;
    int choice = 'y';
    pass_starts(st, s);
    ++s.passes_run;
    const int status = st.recording
                           ? run_logged_pass(s.log, s.current, s.port, &choice, s.passes_run)
                           : run_test_pass(s.current, s.port, &choice);
    if (st.verdicts)
        say_verdict(s.out, s.counted, s.passes_run, s.current.facts);
    pass_shown(st, s);
    return status;
}

std::string prompt_for(const socket_state &s)
{
    return "Socket " + std::to_string(s.number) + " (" + shown_text(s.port.typed) +
           ") serial number: ";
}

// At a terminal, one socket's serial number from the keyboard: 1 with it, 0
// for an empty line, -1 when the input ended or a stop came.
int ask_socket_serial(station &st, socket_state &s)
{
    std::string serial;
    const int answer = ask_serial_as(*st.out, prompt_for(s), "while no socket was asking", &serial);
    if (answer > 0)
        s.current.setup.serial = serial;
    return answer;
}

// A line of serial numbers from a pipe or a file: "3<TAB>SN-17" names
// socket 3; any other line is for the next socket in order, taken whole.
struct socket_line {
    std::size_t socket = 0; // 1..; 0: the next in order
    std::string text;
};

socket_line parse_socket_line(const std::string &line, std::size_t sockets)
{
    // One or two digits, not led by a zero: no socket past 64.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab > 2 || line[0] == '0')
        return {0, line};
    std::size_t number = 0;
    for (std::size_t i = 0; i < tab; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return {0, line};
        number = number * 10 + static_cast<std::size_t>(line[i] - '0');
    }
    if (number > sockets)
        return {0, line};
    return {number, line.substr(tab + 1)};
}

// From a pipe or a file each prompt goes out as the socket takes its line,
// ended: the console says which socket took which line.
void say_piped_prompt(station &st, const socket_state &s)
{
    say(*st.out, "%s\n", prompt_for(s).c_str());
}

// A named socket that runs no more passes takes no line.
void say_out_of_run(station &st, const socket_line &line, const std::string &whole)
{
    say(*st.out, "kesta: ignored \"%s\": socket %s takes no more units\n",
        shown_text(whole).c_str(), std::to_string(line.socket).c_str());
}

// The end of a socket's run, as a single-port run ends its own.
void end_socket(const station &st, socket_state &s)
{
    if (s.ended == pass_done) {
        say(s.out, "Closing port...\n");
        close_port(s.current.link);
    }
    if (st.verdicts)
        say_tally(s.out, s.counted);
    end_output(s.out);
}

// --parallel: the socket's passes, each as soon as it is free (and, with
// --ask-serial, its unit scanned).
void run_parallel_socket(station &st, socket_state &s)
{
    const run_options &options = *st.options;
    for (;;) {
        if (pass_halted(s.current) || (options.passes > 0 && s.passes_run >= options.passes))
            break;
        if (options.ask_serial) {
            sync_held held(*st.sync);
            s.guarded.serial_given = false;
            st.guarded.asking.push_back(&s);
            sync_notify(*st.sync);
            while (!s.guarded.serial_given && !st.guarded.input_ended && !stop_requested())
                sync_wait_ms(*st.sync, look_again_ms);
            if (!s.guarded.serial_given)
                break;
        }
        s.ended = socket_pass(st, s);
        // A port that did not open ends this socket's passes, not the others'.
        if (s.ended != pass_done)
            break;
    }
    sync_held held(*st.sync);
    s.guarded.done = true;
    --st.guarded.running;
    sync_notify(*st.sync);
}

// With the lock held: until socket s asks for a unit (true), or it runs no
// more passes or a stop came (false).
bool wait_asking(station &st, const socket_state &s)
{
    for (;;) {
        for (const socket_state *asking : st.guarded.asking)
            if (asking == &s)
                return true;
        if (s.guarded.done || stop_requested())
            return false;
        sync_wait_ms(*st.sync, look_again_ms);
    }
}

// With the lock held: the socket that came free first, or null once every
// socket is done or a stop came.
socket_state *wait_any_asking(station &st)
{
    for (;;) {
        if (!st.guarded.asking.empty())
            return st.guarded.asking.front();
        bool all_done = true;
        for (const socket_state &s : st.sockets)
            all_done = all_done && s.guarded.done;
        if (all_done || stop_requested())
            return nullptr;
        sync_wait_ms(*st.sync, look_again_ms);
    }
}

// Hands socket s its unit, or ends the run for every socket (an empty line,
// the end of input): each finishes the pass it has.
void hand_over(station &st, socket_state *s)
{
    sync_held held(*st.sync);
    if (s != nullptr) {
        for (auto at = st.guarded.asking.begin(); at != st.guarded.asking.end(); ++at)
            if (*at == s) {
                st.guarded.asking.erase(at);
                break;
            }
        s->guarded.serial_given = true;
    } else {
        st.guarded.input_ended = true;
    }
    sync_notify(*st.sync);
}

// The keyboard's side of --parallel --ask-serial at a terminal: one prompt
// at a time, the first round in socket order, then each free socket's in
// the order they came free.
void hand_out_typed(station &st)
{
    for (std::size_t k = 0;; ++k) {
        socket_state *next = nullptr;
        {
            sync_held held(*st.sync);
            if (k < st.sockets.size()) {
                if (!wait_asking(st, st.sockets[k])) {
                    if (stop_requested())
                        return;
                    continue;
                }
                next = &st.sockets[k];
            } else if ((next = wait_any_asking(st)) == nullptr) {
                return;
            }
        }
        const int answer = ask_socket_serial(st, *next);
        hand_over(st, answer > 0 ? next : nullptr);
        if (answer <= 0)
            return;
    }
}

// From a pipe or a file: each line to its socket, in socket order (1, 2,
// ..., N, then 1 again) unless it names one, waiting until that socket is
// free. A refused line leaves its socket to be asked again.
void hand_out_piped(station &st)
{
    const std::size_t count = st.sockets.size();
    std::size_t next = 0; // the next socket in order, from 0
    for (;;) {
        std::string whole;
        if (!read_line(&whole) || halted(*st.out)) {
            hand_over(st, nullptr);
            return;
        }
        const socket_line line = parse_socket_line(whole, count);
        socket_state *s = nullptr;
        {
            sync_held held(*st.sync);
            if (line.socket > 0) {
                if (wait_asking(st, st.sockets[line.socket - 1]))
                    s = &st.sockets[line.socket - 1];
            } else {
                // A socket that runs no more passes gives its turn to the next.
                for (std::size_t tried = 0; tried < count && !stop_requested(); ++tried) {
                    if (wait_asking(st, st.sockets[next])) {
                        s = &st.sockets[next];
                        break;
                    }
                    next = (next + 1) % count;
                }
            }
        }
        if (s == nullptr && (stop_requested() || line.socket == 0))
            return;
        if (s == nullptr) {
            say_out_of_run(st, line, whole);
            continue;
        }
        say_piped_prompt(st, *s);
        next = static_cast<std::size_t>(s->number) - 1;
        if (line.text.empty()) {
            hand_over(st, nullptr);
            return;
        }
        if (!serial_taken(*st.out, line.text, &s->current.setup.serial))
            continue;
        next = (next + 1) % count;
        hand_over(st, s);
    }
}

// "Batch 3: 2 passed, 1 failed, 1 ended in error (socket 2, serial SN-17:
// FAIL; socket 4: ERROR)", counted in the tally's words: every socket that
// did not pass is named with its verdict.
void say_batch(station &st, int number, const std::vector<socket_state *> &members)
{
    verdict_tally counted;
    std::string named;
    for (const socket_state *s : members) {
        const verdict seen = pass_verdict(s->current.facts);
        counted.add(seen);
        if (seen == verdict::pass)
            continue;
        named += named.empty() ? " (" : "; ";
        named += "socket " + std::to_string(s->number);
        if (!s->current.facts.serial.empty())
            named += ", serial " + shown_text(s->current.facts.serial);
        named += ": " + upper(word_of(seen));
    }
    if (!named.empty())
        named += ")";
    say(*st.out, "Batch %d: %s%s\n", number, tally_words(counted).c_str(), named.c_str());
}

// A batch's units from a pipe or a file, in socket order unless a line
// names its socket (the sockets it passes over are left out); a line naming
// a socket this batch has passed is the next batch's, kept in *held. false
// once the input ended (or a stop came).
bool read_batch(station &st, std::vector<socket_state *> *members, std::string *held)
{
    const std::size_t count = st.sockets.size();
    std::size_t next = 0;
    for (;;) {
        // A socket whose port did not open is out of the run.
        while (next < count && st.sockets[next].ended != pass_done)
            ++next;
        if (next == count)
            return true;
        std::string whole = *held;
        held->clear();
        if (whole.empty() && (!read_line(&whole) || halted(*st.out)))
            return false;
        const socket_line line = parse_socket_line(whole, count);
        const std::size_t at = line.socket > 0 ? line.socket - 1 : next;
        if (at < next) {
            *held = whole;
            return true;
        }
        socket_state &s = st.sockets[at];
        if (s.ended != pass_done) {
            say_out_of_run(st, line, whole);
            continue;
        }
        say_piped_prompt(st, s);
        // An empty line leaves the socket out; a refused one asks it again.
        next = at + 1;
        if (line.text.empty())
            continue;
        if (serial_taken(*st.out, line.text, &s.current.setup.serial))
            members->push_back(&s);
        else
            next = at;
    }
}

// A batch's units at a terminal: each socket asked in turn.
bool ask_batch(station &st, std::vector<socket_state *> *members)
{
    for (socket_state &s : st.sockets) {
        if (s.ended != pass_done)
            continue;
        const int answer = ask_socket_serial(st, s);
        if (answer < 0)
            return false;
        if (answer > 0)
            members->push_back(&s);
    }
    return true;
}

// --batch: the serial numbers in socket order, then every member's pass
// started together; the batch ends with its last pass. The end of input
// inside a batch tests the units scanned for it, then ends the run; a batch
// whose every line was empty is skipped.
int run_batches(station &st)
{
    const run_options &options = *st.options;
    const bool typed = input_is_terminal();
    std::string held; // a line read for the next batch
    int status = 0;
    for (int batch = 1; options.passes == 0 || batch <= options.passes;) {
        if (stop_requested())
            break;
        bool open = false;
        for (const socket_state &s : st.sockets)
            open = open || s.ended == pass_done;
        if (!open)
            break;
        std::vector<socket_state *> members;
        bool more = true;
        if (!options.ask_serial) {
            for (socket_state &s : st.sockets)
                if (s.ended == pass_done)
                    members.push_back(&s);
        } else {
            more = typed ? ask_batch(st, &members) : read_batch(st, &members, &held);
        }
        if (stop_requested() || halted(*st.out) || (members.empty() && !more))
            break;
        if (members.empty())
            continue;
        const std::string id = st.sockets.front().log.facts.run_id + "-b" + std::to_string(batch);
        st.guarded.ready = 0;
        const auto start_together = [&st, &members, &id](std::size_t i) {
            socket_state &s = *members[i];
            s.current.setup.batch = id;
            {
                // The start line: no pass starts before every thread is there.
                sync_held held(*st.sync);
                ++st.guarded.ready;
                sync_notify(*st.sync);
                while (st.guarded.ready < members.size() && !stop_requested())
                    sync_wait_ms(*st.sync, look_again_ms);
            }
            if (!stop_requested())
                s.ended = socket_pass(st, s);
            else
                s.ended = pass_interrupted;
            thread_ended(st);
        };
        st.guarded.running = members.size();
        if (run_each(members.size(), start_together, [&st] { tick_status(st); }) != 0)
            status = -1;
        // The batch's status lines stay; its verdict and the next batch's
        // prompts come below them.
        keep_status_lines(st);
        if (st.verdicts)
            say_batch(st, batch, members);
        bool halted_any = false;
        for (const socket_state *s : members)
            halted_any = halted_any || s->ended == pass_interrupted;
        if (halted_any || !more)
            break;
        ++batch;
    }
    return status;
}

// 3 once a pass failed a check, else 1 when a pass did not open or ended in
// error or a socket ended early, else 0.
int station_status(const station &st, verdict_tally *all)
{
    bool ended_early = false;
    for (const socket_state &s : st.sockets) {
        *all += s.counted;
        ended_early = ended_early || s.ended != pass_done;
    }
    if (st.verdicts && verdict_status(*all) != 0)
        return verdict_status(*all);
    return ended_early ? 1 : 0;
}

} // namespace

int run_station(const run_options &options, output &out)
{
    station_sync_ptr sync = make_station_sync();
    if (!sync) {
        std::fputs("kesta: cannot set up the sockets\n", stderr);
        return finish(out, 1);
    }
    station st;
    st.options = &options;
    st.out = &out;
    st.sync = sync.get();
    st.verdicts = gives_verdicts(options);
    st.recording = true;
    // The serial prompts of --parallel own the terminal's last line: the
    // sockets' lines are then the plain ones.
    st.live =
        terminal_is_live() && !(options.model == station_model::parallel && options.ask_serial);
    st.guarded.running = options.ports.size();
    run_log log;
    if (start_pass_log(log, options) != 0)
        return finish(out, 1);
    // One console, one word on a write error, whichever output meets it.
    st.write_told = out.failed;
    out.told = &st.write_told;
    // The sockets hand their passes to one writer, so none waits on the log.
    log.writing = st.sync;
    log.queue = std::make_shared<pass_queue>();
    set_up_sockets(st, log, true);

    int threads = 0;
    const auto sockets = [&st, &threads, &log] {
        if (st.options->model == station_model::batch) {
            threads = run_batches(st);
        } else {
            threads = run_each(
                st.sockets.size(), [&st](std::size_t i) { run_parallel_socket(st, st.sockets[i]); },
                [&st] {
                    if (st.options->ask_serial && input_is_terminal())
                        hand_out_typed(st);
                    else if (st.options->ask_serial)
                        hand_out_piped(st);
                    else
                        tick_status(st);
                });
        }
        end_writing(log);
    };
    // Without a thread of its own the writer works once the passes are over.
    if (run_each(
            1, [&log](std::size_t) { write_passes(log); }, sockets) != 0)
        write_passes(log);
    if (threads != 0)
        std::fputs("kesta: a socket's thread could not be started\n", stderr);

    // Text a pass left unshown (a wait that a stop ended), then the status
    // lines stay as they are and the rest follows below them.
    end_screen(st);
    for (socket_state &s : st.sockets)
        end_socket(st, s);
    verdict_tally all;
    int status = station_status(st, &all);
    if (st.verdicts) {
        output total;
        total.file = out.file;
        total.prefix = "All sockets: ";
        total.told = &st.write_told;
        say_tally(total, all);
        end_output(total);
    }
    // A station that was to judge units and judged none is no success.
    if (st.verdicts && all.total() == 0 && !stop_requested()) {
        std::fputs("kesta: no pass ran\n", stderr);
        log_no_pass(log);
    }
    bool lost = false;
    for (const socket_state &s : st.sockets)
        lost = lost || s.log.lost || s.out.failed;
    const int log_status = end_pass_log(log);
    if (threads != 0 || lost || log_status != 0)
        status = status == 0 ? 1 : status;
    status = finish(out, status);
    out.told = nullptr;
    return status;
}
