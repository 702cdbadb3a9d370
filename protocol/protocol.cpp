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

// The one way a command goes out: formed into the operation's temp_str and
// sent a byte at a time up to its NUL; 0 once sent. A command that would not
// fit (with its NUL) is refused, -1 with nothing sent, rather than cut short:
// a truncated command could still be a valid one, with another meaning, to
// the module.
int send_command(port_link &link, temp_str_t &temp_str, const char *format, ...)
{
    temp_str[0] = '\0';
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(temp_str.data(), temp_str.size(), format, args);
    va_end(args);
    if (n < 0 || n >= temp_str_size)
        return failed;
    send_text(link, temp_str.data());
    return 0;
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
int read_value_reply_into(port_link &link, temp_str_t &temp_str, int body_length)
{
    if (body_length < 0 || body_length >= temp_str_size)
        return failed;
    if (receive_byte(link) != '!') {
        receive_byte(link); // the second byte of the refusal
        return failed;
    }
    // Every body byte is waited for, so the line is left where the module's
    // reply ends even when part of it is missing.
    bool whole = true;
    for (int i = 0; i < body_length; ++i) {
        int c = receive_byte(link);
        if (c < 0)
            whole = false;
        temp_str[static_cast<size_t>(i)] = static_cast<char>(c & 0xFF);
    }
    temp_str[static_cast<size_t>(body_length)] = '\0';
    // A reply that never came whole is no reading.
    return whole ? body_value(temp_str.data()) : failed;
}

} // namespace

void send_text(port_link &link, const char *text)
{
    // A byte that fails to go out does not stop the rest: the module then
    // sees a malformed command and the reply tells.
    for (const char *p = text; *p != '\0'; ++p)
        send_byte(link, static_cast<unsigned char>(*p));
}

int await_ack(port_link &link)
{
    // Both bytes are always read, so a wrong first byte leaves nothing behind.
    int first = receive_byte(link);
    int second = receive_byte(link);
    return first == '!' && second == carriage_return ? ack_ok : failed;
}

int read_value_reply(port_link &link, int body_length)
{
    temp_str_t temp_str{};
    return read_value_reply_into(link, temp_str, body_length);
}

int get_module_id(port_link &link)
{
    temp_str_t temp_str{};
    if (send_command(link, temp_str, "!SMID?;") != 0)
        return failed;
    return read_value_reply_into(link, temp_str, 4);
}

int get_software_version(port_link &link)
{
    // The version's body is one byte shorter than every other value body.
    temp_str_t temp_str{};
    if (send_command(link, temp_str, "!SVER?;") != 0)
        return failed;
    return read_value_reply_into(link, temp_str, 3);
}

int set_red_led(port_link &link, int state)
{
    // 1 lights it, 0 puts it out; any other state goes out with no digit.
    const char *digit = state == 1 ? "1" : state == 0 ? "0" : "";
    temp_str_t temp_str{};
    if (send_command(link, temp_str, "!XLED1=%s;", digit) != 0)
        return failed;
    return await_ack(link);
}

// The value in at least three digits.
int set_port_direction(port_link &link, char port, int direction)
{
    temp_str_t temp_str{};
    if (send_command(link, temp_str, "!S%c=%0.3d;", port, direction) != 0)
        return failed;
    return await_ack(link);
}

int write_port(port_link &link, char port, int value)
{
    temp_str_t temp_str{};
    if (send_command(link, temp_str, "!%c=%0.3d;", port, value) != 0)
        return failed;
    return await_ack(link);
}

int read_port(port_link &link, char port)
{
    temp_str_t temp_str{};
    if (send_command(link, temp_str, "!%c?;", port) != 0)
        return failed;
    return read_value_reply_into(link, temp_str, 4);
}

// The analogue command is five bytes, not a text: the channel byte goes out
// as '0' plus the channel whatever it is, a NUL included, and nothing is
// formed in a buffer.
int read_analogue(port_link &link, int channel)
{
    for (int byte : {int{'!'}, int{'A'}, '0' + channel, int{'?'}, int{';'}})
        send_byte(link, byte);
    return read_value_reply(link, 4);
}
