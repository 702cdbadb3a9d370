// kesta --log FILE and --junit FILE: every pass kept as one record in the
// log and as its checks in the JUnit file. Both are written only between
// passes, with the port released, so a pass prints, sends and takes exactly
// what it does without them.
#include "console.h"

#include "file_guard.h"
#include "identity.h"
#include "junit.h"
#include "link.h"
#include "log_file.h"
#include "log_wait.h"
#include "record.h"
#include "stop.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string log_path;
std::string junit_path;
run_facts run;
bool record_lost = false;
bool junit_lost = false;

} // namespace

int start_pass_log(const run_options &options)
{
    const std::string host = host_name();
    run.version = KESTA_VERSION;
    run.host = host;
    // The start to the millisecond and the process: no two runs share both.
    run.run_id = utc_text(std::chrono::system_clock::now()) + "-" + std::to_string(process_id());
    run.port = options.port;
    run.operator_name = options.operator_name;
    // On the production line the station is the machine unless named; a
    // plain --log run leaves it null, as its records always had it. A host
    // name that is no station name (too long, say) leaves it unnamed.
    const bool production = gives_verdicts(options) || !options.junit_path.empty() ||
                            !options.operator_name.empty() || options.a0_limited;
    run.station = !options.station.empty()          ? options.station
                  : production && is_identity(host) ? host
                                                    : "";
    run.a0_limited = options.a0_limited;
    run.a0_low = options.a0_low;
    run.a0_high = options.a0_high;

    log_path = options.log_path;
    std::string why;
    if (!log_path.empty() && open_log(log_path.c_str(), options.port.c_str(), &why) != 0) {
        // A stop that ended the wait for a FIFO's reader is a stop, not a failure.
        if (!stop_requested())
            std::fprintf(stderr, "kesta: cannot open log %s: %s\n", log_path.c_str(), why.c_str());
        return -1;
    }
    junit_path = options.junit_path;
    std::string target;
    if (!junit_path.empty() &&
        replaceable(junit_path, junit_mark,
                    {{"the pass log", log_path}, {"the port being tested", options.port}}, &target,
                    &why) != 0) {
        std::fprintf(stderr, "kesta: cannot write %s: %s\n", junit_path.c_str(), why.c_str());
        close_log();
        return -1;
    }
    if (!junit_path.empty() && junit_start(target, run, &why) != 0) {
        std::fprintf(stderr, "kesta: %s\n", why.c_str());
        close_log();
        return -1;
    }
    return 0;
}

int run_logged_pass(const char *port_name, int *choice, int number)
{
    // Resolved before the open: a vanishing adapter takes its links with it.
    if (!log_path.empty())
        run.device = device_path(port_name);
    const int status = run_test_pass(port_name, choice);
    // A line that hung up in the pass (a device server that closed the
    // connection) says why in the record.
    const pass_facts &pass = current_pass();
    if (pass.opened && *open_port_error() != '\0')
        keep_failure(std::string("The line hung up: ") + open_port_error());
    if (!log_path.empty()) {
        log_wait_reset();
        std::string why;
        if (append_line(record_line(run, number, pass), &why) != 0) {
            // A write the log refused is told as it always was; every lost
            // record, whatever lost it, is then named with its pass.
            if (!log_wait_ended())
                std::fprintf(stderr, "kesta: cannot write to log %s: %s\n", log_path.c_str(),
                             why.c_str());
            std::fprintf(stderr, "kesta: record of pass %d not written to %s: %s\n", number,
                         log_path.c_str(), why.c_str());
            record_lost = true;
        }
    }
    if (!junit_path.empty()) {
        junit_add_pass(number, pass);
        // Said once: a file that cannot be written now will not be later.
        std::string why;
        if (junit_write(&why) != 0 && !junit_lost) {
            std::fprintf(stderr, "kesta: %s\n", why.c_str());
            junit_lost = true;
        }
    }
    return status;
}

int end_pass_log()
{
    if (!log_path.empty())
        close_log();
    if (!junit_path.empty())
        junit_end();
    return record_lost || junit_lost ? 1 : 0;
}
