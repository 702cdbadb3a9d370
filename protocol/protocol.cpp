#include "protocol.h"

#include "link.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace {

// Each operation's own buffer for its command text and then its reply.
constexpr int temp_str_size = 10;
using temp_str_t = std::array<char, temp_str_size>;

constexpr int ack_ok = 0;
constexpr int failed = -1;
constexpr char carriage_return = '\r';

// Bounded formatting into temp_str. A command that would not fit (with its
// NUL) is refused rather than cut short: a truncated command could still be
// a valid one, with another meaning, to the module.
bool format_command(temp_str_t &temp_str, const char *format, ...)
{
    temp_str[0] = '\0';
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(temp_str.data(), temp_str.size(), format, args);
    va_end(args);
    return n >= 0 && n < temp_str_size;
}

bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The body's number as atoi reads it in the C locale: leading white space,
// an optional sign, then digits up to the first other byte. The body is at
// most nine bytes, so the value always fits an int.
int body_value(const char *body)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(body);
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + (*p++ - '0');
    return negative ? -value : value;
}

// Reads a value reply into the caller's temp_str.
int read_value_reply_into(temp_str_t &temp_str, int body_length)
{
    if (body_length < 0 || body_length >= temp_str_size)
        return failed;
    if (receive_byte() != '!') {
        receive_byte(); // the second byte of the refusal
        return failed;
    }
    // Every body byte is waited for, so the line is left where the module's
    // reply ends even when part of it is missing.
    bool whole = true;
    for (int i = 0; i < body_length; ++i) {
        int c = receive_byte();
        if (c < 0)
            whole = false;
        temp_str[static_cast<size_t>(i)] = static_cast<char>(c & 0xFF);
    }
    temp_str[static_cast<size_t>(body_length)] = '\0';
    // A reply that never came whole is no reading.
    return whole ? body_value(temp_str.data()) : failed;
}

// "!S%c=%0.3d;" and "!%c=%0.3d;": the value in at least three digits.
int set_and_ack(const char *format, char port, int value)
{
    temp_str_t temp_str{};
    if (!format_command(temp_str, format, port, value))
        return failed;
    send_text(temp_str.data());
    return await_ack();
}

} // namespace

void send_text(const char *text)
{
    // A byte that fails to go out does not stop the rest: the module then
    // sees a malformed command and the reply tells.
    for (const char *p = text; *p != '\0'; ++p)
        send_byte(static_cast<unsigned char>(*p));
}

int await_ack()
{
    // Both bytes are always read, so a wrong first byte leaves nothing behind.
    int first = receive_byte();
    int second = receive_byte();
    return first == '!' && second == carriage_return ? ack_ok : failed;
}

int read_value_reply(int body_length)
{
    temp_str_t temp_str{};
    return read_value_reply_into(temp_str, body_length);
}

int get_module_id()
{
    send_text("!SMID?;");
    return read_value_reply(4);
}

int get_software_version()
{
    // The version's body is one byte shorter than every other value body.
    send_text("!SVER?;");
    return read_value_reply(3);
}

int set_red_led(int state)
{
    send_text("!XLED1=");
    if (state == 1)
        send_byte('1');
    else if (state == 0)
        send_byte('0');
    send_byte(';');
    return await_ack();
}

int set_port_direction(char port, int direction)
{
    return set_and_ack("!S%c=%0.3d;", port, direction);
}

int write_port(char port, int value)
{
    return set_and_ack("!%c=%0.3d;", port, value);
}

int read_port(char port)
{
    temp_str_t temp_str{};
    if (!format_command(temp_str, "!%c?;", port))
        return failed;
    send_text(temp_str.data());
    return read_value_reply_into(temp_str, 4);
}

int read_analogue(int channel)
{
    send_byte('!');
    send_byte('A');
    send_byte('0' + channel);
    send_byte('?');
    send_byte(';');
    return read_value_reply(4);
}
