// kesta --log, --junit and --db: a run's passes told to its sinks
// (pass_sink.h), made here in one place, between passes.
//
//   run_log                 the run's records: its facts, its sinks
//                           (kesta --log's log, --junit's file, --db's
//                           forwarder) and whether a record or file of its
//                           passes was lost.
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
//                           in the facts), and hands the pass to the
//                           station's one writer (log.queue, touched with
//                           log.writing held), so no socket waits on the
//                           log: another program's lock on it holds up
//                           the records, in memory and in order, not the
//                           passes.
//   write_passes(log)       the station's writer, on a thread of its own:
//                           each pass handed over told to every sink in
//                           turn, a pass a sink keeps only later (the log
//                           locked) tried again; returns once
//                           end_writing has been called and every pass is
//                           told or lost.
//   end_writing(log)        the sockets' last pass is handed over: the
//                           writer's last tries (5 s more for the log's
//                           lock, in all) follow.
//   log_no_pass(log)        a run in which no pass ran, told to the sinks
//                           (the JUnit file's error), so it is not a green
//                           run of no tests.
//   end_pass_log(log)       ends the sinks; 1 when a record was lost or the
//                           JUnit file not written (after a pass or at the
//                           end), else 0.
#ifndef KESTA_PASS_LOG_H
#define KESTA_PASS_LOG_H

#include "options.h"
#include "pass.h"
#include "pass_sink.h"
#include "record.h"

#include <cstddef>
#include <deque>
#include <memory>

struct station_sync;

// A station's passes as its sockets hand them to the writer, in the order
// they ended.
struct queued_pass {
    run_facts run;
    int number = 0;
    pass_facts pass;
    std::size_t next_sink = 0; // the sinks before it have it
};

struct pass_queue {
    std::deque<queued_pass> waiting;
    bool ending = false; // no pass comes any more
    bool lost = false;   // the writer's: a pass a sink could not keep
};

struct run_log {
    run_facts facts;
    pass_sinks sinks;                // shared by every copy: one log, one JUnit file, one forwarder
    bool lost = false;               // a record or file of this copy's passes not kept
    station_sync *writing = nullptr; // several sockets: held while the queue is touched
    std::shared_ptr<pass_queue> queue; // several sockets: the passes for the writer
};

int start_pass_log(run_log &log, const run_options &options);
int run_logged_pass(run_log &log, pass &p, const port_address &port, int *choice, int number);
void write_passes(run_log &log);
void end_writing(run_log &log);
void log_no_pass(run_log &log);
int end_pass_log(run_log &log);

#endif
