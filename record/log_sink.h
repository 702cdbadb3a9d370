// kesta --log FILE as a pass sink (pass_sink.h): each pass one record,
// appended to the log (log_file.h) between passes.
//
//   log_sink(path)  opens path at the start ("kesta: cannot open log PATH:
//                   REASON", nothing said when a stop ended the wait for a
//                   reader); each pass's record appended, a record the log
//                   refused named with its pass ("kesta: record of pass N
//                   not written to PATH: REASON", after "kesta: cannot write
//                   to log PATH: REASON" unless the log's wait ran out);
//                   closed at the end. A station's writer (try_pass) tries
//                   a record for 200 ms at a time while another program
//                   holds the log's lock, and at the run's end 5 s in all
//                   for every record still waiting; a record of a socket is
//                   named with it and its serial number ("record of socket
//                   3, pass 2, serial SN-17 not written to ...").
#ifndef KESTA_LOG_SINK_H
#define KESTA_LOG_SINK_H

#include "pass_sink.h"

#include <memory>
#include <string>

std::shared_ptr<pass_sink> log_sink(const std::string &path);

#endif
