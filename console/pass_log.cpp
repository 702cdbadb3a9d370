// kesta --log FILE PORT: every pass kept as one record in FILE. The log is
// written only between passes, with the port released, so a pass prints,
// sends and takes exactly what it does without it.
#include "console.h"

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
run_facts run;
bool record_lost = false;

} // namespace

int start_pass_log(const char *path, const char *port_name)
{
    log_path = path;
    if (open_log(path, port_name) != 0) {
        // A stop that ended the wait for a FIFO's reader is a stop, not a failure.
        if (!stop_requested())
            std::fprintf(stderr, "kesta: cannot open log %s: %s\n", path, log_error());
        return -1;
    }
    run.version = KESTA_VERSION;
    run.host = host_name();
    // The start to the millisecond and the process: no two runs share both.
    run.run_id = utc_text(std::chrono::system_clock::now()) + "-" + std::to_string(process_id());
    run.port = port_name;
    return 0;
}

int run_logged_pass(const char *port_name, int *choice, int number)
{
    // Resolved before the open: a vanishing adapter takes its links with it.
    run.device = device_path(port_name);
    const int status = run_test_pass(port_name, choice);
    // A line that hung up in the pass (a device server that closed the
    // connection) says why in the record.
    pass_facts &pass = current_pass();
    if (pass.opened && *open_port_error() != '\0')
        pass.failures.push_back(std::string("The line hung up: ") + open_port_error());
    log_wait_reset();
    if (append_line(record_line(run, number, current_pass())) != 0) {
        // A write the log refused is told as it always was; every lost
        // record, whatever lost it, is then named with its pass.
        if (!log_wait_ended())
            std::fprintf(stderr, "kesta: cannot write to log %s: %s\n", log_path.c_str(),
                         log_error());
        std::fprintf(stderr, "kesta: record of pass %d not written to %s: %s\n", number,
                     log_path.c_str(), log_error());
        record_lost = true;
    }
    return status;
}

int end_pass_log()
{
    close_log();
    return record_lost ? 1 : 0;
}
