#include "record.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using json = nlohmann::ordered_json;

// Days since 1970-01-01 to a civil date in the proleptic Gregorian calendar
// (the usual era-of-400-years arithmetic), so no time-zone or C library
// call stands between the clock and the text on any platform.
void civil_from_days(long long days, int *year, int *month, int *day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
}

json port_pair(bool b, bool c)
{
    return json{{"B", b}, {"C", c}};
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
    int year = 0;
    int month = 0;
    int day = 0;
    civil_from_days(days, &year, &month, &day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                  static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
    return text;
}

const char *verdict_of(const pass_facts &pass)
{
    if (!pass.opened)
        return "not opened";
    if (pass.interrupted)
        return "interrupted";
    return pass.failures.empty() ? "pass" : "fail";
}

std::string record_line(const run_facts &run, int number, const pass_facts &pass)
{
    json patterns = json::array();
    for (const pattern_facts &p : pass.patterns)
        patterns.push_back(json{{"value", p.value},
                                {"written", port_pair(p.written[0], p.written[1])},
                                {"read", json{{"B", p.read[0]}, {"C", p.read[1]}}}});

    json record{
        {"format", "kesta-pass/1"},
        {"kesta", run.version},
        {"host", run.host},
        {"run", run.run},
        {"pass", number},
        {"port", run.port},
        {"device", run.device},
        {"started", utc_text(pass.started)},
        {"ended", utc_text(pass.ended)},
        {"opened", pass.opened},
        {"error", pass.opened ? json(nullptr) : json(pass.error)},
        {"module_id", pass.module_id},
        {"software_version", pass.software_version},
        {"directions", port_pair(pass.directions[0], pass.directions[1])},
        {"patterns", patterns},
        {"analogue", json{{"A0", pass.analogue}}},
        {"led", json{{"on", pass.led_on}, {"off", pass.led_off}}},
        {"answer", pass.answered ? json(std::string(1, static_cast<char>(pass.answer)))
                                 : json(nullptr)},
        {"failures", pass.failures},
        {"verdict", verdict_of(pass)},
    };
    // Bytes that are not UTF-8 (a port name, an answer key) become U+FFFD:
    // the line stays valid JSON, and dumping never throws.
    return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
