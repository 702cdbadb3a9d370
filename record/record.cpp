/*
 * Turns the facts of one pass, with those its run shares, into one line of JSON, and works out the
 * pass's verdict, duration and UTC times on the way. record_line builds the nested patterns and
 * checks first, then walks record_format::members and asks member_value for each value, so that
 * list alone sets the order of the members. The order lasts into the text because json is here
 * ordered_json, which keeps members as they were inserted. Nothing is kept between calls: the
 * result depends on the arguments only.
 */
#include "record.h"

#include "civil_time.h"
#include "record_format.h"
#include "record_verdict.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using json = nlohmann::ordered_json;
namespace key = record_format::key;
using record_format::member;

// An identity the operator gave, or null when none was.
json given(const std::string &text)
{
    return text.empty() ? json(nullptr) : json(text);
}

// A check's expected or got value, held as JSON text; text that is not JSON
// is kept as a string, so nothing the console made is lost.
json value_of(const std::string &text)
{
    // The false turns exceptions off, so text that does not parse gives a discarded value instead
    // of a throw. The text 170 becomes a number and "ack" in its quotes a string; ack without
    // quotes does not parse and is kept as it stands.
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
    // Division rounds toward zero, so a time before the epoch leaves a negative remainder: -1 ms
    // gives day 0 and -1, put right here to day -1 and 86399999, which prints as 23:59:59.999 of
    // the day before.
    if (in_day < 0) {
        in_day += 86400000;
        --days;
    }
    long long year = 0;
    long long month = 0;
    long long day = 0;
    civil_from_days(days, &year, &month, &day);
    char text[64];
    // in_day is now from 0 to 86399999, so the casts to int lose nothing: 66601123 gives 18, 30, 1
    // and 123, printed as 18:30:01.123.
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                  static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
    return text;
}

verdict pass_verdict(const pass_facts &pass)
{
    // The first test that matches wins, so a pass that was interrupted after a failed check is
    // interrupted, not fail.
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
    // A failure can be noted without a failed check, so both lists count. A pass with neither
    // checks nor failures gets pass.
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
    // 12000 ms with 5000 spent waiting gives 7000. The system clock can be set back during a pass,
    // which makes the difference negative; that gives 0.
    return ms - pass.waiting_ms > 0 ? ms - pass.waiting_ms : 0;
}

namespace {

// A member's value in the pass's record, in the list's order.
json member_value(member m, const run_facts &run, int number, const pass_facts &pass,
                  const json &patterns, const json &checks)
{
    switch (m) {
    case member::format:
        return record_format::format_tag;
    case member::kesta:
        return run.version;
    case member::host:
        return run.host;
    case member::run:
        return run.run_id;
    case member::pass:
        return number;
    case member::port:
        return run.port;
    case member::device:
        return run.device;
    case member::started:
        return utc_text(pass.started);
    case member::ended:
        return utc_text(pass.ended);
    case member::opened:
        return pass.opened;
    case member::error:
        // Why the port did not open, or why its line went away.
        return !pass.opened              ? json(pass.error)
               : !pass.line_gone.empty() ? json(pass.line_gone)
                                         : json(nullptr);
    case member::module_id:
        return pass.module_id;
    case member::software_version:
        return pass.software_version;
    case member::directions:
        return port_pair(pass.directions[0], pass.directions[1]);
    case member::patterns:
        return patterns;
    case member::analogue:
        return json{{key::a0, pass.analogue}};
    case member::led:
        return json{{key::led_on, pass.led_on}, {key::led_off, pass.led_off}};
    case member::answer:
        // The key is kept as an int and written as a text of one character: 121 becomes "y". Null
        // stands both for a pass that asked nothing and for input that ended at the prompt.
        return pass.asked && pass.answered ? json(std::string(1, static_cast<char>(pass.answer)))
                                           : json(nullptr);
    case member::failures:
        return pass.failures;
    case member::verdict:
        return verdict_of(pass);
    case member::serial:
        return given(pass.serial);
    case member::operator_name:
        return given(run.operator_name);
    case member::station:
        return given(run.station);
    case member::a0_limits:
        // Both limits or null, so a0_low and a0_high at their default of 0 are not mistaken for
        // limits that were given.
        return run.a0_limited ? json{{key::low, run.a0_low}, {key::high, run.a0_high}}
                              : json(nullptr);
    case member::duration_ms:
        return duration_ms(pass);
    case member::checks:
        return checks;
    case member::socket:
        // Null for a run of one port.
        return run.socket > 0 ? json(run.socket) : json(nullptr);
    case member::batch:
        return given(pass.batch);
    case member::id:
        return pass.id;
    }
    // Each member of the list has its case above, so only a value outside the enum comes here.
    return nullptr;
}

} // namespace

std::string record_line(const run_facts &run, int number, const pass_facts &pass)
{
    // Both arrays are made even when the pass reached no pattern or check: the record then holds
    // an empty array, not null.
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

    json record = json::object();
    for (const record_format::member_name &m : record_format::members) {
        // The database's key, only when the pass was given one.
        if (m.id == member::id && pass.id.empty())
            continue;
        // A name not yet in the object is added at its end, which is what makes the loop's order
        // the line's order.
        record[m.name] = member_value(m.id, run, number, pass, patterns, checks);
    }
    // Bytes that are not UTF-8 (a port name, an answer key) become U+FFFD:
    // the line stays valid JSON, and dumping never throws.
    return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
