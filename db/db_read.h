// kesta --summary --db CONNECTION: the records read back from the plant's
// database, as a source for the summary (summary.h's record_source).
//
//   database_records(argument, timeout_s)
//        a source over kesta_pass's record column; argument is --db's
//        value (connection.h's connection_from_argument reads it when the
//        source is read). The summary's filters go into the query's WHERE
//        (--since, --until, --station, --serial, --host, --operator), so
//        only their rows are fetched; the summary still applies them to
//        each record. Rows come in time order (started, then id), a page
//        of rows to a statement, each page fetched in blocks of rows: no
//        statement outlives the query time-out and no driver holds the
//        whole table. Its read gives 0, or -1 with the reason (the
//        database could not be reached or asked), the password masked.
//   database_query(dbms, options, after)
//        the SELECT of one page, for the server's product name ("PostgreSQL"
//        casts its parameters to the columns' types), with the page's
//        parameters in order: the filters', then, after a page (after:
//        the last row's started and id), started twice and id.
#ifndef KESTA_DB_READ_H
#define KESTA_DB_READ_H

#include "summary.h"

#include <string>
#include <vector>

record_source database_records(const std::string &argument, int timeout_s);

struct page_query {
    std::string sql;
    std::vector<std::string> params;
};

// Rows to a statement.
constexpr int database_page_rows = 5000;

page_query database_query(const std::string &dbms, const summary_options &options,
                          const std::vector<std::string> *after);

#endif
