// The program: its arguments, the passes the operator asks for, the exit status.
#include "driver.h"
#include "db_read.h"

#include "connection.h"
#include "db_commands.h"
#include "link.h"
#include "link_backends.h"
#include "options.h"
#include "pass.h"
#include "pass_log.h"
#include "port_list.h"
#include "port_wait.h"
#include "station.h"
#include "station_ports.h"
#include "stop.h"
#include "summary.h"
#include "text_escape.h"
#include "unit_serial.h"
#include "verdict.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// --summary: the files, or the database's records through its source.
int summarise_run(const summary_options &options)
{
    if (options.db.empty())
        return summarise(options, stdout, stderr);
    const record_source source = database_records(options.db, db_timeout_s);
    return summarise(options, stdout, stderr, &source);
}

bool wants_another_pass(int choice)
{
    return choice == 'y' || choice == 'Y' || choice == '\n';
}

const char version_notice[] = "Copyright (C) 2026 The kesta developers\n"
                              "License MIT: <https://opensource.org/licenses/MIT>.\n"
                              "This is free software: you are free to change and redistribute it.\n"
                              "There is NO WARRANTY, to the extent permitted by law.\n";

void say_version()
{
    // The first line alone is what scripts read: "kesta" and the version.
    std::printf("kesta %s\n%s", KESTA_VERSION, version_notice);
}

int wait_for_port_saying(output &out, const port_address &port, int limit_s)
{
    return wait_for_port(port, limit_s, [&out](const char *name) {
        say(out, "Waiting for %s ...\n", shown_name(name).c_str());
    });
}

// How each pass of the run goes, from the options.
pass_setup passes_set_up(const run_options &options)
{
    pass_setup setup;
    setup.unattended = options.passes > 0;
    setup.a0_limited = options.a0_limited;
    setup.a0_low = options.a0_low;
    setup.a0_high = options.a0_high;
    setup.serial = options.serial;
    return setup;
}

// The directory the system's tree hangs from: the machine's own, or the
// tests' fake one.
std::string system_root()
{
    const char *root = std::getenv("KESTA_SYSTEM_ROOT");
    return root != nullptr ? root : "";
}

// The kernel's console is no module's line: what kesta sends would go to
// the system's console and to whatever logs in there.
bool refused_console(const run_options &options, const port_address &port)
{
    if (options.force_console || !link_backend_of(port.kind).may_be_system_console ||
        !is_system_console(system_root(), port.typed))
        return false;
    std::fprintf(stderr,
                 "kesta: %s is the system console (the kernel's messages, perhaps a login): "
                 "nothing is sent there without --force-console\n",
                 shown_text(port.typed).c_str());
    return true;
}

// Passes on the port while the operator asks for another, or --passes N.
int run_passes(const run_options &options, output &out)
{
    const port_address port = parse_port_name(options.port);
    if (refused_console(options, port))
        return finish(out, 1);
    const bool verdicts = gives_verdicts(options);
    const bool recording = !options.log_path.empty() || !options.junit_path.empty() || verdicts;
    // The log and the JUnit file are opened before the port is touched.
    run_log log;
    if (recording && start_pass_log(log, options) != 0)
        return finish(out, 1);
    pass current;
    current.setup = passes_set_up(options);
    current.out = &out;
    verdict_tally counted;

    int choice = 'y';
    int pass_number = 0;
    int ended = pass_done;
    bool asked_last = false; // the run ended at the serial number's prompt
    while (options.passes > 0 ? pass_number < options.passes : wants_another_pass(choice)) {
        // A stop between passes ends the run: no port is opened again.
        if (pass_halted(current)) {
            ended = pass_interrupted;
            break;
        }
        if (options.ask_serial) {
            // What is left of the answer's line is not the next serial number.
            if (pass_number > 0 && options.passes == 0 && choice != '\n' && choice != EOF)
                skip_rest_of_line();
            if (!ask_unit_serial(out, pass_number, &current.setup.serial)) {
                ended = pass_halted(current) ? pass_interrupted : pass_done;
                asked_last = true;
                break;
            }
        }
        // A port that is not there yet is waited for; a limit that passes
        // leaves the open to fail as it would have.
        if (options.wait_limit >= 0 &&
            wait_for_port_saying(out, port, options.wait_limit) == port_wait_stopped) {
            ended = pass_interrupted;
            break;
        }
        const int status = recording ? run_logged_pass(log, current, port, &choice, ++pass_number)
                                     : run_test_pass(current, port, &choice);
        if (verdicts)
            say_verdict(out, counted, pass_number, current.facts);
        // A port that did not open, or a halted pass, ends the run.
        if (status != pass_done) {
            ended = status;
            break;
        }
    }
    if (ended != pass_done) {
        if (verdicts)
            say_tally(out, counted);
        const int log_status = end_pass_log(log);
        // A unit that failed is not hidden behind a port that did not open;
        // a record or a file not written still gives 1.
        const bool unit_failed = verdicts && verdict_status(counted) == failed_pass_status;
        return finish(out, log_status == 0 && unit_failed ? failed_pass_status : 1);
    }

    say(out, "Closing port...\n");
    close_port(current.link);
    if (verdicts)
        say_tally(out, counted);
    // One last key, so a console window opened for kesta alone stays until
    // the operator has read it; the rest of a "q" line satisfies it at once.
    // An unattended run asks nothing, and an empty serial number's line has
    // been read whole.
    if (!pass_halted(current) && options.passes == 0 && !asked_last)
        read_key();
    // A run that was to judge units and judged none is no success.
    if (verdicts && counted.total() == 0 && !pass_halted(current)) {
        std::fputs("kesta: no pass ran\n", stderr);
        log_no_pass(log);
    }
    const int log_status = end_pass_log(log);
    return finish(out, log_status != 0 ? log_status : verdicts ? verdict_status(counted) : 0);
}

// --db-init and --forward; the exit status.
int run_database_command(const run_options &options)
{
    std::string connection;
    std::string why;
    std::string note;
    const int read =
        options.db.empty() ? 0 : connection_from_argument(options.db, &connection, &note, &why);
    if (!note.empty())
        std::fprintf(stderr, "kesta: %s\n", shown_controls(note).c_str());
    if (read != 0) {
        std::fprintf(stderr, "kesta: --db: %s\n", shown_controls(why).c_str());
        return 1;
    }
    if (options.mode == run_mode::db_init)
        return init_database(connection, db_timeout_s);
    if (options.list_held)
        return list_held(options.forward_logs, connection);
    return forward_logs(options.forward_logs, connection, db_timeout_s, options.retry_held);
}

} // namespace

int run_kesta(int argc, char *argv[])
{
    output out;
    run_options options;
    if (parse_options(argc, argv, &options) != 0)
        return 1;
    switch (options.mode) {
    case run_mode::list_ports:
        return finish(out, list_ports(system_root()));
    case run_mode::help:
        std::fputs(help_text().c_str(), stdout);
        return finish(out, 0);
    case run_mode::version:
        say_version();
        return finish(out, 0);
    case run_mode::summary:
        return finish(out, summarise_run(options.summary));
    case run_mode::db_init:
    case run_mode::forward:
        return finish(out, run_database_command(options));
    case run_mode::test_passes:
        break;
    }
    if (options.model != station_model::single) {
        // Every socket's port is looked at, and each console named, before
        // any socket's log or byte.
        std::string why;
        bool refused = check_station_ports(options.ports, &why) != 0;
        std::fputs(why.c_str(), stderr);
        for (const std::string &name : options.ports)
            refused = refused_console(options, parse_port_name(name)) || refused;
        return refused ? finish(out, 1) : run_station(options, out);
    }
    return run_passes(options, out);
}
