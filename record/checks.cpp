#include "checks.h"

#include <cstdio>
#include <utility>

namespace {

// Each check beside the console's text of its failure. A pattern's and the
// A0 range's texts carry their values: %c a port, %d a number as printf
// writes it.
struct check_wording {
    const char *name;
    const char *failure;
};

constexpr check_wording fixed_checks[] = {
    {check_name::module_id, "Failed to read the module ID"},
    {check_name::software_version, "Failed to read the module software version"},
    {check_name::direction_b, "Failed to set I/O direction to PORTB"},
    {check_name::direction_c, "Failed to set I/O direction to PORTC"},
    {check_name::analogue_a0, "Failed to read analogue channel A0"},
    {check_name::led_on, "Failed to switch the red LED on"},
    {check_name::led_off, "Failed to switch the red LED off"},
};

constexpr char write_failure[] = "Failed to write %d to PORT%c";           // value, port
constexpr char read_failure[] = "Error reading PORT%c = %d. Should be %d"; // port, got, value
constexpr char a0_outside[] = "Analogue Channel A0 = %d is outside its limits %d:%d";

// text read back through one of the formats above; numbers[] and port get
// what %d and %c stood for. A number is what %d prints of a module's four
// characters read by atoi: a sign and a few digits. A port is B or C.
bool matches(const char *format, std::string_view text, int numbers[3], char *port)
{
    std::size_t at = 0;
    int count = 0;
    for (const char *f = format; *f != '\0'; ++f) {
        if (f[0] == '%' && f[1] == 'c') {
            ++f;
            if (at >= text.size() || (text[at] != 'B' && text[at] != 'C'))
                return false;
            *port = text[at++];
        } else if (f[0] == '%' && f[1] == 'd') {
            ++f;
            const bool negative = at < text.size() && text[at] == '-';
            std::size_t i = negative ? at + 1 : at;
            const std::size_t first = i;
            int n = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 6)
                n = n * 10 + (text[i++] - '0');
            if (i == first || (i < text.size() && text[i] >= '0' && text[i] <= '9') || count == 3)
                return false;
            numbers[count++] = negative ? -n : n;
            at = i;
        } else if (at >= text.size() || text[at++] != *f) {
            return false;
        }
    }
    return at == text.size();
}

template <typename... Values> std::string formatted(const char *format, Values... values)
{
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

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

namespace {

// Into name, which keeps its room.
void put_pattern_check_name(bool write, char port, int value, std::string *name)
{
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", value);
    name->assign(write ? "write " : "read ");
    name->append(1, port).append(1, ' ').append(digits, static_cast<std::size_t>(length));
}

} // namespace

std::string pattern_check_name(bool write, char port, int value)
{
    std::string name;
    put_pattern_check_name(write, port, value, &name);
    return name;
}

const char *failure_text(std::string_view name)
{
    for (const check_wording &c : fixed_checks)
        if (name == c.name)
            return c.failure;
    return "";
}

std::string write_failure_text(char port, int value)
{
    return formatted(write_failure, value, port);
}

std::string read_failure_text(char port, int got, int value)
{
    return formatted(read_failure, port, got, value);
}

std::string a0_outside_text(int got, int low, int high)
{
    return formatted(a0_outside, got, low, high);
}

// Records from before the checks were listed say only the console's words.
void check_of_failure(std::string_view text, std::string *name)
{
    for (const check_wording &c : fixed_checks)
        if (text == c.failure) {
            name->assign(c.name);
            return;
        }
    int numbers[3] = {};
    char port = 0;
    if (matches(write_failure, text, numbers, &port))
        put_pattern_check_name(true, port, numbers[0], name);
    else if (matches(read_failure, text, numbers, &port))
        put_pattern_check_name(false, port, numbers[1], name);
    else if (matches(a0_outside, text, numbers, &port))
        name->assign(check_name::analogue_a0);
    else
        name->assign(text.data(), text.size());
}

std::string check_of_failure(std::string_view text)
{
    std::string name;
    check_of_failure(text, &name);
    return name;
}
