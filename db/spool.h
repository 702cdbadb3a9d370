// The pass log as the spool of one database: beside LOG, per database (KEY
// is connection_key of its connection string, so the password is not in
// it), three small files.
//
//   LOG.kesta-db-KEY.cursor  "kesta-cursor/1 OFFSET MARK\n" and the
//        connection string with its password masked: every record before
//        byte OFFSET of LOG is in the database (or held). MARK (log_mark)
//        names the log's first line, so a log rotated or replaced under the
//        same name is read from its start. Replaced whole by rename, only
//        after the database committed, so it never runs ahead of the truth.
//   LOG.kesta-db-KEY.held    one JSON line per record set aside: its id
//        (null when it had none), where it starts in the log, the server's
//        words, and the record itself. Appended and synced before the
//        cursor moves past the record.
//   LOG.kesta-db-KEY.lock    held (flock; LockFileEx) by whoever forwards
//        LOG into that database, so two kestas on one log take turns.
//
//   spool_of(log, connection)        the three paths.
//   log_mark(log)                    16 hex digits: FNV-1a of the log's
//        first whole line; "-" while it has none.
//   read_cursor(spool, &offset, &why)   0 with the offset (0 when there is
//        no cursor yet), or -1 with why for a cursor that does not read.
//   write_cursor(spool, offset, label, &why)   0 or -1.
//   held_entry(offset, line, reason)   the held file's line for a record.
//   hold_record(spool, offset, line, reason, &why)   its line appended; 0 or -1.
//   held_records(spool, &list, &why)  the held lines, a record held twice
//        (a run that stopped before its cursor moved) once; 0 or -1.
//   held_spools(log)                 every held file beside log, any database.
//   spool_lock(spool, limit, stopped, &lock, &why)
//        takes the lock, waiting up to limit; 0, spool_busy when another
//        holds it still (or stopped() said so while waiting), -1 with why.
//   spool_unlock(&lock)              harmless when not held.
//   quiet_thread(body, &thread, &why)  a thread running body with every
//        signal blocked on POSIX, so the stop's signals reach the passes'
//        thread. 0, or -1 when the system gave no thread.
//   append_synced(path, text, &why)  text added at the end of path (created
//        when missing) and on the disk before it returns; 0 or -1.
//   readable_by_others(path)         whether the file's mode lets its group
//        or others read it (POSIX); false on Windows, whose files keep the
//        ACL their folder gives them.
//   complete_lines(log, offset, limit, &lines, &end, &why)
//        up to limit whole lines (ending in LF) of log from offset, each
//        with where it starts; end is where the last one ends. A line
//        being written (no LF yet) is not read. A log shorter than offset
//        (rotated, truncated) is read from its start. 0 or -1.
//
// The cursor, held and lock files are made readable by their owner alone
// (0600 on POSIX; on Windows the folder's ACL, as for any file).
//
// One backend per platform for the lock, the synced append, the thread and
// the file's mode (spool_posix.cpp, spool_win32.cpp); the rest is spool.cpp.
#ifndef KESTA_DB_SPOOL_H
#define KESTA_DB_SPOOL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct spool_paths {
    std::string log;
    std::string cursor;
    std::string held;
    std::string lock;
};

constexpr int spool_busy = -2;

struct spool_lock_handle {
    std::intptr_t handle = -1;
};

struct log_line {
    long long offset = 0;
    std::string text; // with its LF
};

spool_paths spool_of(const std::string &log, const std::string &connection);
std::string log_mark(const std::string &log);
int read_cursor(const spool_paths &spool, long long *offset, std::string *why);
int write_cursor(const spool_paths &spool, long long offset, const std::string &label,
                 std::string *why);
std::string held_entry(long long offset, const std::string &line, const std::string &reason);
int hold_record(const spool_paths &spool, long long offset, const std::string &line,
                const std::string &reason, std::string *why);
int held_records(const std::string &held_path, std::vector<std::string> *list, std::string *why);
std::vector<std::string> held_spools(const std::string &log);
int spool_lock(const spool_paths &spool, std::chrono::milliseconds limit,
               const std::function<bool()> &stopped, spool_lock_handle *lock, std::string *why);
int quiet_thread(std::function<void()> body, std::thread *thread, std::string *why);
void spool_unlock(spool_lock_handle *lock);
int append_synced(const std::string &path, const std::string &text, std::string *why);
bool readable_by_others(const std::string &path);
int complete_lines(const std::string &log, long long offset, std::size_t limit,
                   std::vector<log_line> *lines, long long *end, std::string *why);

#endif
