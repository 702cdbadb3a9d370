#include "db_row.h"

#include "failure.h"
#include "record_format.h"
#include "uuid7.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;
namespace key = record_format::key;

bool text(const json &record, const char *name, std::string *out)
{
    const auto it = record.find(name);
    if (it == record.end() || !it->is_string())
        return false;
    *out = it->get<std::string>();
    return true;
}

bool integer(const json &record, const char *name, long long *out)
{
    const auto it = record.find(name);
    if (it == record.end() || !it->is_number_integer())
        return false;
    *out = it->get<long long>();
    return true;
}

// A member that may be missing (an older record) or null.
bool optional_text(const json &record, const char *name, std::optional<std::string> *out)
{
    const auto it = record.find(name);
    if (it == record.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    *out = it->get<std::string>();
    return true;
}

bool optional_integer(const json &record, const char *name, std::optional<long long> *out)
{
    const auto it = record.find(name);
    if (it == record.end() || it->is_null())
        return true;
    if (!it->is_number_integer())
        return false;
    *out = it->get<long long>();
    return true;
}

} // namespace

int row_of(const std::string &line, pass_row *row, std::string *why)
{
    *row = pass_row{};
    const json record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return failed(why, "not a JSON object");
    if (!text(record, key::id, &row->id) || !is_uuid(row->id))
        return failed(why, "no id (a record of a kesta before the database)");
    if (!text(record, key::run, &row->run) || !integer(record, key::pass, &row->pass) ||
        !text(record, key::host, &row->host) || !text(record, key::port, &row->port) ||
        !text(record, key::started, &row->started) || !text(record, key::ended, &row->ended) ||
        !text(record, key::verdict, &row->verdict) ||
        !integer(record, key::module_id, &row->module_id) ||
        !integer(record, key::software_version, &row->software_version))
        return failed(why, "a member is missing or of the wrong type");
    if (!optional_integer(record, key::socket, &row->socket) ||
        !optional_text(record, key::batch, &row->batch) ||
        !optional_text(record, key::station, &row->station) ||
        !optional_text(record, key::operator_name, &row->operator_name) ||
        !optional_text(record, key::serial, &row->serial) ||
        !optional_integer(record, key::duration_ms, &row->duration_ms))
        return failed(why, "a member is of the wrong type");
    const auto analogue = record.find(key::analogue);
    if (analogue == record.end() || !analogue->is_object() ||
        !integer(*analogue, key::a0, &row->a0))
        return failed(why, "no analogue A0");
    const auto limits = record.find(key::a0_limits);
    if (limits != record.end() && limits->is_object()) {
        long long low = 0;
        long long high = 0;
        if (!integer(*limits, key::low, &low) || !integer(*limits, key::high, &high))
            return failed(why, "a0_limits without its low and high");
        row->a0_low = low;
        row->a0_high = high;
    }
    const auto checks = record.find(key::checks);
    if (checks != record.end() && checks->is_array()) {
        int order = 0;
        for (const json &c : *checks) {
            check_row check;
            check.order = ++order;
            if (!c.is_object() || !text(c, key::check_name, &check.name) ||
                !text(c, key::check_result, &check.result))
                return failed(why, "a check without its name or result");
            const auto expected = c.find(key::check_expected);
            const auto got = c.find(key::check_got);
            check.expected = expected == c.end() ? "null" : expected->dump();
            check.got = got == c.end() ? "null" : got->dump();
            if (!optional_integer(c, key::check_ms, &check.ms))
                return failed(why, "a check's ms is not a number");
            row->checks.push_back(std::move(check));
        }
    }
    row->record = line;
    while (!row->record.empty() && (row->record.back() == '\n' || row->record.back() == '\r'))
        row->record.pop_back();
    return 0;
}
