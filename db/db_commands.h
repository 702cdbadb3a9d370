// kesta's commands for the database, each to its end with the exit status:
//
//   init_database(connection, timeout_s)     kesta --db CONNECTION --db-init:
//        brings an older schema forward and creates the missing tables and
//        views, in one transaction (db_init), and says what it did. 0, or
//        1 when the database could not be reached or used, or its schema
//        is newer than this kesta's.
//   forward_logs(logs, connection, timeout_s)  kesta --forward LOG... --db
//        CONNECTION: each log's backlog, oldest first; says per log how many
//        went, were held, and wait. 0 when nothing waits; 1 when records
//        still wait or the connection cannot work.
//   list_held(logs, connection)   kesta --forward --list-held LOG...: the
//        records set aside beside each log (for the one database, when
//        CONNECTION is given; else for every one), with the server's words.
//        0, or 1 when a held file could not be read.
//   say_forward_tally(tally)      the end of a run's forwarding, on standard
//        error: "kesta: N records forwarded to the database", then, when any
//        wait, "kesta: N records wait in the spool (REASON)", and the
//        records held.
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
int forward_logs(const std::vector<std::string> &logs, const std::string &connection,
                 int timeout_s);
int list_held(const std::vector<std::string> &logs, const std::string &connection);
void say_forward_tally(const forward_tally &tally, const std::string &log);

#endif
