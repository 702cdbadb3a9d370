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
//                           in the facts) and log.writing, held while it
//                           writes, as the sinks are the process's.
//   log_no_pass(log)        a run in which no pass ran, told to the sinks
//                           (the JUnit file's error), so it is not a green
//                           run of no tests.
//   end_pass_log(log)       ends the sinks; 1 when a record was lost or the
//                           JUnit file not written, else 0.
#ifndef KESTA_PASS_LOG_H
#define KESTA_PASS_LOG_H

#include "options.h"
#include "pass.h"
#include "pass_sink.h"
#include "record.h"

struct station_sync;

struct run_log {
    run_facts facts;
    pass_sinks sinks;                // shared by every copy: one log, one JUnit file, one forwarder
    bool lost = false;               // a record or file of this copy's passes not kept
    station_sync *writing = nullptr; // several sockets: held while one writes
};

int start_pass_log(run_log &log, const run_options &options);
int run_logged_pass(run_log &log, pass &p, const port_address &port, int *choice, int number);
void log_no_pass(run_log &log);
int end_pass_log(run_log &log);

#endif
