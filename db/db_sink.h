// kesta --db CONNECTION beside --log as a pass sink (pass_sink.h): each
// record forwarded to the database by the run's forwarder (forward.h) once
// it is in the log; a station's sockets share the one forwarder and its
// connection.
//
//   db_sink(argument, log)  at the start, the connection read from argument
//                   and the forwarder started on log: one that cannot work
//                   fails the start ("kesta: the database cannot be used:
//                   REASON"); a server that is down only leaves the records
//                   waiting ("kesta: the database did not answer (REASON):
//                   records wait in LOG"). Nudged after each pass; the end
//                   says what went and what waits (say_forward_tally), never
//                   a loss.
#ifndef KESTA_DB_SINK_H
#define KESTA_DB_SINK_H

#include "pass_sink.h"

#include <memory>
#include <string>

std::shared_ptr<pass_sink> db_sink(const std::string &argument, const std::string &log);

#endif
