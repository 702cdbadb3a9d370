// The pass log on disk, and the facts about this machine a record carries.
// One log per process, which every thread may write to: open_log,
// append_line and close_log each hold one lock of the process's while they
// work on it, so concurrent records go out one whole line after another.
//
//   log_wait           how long a record, or the open of a pipe, waits at
//                      most for others: another writer's lock, a reader to
//                      take the line, a reader to come. A stop asked of kesta
//                      ends these waits as it ends every other
//                      (stop_wait_until).
//   open_log(path, port, why)  readies path for the records, before the port is
//                      touched. Refused, without opening it, when it is the
//                      port itself by any name (the same device; on Windows
//                      the same device name); refused when it is a terminal
//                      (a console on Windows). A regular file is created when
//                      missing (0644 less the umask on POSIX), then opened by
//                      its name again for every record, so a log that
//                      rotation moved or removed is created afresh. Anything
//                      else (a pipe, a FIFO, a device) is opened once here
//                      and kept: closing it would end the reader's input. A
//                      FIFO no program reads yet (on Windows, a named pipe
//                      whose instances are all busy) is waited for, up to
//                      log_wait. 0, or -1 with the reason in *why.
//   append_line(line, why)  one whole line added at the end, under an exclusive
//                      lock on the log (flock; LockFileEx on files), on the
//                      disk (fsync; FlushFileBuffers) before the lock is let
//                      go. A last line left without its line feed (a writer
//                      that crashed, a tail of NULs) is ended first, so the
//                      record starts on a line of its own. A write that failed
//                      part-way is cut back off. A pipe whose reader went is
//                      a failed write (EPIPE; SIGPIPE is not raised), never a
//                      stop. 0, or -1 with the reason in *why; *waited_out
//                      (when given) says whether a wait for the lock or the
//                      reader ran out or was stopped, as against a write
//                      that failed.
//   append_line_by(line, deadline, why, waited_out)  append_line with the
//                      wait ending at deadline in place of log_wait from now
//                      (a station's writer, which tries a record again).
//   close_log()        harmless when nothing is open.
// A reason is in the system's words, or kesta's own ("it is a terminal",
// "another program held its lock for 5 s", "a stop ended the wait for its
// lock").
//   host_name()        this machine's name ("" when it has none).
//   process_id()       this process's number.
//
// The steps every log takes are written once (log_file.cpp) over one
// backend per platform (log_backend.h: log_file_posix.cpp, log_file_win32.cpp).
// On Windows a pipe's write waits for its reader as
// WriteFile does: log_wait does not bound it there.
#ifndef KESTA_LOG_FILE_H
#define KESTA_LOG_FILE_H

#include <chrono>
#include <string>

constexpr std::chrono::seconds log_wait{5};

int open_log(const char *path, const char *port, std::string *why);
int append_line(const std::string &line, std::string *why, bool *waited_out = nullptr);
int append_line_by(const std::string &line, std::chrono::steady_clock::time_point deadline,
                   std::string *why, bool *waited_out);
void close_log();
std::string host_name();
long process_id();

#endif
