// kesta --log FILE, --junit FILE and --db: every pass told to the run's
// sinks (pass_sink.h), only between passes, with the port released, so a
// pass prints, sends and takes exactly what it does without them.
#include "pass_log.h"

#include "db_sink.h"
#include "identity.h"
#include "junit_sink.h"
#include "link.h"
#include "link_backends.h"
#include "log_file.h"
#include "log_sink.h"
#include "port_name.h"
#include "record.h"
#include "station_threads.h"
#include "uuid7.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

// The run's outputs, in the order they start and are told of each pass.
pass_sinks make_sinks(const run_options &options)
{
    pass_sinks sinks;
    if (!options.log_path.empty())
        sinks.push_back(log_sink(options.log_path));
    if (!options.junit_path.empty())
        sinks.push_back(junit_sink(options.junit_path, {{"the pass log", options.log_path}}));
    if (!options.db.empty())
        sinks.push_back(db_sink(options.db, options.log_path));
    return sinks;
}

// One suite for a single port; one a socket for a station.
std::vector<run_facts> sockets_of(const run_facts &run, const run_options &options)
{
    if (options.model == station_model::single)
        return {run};
    std::vector<run_facts> sockets;
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        run_facts socket_run = run;
        socket_run.port = options.ports[i];
        socket_run.socket = static_cast<int>(i) + 1;
        sockets.push_back(socket_run);
    }
    return sockets;
}

} // namespace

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
    log.sinks = make_sinks(options);
    return start_sinks(log.sinks, sockets_of(run, options));
}

int run_logged_pass(run_log &log, pass &p, const port_address &port, int *choice, int number)
{
    // Resolved before the open: a vanishing adapter takes its links with it.
    // A network name leads to no device of this machine.
    log.facts.device = port_device(port);
    const int status = run_test_pass(p, port, choice);
    // A device server that closed the connection in the pass says why in
    // the record.
    const pass_facts &facts = p.facts;
    const char *gone = line_gone_reason(p.link);
    if (facts.opened && link_backend_of(port.kind).hang_up_recorded && *gone != '\0')
        keep_failure(p, std::string("The line hung up: ") + gone);
    // The record's key in any database, made for every record: a record
    // without one (no random bytes) stays in the log and is held.
    pass_facts recorded = facts;
    std::string why;
    if (uuid7(facts.started, &recorded.id, &why) != 0)
        recorded.id.clear();
    if (log.queue) {
        sync_held held(*log.writing);
        log.queue->waiting.push_back({log.facts, number, std::move(recorded)});
        sync_notify(*log.writing);
        return status;
    }
    if (sink_pass(log.sinks, log.facts, number, recorded) != 0)
        log.lost = true;
    return status;
}

void write_passes(run_log &log)
{
    // How long the writer sleeps before it looks again for a pass.
    constexpr unsigned look_again_ms = 50;
    pass_queue &queue = *log.queue;
    for (;;) {
        queued_pass *next = nullptr;
        bool last = false;
        {
            sync_held held(*log.writing);
            while (queue.waiting.empty() && !queue.ending)
                sync_wait_ms(*log.writing, look_again_ms);
            if (queue.waiting.empty())
                return;
            // The sockets only add at the back, which leaves the front where it is.
            next = &queue.waiting.front();
            last = queue.ending;
        }
        for (; next->next_sink < log.sinks.size(); ++next->next_sink) {
            const int told =
                log.sinks[next->next_sink]->try_pass(next->run, next->number, next->pass, last);
            if (told == pass_later)
                break;
            if (told != 0)
                queue.lost = true;
        }
        if (next->next_sink < log.sinks.size())
            continue;
        sync_held held(*log.writing);
        queue.waiting.pop_front();
    }
}

void end_writing(run_log &log)
{
    sync_held held(*log.writing);
    log.queue->ending = true;
    sync_notify(*log.writing);
}

void log_no_pass(run_log &log)
{
    if (sink_no_pass(log.sinks, log.facts) != 0)
        log.lost = true;
}

int end_pass_log(run_log &log)
{
    if (end_sinks(log.sinks) != 0)
        log.lost = true;
    log.sinks.clear();
    return log.lost || (log.queue && log.queue->lost) ? 1 : 0;
}
