// The plant's database through ODBC: one code path for unixODBC and for
// Windows' odbc32 (db_odbc.cpp). A db_link is a value: one per forwarder,
// used by one thread at a time.
//
//   db_open(&link, connection, timeout_s, &why)
//        connects (login time-out timeout_s; each statement later gets the
//        same as its query time-out, and is cancelled by the link's watch
//        when the driver lets it run longer). db_ok; db_wait when the server could
//        not be reached or did not answer in time (try again later);
//        db_unusable when the string cannot work however long one waits: a
//        syntax error, no such driver or data source, a login the server
//        refused (psqlODBC says so as 08001 with its words, hence a look at
//        the words as well as the SQLSTATE).
//   db_close(&link)  disconnects; harmless when not connected.
//   db_insert(&link, rows, &why)
//        every row and its checks in one transaction. db_ok once committed,
//        and also for a single row whose id the table holds already (after
//        an integrity error the table is asked: drivers word a duplicate
//        key differently). db_wait for a fault of the server, the line or
//        the schema (down, killed, timed out, a missing table, a lock): the
//        rows are not in and may be sent again; the link is closed when the
//        connection may be gone. db_split when several rows were refused
//        for their data: send them one by one. db_rejected when a single
//        row's data is refused for a reason that will not change (a
//        constraint other than the key, a value the column cannot take);
//        why has the server's words.
//   db_batch_of(rows), db_send(&link, batch), db_sent(&link, &why)
//        db_insert in two halves: the batch laid out, sent to the link's
//        thread, and its answer waited for, so the caller reads the next
//        batch meanwhile; db_sent's results are db_insert's.
//   db_execute(&link, sql, &why)
//        one statement in the link's transaction, not committed. db_ok, or
//        db_wait with the server's words (the link kept: the caller rolls
//        back).
//   db_query(&link, sql, &rows, &why)
//        a query's rows, every column as text ("" for NULL); as db_execute.
//   db_has_table(&link, name, &exists, &why)
//        whether the driver's catalogue holds a table or view of that name.
//   db_end(&link, commit, &why)   commits or rolls back the transaction.
//   db_autocommit(&link, on)      each statement its own transaction while
//        on; db_open leaves it off.
//   db_dbms(link)    the server's product name ("PostgreSQL", "SQLite").
//   db_words(link, type, handle)  the driver's words for the last failure
//                    on an ODBC handle of the link (SQL_HANDLE_STMT, ...),
//                    on one line, for a caller of ODBC's own (db_read.cpp).
//
// Every text in why has the connection's password masked (connection.h).
#ifndef KESTA_DB_H
#define KESTA_DB_H

#include "db_row.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// db_busy is forward_backlog's alone: another kesta holds the spool.
enum db_status {
    db_ok = 0,
    db_wait = -1,
    db_unusable = -2,
    db_rejected = -3,
    db_split = -4,
    db_busy = -5
};

// The link's thread, where every driver call runs (db_odbc.cpp).
struct db_worker;
struct db_batch;
struct job_answer;

// db_insert's why for a single row whose id the table holds already.
constexpr char db_already_there[] = "already in the table";

struct db_link {
    void *connection = nullptr; // while connected
    std::string text;           // the connection string, for masking the server's words
    std::string dbms;
    int timeout_s = 5;
    std::function<bool()> stopped; // besides a stop of kesta's, ends every wait
    std::shared_ptr<db_worker> worker;
    std::shared_ptr<job_answer> sent; // the batch under way
    std::shared_ptr<db_batch> sent_batch;
};

int db_open(db_link *link, const std::string &connection, int timeout_s, std::string *why);
void db_close(db_link *link);
int db_insert(db_link *link, const std::vector<const pass_row *> &rows, std::string *why);
std::shared_ptr<db_batch> db_batch_of(const std::vector<const pass_row *> &rows);
int db_send(db_link *link, const std::shared_ptr<db_batch> &batch);
int db_sent(db_link *link, std::string *why);
int db_execute(db_link *link, const std::string &sql, std::string *why);
int db_query(db_link *link, const std::string &sql, std::vector<std::vector<std::string>> *rows,
             std::string *why);
int db_has_table(db_link *link, const std::string &name, bool *exists, std::string *why);
int db_end(db_link *link, bool commit, std::string *why);
void db_autocommit(db_link *link, bool on);
const std::string &db_dbms(const db_link &link);
std::string db_words(const db_link &link, short type, void *handle);

#endif
