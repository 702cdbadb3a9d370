#include "record.h"

#include "civil_time.h"
#include "record_format.h"
#include "record_verdict.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using json = nlohmann::ordered_json;
namespace key = record_format::key;

// An identity the operator gave, or null when none was.
json given(const std::string &text)
{
    return text.empty() ? json(nullptr) : json(text);
}

// A check's expected or got value, held as JSON text; text that is not JSON
// is kept as a string, so nothing the console made is lost.
json value_of(const std::string &text)
{
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json(text) : value;
}

json port_pair(bool b, bool c)
{
    return json{{key::port_b, b}, {key::port_c, c}};
}

} // namespace

std::string utc_text(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    long long days = ms / 86400000;
    long long in_day = ms % 86400000;
    if (in_day < 0) {
        in_day += 86400000;
        --days;
    }
    long long year = 0;
    long long month = 0;
    long long day = 0;
    civil_from_days(days, &year, &month, &day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                  static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
    return text;
}

verdict pass_verdict(const pass_facts &pass)
{
    if (!pass.opened)
        return verdict::not_opened;
    if (pass.interrupted)
        return verdict::interrupted;
    if (!pass.line_gone.empty())
        return verdict::error;
    for (const check_facts &check : pass.checks) {
        if (!check.passed)
            return verdict::fail;
    }
    return pass.failures.empty() ? verdict::pass : verdict::fail;
}

const char *verdict_of(const pass_facts &pass)
{
    return word_of(pass_verdict(pass));
}

long long duration_ms(const pass_facts &pass)
{
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(pass.ended - pass.started).count();
    return ms - pass.waiting_ms > 0 ? ms - pass.waiting_ms : 0;
}

std::string record_line(const run_facts &run, int number, const pass_facts &pass)
{
    json patterns = json::array();
    for (const pattern_facts &p : pass.patterns)
        patterns.push_back(
            json{{key::value, p.value},
                 {key::written, port_pair(p.written[0], p.written[1])},
                 {key::read, json{{key::port_b, p.read[0]}, {key::port_c, p.read[1]}}}});

    json checks = json::array();
    for (const check_facts &c : pass.checks)
        checks.push_back(json{{key::check_name, c.name},
                              {key::check_result, c.passed ? record_format::check_result::pass
                                                           : record_format::check_result::fail},
                              {key::check_expected, value_of(c.expected)},
                              {key::check_got, value_of(c.got)},
                              {key::check_ms, c.ms}});

    json record{
        {key::format, record_format::format_tag},
        {key::kesta, run.version},
        {key::host, run.host},
        {key::run, run.run_id},
        {key::pass, number},
        {key::port, run.port},
        {key::device, run.device},
        {key::started, utc_text(pass.started)},
        {key::ended, utc_text(pass.ended)},
        {key::opened, pass.opened},
        // Why the port did not open, or why its line went away.
        {key::error, !pass.opened              ? json(pass.error)
                     : !pass.line_gone.empty() ? json(pass.line_gone)
                                               : json(nullptr)},
        {key::module_id, pass.module_id},
        {key::software_version, pass.software_version},
        {key::directions, port_pair(pass.directions[0], pass.directions[1])},
        {key::patterns, patterns},
        {key::analogue, json{{key::a0, pass.analogue}}},
        {key::led, json{{key::led_on, pass.led_on}, {key::led_off, pass.led_off}}},
        {key::answer, pass.asked && pass.answered
                          ? json(std::string(1, static_cast<char>(pass.answer)))
                          : json(nullptr)},
        {key::failures, pass.failures},
        {key::verdict, verdict_of(pass)},
        // The production line's members, after the older ones.
        {key::serial, given(pass.serial)},
        {key::operator_name, given(run.operator_name)},
        {key::station, given(run.station)},
        {key::a0_limits,
         run.a0_limited ? json{{key::low, run.a0_low}, {key::high, run.a0_high}} : json(nullptr)},
        {key::duration_ms, duration_ms(pass)},
        {key::checks, checks},
        // Stations with several fixtures: null for a run of one port.
        {key::socket, run.socket > 0 ? json(run.socket) : json(nullptr)},
        {key::batch, given(pass.batch)},
    };
    // The database's key, after every other member.
    if (!pass.id.empty())
        record[key::id] = pass.id;
    // Bytes that are not UTF-8 (a port name, an answer key) become U+FFFD:
    // the line stays valid JSON, and dumping never throws.
    return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
