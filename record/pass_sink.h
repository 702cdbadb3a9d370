// Where a run's passes go once each has ended: one interface, each output
// (the pass log, the JUnit file, the database) one implementation in a room
// of its own. The console makes the run's sinks in one place and tells them
// in turn, knowing none by name; a new output is a new sink and one line
// there.
//
//   start(sockets)  before any port is touched, with the run's facts, one
//                   per socket (a run of one port has one, socket 0). 0, or
//                   -1 after saying why on standard error.
//   add_pass(run, number, pass)  pass number of the socket whose facts are
//                   run, ended, its port released. 0, or -1 when what this
//                   sink keeps of it was lost (said on standard error).
//   no_pass(run)    the run judged no unit: 0 or -1 as add_pass.
//   try_pass(run, number, pass, last)  add_pass for a station's writer,
//                   which keeps the pass in memory and may try it again:
//                   pass_later, nothing said, when the sink could keep it
//                   now only by waiting on (another program's lock on the
//                   log); with last, no later try comes: the run's end.
//                   add_pass's own unless the sink has such a wait.
//   end()           the run's end, after its last pass: 0, or -1 when what
//                   the sink kept could not be written at the end (said
//                   on standard error).
// A station's sockets call add_pass from their own threads, one at a time
// (under the station's lock); the rest comes from one thread.
//
//   start_sinks(sinks, sockets)  each sink's start in the list's order; at
//                   the first that fails, those started before it are
//                   ended, latest first, and -1 is returned.
//   sink_pass(sinks, run, number, pass) / sink_no_pass(sinks, run)
//                   every sink told in the list's order; -1 when any lost it.
//   end_sinks(sinks)  every sink ended, latest first; -1 when any failed.
#ifndef KESTA_PASS_SINK_H
#define KESTA_PASS_SINK_H

#include "record.h"

#include <memory>
#include <vector>

constexpr int pass_later = 1;

struct pass_sink {
    virtual ~pass_sink() = default;
    virtual int start(const std::vector<run_facts> &sockets) = 0;
    virtual int add_pass(const run_facts &run, int number, const pass_facts &pass) = 0;
    virtual int try_pass(const run_facts &run, int number, const pass_facts &pass, bool last)
    {
        (void)last;
        return add_pass(run, number, pass);
    }
    virtual int no_pass(const run_facts &run) = 0;
    virtual int end() = 0;
};

// Shared: every socket of a station feeds the same sinks.
using pass_sinks = std::vector<std::shared_ptr<pass_sink>>;

int start_sinks(const pass_sinks &sinks, const std::vector<run_facts> &sockets);
int sink_pass(const pass_sinks &sinks, const run_facts &run, int number, const pass_facts &pass);
int sink_no_pass(const pass_sinks &sinks, const run_facts &run);
int end_sinks(const pass_sinks &sinks);

#endif
