#include "forward.h"

#include "connection.h"
#include "db_row.h"
#include "db_schema.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

// Another kesta forwarding the same log holds the lock for one transaction
// at a time; longer, and it is left to finish the work.
constexpr auto lock_wait = std::chrono::milliseconds(2000);

// Moves the cursor; a cursor that cannot be written stops the work, the
// records staying where they are (sent again later, found in the table).
// 0, or -1 with the reason in the tally, as hold's.
int move_cursor(const spool_paths &spool, const spool_log &log, const std::string &connection,
                long long offset, const std::string &last, forward_tally *tally)
{
    return write_cursor(spool, log, offset, last, connection, &tally->reason);
}

// One record, its own transaction: db_ok (in, or in already: counted),
// db_rejected with why, or db_wait / db_unusable as db_insert's.
int insert_one(db_link *link, const std::string &text, std::string *why, forward_tally *tally)
{
    pass_row row;
    if (row_of(text, &row, why) != 0)
        return db_rejected;
    const int status = db_insert(link, {&row}, why);
    if (status == db_ok) {
        ++tally->forwarded;
        if (*why == db_already_there)
            ++tally->already;
    }
    return status;
}

int connect_if_needed(db_link *link, const std::string &connection, forward_tally *tally)
{
    if (link->connection != nullptr)
        return db_ok;
    std::string why;
    const int status = db_open_current(link, connection, link->timeout_s, &why);
    if (status != db_ok)
        tally->reason =
            (status == db_wait ? "the server did not answer: " : "the database cannot be used: ") +
            why;
    return status;
}

// A batch read from the log: its lines, and the row of each that is a
// record kesta can forward (the reason where it is not).
struct batch {
    std::vector<log_line> lines;
    std::vector<pass_row> rows;
    std::vector<std::string> unreadable; // "" for a row that reads
};

// One file of the spool being sent: the cursor is written for it alone.
struct sending {
    db_link *link;
    const std::string &connection;
    const spool_paths &spool;
    const spool_log &log;
    forward_tally *tally;
    long long offset = 0;
};

std::vector<const pass_row *> sendable_of(const batch &b, std::size_t first, std::size_t last)
{
    std::vector<const pass_row *> sendable;
    for (std::size_t i = first; i < last; ++i)
        if (b.unreadable[i].empty())
            sendable.push_back(&b.rows[i]);
    return sendable;
}

int send_part(sending *s, const batch &b, std::size_t first, std::size_t last);

// Lines [first, last) of b after the database's answer to them (status,
// why): those that are no record kesta can forward held beside those that
// went in, the cursor moved past them. A part refused for the data of one
// of its rows is halved until the refused row stands alone and is held
// with the server's words; every other part goes in, the cursor moved after
// each in the log's order.
int settle_part(sending *s, const batch &b, std::size_t first, std::size_t last, int status,
                const std::string &why)
{
    if (status == db_wait) {
        s->tally->reason = "the server did not take them: " + why;
        return db_wait;
    }
    if (status == db_split && last - first > 1) {
        const std::size_t middle = first + (last - first) / 2;
        const int left = send_part(s, b, first, middle);
        return left != db_ok ? left : send_part(s, b, middle, last);
    }
    if (status != db_ok && status != db_rejected && status != db_split) {
        s->tally->reason = "the database cannot be used: " + why;
        return db_unusable;
    }
    std::string held;
    long long held_count = 0;
    long long sent = 0;
    for (std::size_t i = first; i < last; ++i) {
        const bool readable = b.unreadable[i].empty();
        sent += readable ? 1 : 0;
        if (!readable || status != db_ok) {
            held += held_entry(b.lines[i].offset, b.lines[i].text, readable ? why : b.unreadable[i],
                               s->connection);
            ++held_count;
        }
    }
    if (!held.empty()) {
        if (append_synced(s->spool.held, held, &s->tally->reason) != 0)
            return db_unusable;
        s->tally->held += held_count;
    }
    if (status == db_ok) {
        s->tally->forwarded += sent;
        if (sent == 1 && why == db_already_there)
            ++s->tally->already;
    }
    const log_line &end = b.lines[last - 1];
    const long long next = end.offset + static_cast<long long>(end.text.size());
    if (move_cursor(s->spool, s->log, s->connection, next, end.text, s->tally) != 0)
        return db_unusable;
    s->offset = next;
    return db_ok;
}

int send_part(sending *s, const batch &b, std::size_t first, std::size_t last)
{
    const std::vector<const pass_row *> sendable = sendable_of(b, first, last);
    std::string why;
    const int status = sendable.empty() ? db_ok : db_insert(s->link, sendable, &why);
    return settle_part(s, b, first, last, status, why);
}

// Up to forward_batch lines of the log from offset, each read as a row
// (a torn line or a record without an id is held); 0 or -1 with why.
int read_batch(spool_log *log, long long offset, batch *b, std::string *why)
{
    long long end = 0;
    if (complete_lines(log, offset, forward_batch, &b->lines, &end, why) != 0)
        return -1;
    b->rows.resize(b->lines.size());
    b->unreadable.resize(b->lines.size());
    std::string fault;
    for (std::size_t i = 0; i < b->lines.size(); ++i)
        if (row_of(b->lines[i].text, &b->rows[i], &fault) != 0)
            b->unreadable[i] = fault.empty() ? "not a record" : fault;
    return 0;
}

// One file of the spool (the log, or the log rotated aside) from where the
// cursor says, to its end; the cursor written for that file alone. Each
// batch goes to the server, and the next is read and laid out while the
// server runs it.
int forward_file(db_link *link, const std::string &connection, const spool_paths &spool,
                 spool_log *log, const spool_cursor &cursor, const std::function<bool()> &stopped,
                 forward_tally *tally)
{
    sending s{link, connection, spool, *log, tally};
    s.offset = resume_at(log, cursor);
    std::string why;
    batch b;
    if (read_batch(log, s.offset, &b, &why) != 0) {
        tally->reason = why;
        return db_unusable;
    }
    while (!b.lines.empty()) {
        if (stopped && stopped())
            return db_busy;
        const int connected = connect_if_needed(link, connection, tally);
        if (connected != db_ok)
            return connected;
        const std::vector<const pass_row *> sendable = sendable_of(b, 0, b.lines.size());
        const bool sent = !sendable.empty() && db_send(link, db_batch_of(sendable)) == db_ok;
        const log_line &last = b.lines.back();
        batch next;
        const int read =
            read_batch(log, last.offset + static_cast<long long>(last.text.size()), &next, &why);
        const std::string fault = why;
        int status = db_ok;
        why.clear();
        if (sent)
            status = db_sent(link, &why);
        else if (!sendable.empty())
            status = db_insert(link, sendable, &why);
        status = settle_part(&s, b, 0, b.lines.size(), status, why);
        if (status != db_ok)
            return status;
        if (read != 0) {
            tally->reason = fault;
            return db_unusable;
        }
        b = std::move(next);
    }
    return db_ok;
}

// Whether the cursor is that of the log rotated aside (LOG.1), whose unsent
// records come before the new log's.
bool rotated_aside(const spool_paths &spool, const spool_cursor &cursor)
{
    return !cursor.identity.empty() && cursor.identity != file_identity(spool.log) &&
           cursor.identity == file_identity(rotated_log(spool.log));
}

int forward_locked(db_link *link, const std::string &connection, const spool_paths &spool,
                   const std::function<bool()> &stopped, forward_tally *tally)
{
    // A rotation during the work puts a new file under the log's name: it
    // is forwarded next, from its start. Two rounds at most per call.
    for (int round = 0; round < 2; ++round) {
        spool_cursor cursor;
        std::string why;
        read_cursor(spool, &cursor, &why);
        if (rotated_aside(spool, cursor)) {
            spool_log aside;
            if (open_log(rotated_log(spool.log), &aside, &why) == 0) {
                const int status =
                    forward_file(link, connection, spool, &aside, cursor, stopped, tally);
                if (status != db_ok)
                    return status;
            }
        }
        spool_log log;
        if (open_log(spool.log, &log, &why) != 0) {
            tally->reason = why;
            return db_unusable;
        }
        const int status = forward_file(link, connection, spool, &log, cursor, stopped, tally);
        if (status != db_ok || file_identity(spool.log) == log.identity)
            return status;
    }
    return db_ok;
}

// The records after where it resumes in one file of the spool; -1 when it
// cannot be read.
long long records_after(spool_log *log, const spool_cursor &cursor, std::string *why)
{
    long long offset = resume_at(log, cursor);
    long long count = 0;
    for (;;) {
        std::vector<log_line> lines;
        long long end = 0;
        if (complete_lines(log, offset, forward_batch * 10, &lines, &end, why) != 0)
            return -1;
        if (lines.empty())
            return count;
        count += static_cast<long long>(lines.size());
        offset = end;
    }
}

// body's status, run under the spool's lock; db_busy when another holds
// it, db_unusable when it cannot be taken.
int under_lock(db_link *link, const spool_paths &spool, const std::function<bool()> &stopped,
               forward_tally *tally, const std::function<int()> &body)
{
    spool_lock_handle lock;
    std::string why;
    const int locked = spool_lock(spool, lock_wait, stopped, &lock, &why);
    if (locked == spool_busy)
        return db_busy;
    if (locked != 0) {
        tally->reason = why;
        return db_unusable;
    }
    link->stopped = stopped;
    const int status = body();
    link->stopped = nullptr;
    spool_unlock(&lock);
    return status;
}

int retry_locked(db_link *link, const std::string &connection, const spool_paths &spool,
                 forward_tally *tally)
{
    using json = nlohmann::ordered_json;
    std::string why;
    std::vector<std::string> held;
    if (held_records(spool.held, &held, &why) != 0)
        return db_ok; // none held

    std::vector<std::string> kept;
    int status = db_ok;
    for (const std::string &line : held) {
        if (status != db_ok && status != db_rejected) {
            kept.push_back(line); // the server stopped the work: left as it was
            continue;
        }
        json entry = json::parse(line, nullptr, false);
        const auto record = entry.find("record");
        const std::string text =
            record != entry.end() && record->is_string() ? record->get<std::string>() : "";
        int sent = connect_if_needed(link, connection, tally);
        if (sent == db_ok) {
            sent = insert_one(link, text + "\n", &why, tally);
            if (sent == db_wait)
                tally->reason = "the server did not take them: " + why;
        }
        if (sent == db_ok)
            continue;
        if (sent == db_wait || sent == db_unusable) {
            status = sent;
            kept.push_back(line);
            continue;
        }
        entry["reason"] = why;
        entry["database"] = shown_connection(connection);
        kept.push_back(entry.dump(-1, ' ', false, json::error_handler_t::replace));
        ++tally->held;
        status = db_rejected;
    }
    if (replace_held(spool, kept, &why) != 0) {
        tally->reason = why;
        status = db_unusable;
    }
    return status;
}

} // namespace

int forward_backlog(db_link *link, const std::string &connection, const spool_paths &spool,
                    const std::function<bool()> &stopped, forward_tally *tally)
{
    return under_lock(link, spool, stopped, tally,
                      [&] { return forward_locked(link, connection, spool, stopped, tally); });
}

int retry_held(db_link *link, const std::string &connection, const spool_paths &spool,
               forward_tally *tally)
{
    return under_lock(link, spool, nullptr, tally,
                      [&] { return retry_locked(link, connection, spool, tally); });
}

long long waiting_records(const spool_paths &spool, std::string *why)
{
    spool_cursor cursor;
    std::string ignored;
    read_cursor(spool, &cursor, &ignored);
    long long count = 0;
    if (rotated_aside(spool, cursor)) {
        spool_log aside;
        if (open_log(rotated_log(spool.log), &aside, why) != 0)
            return -1;
        count = records_after(&aside, cursor, why);
        if (count < 0)
            return -1;
    }
    spool_log log;
    if (open_log(spool.log, &log, why) != 0)
        return -1;
    const long long after = records_after(&log, cursor, why);
    return after < 0 ? -1 : count + after;
}

// What the run and its thread share; the thread holds it too, so a thread
// left inside a driver call at a stop never touches freed memory.
struct forwarder_state {
    std::mutex mutex;
    std::condition_variable changed;
    bool work = false;     // a record came, or the run ends
    bool stopping = false; // the run was stopped: end now
    bool ending = false;   // the run ends: one more round, then end
    bool busy = false;
    bool done = false; // the thread has ended
    std::string connection;
    int timeout_s = 5;
    spool_paths spool;
    db_link link;
    forward_tally tally; // this run's; waiting is counted at the end
    std::thread thread;
};

namespace {

// A server that is down is tried again at the next record, or after this.
constexpr auto retry_every = std::chrono::seconds(10);

void forward_in_turn(const std::shared_ptr<forwarder_state> &s)
{
    std::unique_lock<std::mutex> hold_lock(s->mutex);
    for (;;) {
        s->changed.wait_for(hold_lock, retry_every,
                            [&] { return s->work || s->stopping || s->ending; });
        if (s->stopping)
            break;
        const bool last = s->ending;
        s->work = false;
        s->busy = true;
        hold_lock.unlock();
        forward_tally round;
        const int status = forward_backlog(
            &s->link, s->connection, s->spool,
            [&] {
                const std::lock_guard<std::mutex> g(s->mutex);
                return s->stopping;
            },
            &round);
        hold_lock.lock();
        s->busy = false;
        s->tally.forwarded += round.forwarded;
        s->tally.held += round.held;
        // Nothing to send says nothing of the server: the reason stays
        // until the server has been reached.
        if (status == db_ok && s->link.connection != nullptr)
            s->tally.reason.clear();
        else if (!round.reason.empty())
            s->tally.reason = round.reason;
        else if (status == db_busy && !s->stopping)
            s->tally.reason = "another kesta on this log is forwarding them";
        s->changed.notify_all();
        if (last)
            break;
    }
    db_close(&s->link);
    s->done = true;
    s->changed.notify_all();
}

} // namespace

int forwarder_start(forwarder *f, const std::string &log, const std::string &connection,
                    int timeout_s, std::string *why)
{
    // A pipe or a device keeps nothing to read back: no spool.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(log, ec)) {
        *why =
            "the records wait for it in the log, which must be a regular file: " + log + " is not";
        return -1;
    }
    auto s = std::make_shared<forwarder_state>();
    s->connection = connection;
    s->spool = spool_of(log, connection);
    // The cursor and the held file are made beside the log: said now, not
    // at the first commit.
    if (spool_writable(s->spool, why) != 0)
        return -1;
    s->timeout_s = timeout_s;
    s->link.timeout_s = timeout_s;
    const int status = db_open_current(&s->link, connection, timeout_s, why);
    if (status == db_unusable)
        return -1;
    if (status == db_wait)
        s->tally.reason = "the server did not answer: " + *why;
    else
        why->clear();
    // Whatever waits from earlier runs goes first.
    s->work = true;
    if (quiet_thread([s] { forward_in_turn(s); }, &s->thread, why) != 0) {
        db_close(&s->link);
        return -1;
    }
    f->state = s;
    return 0;
}

void forwarder_nudge(forwarder *f)
{
    if (!f->state)
        return;
    const std::lock_guard<std::mutex> g(f->state->mutex);
    f->state->work = true;
    f->state->changed.notify_all();
}

forward_tally forwarder_finish(forwarder *f, bool stopped)
{
    forward_tally tally;
    const std::shared_ptr<forwarder_state> s = f->state;
    if (!s)
        return tally;
    {
        std::unique_lock<std::mutex> g(s->mutex);
        if (stopped)
            s->stopping = true;
        else
            s->ending = true;
        s->changed.notify_all();
        // The run's end waits for the last round as long as one statement
        // may take; a stop waits for nothing but the thread's own answer to
        // it.
        const auto limit = stopped ? std::chrono::milliseconds(200)
                                   : std::chrono::milliseconds(1000 * s->timeout_s);
        // Past it, the thread is told to stop: it leaves the driver's call
        // to the link's own thread and ends.
        if (!s->changed.wait_for(g, limit, [&] { return s->done; })) {
            s->stopping = true;
            s->changed.wait_for(g, std::chrono::milliseconds(300), [&] { return s->done; });
        }
        tally = s->tally;
    }
    if (s->done)
        s->thread.join();
    else
        s->thread.detach(); // inside a driver call: it ends with the process
    tally.waiting = waiting_records(s->spool, &tally.reason);
    if (tally.waiting > 0 && tally.reason.empty())
        tally.reason = stopped ? "kesta was stopped" : "the server did not answer in time";
    f->state.reset();
    return tally;
}
