#include "checks.h"

#include <utility>

namespace {

check_facts made(std::string_view name, bool passed, std::string expected, std::string got)
{
    check_facts check;
    check.name = name;
    check.passed = passed;
    check.expected = std::move(expected);
    check.got = std::move(got);
    return check;
}

} // namespace

check_facts ack_check(std::string_view name, bool acked)
{
    return made(name, acked, "\"ack\"", acked ? "\"ack\"" : "null");
}

check_facts value_check(std::string_view name, int expected, int got)
{
    return made(name, got == expected, std::to_string(expected), std::to_string(got));
}

check_facts identity_check(std::string_view name, int got)
{
    return made(name, got != -1, "null", std::to_string(got));
}

check_facts range_check(std::string_view name, int low, int high, int got)
{
    return made(name, got != -1 && low <= got && got <= high,
                "{\"low\":" + std::to_string(low) + ",\"high\":" + std::to_string(high) + "}",
                std::to_string(got));
}

std::string pattern_check_name(bool write, char port, int value)
{
    return std::string(write ? "write " : "read ") + port + ' ' + std::to_string(value);
}
