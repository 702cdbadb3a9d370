// Records forwarded from the spool (the pass log) into the database: oldest
// first, in the log's order, each exactly once.
//
//   forward_backlog(&link, connection, spool, stopped, &tally)
//        under the spool's lock, sends every whole record after the cursor
//        in transactions of up to forward_batch records, and moves the
//        cursor after each commit. A record the database refuses for good
//        (db_rejected), or a line that is no record with an id, is held
//        and passed over. 0 when the log is in to its end; db_wait when
//        the server stopped it (tally.reason says why; the rest waits);
//        db_unusable for a connection that cannot work or a spool that
//        cannot be kept; db_busy when another kesta holds the lock (it
//        forwards them) or stopped() said so. Logs in when link is not connected.
//   waiting_records(spool, &why)  whole records after the cursor, in the
//        log and in the log rotated aside while the cursor is that file's;
//        -1 with why when the log cannot be read.
//   retry_held(&link, connection, spool, &tally)
//        under the spool's lock, each held record (held_records) sent again
//        on its own: those that go in (or are in already) leave the held
//        file, those refused again stay with the server's new words, a
//        line that is no record stays as it was. 0 when none stays held;
//        db_rejected when some do; db_wait, db_unusable, db_busy as
//        forward_backlog's (what is left of the list kept as it was).
//
// The run's forwarder, a thread beside the passes:
//   forwarder_start(&f, log, connection, timeout_s, &why)
//        logs in once, before the first pass: -1 with why for a connection
//        that cannot work or a schema missing or older (db_unusable), a log that is no regular
//        file, or no thread; else 0, the thread started, why empty, or saying why the server did
//        not answer (it is tried again at each record).
//   forwarder_nudge(&f)    a record is in the log: forward it (and any
//        backlog) when the thread is free. Never waits for the server.
//   forwarder_finish(&f, stopped)   the run's end. Unless stopped, the
//        thread gets one more round, bounded by its time-outs; stopped, it
//        is told to end and not waited for (the cursor only ever moves
//        after a commit, so nothing is lost either way). The tally, with
//        the records that wait in the spool.
#ifndef KESTA_DB_FORWARD_H
#define KESTA_DB_FORWARD_H

#include "db.h"
#include "spool.h"

#include <functional>
#include <memory>
#include <string>

constexpr std::size_t forward_batch = 1000;

struct forward_tally {
    long long forwarded = 0; // committed, or found in the table already
    long long already = 0;   // of those, found in the table already
    long long held = 0;
    long long waiting = 0;
    std::string reason; // why records wait: "the server did not answer: ..."
};

int forward_backlog(db_link *link, const std::string &connection, const spool_paths &spool,
                    const std::function<bool()> &stopped, forward_tally *tally);
long long waiting_records(const spool_paths &spool, std::string *why);
int retry_held(db_link *link, const std::string &connection, const spool_paths &spool,
               forward_tally *tally);

struct forwarder_state;
struct forwarder {
    std::shared_ptr<forwarder_state> state;
};

int forwarder_start(forwarder *f, const std::string &log, const std::string &connection,
                    int timeout_s, std::string *why);
void forwarder_nudge(forwarder *f);
forward_tally forwarder_finish(forwarder *f, bool stopped);

#endif
