// kesta's command line, read into a plain struct the program acts on.
//
//   parse_options(argc, argv, &options)
//       0 with options filled in; 1 when the command line is refused, after
//       saying why on standard error (nothing goes to standard output).
//
// The rules:
//   - No argument: the usage line "Usage: kesta.exe port e.g. kesta.exe
//     COM4", refused.
//   - --list, --help or --version first: that alone, whatever follows.
//   - --summary first: every argument after it goes to the summary, which
//     reads its own options and files (summary.h).
//   - Otherwise the first plain argument names the port. With no option of
//     a run given, plain arguments after it are ignored; with one, each is
//     refused (a value with spaces must be quoted: --operator "Ada L"). A first argument that is
//     not one of kesta's options names the port whatever it looks like ("-h", "--HELP", "--"): a
//     device may carry any name. Only when kesta's options follow it must a first argument that
//     looks like an option be one.
//   - Options may come before or after the port, as --opt VALUE or
//     --opt=VALUE; a value is never empty, and each is given once. Long
//     options only; "--" ends them (alone, it names the port).
//   - --wait or --wait=SECONDS (1 to 999999): a missing port is waited for
//     before each pass; a bare --wait takes no word after it.
//   - --list, --help, --version, --summary and --forward anywhere but
//     first are ignored; any other option that is not kesta's is refused.
//   - The production line's: --passes N (1 to 1000000), --serial SN,
//     --ask-serial, --operator NAME, --station NAME, --a0-limits LOW:HIGH
//     (integers from -999 to 9999, the readings a module can give, LOW <=
//     HIGH), --junit FILE. A serial number, operator or station is 1 to 64
//     characters of printable UTF-8 (identity.h); anything else is refused
//     before any port is touched, as is --serial with --ask-serial.
//   - --parallel or --batch: every plain argument is a port (1 to 64), each
//     a socket of the station, numbered 1.. in order; the run needs
//     --passes N or --ask-serial (the sockets share one keyboard) and takes
//     no --serial (one serial number cannot name several units).
//   - The database's: --db CONNECTION (an ODBC connection string, or
//     @FILE), which needs --log; --db CONNECTION --db-init, no port;
//     --forward first, like --summary: log files, --db CONNECTION and
//     --list-held or --retry-held after it, no port (those two are taken
//     there only; --retry-held needs --db).
//
//   taken_by_forward(option)
//       whether --forward takes the option after it (--db, --list-held,
//       --retry-held).
//   taken_by_run(option)
//       whether a run (with or without a port) takes it: every option with
//       a check but --list-held and --retry-held, --forward's only.
//   kesta_options()
//       every option as one entry (option_entry.h), in the order --help
//       tells them: the parser, its checks, --help, and the tests that hold
//       the manual and the completion to them, all read these entries.
//   help_text()
//       kesta --help, made from the entries and the prose of their sections.
//
// The program reads only the struct.
#ifndef KESTA_OPTIONS_H
#define KESTA_OPTIONS_H

#include "option_entry.h"
#include "summary.h"

#include <string>
#include <vector>

enum class run_mode { test_passes, list_ports, help, version, summary, db_init, forward };

// How the ports of a run are tested: one, or several side by side as the
// sockets of a station, each on its own (--parallel) or all started
// together (--batch).
enum class station_model { single, parallel, batch };
constexpr std::size_t most_sockets = 64;

struct run_options {
    run_mode mode = run_mode::test_passes;
    std::string port;          // as the operator typed it
    std::string log_path;      // --log FILE; "": no log
    int wait_limit = -1;       // --wait[=SECONDS]: 0 no limit; -1 none
    summary_options summary;   // --summary ARGS...
    int passes = 0;            // --passes N; 0: the operator decides
    std::string serial;        // --serial SN; "": none
    bool ask_serial = false;   // --ask-serial: asked before each pass
    std::string operator_name; // --operator NAME; "": none
    std::string station;       // --station NAME; "": the host's name
    bool a0_limited = false;   // --a0-limits LOW:HIGH
    int a0_low = 0;
    int a0_high = 0;
    std::string junit_path;     // --junit FILE; "": none
    bool force_console = false; // --force-console: the kernel's console too
    station_model model = station_model::single;
    std::vector<std::string> ports;        // every port named: one unless several sockets
    std::string db;                        // --db CONNECTION, as given ("@FILE" not read yet)
    bool db_init = false;                  // --db-init
    std::vector<std::string> forward_logs; // --forward LOG...
    bool list_held = false;                // --forward --list-held
    bool retry_held = false;               // --forward --retry-held
};

// Whether the run says a verdict after every pass and a tally at its end,
// and carries the worst verdict in its exit status.
bool gives_verdicts(const run_options &options);

int parse_options(int argc, const char *const argv[], run_options *options);

// Where --help tells an option.
enum help_section {
    help_runs,
    help_waits,
    help_production,
    help_stations,
    help_summary,
    help_database,
    help_first_only
};

using kesta_option = option_entry<run_options>;
const std::vector<kesta_option> &kesta_options();
std::string help_text();
bool taken_by_forward(const kesta_option &option);
bool taken_by_run(const kesta_option &option);

#endif
