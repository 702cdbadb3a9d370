// The test console: the passes the operator runs and the checks inside them.
// What it says and reads, and its exit status, are console_io.h's.
//
//   run_kesta(argc, argv)   the whole program: usage, passes while the
//                           operator answers y, Y or ENTER; the exit status
//                           (1 for usage or a port that cannot be opened,
//                           0 when the operator quits, 1 when standard output
//                           could not be written, the stop's status when a
//                           stop was asked; with verdicts, verdict.h's
//                           verdict_status, a record or file not written
//                           giving 1 all the same). A first argument of exactly
//                           --list, --help or --version answers on standard
//                           output instead and gives 0. The command line is
//                           read by parse_options (options.h). The kernel's
//                           console is refused unless --force-console is
//                           given, before the log is opened or a byte goes
//                           out. KESTA_SYSTEM_ROOT, when set, is the
//                           directory the system's tree hangs from for
//                           --list and that refusal (port_list.h's root):
//                           the tests' fake trees.
//   pass                    one pass's values: how it goes (pass_setup:
//                           unattended, no prompt shown and no key read, the
//                           tones, the LED and every pause staying; the A0
//                           limits; the unit's serial number), the output
//                           its text goes to, and what it found (facts),
//                           which run_test_pass starts afresh and fills in
//                           as it goes, without changing what it prints or
//                           when. Passes side by side share nothing.
//   run_test_pass(pass, port, &choice)
//                           one pass on the port, on pass.link: pass_done with the
//                           operator's answer in choice, pass_not_opened when
//                           the port did not open, pass_interrupted when
//                           the pass was halted (pass_halted: a stop was
//                           asked, or its output failed). A halted pass
//                           sends no further check, switches the LED off if
//                           it had lit it and releases the device.
//   run_port_checks(pass)   directions, the three patterns, analogue channel 0.
//   check_pattern(pass, value) writes one pattern to ports B and C, reads
//                           both back.
//   pass_halted(pass)       halted() of the pass's output.
//   keep_failure(pass, text) the one way a failure reaches the pass's record,
//                           whether the console shows it or not.
//   say_failure(pass, format, ...) says a failure message and keeps its text
//                           (without the line feeds around it), through
//                           keep_failure.
//   keep_check(pass, check, since) a check the pass made (checks.h), its ms
//                           the time from since, when its exchanges began.
//   ask_unit_serial(out, passes_run, &serial)
//                           kesta --ask-serial: ask_serial_as with
//                           "Serial number: " and typed_when(passes_run).
//   ask_serial_as(out, prompt, when, &serial)
//                           drop_typed_ahead(out, when) first, then prompt
//                           and one line, asked again (after saying why)
//                           until it is a serial number (identity.h); false
//                           when an empty line, the end of input or a stop
//                           ends the run instead. Standard input is one:
//                           callers on several threads take turns.
//   drop_typed_ahead(out, when)
//                           at a terminal, drops what was typed there before
//                           the prompt now shown (type_ahead.h) and says
//                           each line of it, escaped: "kesta: ignored "SN-T2",
//                           typed WHEN: scan the unit again". Input from a
//                           pipe or a file is left as it is.
//   typed_when(passes_run)  WHEN for the prompt after passes_run passes:
//                           "before the first prompt", "while pass 3 ran".
//   skip_rest_of_line()     reads up to the next line feed: what is left of
//                           an answer is no serial number.
//   run_log                 the run's records: its facts, its sinks
//                           (pass_sink.h: kesta --log's log, --junit's file,
//                           --db's forwarder) and whether a record or file
//                           of its passes was lost.
//   start_pass_log(log, options) the run's facts, then its sinks, each
//                           started before the first pass; 0, or -1 after
//                           saying why on standard error.
//   run_logged_pass(log, pass, port, &choice, number)
//                           run_test_pass, then the pass told to every sink
//                           once the port is released; what a sink could
//                           not keep is reported on standard error and the
//                           passes go on.
//                           With several sockets each has its own copy of
//                           the log's values (its socket, port and device
//                           in the facts) and log.writing, held while it
//                           writes, as the sinks are the process's.
//   log_no_pass(log)        a run in which no pass ran, told to the sinks
//                           (the JUnit file's error), so it is not a green
//                           run of no tests.
//   end_pass_log(log)       ends the sinks; 1 when a record was lost or the
//                           JUnit file not written, else 0.
//   run_station(options, out)  kesta --parallel or --batch: one socket per
//                           port, each on its own thread (station.cpp); the
//                           exit status as run_kesta gives it.
#ifndef KESTA_CONSOLE_H
#define KESTA_CONSOLE_H

#include "console_io.h"
#include "link.h"
#include "options.h"
#include "pass_sink.h"
#include "record.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

struct pass_setup {
    bool unattended = false;
    bool a0_limited = false;
    int a0_low = 0;
    int a0_high = 0;
    std::string serial; // "": none
    std::string batch;  // the batch's id with --batch; "": none
};

struct pass {
    pass_setup setup;
    output *out = nullptr; // set before the pass runs
    pass_facts facts;
    int *answer = nullptr;  // where the operator's answer goes for the caller
    bool led_asked = false; // the LED may be lit: a halted pass switches it off
    port_link link;         // open from the pass's start to its end
};

struct station_sync;

struct run_log {
    run_facts facts;
    pass_sinks sinks;                // shared by every copy: one log, one JUnit file, one forwarder
    bool lost = false;               // a record or file of this copy's passes not kept
    station_sync *writing = nullptr; // several sockets: held while one writes
};

constexpr int pass_done = 0;
constexpr int pass_not_opened = -1;
constexpr int pass_interrupted = 1;

int run_kesta(int argc, char *argv[]);
int run_test_pass(pass &p, const port_address &port, int *choice);
void run_port_checks(pass &p);
void check_pattern(pass &p, int value);
bool pass_halted(const pass &p);
void keep_failure(pass &p, std::string_view text);
void say_failure(pass &p, const char *format, ...);
void keep_check(pass &p, check_facts check, std::chrono::steady_clock::time_point since);

bool ask_unit_serial(output &out, int passes_run, std::string *serial);
bool ask_serial_as(output &out, const std::string &prompt, const std::string &when,
                   std::string *serial);
void drop_typed_ahead(output &out, const std::string &when);
std::string typed_when(int passes_run);
void skip_rest_of_line();
int start_pass_log(run_log &log, const run_options &options);
int run_logged_pass(run_log &log, pass &p, const port_address &port, int *choice, int number);
void log_no_pass(run_log &log);
int end_pass_log(run_log &log);
int run_station(const run_options &options, output &out);

#endif
