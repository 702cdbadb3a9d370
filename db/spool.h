// The pass log as the spool of one database: beside LOG, per database (KEY
// is connection_key of its connection string, so the password is not in
// it), three small files.
//
//   LOG.kesta-db-KEY.cursor  "kesta-cursor/2 OFFSET MARK FILE LENGTH TAIL\n"
//        and the connection string with its password masked: every record
//        before byte OFFSET of the file FILE (file_identity) is in the
//        database (or held). MARK (log_mark) names that file's first line;
//        TAIL is the FNV-1a of the LENGTH bytes before OFFSET, its last line
//        with its LF ("-" at 0). A cursor is the file's it was read from
//        alone: another file under the log's name (rotated, replaced), or
//        the same file with other bytes before OFFSET (a line deleted, the
//        cursor edited), is read from its start. Replaced whole by rename,
//        only after the database committed, so it never runs ahead of the
//        truth. (kesta-cursor/1 OFFSET MARK, of earlier kestas, is taken for
//        the file under the log's name when its mark and a line's end at
//        OFFSET agree.)
//   LOG.kesta-db-KEY.held    one JSON line per record set aside: its id
//        (null when it had none), where it starts in the log, the server's
//        words, the database (its connection string masked), and the
//        record itself. Appended and synced before the cursor moves past
//        the record.
//   LOG.kesta-db-KEY.lock    held (flock; LockFileEx) by whoever forwards
//        LOG into that database, so two kestas on one log take turns.
//
// A rotation leaves the file it moved aside as LOG.1 (rotated_log): while
// the cursor is that file's, its records after the cursor come first.
//
//   spool_of(log, connection)        the three paths.
//   log_mark(log)                    16 hex digits: FNV-1a of the log's
//        first whole line; "-" while it has none.
//   file_identity(path)              what tells one file from another under
//        any name: device and inode (POSIX), volume serial and file index
//        (Windows), as "HEX-HEX"; "" when path cannot be asked.
//   spool_file(path, &why)           0 for a regular file; -1 with why for
//        one that is not (a FIFO, a directory) or is not there, so that
//        nothing is opened or made beside it.
//   spool_writable(spool, &why)      0 when files can be made beside the
//        log; -1 with why.
//   read_cursor(spool, &cursor, &why)   1 with the cursor; 0 when there is
//        none, or none that reads (empty, garbled: why says so), so the log
//        is read from its start.
//   open_log(path, &log, &why)       the file opened for reading, with its
//        identity and mark: 0, or -1 (spool_file's, or cannot be read).
//   resume_at(&log, cursor)          where to read log from: the cursor's
//        offset when it is this file's and its bytes before it are as they
//        were; else 0.
//   write_cursor(spool, log, offset, last, label, &why)   the cursor at
//        offset of log, last the line that ends there; 0 or -1.
//   held_entry(offset, line, reason, label)   the held file's line for a record.
//   hold_record(spool, offset, line, reason, label, &why)   its line appended; 0 or -1.
//   held_records(spool, &list, &why)  the held lines, a record held twice
//        (a run that stopped before its cursor moved, a log read again)
//        once: told apart by id, by offset and text when it has none; the
//        latest of each kept. 0 or -1.
//   replace_held(spool, list, &why)  the held file rewritten as list
//        (removed when list is empty); 0 or -1.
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
//   complete_lines(&log, offset, limit, &lines, &end, &why)
//        up to limit whole lines (ending in LF) of log from offset, each
//        with where it starts; end is where the last one ends. A line
//        being written (no LF yet) is not read. A log shorter than offset
//        (truncated) is read from its start. 0 or -1.
//
// The cursor, held and lock files are made readable by their owner alone
// (0600 on POSIX; on Windows the folder's ACL, as for any file).
//
// One backend per platform for the lock, the synced append, the file's
// identity and mode, and the thread (spool_posix.cpp, spool_win32.cpp); the
// rest is spool.cpp.
#ifndef KESTA_DB_SPOOL_H
#define KESTA_DB_SPOOL_H

#include <chrono>
#include <cstdint>
#include <fstream>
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

struct spool_cursor {
    long long offset = 0;
    std::string mark;
    std::string identity; // "" from a kesta-cursor/1
    long long tail_length = 0;
    std::string tail = "-";
};

struct spool_log {
    std::string path;
    std::string identity;
    std::string mark;
    std::ifstream in;
};

spool_paths spool_of(const std::string &log, const std::string &connection);
std::string rotated_log(const std::string &log);
std::string log_mark(const std::string &log);
std::string file_identity(const std::string &path);
int spool_file(const std::string &path, std::string *why);
int spool_writable(const spool_paths &spool, std::string *why);
int read_cursor(const spool_paths &spool, spool_cursor *cursor, std::string *why);
int open_log(const std::string &path, spool_log *log, std::string *why);
long long resume_at(spool_log *log, const spool_cursor &cursor);
int write_cursor(const spool_paths &spool, const spool_log &log, long long offset,
                 const std::string &last, const std::string &label, std::string *why);
std::string held_entry(long long offset, const std::string &line, const std::string &reason,
                       const std::string &label);
int hold_record(const spool_paths &spool, long long offset, const std::string &line,
                const std::string &reason, const std::string &label, std::string *why);
int held_records(const std::string &held_path, std::vector<std::string> *list, std::string *why);
int replace_held(const spool_paths &spool, const std::vector<std::string> &list, std::string *why);
std::vector<std::string> held_spools(const std::string &log);
int spool_lock(const spool_paths &spool, std::chrono::milliseconds limit,
               const std::function<bool()> &stopped, spool_lock_handle *lock, std::string *why);
int quiet_thread(std::function<void()> body, std::thread *thread, std::string *why);
void spool_unlock(spool_lock_handle *lock);
int append_synced(const std::string &path, const std::string &text, std::string *why);
bool readable_by_others(const std::string &path);
int complete_lines(spool_log *log, long long offset, std::size_t limit,
                   std::vector<log_line> *lines, long long *end, std::string *why);

#endif
