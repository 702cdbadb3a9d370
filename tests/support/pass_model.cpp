/*
 * Builds the console text a pass should give by walking a module view in the order of the pass:
 * identity, port directions, patterns, analogue reading, LED prompt, closing line. The same walk
 * gathers the text and the milliseconds of its sounds, so pass_text and pass_floor rest on one
 * sequence. The message builders also feed message_forms, against which is_kesta_line checks a
 * single line.
 */
#include "pass_model.h"

namespace {

constexpr std::array<const char *, 2> port_names = {"PORTB", "PORTC"};

// Constant data only: suites build texts from these before main.
constexpr std::string_view opening_rule = "====================================";
constexpr std::string_view closing_rule = "===============================";
constexpr std::string_view id_label = "Module ID: ";
constexpr std::string_view version_label = "Module Software Versions: ";
constexpr std::string_view analogue_label = "Analogue Channel A0 = ";
constexpr std::string_view led_prompt = "Press To Test RED LED - Red LED ";
constexpr std::string_view again_prompt = "Press ENTER to test again or 'q' to quit ";

// A line of the console: the text between a line feed before and one after.
std::string line(std::string_view text)
{
    // Two of these in a row leave a blank line between them: "\na\n" and "\nb\n" give
    // "\na\n\nb\n".
    return "\n" + std::string(text) + "\n";
}

std::string direction_set(const std::string &port)
{
    return "Setting " + port + " I/O direction as all outputs";
}

std::string direction_failed(const std::string &port)
{
    return "Failed to set I/O direction to " + port;
}

std::string write_failed(int pattern, const std::string &port)
{
    return "Failed to write " + std::to_string(pattern) + " to " + port;
}

std::string read_wrong_prefix(const std::string &port)
{
    return "Error reading " + port + " = ";
}

std::string read_wrong_suffix(int pattern)
{
    return ". Should be " + std::to_string(pattern);
}

// The pattern whose wrong read-backs also sound a low tone.
constexpr int sounded_pattern = 85;

// The console of a pass as it is written, and the time its sounds take.
struct walk {
    sounds how;
    std::string text = {};
    unsigned ms = 0;

    void say(const std::string &s) { text += s; }
    void pause(unsigned duration_ms)
    {
        // The time counts even when the marks are left out; pass_floor relies on that.
        ms += duration_ms;
        if (how == sounds::marked)
            text += pause_mark(duration_ms);
    }
    void beep(unsigned hz, unsigned duration_ms)
    {
        ms += duration_ms;
        if (how == sounds::marked)
            text += beep_mark(hz, duration_ms);
    }
};

void walk_pattern(walk &w, const module_view &v, std::size_t i)
{
    const int pattern = patterns[i];
    // Results are stored by pattern, then port: for 49 (i = 1) on PORTC (p = 1) the slot is 2 * 1
    // + 1 = 3. Both writes and their pauses come before either read is judged.
    for (std::size_t p = 0; p < 2; ++p) {
        if (!v.write_ok[2 * i + p])
            w.say(line(write_failed(pattern, port_names[p])));
        w.pause(200);
    }
    for (std::size_t p = 0; p < 2; ++p) {
        const int read = v.reads[2 * i + p];
        if (read == pattern)
            continue;
        // A read that failed is held as -1 and printed like any wrong value: "Error reading PORTB
        // = -1. Should be 170".
        w.say(line(read_wrong_prefix(port_names[p]) + std::to_string(read) +
                   read_wrong_suffix(pattern)));
        if (pattern == sounded_pattern)
            w.beep(400, 1000);
    }
}

void walk_checks(walk &w, const module_view &v)
{
    // Only a line feed after, unlike line(), so the two direction messages follow the version line
    // with no blank lines between.
    for (std::size_t p = 0; p < 2; ++p)
        w.say((v.direction_ok[p] ? direction_set(port_names[p]) : direction_failed(port_names[p])) +
              "\n");
    for (std::size_t i = 0; i < patterns.size(); ++i)
        walk_pattern(w, v, i);
    w.pause(200);
    w.say(line(std::string(analogue_label) + std::to_string(v.analogue)));
}

void walk_pass(walk &w, const module_view &v)
{
    w.say(line(opening_rule));
    w.say(line(std::string(id_label) + std::to_string(v.id)));
    w.say(std::string(version_label) + std::to_string(v.version) + "\n");
    walk_checks(w, v);
    w.say(line(led_prompt));
    w.beep(700, 200);
    w.pause(100);
    w.beep(700, 200);
    w.say(line(again_prompt));
    w.say("\n" + line(closing_rule) + "\n");
    w.say(std::string(closing_line));
}

// A message: a fixed text, or one number of at most `digits` digits (and a
// sign) between a prefix and a suffix.
struct message_form {
    std::string prefix;
    // 0 marks a fixed text, which has to match the whole line.
    int digits = 0;
    std::string suffix = {};
};

std::vector<message_form> message_forms()
{
    // Forms carry no line feeds, so closing_line loses its last character here. The empty form
    // accepts the blank lines between messages.
    std::vector<message_form> forms = {
        {""},
        {std::string(opening_rule)},
        {std::string(closing_rule)},
        {std::string(id_label), 4},
        {std::string(version_label), 3},
        {std::string(analogue_label), 4},
        {std::string(led_prompt)},
        {std::string(again_prompt)},
        {std::string(closing_line.substr(0, closing_line.size() - 1))},
    };
    for (const std::string port : port_names) {
        forms.push_back({direction_set(port)});
        forms.push_back({direction_failed(port)});
        for (int pattern : patterns) {
            forms.push_back({write_failed(pattern, port)});
            forms.push_back({read_wrong_prefix(port), 4, read_wrong_suffix(pattern)});
        }
    }
    return forms;
}

bool is_number(const std::string &text, int digits)
{
    // The sign is not counted as a digit: "-1" has one digit, and a lone "-" has none and is
    // refused.
    std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t count = text.size() - at;
    if (count < 1 || count > static_cast<std::size_t>(digits))
        return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9')
            return false;
    return true;
}

} // namespace

std::string commands(std::size_t first, std::size_t end)
{
    std::string bytes;
    // An end past the last command is cut to it, and a first at or beyond end gives an empty
    // string.
    for (std::size_t i = first; i < end && i < pass_commands.size(); ++i)
        bytes += pass_commands[i];
    return bytes;
}

module_view healthy_module()
{
    return {};
}

module_view failing_module(int id, int version)
{
    // Given an id and a version, this is a module that identified itself and then failed; with the
    // defaults of -1 the identity failed too.
    module_view v;
    v.id = id;
    v.version = version;
    v.analogue = -1;
    v.direction_ok = {false, false};
    v.write_ok.fill(false);
    v.reads.fill(-1);
    return v;
}

std::string beep_mark(unsigned frequency_hz, unsigned duration_ms)
{
    return "<beep " + std::to_string(frequency_hz) + " Hz " + std::to_string(duration_ms) + " ms>";
}

std::string pause_mark(unsigned duration_ms)
{
    return "<pause " + std::to_string(duration_ms) + " ms>";
}

std::string pattern_text(const module_view &v, std::size_t pattern, sounds how)
{
    // pattern is an index into patterns, from 0 to 2, not the value written: 2 stands for 85.
    walk w{how};
    walk_pattern(w, v, pattern);
    return w.text;
}

std::string checks_text(const module_view &v, sounds how)
{
    walk w{how};
    walk_checks(w, v);
    return w.text;
}

std::string pass_text(const module_view &v, sounds how)
{
    walk w{how};
    walk_pass(w, v);
    return w.text;
}

double pass_floor(const module_view &v, int timeouts)
{
    walk w{sounds::left_out};
    walk_pass(w, v);
    // For the healthy module the patterns pause 6 * 200 ms, the analogue reading 200 and the LED
    // test 500 with its tones: 1900 ms, or 1.9 s. failing_module() adds two low tones of 1000 ms
    // for 85, giving 3.9 s, and 10 time-outs would add 1 s more.
    return (w.ms + 100.0 * timeouts) / 1000.0;
}

std::string open_error(const std::string &port)
{
    return "\nError opening COM port: " + port;
}

std::vector<std::string> pass_landmarks()
{
    // Labels stop before their numbers, which depend on the module. The line feed before the
    // version label is the one that ends the ID line.
    return {line(opening_rule),
            "\n" + std::string(id_label),
            "\n" + std::string(version_label),
            "\n" + std::string(analogue_label),
            line(led_prompt),
            line(again_prompt),
            "\n" + line(closing_rule) + "\n"};
}

bool is_kesta_line(const std::string &line)
{
    // Built on the first call and kept for later ones.
    static const std::vector<message_form> forms = message_forms();
    for (const message_form &f : forms) {
        if (f.digits == 0) {
            if (line == f.prefix)
                return true;
            continue;
        }
        // The size test leaves at least one character for the number and keeps prefix and suffix
        // from overlapping, so the length given to substr cannot wrap. "Module ID: 123" has a
        // prefix of 11 characters and leaves "123" for is_number.
        if (line.size() > f.prefix.size() + f.suffix.size() &&
            line.compare(0, f.prefix.size(), f.prefix) == 0 &&
            line.compare(line.size() - f.suffix.size(), f.suffix.size(), f.suffix) == 0 &&
            is_number(line.substr(f.prefix.size(), line.size() - f.prefix.size() - f.suffix.size()),
                      f.digits))
            return true;
    }
    return false;
}
