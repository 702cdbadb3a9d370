// The program: its arguments, the passes the operator asks for, the exit status.
#include "console.h"

#include "link.h"
#include "options.h"
#include "port_list.h"
#include "port_wait.h"
#include "stop.h"
#include "summary.h"
#include "verdict.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool wants_another_pass(int choice)
{
    return choice == 'y' || choice == 'Y' || choice == '\n';
}

const char help_text[] =
    "Usage: kesta PORT\n"
    "       kesta --log FILE PORT\n"
    "       kesta --wait[=SECONDS] PORT\n"
    "       kesta --passes N [--serial SN | --ask-serial] [--junit FILE] PORT\n"
    "       kesta --summary FILE...\n"
    "       kesta --log FILE --db CONNECTION PORT\n"
    "       kesta --db CONNECTION --db-init\n"
    "       kesta --forward LOG... --db CONNECTION | --forward --list-held LOG...\n"
    "       kesta --list | --help | --version\n"
    "\n"
    "Tests the I/O module on the serial port PORT (for example /dev/ttyUSB0, a\n"
    "/dev/serial/by-id/... name, or COM4 on Windows) at 115200 baud, 8N1.\n"
    "\n"
    "A pass opens the port, prints the module's ID and software version, makes\n"
    "ports B and C outputs, writes the patterns 170, 49 and 85 to both and reads\n"
    "each back, and prints analogue channel 0. Every failed command and every\n"
    "wrong read-back is reported. At the next key kesta sounds two tones and\n"
    "lights the red LED, then asks: ENTER, y or Y runs another pass; any other\n"
    "key, or the end of input, quits. The port is closed between passes.\n"
    "\n"
    "With --log FILE (or --log=FILE) before PORT, the passes run as usual and\n"
    "each also leaves one record in FILE, appended once the port is released:\n"
    "a JSON object on one line with the time, the module's answers, every\n"
    "failure and the verdict (pass, fail, not opened, interrupted). FILE is\n"
    "created when missing; many kestas may share it.\n"
    "\n"
    "PORT may also be rfc2217://HOST:PORT (a serial device server speaking RFC\n"
    "2217: kesta sets the line) or socket://HOST:PORT (raw TCP to a server that\n"
    "has set the line already).\n"
    "\n"
    "  --wait[=SECONDS]  before each pass, a port that is not there yet (no\n"
    "             device, nothing listening) is waited for, at most SECONDS\n"
    "\n"
    "The production line (README: The production line):\n"
    "  --passes N   N passes (1 to 1000000) with no questions: no prompt, no\n"
    "             key read; the tones, the LED and every pause stay\n"
    "  --serial SN  the unit's serial number, for the whole run\n"
    "  --ask-serial  \"Serial number: \" before each pass, one line (a\n"
    "             scanner's); an empty line or the end of input ends the run\n"
    "  --operator NAME, --station NAME (default: this machine's name)\n"
    "             SN and NAME: 1 to 64 printable characters\n"
    "  --a0-limits LOW:HIGH  analogue channel 0 must read LOW to HIGH\n"
    "             (-999 to 9999); outside, or no reading, fails the pass\n"
    "  --junit FILE  the checks as JUnit XML, rewritten after every pass\n"
    "             With --passes, --serial or --ask-serial each pass ends with\n"
    "             \"Pass N[, serial SN]: PASS\" or \"FAIL (K failures)\" (in\n"
    "             colour at a terminal unless NO_COLOR is set), and the run\n"
    "             with a tally: \"N passes: P passed, F failed\"\n"
    "\n"
    "  --summary FILE...  reads records back (- is standard input) and prints\n"
    "             the passes by verdict, the modules seen, the failures by\n"
    "             count and analogue A0's lowest, median and highest, then the\n"
    "             yield, the failures by check, stations, units and durations.\n"
    "             Among the files: --since TIME, --until TIME (UTC, or a date),\n"
    "             --station NAME, --serial SN, --host NAME narrow what is\n"
    "             counted; --format text|json|csv; --report FILE.html writes a\n"
    "             page with the charts too\n"
    "\n"
    "The database (README: The database):\n"
    "  --db CONNECTION  with --log: each record is also sent, beside the\n"
    "             passes, to an ODBC database (\"DSN=name\", a connection\n"
    "             string, or @FILE to read it from FILE); a server that is\n"
    "             down only leaves them waiting in the log\n"
    "  --db-init  creates the missing tables and views, changes nothing else\n"
    "  --forward LOG...  sends the records that wait, oldest first;\n"
    "             --list-held lists those the database refused for good\n"
    "\n"
    "Options, each alone in place of PORT:\n"
    "  --list     list this machine's serial ports: the name to give kesta, then\n"
    "             what is known of it (USB IDs, maker, product, serial number,\n"
    "             the stable /dev/serial/by-id/... name on Linux, an FTDI\n"
    "             adapter's latency timer), and last, after --, whether it can\n"
    "             be opened now and if not why (no permission, and the group to\n"
    "             join; busy, and the processes that hold it). No port is opened\n"
    "  --help     this text\n"
    "  --version  kesta's version\n"
    "\n"
    "Exit status:\n"
    "  0  the operator quit, or an option did its work; with --passes,\n"
    "     --serial or --ask-serial, every pass passed\n"
    "  1  no port named (the usage line goes to standard error), the port\n"
    "     could not be opened, or standard output could not be written; with\n"
    "     --log, the log could not be opened or a record could not be written;\n"
    "     with --summary, a file could not be read; with --junit, the file\n"
    "     could not be written; an option's value was refused; with --db,\n"
    "     the connection string cannot work; with --forward, records wait\n"
    "  2  --summary: lines that are not records were left out (each is named\n"
    "     on standard error)\n"
    "  3  with --passes, --serial or --ask-serial: a pass failed a check\n"
    "  128+N  stopped by signal N: 130 Ctrl-C, 143 SIGTERM, 129 hang-up,\n"
    "     141 output pipe closed; the LED is switched off and the port freed\n";

const char version_notice[] = "Copyright (C) 2026 The kesta developers\n"
                              "License MIT: <https://opensource.org/licenses/MIT>.\n"
                              "This is free software: you are free to change and redistribute it.\n"
                              "There is NO WARRANTY, to the extent permitted by law.\n";

void say_version()
{
    // The first line alone is what scripts read: "kesta" and the version.
    std::printf("kesta %s\n%s", KESTA_VERSION, version_notice);
}

void say_waiting(const char *port_name)
{
    say("Waiting for %s ...\n", port_name);
}

// How each pass of the run goes, from the options.
void set_up_passes(const run_options &options)
{
    pass_setup &setup = pass_settings();
    setup.unattended = options.passes > 0;
    setup.a0_limited = options.a0_limited;
    setup.a0_low = options.a0_low;
    setup.a0_high = options.a0_high;
    setup.serial = options.serial;
}

// Passes on the port while the operator asks for another, or --passes N.
int run_passes(const run_options &options)
{
    const char *port_name = options.port.c_str();
    const bool verdicts = gives_verdicts(options);
    const bool recording = !options.log_path.empty() || !options.junit_path.empty() || verdicts;
    // The log and the JUnit file are opened before the port is touched.
    if (recording && start_pass_log(options) != 0)
        return finish(1);
    set_up_passes(options);

    int choice = 'y';
    int pass_number = 0;
    int ended = pass_done;
    bool asked_last = false; // the run ended at the serial number's prompt
    while (options.passes > 0 ? pass_number < options.passes : wants_another_pass(choice)) {
        // A stop between passes ends the run: no port is opened again.
        if (pass_halted()) {
            ended = pass_interrupted;
            break;
        }
        if (options.ask_serial) {
            // What is left of the answer's line is not the next serial number.
            if (pass_number > 0 && options.passes == 0 && choice != '\n' && choice != EOF)
                skip_rest_of_line();
            if (!ask_unit_serial(&pass_settings().serial)) {
                ended = pass_halted() ? pass_interrupted : pass_done;
                asked_last = true;
                break;
            }
        }
        // A port that is not there yet is waited for; a limit that passes
        // leaves the open to fail as it would have.
        if (options.wait_limit >= 0 &&
            wait_for_port(port_name, options.wait_limit, say_waiting) == port_wait_stopped) {
            ended = pass_interrupted;
            break;
        }
        const int status = recording ? run_logged_pass(port_name, &choice, ++pass_number)
                                     : run_test_pass(port_name, &choice);
        if (verdicts)
            say_verdict(pass_number, current_pass());
        // A port that did not open, or a halted pass, ends the run.
        if (status != pass_done) {
            ended = status;
            break;
        }
    }
    if (ended != pass_done) {
        if (verdicts)
            say_tally();
        end_pass_log();
        return finish(1);
    }

    say("Closing port...\n");
    close_port();
    if (verdicts)
        say_tally();
    // One last key, so a console window opened for kesta alone stays until
    // the operator has read it; the rest of a "q" line satisfies it at once.
    // An unattended run asks nothing, and an empty serial number's line has
    // been read whole.
    if (!pass_halted() && options.passes == 0 && !asked_last)
        read_key();
    const int log_status = end_pass_log();
    return finish(log_status != 0 ? log_status : verdicts ? verdict_status() : 0);
}

} // namespace

int run_kesta(int argc, char *argv[])
{
    run_options options;
    if (parse_options(argc, argv, &options) != 0)
        return 1;
    switch (options.mode) {
    case run_mode::list_ports:
        return finish(list_ports(""));
    case run_mode::help:
        std::fputs(help_text, stdout);
        return finish(0);
    case run_mode::version:
        say_version();
        return finish(0);
    case run_mode::summary:
        return finish(summarise(options.summary, stdout, stderr));
    case run_mode::db_init:
    case run_mode::forward:
        return finish(run_database_command(options));
    case run_mode::test_passes:
        break;
    }
    return run_passes(options);
}
