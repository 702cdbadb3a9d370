// The listing's order and wording, shared by every platform, and the
// listing of the machine the tests run on.
#include "port_list.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

struct order_case {
    const char *first;
    const char *second;
};

// Each pair in listing order; the reverse must not hold.
const order_case order_cases[] = {
    {"/dev/ttyUSB2", "/dev/ttyUSB10"}, // digit runs compare as numbers
    {"/dev/ttyUSB9", "/dev/ttyUSB10"},
    {"COM9", "COM10"},
    {"COM2", "COM10"},
    {"COM10", "COM256"},
    {"COM01", "COM1"}, // equal as numbers: the zeros decide
    {"COM1", "COM002"},
    {"/dev/ttyACM0", "/dev/ttyS0"}, // otherwise byte order
    {"/dev/ttyS31", "/dev/ttyUSB0"},
    {"/dev/cuaU0", "/dev/cuau0"},
    {"COM", "COM1"}, // a prefix comes first
    {"", "COM1"},
    {"/dev/ttyUSB1a", "/dev/ttyUSB1b"},
    {"/dev/ttyUSB1", "/dev/ttyUSB1a"},
    {"/dev/tty2x9", "/dev/tty2x10"},                     // later runs too
    {"X99999999999999999999", "X100000000000000000000"}, // beyond any integer type
    {"a\x7f", "a\xc3\xa9"},                              // high bytes after ASCII
};

TEST(port_name_before, orders_names_as_an_operator_reads_them)
{
    for (const order_case &c : order_cases) {
        EXPECT_TRUE(port_name_before(c.first, c.second)) << c.first << " before " << c.second;
        EXPECT_FALSE(port_name_before(c.second, c.first)) << c.second << " after " << c.first;
    }
}

TEST(port_name_before, no_name_comes_before_itself)
{
    for (const order_case &c : order_cases) {
        EXPECT_FALSE(port_name_before(c.first, c.first)) << c.first;
        EXPECT_FALSE(port_name_before(c.second, c.second)) << c.second;
    }
}

port_info plain(const char *name, const char *other, const char *latency, const char *status)
{
    port_info port;
    port.name = name;
    port.other = other;
    port.latency = latency;
    port.status = status;
    return port;
}

struct describe_case {
    port_info port;
    const char *line;
};

TEST(describe_port, name_first_then_what_is_known)
{
    const describe_case cases[] = {
        {{"COM4", "", "", "", "", "", {}, "", ""}, "COM4"},
        {{"COM4", "", "", "", "", "\\Device\\VCP0", {}, "", ""}, "COM4  \\Device\\VCP0"},
        {{"/dev/ttyUSB0",
          "0403:6001",
          "FTDI",
          "FT232R USB UART",
          "A50285BI",
          "",
          {"/dev/serial/by-id/a"},
          "",
          ""},
         "/dev/ttyUSB0  USB 0403:6001 FTDI FT232R USB UART, serial A50285BI, /dev/serial/by-id/a"},
        {{"/dev/ttyACM0", "2341:0043", "", "", "", "", {}, "", ""}, "/dev/ttyACM0  USB 2341:0043"},
        {{"/dev/ttyACM0", "2341:0043", "", "Uno", "", "", {}, "", ""},
         "/dev/ttyACM0  USB 2341:0043 Uno"},
        // A USB adapter's driver is not shown: its IDs say more.
        {{"/dev/ttyUSB1", "0403:6001", "FTDI", "", "", "driver ftdi_sio", {}, "", ""},
         "/dev/ttyUSB1  USB 0403:6001 FTDI"},
        {{"/dev/ttyS0", "", "", "", "", "driver serial", {}, "", ""}, "/dev/ttyS0  driver serial"},
        {{"/dev/ttyX", "", "", "", "S1", "", {"/a", "/b"}, "", ""}, "/dev/ttyX  serial S1, /a, /b"},
        {{"/dev/ttyX", "", "", "", "", "", {"/a"}, "", ""}, "/dev/ttyX  /a"},
        // The latency is one more thing known; whether it opens comes last.
        {plain("/dev/ttyUSB0", "", "latency timer 16 ms", "free"),
         "/dev/ttyUSB0  latency timer 16 ms  -- free"},
        {plain("COM4", "\\Device\\VCP0", "latency timer 1 ms", "present"),
         "COM4  \\Device\\VCP0, latency timer 1 ms  -- present"},
        {plain("/dev/ttyS0", "", "", "no device node /dev/ttyS0"),
         "/dev/ttyS0  -- no device node /dev/ttyS0"},
    };
    for (const describe_case &c : cases)
        EXPECT_EQ(describe_port(c.port), c.line);
}

// A USB adapter's strings come from its firmware, a holder's name from
// whoever started it: a control byte or a stray byte that is not UTF-8 is
// shown as \xNN, never sent to the terminal. Text that is fine, UTF-8 and
// Windows' backslashes included, is left as it is.
TEST(describe_port, control_bytes_from_outside_are_shown_escaped)
{
    const describe_case cases[] = {
        {{"/dev/ttyUSB0", "0403:6001", "FT\x1b[2J", "\x1b]0;owned\x07", "A\rB\n", "", {}, "", ""},
         "/dev/ttyUSB0  USB 0403:6001 FT\\x1b[2J \\x1b]0;owned\\x07, serial A\\x0dB\\x0a"},
        {plain("/dev/ttyS0", "", "", "busy: open in 7 (a\tb\x7f)"),
         "/dev/ttyS0  -- busy: open in 7 (a\\x09b\\x7f)"},
        // U+009B is a terminal's CSI as surely as ESC [ is.
        {plain("/dev/ttyS0",
               "driver \xc2\x9b"
               "31m",
               "", ""),
         "/dev/ttyS0  driver \\xc2\\x9b31m"},
        // Not UTF-8: a lone lead byte, a bare continuation, an overlong form,
        // a surrogate, and a lead byte cut short by the end.
        {plain("/dev/ttyS0", "\xc3(", "", "\x9b"), "/dev/ttyS0  \\xc3(  -- \\x9b"},
        {plain("/dev/ttyS0", "\xc0\xaf \xed\xa0\x80", "", "\xe2\x82"),
         "/dev/ttyS0  \\xc0\\xaf \\xed\\xa0\\x80  -- \\xe2\\x82"},
        // UTF-8 stays, from two bytes to four.
        {plain("/dev/ttyS0", "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x94\x8c", "", "free"),
         "/dev/ttyS0  M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x94\x8c  -- free"},
        {plain("COM4", "\\Device\\x1b", "", ""), "COM4  \\Device\\x1b"},
    };
    for (const describe_case &c : cases)
        EXPECT_EQ(describe_port(c.port), c.line);
}

// Whatever this machine has: a listing of names in order, or the word that
// there is none, and never a failure.
TEST(list_ports, this_machine)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(list_ports(""), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    std::cout << out;
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    if (out == "No serial ports found.\n")
        return;
    std::string previous;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        const std::string name = line.substr(0, line.find("  "));
        EXPECT_FALSE(name.empty()) << line;
        EXPECT_EQ(name.find(' '), std::string::npos) << line;
        if (!previous.empty()) {
            EXPECT_TRUE(port_name_before(previous, name)) << previous << " then " << name;
        }
        previous = name;
        at = end + 1;
    }
}

} // namespace
