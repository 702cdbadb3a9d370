// kesta --junit FILE as a pass sink (pass_sink.h): the run's checks in one
// JUnit file (junit.h), written at the start, each pass's cases appended
// after it, and written whole at the end; a station's sockets share the one
// file, a suite each.
//
//   junit_sink(path, kept)  path checked at the start against the files it
//                   must never replace (kept, then every socket's port:
//                   "kesta: cannot write PATH: REASON") and written with no
//                   case ("kesta: REASON"). A file that cannot be written
//                   after a pass is said once for each socket ("kesta:
//                   REASON"), and lost each time; one not written at the
//                   end is said so, unless a pass's was. A run that judged
//                   no unit is one error case, "no pass ran".
#ifndef KESTA_JUNIT_SINK_H
#define KESTA_JUNIT_SINK_H

#include "file_guard.h"
#include "pass_sink.h"

#include <memory>
#include <string>
#include <vector>

std::shared_ptr<pass_sink> junit_sink(const std::string &path, const std::vector<kept_file> &kept);

#endif
