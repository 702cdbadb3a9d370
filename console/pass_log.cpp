// kesta --log FILE and --junit FILE: every pass kept as one record in the
// log and as its checks in the JUnit file. Both are written only between
// passes, with the port released, so a pass prints, sends and takes exactly
// what it does without them.
#include "console.h"

#include "connection.h"
#include "db_commands.h"
#include "file_guard.h"
#include "forward.h"
#include "identity.h"
#include "junit.h"
#include "link.h"
#include "link_backends.h"
#include "log_file.h"
#include "port_name.h"
#include "record.h"
#include "station_threads.h"
#include "stop.h"
#include "text_escape.h"
#include "uuid7.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

int start_pass_log(run_log &log, const run_options &options)
{
    run_facts &run = log.facts;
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

    log.log_path = options.log_path;
    std::string why;
    if (!log.log_path.empty() && open_log(log.log_path.c_str(), options.port.c_str(), &why) != 0) {
        // A stop that ended the wait for a FIFO's reader is a stop, not a failure.
        if (!stop_requested())
            std::fprintf(stderr, "kesta: cannot open log %s: %s\n", log.log_path.c_str(),
                         why.c_str());
        return -1;
    }
    log.junit_path = options.junit_path;
    std::string target;
    std::vector<kept_file> kept{{"the pass log", log.log_path}};
    for (const std::string &port :
         options.ports.empty() ? std::vector<std::string>{options.port} : options.ports)
        kept.push_back({"the port being tested", port});
    if (!log.junit_path.empty() &&
        replaceable(log.junit_path, junit_mark, kept, &target, &why) != 0) {
        std::fprintf(stderr, "kesta: cannot write %s: %s\n", log.junit_path.c_str(), why.c_str());
        close_log();
        return -1;
    }
    // One suite for a single port; one a socket, in the one file, for a station.
    std::vector<run_facts> suites{run};
    if (options.model != station_model::single) {
        suites.clear();
        for (std::size_t i = 0; i < options.ports.size(); ++i) {
            run_facts socket_run = run;
            socket_run.port = options.ports[i];
            socket_run.socket = static_cast<int>(i) + 1;
            suites.push_back(socket_run);
        }
    }
    if (!log.junit_path.empty() && junit_start(log.junit.get(), target, suites, &why) != 0) {
        std::fprintf(stderr, "kesta: %s\n", why.c_str());
        close_log();
        return -1;
    }
    // A connection that cannot work is said before the first pass; a
    // server that is down only leaves the records waiting in the log.
    if (!options.db.empty()) {
        why.clear();
        std::string note;
        const int read = connection_from_argument(options.db, &log.db_connection, &note, &why);
        if (!note.empty())
            std::fprintf(stderr, "kesta: %s\n", shown_controls(note).c_str());
        if (read != 0 || forwarder_start(log.db_forwarder.get(), log.log_path, log.db_connection,
                                         db_timeout_s, &why) != 0) {
            std::fprintf(stderr, "kesta: the database cannot be used: %s\n",
                         shown_controls(masked(why, log.db_connection)).c_str());
            log.db_connection.clear();
            close_log();
            if (!log.junit_path.empty())
                junit_end(log.junit.get());
            return -1;
        }
        if (!why.empty())
            std::fprintf(stderr, "kesta: the database did not answer (%s): records wait in %s\n",
                         shown_controls(why).c_str(), log.log_path.c_str());
    }
    return 0;
}

int run_logged_pass(run_log &log, pass &p, const port_address &port, int *choice, int number)
{
    // Resolved before the open: a vanishing adapter takes its links with it.
    // A network name leads to no device of this machine.
    if (!log.log_path.empty())
        log.facts.device = port_device(port);
    const int status = run_test_pass(p, port, choice);
    // A device server that closed the connection in the pass says why in
    // the record.
    const pass_facts &facts = p.facts;
    const char *gone = line_gone_reason(p.link);
    if (facts.opened && link_backend_of(port.kind).hang_up_recorded && *gone != '\0')
        keep_failure(p, std::string("The line hung up: ") + gone);
    // The log's and the JUnit file's writers are the process's.
    std::optional<sync_held> held;
    if (log.writing != nullptr)
        held.emplace(*log.writing);
    if (!log.log_path.empty()) {
        // The record's key in any database, made for every record: a record
        // without one (no random bytes) stays in the log and is held.
        pass_facts recorded = facts;
        std::string why;
        if (uuid7(facts.started, &recorded.id, &why) != 0)
            recorded.id.clear();
        bool waited_out = false;
        if (append_line(record_line(log.facts, number, recorded), &why, &waited_out) == 0) {
            if (!log.db_connection.empty())
                forwarder_nudge(log.db_forwarder.get());
        } else {
            // A write the log refused is told as it always was; every lost
            // record, whatever lost it, is then named with its pass.
            if (!waited_out)
                std::fprintf(stderr, "kesta: cannot write to log %s: %s\n", log.log_path.c_str(),
                             why.c_str());
            std::fprintf(stderr, "kesta: record of pass %d not written to %s: %s\n", number,
                         log.log_path.c_str(), why.c_str());
            log.record_lost = true;
        }
    }
    if (!log.junit_path.empty()) {
        junit_add_pass(log.junit.get(), log.facts.socket, number, facts);
        // Said once: a file that cannot be written now will not be later.
        std::string why;
        if (junit_write(log.junit.get(), &why) != 0 && !log.junit_lost) {
            std::fprintf(stderr, "kesta: %s\n", why.c_str());
            log.junit_lost = true;
        }
    }
    return status;
}

void log_no_pass(run_log &log)
{
    if (log.junit_path.empty())
        return;
    junit_add_error(log.junit.get(), "no pass ran", "no pass ran");
    std::string why;
    if (junit_write(log.junit.get(), &why) != 0 && !log.junit_lost) {
        std::fprintf(stderr, "kesta: %s\n", why.c_str());
        log.junit_lost = true;
    }
}

int end_pass_log(run_log &log)
{
    if (!log.db_connection.empty()) {
        say_forward_tally(forwarder_finish(log.db_forwarder.get(), stop_requested()), log.log_path);
        log.db_connection.clear();
    }
    if (!log.log_path.empty())
        close_log();
    if (!log.junit_path.empty())
        junit_end(log.junit.get());
    return log.record_lost || log.junit_lost ? 1 : 0;
}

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
    return forward_logs(options.forward_logs, connection, db_timeout_s);
}
