// kesta --log FILE and --junit FILE: every pass kept as one record in the
// log and as its checks in the JUnit file. Both are written only between
// passes, with the port released, so a pass prints, sends and takes exactly
// what it does without them.
#include "console.h"

#include "connection.h"
#include "db_commands.h"
#include "forward.h"
#include "identity.h"
#include "junit.h"
#include "link.h"
#include "log_file.h"
#include "log_wait.h"
#include "record.h"
#include "stop.h"
#include "uuid7.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string log_path;
std::string junit_path;
run_facts run;
bool record_lost = false;
bool junit_lost = false;
std::string db_connection; // --db's, read: "" when records stay in the log
forwarder db_forwarder;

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
    if (!log_path.empty() && open_log(log_path.c_str(), options.port.c_str()) != 0) {
        // A stop that ended the wait for a FIFO's reader is a stop, not a failure.
        if (!stop_requested())
            std::fprintf(stderr, "kesta: cannot open log %s: %s\n", log_path.c_str(), log_error());
        return -1;
    }
    junit_path = options.junit_path;
    if (!junit_path.empty() && junit_start(junit_path, run) != 0) {
        std::fprintf(stderr, "kesta: %s\n", junit_error());
        close_log();
        return -1;
    }
    // A connection that cannot work is said before the first pass; a
    // server that is down only leaves the records waiting in the log.
    if (!options.db.empty()) {
        std::string why;
        if (connection_from_argument(options.db, &db_connection, &why) != 0 ||
            forwarder_start(&db_forwarder, log_path, db_connection, db_timeout_s, &why) != 0) {
            std::fprintf(stderr, "kesta: the database cannot be used: %s\n",
                         shown(masked(why, db_connection)).c_str());
            db_connection.clear();
            close_log();
            if (!junit_path.empty())
                junit_end();
            return -1;
        }
        if (!why.empty())
            std::fprintf(stderr, "kesta: the database did not answer (%s): records wait in %s\n",
                         shown(why).c_str(), log_path.c_str());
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
        // The record's key in any database, made for every record: a record
        // without one (no random bytes) stays in the log and is held.
        pass_facts recorded = pass;
        std::string why;
        if (uuid7(pass.started, &recorded.id, &why) != 0)
            recorded.id.clear();
        if (append_line(record_line(run, number, recorded)) == 0) {
            if (!db_connection.empty())
                forwarder_nudge(&db_forwarder);
        } else {
            // A write the log refused is told as it always was; every lost
            // record, whatever lost it, is then named with its pass.
            if (!log_wait_ended())
                std::fprintf(stderr, "kesta: cannot write to log %s: %s\n", log_path.c_str(),
                             log_error());
            std::fprintf(stderr, "kesta: record of pass %d not written to %s: %s\n", number,
                         log_path.c_str(), log_error());
            record_lost = true;
        }
    }
    if (!junit_path.empty()) {
        junit_add_pass(number, pass);
        // Said once: a file that cannot be written now will not be later.
        if (junit_write() != 0 && !junit_lost) {
            std::fprintf(stderr, "kesta: %s\n", junit_error());
            junit_lost = true;
        }
    }
    return status;
}

int end_pass_log()
{
    if (!db_connection.empty()) {
        say_forward_tally(forwarder_finish(&db_forwarder, stop_requested()), log_path);
        db_connection.clear();
    }
    if (!log_path.empty())
        close_log();
    if (!junit_path.empty())
        junit_end();
    return record_lost || junit_lost ? 1 : 0;
}

int run_database_command(const run_options &options)
{
    std::string connection;
    std::string why;
    if (!options.db.empty() && connection_from_argument(options.db, &connection, &why) != 0) {
        std::fprintf(stderr, "kesta: --db: %s\n", why.c_str());
        return 1;
    }
    if (options.mode == run_mode::db_init)
        return init_database(connection, db_timeout_s);
    if (options.list_held)
        return list_held(options.forward_logs, connection);
    return forward_logs(options.forward_logs, connection, db_timeout_s);
}
