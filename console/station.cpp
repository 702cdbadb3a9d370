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
            say(s.out, "Waiting for %s ...\n", name);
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

// One socket's serial number from the keyboard: 1 with it, 0 for an empty
// line, -1 when the input ended or a stop came.
int ask_socket_serial(station &st, socket_state &s)
{
    std::string serial;
    if (ask_serial_as(*st.out, prompt_for(s), "while no socket was asking", &serial)) {
        s.current.setup.serial = serial;
        return 1;
    }
    return std::feof(stdin) || std::ferror(stdin) || halted(*st.out) ? -1 : 0;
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

// The keyboard's side of --parallel --ask-serial: each free socket's prompt
// in the order they came free, one at a time.
void hand_out_serials(station &st)
{
    for (;;) {
        socket_state *next = nullptr;
        {
            sync_held held(*st.sync);
            for (;;) {
                bool all_done = true;
                for (const socket_state &s : st.sockets)
                    all_done = all_done && s.guarded.done;
                if (all_done || stop_requested())
                    return;
                if (!st.guarded.asking.empty())
                    break;
                sync_wait_ms(*st.sync, look_again_ms);
            }
            next = st.guarded.asking.front();
            st.guarded.asking.pop_front();
        }
        const int answer = ask_socket_serial(st, *next);
        sync_held held(*st.sync);
        if (answer > 0) {
            next->guarded.serial_given = true;
        } else {
            // An empty line or the end of input ends the run: every socket
            // finishes the pass it has.
            st.guarded.input_ended = true;
        }
        sync_notify(*st.sync);
        if (answer <= 0)
            return;
    }
}

// "Batch 3: 3 passed, 1 failed (socket 2, serial SN-17: FAIL)": every
// socket that did not pass is named with its verdict.
void say_batch(station &st, int number, const std::vector<socket_state *> &members)
{
    int passed = 0;
    std::string named;
    for (const socket_state *s : members) {
        const verdict seen = pass_verdict(s->current.facts);
        if (seen == verdict::pass) {
            ++passed;
            continue;
        }
        named += named.empty() ? " (" : "; ";
        named += "socket " + std::to_string(s->number);
        if (!s->current.facts.serial.empty())
            named += ", serial " + shown_text(s->current.facts.serial);
        named += ": " + upper(word_of(seen));
    }
    if (!named.empty())
        named += ")";
    const int failed = static_cast<int>(members.size()) - passed;
    say(*st.out, "Batch %d: %d passed, %d failed%s\n", number, passed, failed, named.c_str());
}

// --batch: the serial numbers in socket order, then every member's pass
// started together; the batch ends with its last pass.
int run_batches(station &st)
{
    const run_options &options = *st.options;
    int status = 0;
    for (int batch = 1; options.passes == 0 || batch <= options.passes; ++batch) {
        if (stop_requested())
            break;
        std::vector<socket_state *> members;
        bool ended = false;
        for (socket_state &s : st.sockets) {
            // A socket whose port did not open is out of the run.
            if (s.ended != pass_done)
                continue;
            const int answer = options.ask_serial ? ask_socket_serial(st, s) : 1;
            if (answer < 0) {
                ended = true;
                break;
            }
            if (answer > 0)
                members.push_back(&s);
        }
        if (ended || members.empty())
            break;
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
        if (halted_any)
            break;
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
                    if (st.options->ask_serial)
                        hand_out_serials(st);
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
        say_tally(total, all);
        end_output(total);
    }
    bool lost = false;
    for (const socket_state &s : st.sockets)
        lost = lost || s.log.lost || s.out.failed;
    const int log_status = end_pass_log(log);
    if (threads != 0 || lost || log_status != 0)
        status = status == 0 ? 1 : status;
    return finish(out, status);
}
