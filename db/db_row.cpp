/*
 * Turns one log line into a pass row with its check rows, and describes the columns in which those
 * rows are stored. row_of parses the line, checks it and fills a pass_row. Each column entry holds
 * a captureless function that later reads one value back out of that row as text, or std::nullopt
 * for NULL. The two tables at the end bundle these entries, so a column's name, binding and value
 * stay together in one place.
 */
#include "db_row.h"

#include "failure.h"
#include "record_format.h"
#include "record_read.h"
#include "uuid7.h"

#include <iterator>

namespace {

namespace key = record_format::key;

// Copies the text, so the row does not depend on the storage behind the view. An empty text that
// is present stays "", distinct from NULL.
std::optional<std::string> text_if(bool has, std::string_view text)
{
    if (!has)
        return std::nullopt;
    return std::string(text);
}

std::optional<long long> number_if(bool has, long long n)
{
    if (!has)
        return std::nullopt;
    return n;
}

// A plain long long converts to a filled optional, so columns such as pass or a0 never come out
// NULL: -1 gives "-1".
std::optional<std::string> number(std::optional<long long> n)
{
    if (!n)
        return std::nullopt;
    return std::to_string(*n);
}

// A column's value of the pass r (and its check c): captureless, a column_value.
#define KESTA_VALUE(expression)                                                                    \
    []([[maybe_unused]] const pass_row &r,                                                         \
       [[maybe_unused]] const check_row *c) -> std::optional<std::string> { return (expression); }

// These functions ignore c, so a null check is fine here. Both limits name the same record member.
constexpr db_column pass_columns[] = {
    {"id", key::id, false, KESTA_VALUE(r.id)},
    {"run", key::run, false, KESTA_VALUE(r.run)},
    {"pass", key::pass, true, KESTA_VALUE(number(r.pass))},
    {"socket", key::socket, true, KESTA_VALUE(number(r.socket))},
    {"batch", key::batch, false, KESTA_VALUE(r.batch)},
    {"host", key::host, false, KESTA_VALUE(r.host)},
    {"station", key::station, false, KESTA_VALUE(r.station)},
    {"operator", key::operator_name, false, KESTA_VALUE(r.operator_name)},
    {"serial", key::serial, false, KESTA_VALUE(r.serial)},
    {"port", key::port, false, KESTA_VALUE(r.port)},
    {"started", key::started, false, KESTA_VALUE(r.started)},
    {"ended", key::ended, false, KESTA_VALUE(r.ended)},
    {"duration_ms", key::duration_ms, true, KESTA_VALUE(number(r.duration_ms))},
    {"module_id", key::module_id, true, KESTA_VALUE(number(r.module_id))},
    {"software_version", key::software_version, true, KESTA_VALUE(number(r.software_version))},
    {"a0", key::analogue, true, KESTA_VALUE(number(r.a0))},
    {"a0_low", key::a0_limits, true, KESTA_VALUE(number(r.a0_low))},
    {"a0_high", key::a0_limits, true, KESTA_VALUE(number(r.a0_high))},
    {"verdict", key::verdict, false, KESTA_VALUE(r.verdict)},
    {"record", nullptr, false, KESTA_VALUE(r.record)},
};

// All but pass_id dereference c, so a check must be given; pass_id repeats the pass's id in each
// check row.
constexpr db_column check_columns[] = {
    {"pass_id", key::id, false, KESTA_VALUE(r.id)},
    {"ordinal", key::checks, true, KESTA_VALUE(number(c->order))},
    {"name", key::checks, false, KESTA_VALUE(c->name)},
    {"result", key::checks, false, KESTA_VALUE(c->result)},
    {"expected", key::checks, false, KESTA_VALUE(c->expected)},
    {"got", key::checks, false, KESTA_VALUE(c->got)},
    {"ms", key::checks, true, KESTA_VALUE(number(c->ms))},
};

#undef KESTA_VALUE

} // namespace

// The count comes from the array, so an added entry is counted by itself.
const db_table pass_table{"kesta_pass", false, pass_columns, std::size(pass_columns)};
const db_table check_table{"kesta_check", true, check_columns, std::size(check_columns)};

// The row is reset first and filled only once every test has passed, so a failure leaves it at its
// defaults.
int row_of(const std::string &line, pass_row *row, std::string *why)
{
    *row = pass_row{};
    record_read read;
    std::string fault;
    const int status = read_record_row(line, &read, &fault);
    const record_facts &f = read.facts;
    if (status == -1)
        return failed(why, fault);
    // Tested before the remaining faults, so a record without a usable id gets this reason even
    // when something else is wrong too.
    if (!f.has_id || !is_uuid(std::string(f.id)))
        return failed(why, "no id (a record of a kesta before the database)");
    if (status != 0)
        return failed(why, fault);
    row->id = f.id;
    row->run = f.run;
    row->pass = f.pass;
    row->socket = number_if(f.has_socket, f.socket);
    row->batch = text_if(f.has_batch, f.batch);
    row->host = f.host;
    row->station = text_if(f.has_station, f.station);
    row->operator_name = text_if(f.has_operator, f.operator_name);
    row->serial = text_if(f.has_serial, f.serial);
    row->port = f.port;
    row->started = f.started;
    row->ended = f.ended;
    row->duration_ms = number_if(f.has_duration, f.duration_ms);
    row->module_id = f.module_id;
    row->software_version = f.software_version;
    row->a0 = f.a0;
    // One flag governs both limits: they are set together or NULL together.
    row->a0_low = number_if(f.has_limits, f.low);
    row->a0_high = number_if(f.has_limits, f.high);
    row->verdict = f.verdict;
    int order = 0;
    // Numbered from 1 in reading order: three checks get 1, 2 and 3.
    for (const check_read &c : f.whole_checks)
        row->checks.push_back({++order, std::string(c.name), std::string(c.result), c.expected,
                               c.got, number_if(c.has_ms, c.ms)});
    row->record = line;
    // Strips trailing line ends only: "{...}\r\n" loses the LF, then the CR. The empty test keeps
    // back() off an empty string.
    while (!row->record.empty() && (row->record.back() == '\n' || row->record.back() == '\r'))
        row->record.pop_back();
    return 0;
}
