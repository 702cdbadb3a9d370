// The pass log on disk, and the facts about this machine a record carries.
// One log per process.
//
//   open_log(path)     opens path for appending, creating it (0644 less the
//                      umask on POSIX) when missing; 0, or -1 with the reason
//                      in log_error().
//   append_line(line)  one whole line added at the end, under an exclusive
//                      lock on the log (flock; LockFileEx), on the disk
//                      (fsync; FlushFileBuffers) before the lock is let go.
//                      A write that failed part-way is cut back off, so no
//                      torn line is left for the next writer to run into.
//                      0, or -1 with the reason in log_error().
//   close_log()        harmless when nothing is open.
//   log_error()        the last failure in the system's words.
//   host_name()        this machine's name ("" when it has none).
//   process_id()       this process's number.
//   device_path(port)  the device the name leads to: the path with every
//                      link resolved on POSIX (the name itself when it leads
//                      nowhere), the name handed to CreateFileA on Windows.
//
// One backend per platform beside this header (log_file_posix.cpp,
// log_file_win32.cpp).
#ifndef KESTA_LOG_FILE_H
#define KESTA_LOG_FILE_H

#include <string>

int open_log(const char *path);
int append_line(const std::string &line);
void close_log();
const char *log_error();
std::string host_name();
long process_id();
std::string device_path(const char *port);

#endif
