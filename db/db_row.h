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
#ifndef KESTA_DB_ROW_H
#define KESTA_DB_ROW_H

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

int row_of(const std::string &line, pass_row *row, std::string *why);

#endif
