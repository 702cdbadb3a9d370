/*
 * Turns the bytes a module hears into command bodies, and each body into a reply, a trace note and
 * the state changes it caused. module_hear gathers one byte at a time in the caller's
 * module_reader; the body it hands out is what answer_command expects. answer_command only reads
 * the configuration and keeps what must last in module_state, so modules share nothing here. Its
 * tests run in order, silence, refusal, then the command shapes, and a command stopped by an
 * earlier one changes no state.
 */
#include "module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

const char refusal[] = "?\r";

// Pads with zeros but never cuts: 12 at width 3 gives "012", while 1000 would give four digits and
// break the reply's fixed length, so values must keep to the ranges in module_config.
std::string digits(int value, int width)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

// 1 to 3 decimal digits, 0..255; -1 for anything else.
int parse_byte_value(std::string_view text)
{
    // Three digits at most keep the sum below 1000, so it cannot overflow; 256 to 999 are turned
    // away at the end.
    if (text.empty() || text.size() > 3)
        return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : -1;
}

int port_index(char letter)
{
    return letter == 'B' ? 0 : letter == 'C' ? 1 : -1;
}

std::string port_name(int index)
{
    return index == 0 ? "PORTB" : "PORTC";
}

std::string describe_direction(int value)
{
    if (value == 0)
        return "all outputs";
    if (value == 255)
        return "all inputs";
    char text[48];
    std::snprintf(text, sizeof text, "mask 0x%02X, 1 bits inputs", value);
    return text;
}

int analogue0_reading(const module_config &config, module_state &state)
{
    if (config.analogue_sd == 0 && config.drift_per_hour == 0)
        return config.analogue0;
    // With analogue0 512, a drift of 10 and 1.5 hours gone, the mean is 527.
    double value = config.analogue0 + config.drift_per_hour * state.hours;
    // The distribution is made anew for each reading, so nothing but state.spread carries over
    // from one draw to the next.
    if (config.analogue_sd > 0)
        value = std::normal_distribution<double>(value, config.analogue_sd)(state.spread);
    return static_cast<int>(std::clamp(std::lround(value), 0L, 9999L));
}

bool refused(const module_config &config, std::string_view body)
{
    if (config.refuse_all)
        return true;
    // A prefix longer than the body cannot match, and an empty prefix matches every body.
    for (const std::string &prefix : config.refuse_prefixes)
        if (body.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

// A setting given a byte value: acknowledged with note, or refused with
// bad_note when the value is no byte; whether it was taken.
bool take_byte_value(module_answer &answer, int value, const char *bad_note, std::string note)
{
    if (value < 0) {
        answer.reply = refusal;
        answer.note = bad_note;
        return false;
    }
    answer.reply = "!\r";
    answer.note = std::move(note);
    return true;
}

} // namespace

// Writes body only when it returns restarted, command or too_long; otherwise the caller's string
// is left as it was.
heard module_hear(module_reader &reader, unsigned char byte, std::string &body)
{
    if (!reader.in_command) {
        if (byte != '!')
            return heard::noise;
        reader.in_command = true;
        reader.body.clear();
        return heard::inside;
    }
    // Tested before the byte is stored, so a body of exactly 16 bytes can still be ended; "!;"
    // yields an empty body.
    if (byte == ';') {
        reader.in_command = false;
        body = reader.body;
        return heard::command;
    }
    if (byte == '!') {
        body = reader.body;
        reader.body.clear();
        return heard::restarted;
    }
    reader.body += static_cast<char>(byte);
    // The 17th byte ends the command. Leaving it makes the rest, its ';' included, noise until the
    // next '!'.
    if (reader.body.size() <= 16)
        return heard::inside;
    reader.in_command = false;
    body = reader.body;
    return heard::too_long;
}

module_answer answer_command(const module_config &config, module_state &state,
                             std::string_view body)
{
    module_answer answer;
    if (config.silent) {
        answer.note = "(silent: no reply)";
        return answer;
    }
    if (refused(config, body)) {
        answer.reply = refusal;
        answer.note = "refused";
        return answer;
    }

    if (body == "SMID?") {
        answer.reply = "!" + digits(config.id, 3) + "\r";
        answer.note = "module ID " + std::to_string(config.id);
        return answer;
    }
    if (body == "SVER?") {
        answer.reply = "!" + digits(config.software_version, 3);
        answer.note = "software version " + std::to_string(config.software_version);
        return answer;
    }
    if (body.size() == 3 && body[0] == 'A' && body[1] >= '0' && body[1] <= '9' && body[2] == '?') {
        int reading = body[1] == '0' ? analogue0_reading(config, state) : 0;
        answer.reply = "!" + digits(reading, 4);
        answer.note =
            "analogue channel " + std::string(1, body[1]) + " = " + std::to_string(reading);
        return answer;
    }
    // A stuck port hides state.port only in the reading; the stored value stays.
    if (body.size() == 2 && body[1] == '?' && port_index(body[0]) >= 0) {
        int p = port_index(body[0]);
        int value = config.stuck[p] ? config.stuck_value[p] : state.port[p];
        answer.reply = "!" + digits(value, 3) + "\r";
        answer.note =
            port_name(p) + " reads " + std::to_string(value) + (config.stuck[p] ? " (stuck)" : "");
        return answer;
    }
    // Three bytes are enough here, so "SB=" is noted as a bad direction value and not as an
    // unknown command.
    if (body.size() >= 3 && body[0] == 'S' && port_index(body[1]) >= 0 && body[2] == '=') {
        int p = port_index(body[1]);
        int value = parse_byte_value(body.substr(3));
        if (!take_byte_value(answer, value, "bad direction value",
                             "set " + port_name(p) + " direction"))
            return answer;
        state.direction[p] = value;
        answer.events.push_back(port_name(p) + " direction " + digits(value, 3) + ": " +
                                describe_direction(value));
        return answer;
    }
    if (body.size() >= 2 && port_index(body[0]) >= 0 && body[1] == '=') {
        int p = port_index(body[0]);
        int value = parse_byte_value(body.substr(2));
        if (!take_byte_value(answer, value, "bad port value", "write " + port_name(p)))
            return answer;
        // Stored whatever the port's direction, and even when the port is stuck.
        state.port[p] = value;
        char text[64];
        std::snprintf(text, sizeof text, "%s = %d (0x%02X)%s", port_name(p).c_str(), value, value,
                      config.stuck[p] ? ", but it reads stuck" : "");
        answer.events.push_back(text);
        return answer;
    }
    if (body == "XLED1=1" || body == "XLED1=0") {
        state.led = body.back() == '1';
        answer.reply = "!\r";
        answer.note = "red LED";
        answer.events.push_back(state.led ? "red LED on" : "red LED off");
        return answer;
    }

    answer.reply = refusal;
    answer.note = "unknown command";
    return answer;
}
