// The module's command language against a scripted line: the exact bytes of
// every command, and how much of each reply is read and what it gives.
#include "case_name.h"
#include "fake_link.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace std::string_literals;

port_link line; // never opened: it plays the shared script

class protocol_test : public ::testing::Test {
protected:
    void SetUp() override { fake_link::reset(); }
};

struct value_case {
    const char *name;
    std::function<int()> query;
    std::string reply; // bytes the module sends; missing ones time out
    int expected;
    int consumed; // receive_byte calls the query makes
};

// What follows the reply ("tail") must stay on the line for the next reader.
const std::string tail = "#";

class value_reply_test : public protocol_test, public ::testing::WithParamInterface<value_case> {};

TEST_P(value_reply_test, reads_exactly_the_reply_shape)
{
    const value_case &c = GetParam();
    fake_link::queue(c.reply);
    const bool reply_is_whole = static_cast<int>(c.reply.size()) >= c.consumed;
    if (reply_is_whole)
        fake_link::queue(tail);

    EXPECT_EQ(c.query(), c.expected);
    EXPECT_EQ(fake_link::received_count, c.consumed);
    if (reply_is_whole) {
        ASSERT_EQ(fake_link::replies.size(), 1u);
        EXPECT_EQ(fake_link::replies.front(), '#');
    }
}

int module_id()
{
    return get_module_id(line);
}
int version()
{
    return get_software_version(line);
}
int port_c()
{
    return read_port(line, 'C');
}
int analogue()
{
    return read_analogue(line, 0);
}

INSTANTIATE_TEST_SUITE_P(
    replies, value_reply_test,
    ::testing::Values(value_case{"id", module_id, "!123\r", 123, 5},
                      value_case{"id_leading_zeros", module_id, "!007\r", 7, 5},
                      value_case{"id_four_digits", module_id, "!4095", 4095, 5},
                      value_case{"version_reads_three_body_bytes", version, "!012", 12, 4},
                      value_case{"port", port_c, "!085\r", 85, 5},
                      value_case{"analogue", analogue, "!0512", 512, 5},
                      value_case{"refused_consumes_one_more", module_id, "?\r", -1, 2},
                      value_case{"refused_version", version, "?x", -1, 2},
                      value_case{"silence", module_id, "", -1, 2},
                      value_case{"bang_then_silence", module_id, "!", -1, 5},
                      value_case{"body_cut_short", analogue, "!05", -1, 5},
                      value_case{"body_cut_short_version", version, "!01", -1, 4},
                      value_case{"no_digits", module_id, "!abcd", 0, 5},
                      value_case{"real_ff_ends_number", port_c,
                                 "!1\xff"
                                 "23",
                                 1, 5},
                      value_case{"cr_ends_number", port_c, "!12\r4", 12, 5},
                      value_case{"nul_ends_number", port_c,
                                 "!1\0"s
                                 "23",
                                 1, 5},
                      value_case{"leading_space_and_sign", module_id, "! -12", -12, 5},
                      value_case{"plus_sign", module_id, "!+042", 42, 5},
                      value_case{"leading_cr_is_white_space", module_id, "!\r123", 123, 5}),
    case_name{});

TEST_F(protocol_test, value_reply_with_bad_length_reads_nothing)
{
    fake_link::queue("!123456789");
    EXPECT_EQ(read_value_reply(line, 10), -1);
    EXPECT_EQ(read_value_reply(line, -1), -1);
    EXPECT_EQ(fake_link::received_count, 0);
    EXPECT_EQ(read_value_reply(line, 9), 123456789);
}

TEST_F(protocol_test, received_ff_is_a_byte_not_a_time_out)
{
    // 0xFF must reach the reader as 255, distinct from a missing byte.
    fake_link::queue("\xff\r");
    EXPECT_EQ(await_ack(line), -1);
    EXPECT_EQ(fake_link::timeouts, 0);
}

struct ack_case {
    const char *name;
    std::string reply;
    int expected;
};

class ack_reply_test : public protocol_test, public ::testing::WithParamInterface<ack_case> {};

TEST_P(ack_reply_test, always_reads_two_bytes)
{
    fake_link::queue(GetParam().reply);
    fake_link::queue(tail);
    const unsigned consumed_tail = GetParam().reply.size() < 2 ? 1 : 0;

    EXPECT_EQ(await_ack(line), GetParam().expected);
    EXPECT_EQ(fake_link::received_count, 2);
    EXPECT_EQ(fake_link::replies.size(), 1u - consumed_tail);
}

INSTANTIATE_TEST_SUITE_P(
    replies, ack_reply_test,
    ::testing::Values(ack_case{"ack", "!\r", 0}, ack_case{"lf_not_cr", "!\n", -1},
                      ack_case{"refused", "?\r", -1}, ack_case{"reversed", "\r!", -1},
                      ack_case{"bang_alone", "!", -1}, ack_case{"value_reply", "!0", -1}),
    case_name{});

TEST_F(protocol_test, ack_after_silence_and_half_reply)
{
    // No byte at all, then '!' followed by silence: both -1 after two reads.
    EXPECT_EQ(await_ack(line), -1);
    EXPECT_EQ(fake_link::timeouts, 2);
    fake_link::queue("!");
    EXPECT_EQ(await_ack(line), -1);
    EXPECT_EQ(fake_link::received_count, 4);
}

struct command_case {
    const char *name;
    std::function<int()> operation;
    std::string sent; // exact bytes on the line, empty when nothing may go out
};

class command_test : public protocol_test, public ::testing::WithParamInterface<command_case> {};

TEST_P(command_test, sends_exact_bytes)
{
    const command_case &c = GetParam();
    fake_link::queue("!\r"); // an ack; value readers see '!' '\r' ...
    c.operation();
    EXPECT_EQ(fake_link::sent, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    commands, command_test,
    ::testing::Values(
        command_case{"module_id", [] { return get_module_id(line); }, "!SMID?;"},
        command_case{"version", [] { return get_software_version(line); }, "!SVER?;"},
        command_case{"led_on", [] { return set_red_led(line, 1); }, "!XLED1=1;"},
        command_case{"led_off", [] { return set_red_led(line, 0); }, "!XLED1=0;"},
        command_case{"led_other_state", [] { return set_red_led(line, 2); }, "!XLED1=;"},
        command_case{"direction_b", [] { return set_port_direction(line, 'B', 0); }, "!SB=000;"},
        command_case{"direction_c", [] { return set_port_direction(line, 'C', 0); }, "!SC=000;"},
        command_case{"write_170", [] { return write_port(line, 'B', 170); }, "!B=170;"},
        command_case{"write_49", [] { return write_port(line, 'B', 49); }, "!B=049;"},
        command_case{"write_85", [] { return write_port(line, 'C', 85); }, "!C=085;"},
        command_case{"write_negative", [] { return write_port(line, 'B', -5); }, "!B=-005;"},
        command_case{"write_longest_that_fits", [] { return write_port(line, 'B', 99999); },
                     "!B=99999;"},
        command_case{"read_b", [] { return read_port(line, 'B'); }, "!B?;"},
        command_case{"read_c", [] { return read_port(line, 'C'); }, "!C?;"},
        command_case{"analogue_0", [] { return read_analogue(line, 0); }, "!A0?;"},
        command_case{"analogue_7", [] { return read_analogue(line, 7); }, "!A7?;"}),
    case_name{});

TEST_F(protocol_test, command_too_long_for_the_buffer_is_not_sent)
{
    fake_link::queue("!\r!\r");
    EXPECT_EQ(write_port(line, 'B', 1234567), -1);       // "!B=1234567;" is 11 bytes
    EXPECT_EQ(set_port_direction(line, 'C', 99999), -1); // "!SC=99999;" is 10 bytes
    EXPECT_EQ(fake_link::sent, "");
    EXPECT_EQ(fake_link::received_count, 0);
}

TEST_F(protocol_test, nul_inside_a_command_ends_the_text)
{
    // A formed command goes out up to its NUL: a NUL port letter leaves
    // only the bytes before it on the line. The analogue command is five
    // bytes whatever its channel byte is, a NUL included.
    fake_link::queue("!\r!0512!0512!\r");
    read_port(line, '\0');
    EXPECT_EQ(fake_link::sent, "!");
    fake_link::sent.clear();
    read_analogue(line, -'0');
    EXPECT_EQ(fake_link::sent, std::string("!A\0?;", 5));
    fake_link::sent.clear();
    read_analogue(line, 256);
    EXPECT_EQ(fake_link::sent, std::string("!A0?;"));
    fake_link::sent.clear();
    write_port(line, '\0', 1);
    EXPECT_EQ(fake_link::sent, "!");
}

TEST_F(protocol_test, ack_commands_report_the_reply)
{
    fake_link::queue("!\r?\r!\r");
    EXPECT_EQ(write_port(line, 'B', 49), 0);
    EXPECT_EQ(set_port_direction(line, 'B', 0), -1);
    EXPECT_EQ(set_red_led(line, 1), 0);
    EXPECT_TRUE(fake_link::replies.empty());
}

TEST_F(protocol_test, stray_byte_is_read_as_next_reply)
{
    // No resynchronisation: one extra byte after the ID shifts everything after.
    fake_link::queue("!123\rX!012!\r");
    EXPECT_EQ(get_module_id(line), 123);
    EXPECT_EQ(get_software_version(line), -1); // 'X' then '!' consumed
    EXPECT_EQ(await_ack(line), -1);            // '0' '1'
    EXPECT_EQ(fake_link::replies.size(), 3u);
}

} // namespace
