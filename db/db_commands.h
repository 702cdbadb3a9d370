// kesta's commands for the database, each to its end with the exit status:
//
//   init_database(connection, timeout_s)     kesta --db CONNECTION --db-init:
//        brings an older schema forward and creates the missing tables and
//        views, in one transaction (db_init), and says what it did. 0, or
//        1 when the database could not be reached or used, or its schema
//        is newer than this kesta's.
//   forward_logs(logs, connection, timeout_s, retry)  kesta --forward LOG...
//        --db CONNECTION: each log's backlog, oldest first (with retry,
//        --retry-held, its held records again first); says per log how many
//        went, were held, and wait. A log that is no regular file is said
//        and passed over. 0 when nothing waits (nor, with retry, stays
//        held); 1 when records still wait, a log was no regular file, or the
//        connection cannot work.
//   list_held(logs, connection)   kesta --forward --list-held LOG...: the
//        records set aside beside each log (for the one database, when
//        CONNECTION is given; else for every one), each with its database
//        and the server's words. 0, or 1 when a held file could not be read.
//   say_forward_tally(tally)      the end of a run's forwarding, on standard
//        error: "kesta: N records forwarded to the database", with " (M
//        already there)" when M of them were in the table already, then,
//        when any wait, "kesta: N records wait in the spool (REASON)", and
//        the records held.
//
// Messages go to standard error, listings to standard output; a server's
// words and a record's texts are shown with control bytes escaped
// (shown_controls), and no password ever (connection.h).
#ifndef KESTA_DB_COMMANDS_H
#define KESTA_DB_COMMANDS_H

#include "forward.h"

#include <string>
#include <vector>

constexpr int db_timeout_s = 5;

int init_database(const std::string &connection, int timeout_s);
int forward_logs(const std::vector<std::string> &logs, const std::string &connection, int timeout_s,
                 bool retry);
int list_held(const std::vector<std::string> &logs, const std::string &connection);
void say_forward_tally(const forward_tally &tally, const std::string &log);

#endif
