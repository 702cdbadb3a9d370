// What log_file.cpp asks of each platform's backend (log_file_posix.cpp,
// log_file_win32.cpp): the steps every log takes (refuse the port and a
// terminal, wait for a FIFO's reader, keep a stream, open a file by name for
// each record) are written once there, over these. Each returns 0 or -1 with
// the reason in *why, as the system words it where it gave a code.
//
//   log_handle            a descriptor or a HANDLE; no_log_handle for none.
//   log_is_the_port(path, port)  path leads to the port's own device.
//   log_try_open(path, first, &h, why)
//        one try at opening path for records (created when missing): first
//        for the open that readies the log, else for one record (read too,
//        where allowed, to see how the file ends). log_not_yet: try again
//        (a FIFO no program reads; a named pipe whose instances are busy).
//   log_kind_of(h, &kind, why)  what h is: a file (opened by name for each
//        record), a stream (kept: a pipe, a FIFO, a device), a terminal.
//   log_append(h, &stream_torn, line, deadline, why)
//        the line added whole, under the platform's lock, on the disk;
//        stream_torn: a kept stream's last record went out only in part.
//        log_waited_out (log_wait.h) when its wait for the lock or the
//        reader ran out or was stopped.
//   log_close(h)
#ifndef KESTA_LOG_BACKEND_H
#define KESTA_LOG_BACKEND_H

#include <chrono>
#include <cstdint>
#include <string>

using log_handle = std::intptr_t;
constexpr log_handle no_log_handle = -1;
constexpr int log_not_yet = -3;

enum class log_kind { file, stream, terminal };

bool log_is_the_port(const char *path, const char *port);
int log_try_open(const char *path, bool first, log_handle *h, std::string *why);
int log_kind_of(log_handle h, log_kind *kind, std::string *why);
int log_append(log_handle h, bool *stream_torn, const std::string &line,
               std::chrono::steady_clock::time_point deadline, std::string *why);
void log_close(log_handle h);

#endif
