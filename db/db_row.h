// A pass record as the database's rows: one kesta_pass row and its
// kesta_check rows, read from the record's line in the log.
//
//   row_of(line, &row, &why)   0, or -1 with why when the line is no record
//                  kesta can forward (not JSON, no "id" that is a UUID, a
//                  member of the wrong type). Members a record of an older
//                  kesta lacks (socket, batch, serial, ...) are NULL.
//
// A column that may be NULL is a std::optional; a check's expected and got
// stay JSON text ("170", "\"ack\"", "null"), as the record has them.
//
//   pass_table, check_table  kesta_pass's and kesta_check's columns, each
//                  once and in the schema files' order: its name, the
//                  record's member it is made of, how it is bound, its value
//                  in a row. The INSERT statements and their parameters are
//                  made from these alone (db_odbc.cpp).
#ifndef KESTA_DB_ROW_H
#define KESTA_DB_ROW_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct check_row {
    int order = 0; // 1, 2, ... in the order the pass made them
    std::string name;
    std::string result;
    std::string expected;
    std::string got;
    std::optional<long long> ms;
};

struct pass_row {
    std::string id;
    std::string run;
    long long pass = 0;
    std::optional<long long> socket;
    std::optional<std::string> batch;
    std::string host;
    std::optional<std::string> station;
    std::optional<std::string> operator_name;
    std::optional<std::string> serial;
    std::string port;
    std::string started; // as the record has it: "2026-12-22T18:30:01.123Z"
    std::string ended;
    std::optional<long long> duration_ms;
    long long module_id = -1;
    long long software_version = -1;
    long long a0 = -1;
    std::optional<long long> a0_low;
    std::optional<long long> a0_high;
    std::string verdict;
    std::string record; // the whole line, without its LF
    std::vector<check_row> checks;
};

// A column's value as text (the server casts it), std::nullopt for NULL; a
// check's columns take its check, a pass's nullptr.
using column_value = std::optional<std::string> (*)(const pass_row &, const check_row *);

struct db_column {
    const char *name;
    const char *from; // the record's member it is made of; nullptr: of the line itself
    bool integer;     // bound as a BIGINT, else as text
    column_value value;
};

struct db_table {
    const char *name;
    bool of_checks; // a row for each check of a pass, else one for the pass
    const db_column *columns;
    std::size_t count;
};

extern const db_table pass_table;
extern const db_table check_table;

int row_of(const std::string &line, pass_row *row, std::string *why);

#endif
