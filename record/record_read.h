// The pass record read back: a line of the log taken as a record, or named
// as not one, and the facts a reader of records counts (the summary). The
// member names stay in record_format.h, beside the writer (record.cpp) and
// both readers here, so a member added to the record is added in record/,
// the schema and the tests, and nowhere else.
//
//   record_facts   what a reader takes from one record; has_*: the member is
//                  there and not null. Texts are views into the line or
//                  into what read_record keeps, valid while both are.
//   read_record(line, &read, &why)
//        0: line is a record, read->facts holds its facts. -1: it is not;
//        why gets the reason ("not valid JSON", "no member \"host\"",
//        "member \"pass\" is out of range", ...). A line as kesta writes it
//        costs one walk over its bytes (scan_record); any other is parsed
//        in full and checked member by member (record_check.cpp).
//   scan_record(line, &facts)  the fast path alone. true: the line is a
//        record the full check takes, and facts holds what it would give
//        (views into line). false: not sure. Only plain forms are taken:
//        texts of printable ASCII without escapes, whole numbers of up to 18
//        digits, each known member once.
//   read_record_row(line, &read, &why)  the line read for the database's
//        row, from a record of any kesta, whole or not: the members a row
//        holds there and of their JSON type (socket, batch, serial, ...
//        missing or null), the others not looked at. 0: read->facts holds
//        them, whole_checks each check. -1: not a JSON object. -2: a
//        member the row holds is not there or not of its type, why says
//        which ("a member is missing or of the wrong type", "no analogue
//        A0", ...); the id is read first and kept even then (has_id), so a
//        caller that needs one can name its absence first.
//   keep_texts(&facts, &store)  the facts' texts copied into store and
//        their views pointed there, so they outlive the line and its parse
//        (a reader that counts the facts later, on another thread).
//   is_record_time(text)  text is a time as the record writes it.
#ifndef KESTA_RECORD_READ_H
#define KESTA_RECORD_READ_H

#include "record_verdict.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A check as a reader that keeps it whole (the database) has it: expected
// and got as JSON text without spaces, an object's members by name, the last
// of a name given twice ("170", "\"ack\"", "{\"high\":9,\"low\":1}"; "null"
// when missing).
struct check_read {
    std::string_view name;
    std::string_view result;
    std::string expected = "null";
    std::string got = "null";
    bool has_ms = false;
    long long ms = 0;
};

struct record_facts {
    std::string_view host;
    std::string_view run;
    std::string_view started;
    std::string_view ended;
    std::string_view verdict;
    ::verdict kind = ::verdict::pass; // the verdict as its value
    long long pass = 0;
    long long module_id = 0;
    long long software_version = 0;
    bool opened = false;
    long long a0 = 0;
    bool has_station = false;
    std::string_view station;
    bool has_serial = false;
    std::string_view serial;
    bool has_operator = false;
    std::string_view operator_name;
    bool has_limits = false;
    long long low = 0;
    long long high = 0;
    bool has_duration = false;
    long long duration_ms = 0;
    bool has_checks = false;
    std::vector<std::string_view> failures;
    std::vector<std::string_view> failed_checks; // names, in the record's order
    std::vector<std::string_view> passed_checks; // names, in the record's order
    bool has_socket = false;                     // false: a run of one port, or an older record
    long long socket = 0;
    bool has_batch = false;
    std::string_view batch;
    std::string_view port;
    bool has_id = false; // false: an older record, or one given no id
    std::string_view id;
    std::vector<check_read> whole_checks; // read_record_row's alone
};

// One line read; kept from line to line, its vectors keep their room.
struct record_read {
    record_facts facts;
    std::shared_ptr<const void> parsed; // the full parse the views point into
};

int read_record(std::string_view line, record_read *read, std::string *why);
bool scan_record(std::string_view line, record_facts *facts, bool whole_checks = false);
int read_record_row(const std::string &line, record_read *read, std::string *why);
void keep_texts(record_facts *facts, std::string *store);
// A time as the record writes it: 2026-12-22T18:30:01.123Z, fixed width, so
// texts order as times do.
bool is_record_time(std::string_view text);

#endif
