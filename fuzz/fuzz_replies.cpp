// libFuzzer target: the module's reply readers, every protocol operation and
// the port checks, fed whatever a broken module, a wrong device or line noise
// could send.
//
// The input is a script, read front to back. Each step takes one byte that
// picks an operation (see run_step), then the operation's arguments, if it has
// any, from the next bytes; the operation's receive_byte calls then take the
// bytes that follow, one each. The marker byte 0xFF, or the end of the input,
// is a byte that never arrived (-1). The letters the steps use make a seed
// file readable: "I!123\r" is a module ID query answered "!123\r".
//
// Beyond the sanitizers' own checks, every step is held to what the readers
// promise, and the target aborts on the first breach:
//   - exactly the expected command bytes go out, and nothing for a command
//     too long for the operation's buffer;
//   - an ack reply consumes exactly 2 bytes and gives 0 only for '!' then CR;
//   - a value reply consumes 2 bytes when the first is not '!', else 1 and
//     the body; it gives -1 or the body's number as atoi reads it, which is
//     never more digits than the body holds.
#include "link.h"
#include "pass_model.h"
#include "port_checks.h"
#include "printable.h"
#include "protocol.h"
#include "tones.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint8_t never_arrived = 0xFF;
constexpr int ack_length = 2;
constexpr int refusal_length = 2;

// The fuzzer's input, and what the fake line has seen of it.
const uint8_t *input = nullptr;
size_t input_size = 0;
size_t position = 0;

port_link line;            // the one line the target drives
std::string sent;          // bytes sent since the step began
std::vector<int> received; // receive_byte results since the step began

// Command/reply pairs of a step: a new exchange begins with the first byte
// sent after a reply byte was read.
struct exchange {
    std::string command;
    std::vector<int> reply;
};
std::vector<exchange> exchanges;
bool reading = true;

void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "fuzz_replies: %s [%s]\n", what, detail.c_str());
    std::abort();
}

void begin_step()
{
    sent.clear();
    received.clear();
    exchanges.clear();
    reading = true;
}

int next_argument()
{
    if (position >= input_size)
        return 0;
    return input[position++];
}

// The number a value reply stands for, worked out independently of the
// protocol code: -1 for a refusal or a body byte that never came, else atoi
// of the body in the C locale.
int expected_value(const std::vector<int> &reply, int body_length)
{
    if (reply.empty() || reply[0] != '!')
        return -1;
    std::string body;
    for (int i = 1; i <= body_length; ++i) {
        if (reply[static_cast<size_t>(i)] < 0)
            return -1;
        body += static_cast<char>(reply[static_cast<size_t>(i)]);
    }
    return std::atoi(body.c_str()); // NOLINT(cert-err34-c): atoi is what the body means
}

int expected_value_length(const std::vector<int> &reply, int body_length)
{
    if (!reply.empty() && reply[0] == '!')
        return 1 + body_length;
    return refusal_length;
}

int largest_of(int digits)
{
    int largest = 0;
    for (int i = 0; i < digits; ++i)
        largest = largest * 10 + 9;
    return largest;
}

void check_value(const exchange &e, int body_length, int result)
{
    const std::string what = printable(e.command);
    if (static_cast<int>(e.reply.size()) != expected_value_length(e.reply, body_length))
        fail("value reader consumed the wrong number of bytes", what);
    if (result != expected_value(e.reply, body_length))
        fail("value reader gave a number the reply does not hold", what);
    // Redundant with the line above, but the bound is the promise operators
    // rely on: never more digits than the body has room for.
    if (result != -1 && (result < -largest_of(body_length) || result > largest_of(body_length)))
        fail("value larger than its body allows",
             what + " length " + std::to_string(body_length) + " gave " + std::to_string(result));
}

void check_ack(const exchange &e, int result)
{
    const std::string what = printable(e.command);
    if (e.reply.size() != ack_length)
        fail("ack reader consumed the wrong number of bytes", what);
    const bool ack = e.reply[0] == '!' && e.reply[1] == '\r';
    if (result != (ack ? 0 : -1))
        fail("ack reader gave the wrong result", what);
}

// The step's single exchange, which must have sent exactly `command`.
const exchange &only_exchange(const std::string &command)
{
    if (exchanges.size() != 1 || exchanges[0].command != command)
        fail("unexpected bytes sent",
             "expected " + printable(command) + ", sent " + printable(sent));
    return exchanges[0];
}

// A reader called with nothing sent: the reply shape is all there is.
exchange bare_exchange()
{
    if (!sent.empty() || exchanges.size() > 1)
        fail("a bare reader sent bytes", printable(sent));
    return exchanges.empty() ? exchange{} : exchanges[0];
}

// What the bounded formatter makes of a command: the text up to the first
// NUL (all send_text sends), or nothing when the whole would not fit the
// operation's 10-byte buffer with its NUL.
bool format_fits(std::string &text, const char *format, char port, int value)
{
    std::array<char, 64> wide{};
    int n = std::snprintf(wide.data(), wide.size(), format, port, value);
    text = wide.data();
    return n >= 0 && n < 10;
}

void check_set_and_ack(const char *format, char port, int value, int result)
{
    std::string command;
    if (!format_fits(command, format, port, value)) {
        if (result != -1 || !sent.empty() || !received.empty())
            fail("a command too long for the buffer was not refused", printable(sent));
        return;
    }
    check_ack(only_exchange(command), result);
}

// Ports B and C, the others a stray port letter may name.
char port_argument()
{
    return static_cast<char>(next_argument());
}

// A signed 16-bit value: wide enough to cross the buffer's limit both ways.
int value_argument()
{
    int low = next_argument();
    int high = next_argument();
    return static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
}

void check_port_checks()
{
    if (exchanges.size() != checks_end - checks_first)
        fail("port checks sent the wrong commands", printable(sent));
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const exchange &e = exchanges[i];
        if (e.command != pass_commands[checks_first + i])
            fail("port checks sent the wrong command", printable(e.command));
        if (e.command.size() >= 2 && e.command[e.command.size() - 2] == '?') {
            if (static_cast<int>(e.reply.size()) != expected_value_length(e.reply, 4))
                fail("value reader consumed the wrong number of bytes", printable(e.command));
        } else if (e.reply.size() != ack_length) {
            fail("ack reader consumed the wrong number of bytes", printable(e.command));
        }
    }
}

void run_step(uint8_t pick)
{
    begin_step();
    switch (pick) {
    case 'I': {
        int r = get_module_id(line);
        check_value(only_exchange("!SMID?;"), 4, r);
        break;
    }
    case 'V': {
        int r = get_software_version(line);
        check_value(only_exchange("!SVER?;"), 3, r);
        break;
    }
    case 'L': {
        int state = next_argument() % 3; // on, off, and a state that is neither
        int r = set_red_led(line, state);
        const char *digit = state == 1 ? "1" : state == 0 ? "0" : "";
        check_ack(only_exchange(std::string("!XLED1=") + digit + ";"), r);
        break;
    }
    case 'D': {
        char port = port_argument();
        int value = value_argument();
        check_set_and_ack("!S%c=%0.3d;", port, value, set_port_direction(line, port, value));
        break;
    }
    case 'W': {
        char port = port_argument();
        int value = value_argument();
        check_set_and_ack("!%c=%0.3d;", port, value, write_port(line, port, value));
        break;
    }
    case 'R': {
        char port = port_argument();
        int r = read_port(line, port);
        // Four bytes always fit; a NUL port letter ends the text early.
        std::string command = port == '\0' ? "!" : std::string("!") + port + "?;";
        check_value(only_exchange(command), 4, r);
        break;
    }
    case 'A': {
        int channel = next_argument() - 128; // stray channels as well as 0..9
        int r = read_analogue(line, channel);
        // Five bytes whatever the channel byte is, a NUL included.
        std::string command = "!A";
        command += static_cast<char>(('0' + channel) & 0xFF);
        command += "?;";
        check_value(only_exchange(command), 4, r);
        break;
    }
    case 'Q': {
        int body_length = next_argument() % 16 - 2; // a few lengths out of range too
        int r = read_value_reply(line, body_length);
        exchange e = bare_exchange();
        if (body_length < 0 || body_length > 9) {
            if (r != -1 || !e.reply.empty())
                fail("an impossible body length was read", std::to_string(body_length));
        } else {
            check_value(e, body_length, r);
        }
        break;
    }
    case 'K': {
        int r = await_ack(line);
        check_ack(bare_exchange(), r);
        break;
    }
    case 'P': {
        output out;
        pass checked;
        checked.out = &out;
        run_port_checks(checked);
        check_port_checks();
        break;
    }
    default:
        // Any other byte is a reply byte no step asked for: the line carries
        // it and nothing reads it.
        break;
    }
}

} // namespace

// The fake line.

struct link_line {};

void link_line_free::operator()(link_line *l) const
{
    delete l;
}

int open_port(port_link &, const port_address &)
{
    return 0;
}

int receive_byte(port_link &)
{
    if (exchanges.empty())
        exchanges.push_back({});
    reading = true;
    int c = -1;
    if (position < input_size) {
        uint8_t byte = input[position++];
        if (byte != never_arrived)
            c = byte;
    }
    received.push_back(c);
    exchanges.back().reply.push_back(c);
    return c;
}

int send_byte(port_link &, int byte)
{
    if (reading || exchanges.empty()) {
        exchanges.push_back({});
        reading = false;
    }
    char c = static_cast<char>(byte & 0xFF);
    sent += c;
    exchanges.back().command += c;
    return 1;
}

// Tones that do not wait: the fuzzer's time goes into the readers.
void beep(unsigned, unsigned) {}
void pause_ms(unsigned) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The port checks print the operator's messages; libFuzzer reports on
    // standard error, so standard output can go.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input = data;
    input_size = size;
    position = 0;
    while (position < input_size)
        run_step(input[position++]);
    return 0;
}
