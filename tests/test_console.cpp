// The console against a module played in the test: the operator's whole
// console, with each tone and pause in its place, and the bytes on the line.
#include "case_name.h"
#include "driver.h"
#include "fake_link.h"
#include "fake_stop.h"
#include "module_setups.h"
#include "pass_model.h"
#include "port_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using fake_link::play_module;

// The fifteen commands of the port checks alone: two for the directions, four for each of the
// three patterns, and "!A0?;" last. The stop cases below put the identity queries before it and
// the LED commands after it to spell a whole pass.
const std::string checks_wire = commands(checks_first, checks_end);

class console_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake link and the fake stop are shared by all tests in the process, so a responder,
        // a count or a stop left by one test would reach the next without these resets.
        fake_link::reset();
        fake_stop::reset();
        checked.out = &out;
    }
    module_config module;
    output out;
    pass checked;
};

TEST_F(console_test, healthy_module_prints_only_directions_and_analogue)
{
    play_module(module);
    testing::internal::CaptureStdout();
    run_port_checks(checked);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              checks_text(healthy_module(), sounds::marked));
    EXPECT_EQ(fake_link::sent, checks_wire);
    EXPECT_EQ(fake_link::timeouts, 0);
}

TEST_F(console_test, port_b_stuck_at_zero_reports_each_pattern_and_sounds_the_last)
{
    // One setup holds both sides of the test: config is what the module does, view is what the
    // console must then show. Taking both from the same setup keeps them in step.
    const module_setup stuck_b = port_b_stuck_at_0();
    play_module(stuck_b.config);
    testing::internal::CaptureStdout();
    run_port_checks(checked);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), checks_text(stuck_b.view, sounds::marked));
    EXPECT_EQ(fake_link::sent, checks_wire);
}

TEST_F(console_test, silent_module_reports_every_failure)
{
    play_module(silent().config);
    testing::internal::CaptureStdout();
    run_port_checks(checked);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), checks_text(silent().view, sounds::marked));
    EXPECT_EQ(fake_link::sent, checks_wire);
    // Fifteen exchanges, two time-outs each: the pass's time is bounded.
    EXPECT_EQ(fake_link::timeouts, 30);
    // As many receives as time-outs, 15 x 2, so no exchange tries a third time.
    EXPECT_EQ(fake_link::received_count, 30);
}

TEST_F(console_test, failed_write_still_reads_back)
{
    // Port C refuses writes but reads what it holds: the read-back still runs.
    module.refuse_prefixes = {"C="};
    // Index 1 is port C. It is held at 170, the very pattern checked below, so it reads back right
    // and the refused write is the one failure the console may report.
    module.stuck[1] = true;
    module.stuck_value[1] = 170;
    play_module(module);
    testing::internal::CaptureStdout();
    check_pattern(checked, 170);
    module_view no_write_c;
    no_write_c.write_ok[1] = false;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), pattern_text(no_write_c, 0, sounds::marked));
    EXPECT_EQ(fake_link::sent, "!B=170;!C=170;!B?;!C?;");
}

// The whole program with the operator's keys on standard input.
class driver_test : public console_test {
protected:
    // Standard input still points at the keys file after this; the next type() reopens it
    // elsewhere.
    void TearDown() override
    {
        if (!input_path.empty())
            std::remove(input_path.c_str());
    }

    // Puts the keys in a file and reopens standard input on it, which also drops anything the
    // previous test left unread. Call it before run() and once per test, as TearDown removes the
    // last file only. A failed ASSERT in here returns from type() alone, not from the test that
    // called it.
    void type(const std::string &keys)
    {
        static int typed = 0;
        // The process number keeps tests run in parallel apart, the counter those within one
        // process.
        input_path = testing::TempDir() + "kesta_keys_" + std::to_string(getpid()) + "_" +
                     std::to_string(++typed);
        FILE *f = std::fopen(input_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(keys.data(), 1, keys.size(), f);
        std::fclose(f);
        ASSERT_NE(std::freopen(input_path.c_str(), "rb", stdin), nullptr);
    }

    // Runs the program with its two output streams captured and gives back its exit status. A null
    // port stands for a command line without arguments: argc is 1 and argv[1] is null. The
    // parameter out hides the fixture's member of that name.
    int run(std::string &out, std::string &err, const char *port = "COM4")
    {
        char program[] = "kesta";
        std::string name = port ? port : "";
        char *argv[] = {program, port ? name.data() : nullptr, nullptr};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = run_kesta(port ? 2 : 1, argv);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }

    std::string input_path;
};

const std::string healthy_pass = pass_text(healthy_module(), sounds::marked);

TEST_F(driver_test, healthy_pass_then_quit)
{
    play_module(module);
    type("\nq\nX");
    std::string out, err;
    EXPECT_EQ(run(out, err), 0);
    EXPECT_EQ(out, healthy_pass + std::string(closing_line));
    EXPECT_EQ(err, "");
    EXPECT_EQ(fake_link::sent, commands());
    EXPECT_EQ(fake_link::opened_name, "COM4");
    EXPECT_FALSE(fake_link::is_open);
    // The final read took the line feed after q and nothing more.
    EXPECT_EQ(std::getchar(), 'X');
}

struct keys_case {
    const char *name;
    std::string keys;
    int passes;
    int left_over; // the next character still unread, or EOF
};

class keys_test : public driver_test, public ::testing::WithParamInterface<keys_case> {};

TEST_P(keys_test, passes_follow_the_operator)
{
    play_module(module);
    type(GetParam().keys);
    std::string out, err;
    EXPECT_EQ(run(out, err), 0);
    // The port is opened afresh for each pass, so the opens count the passes.
    EXPECT_EQ(fake_link::open_calls, GetParam().passes);
    std::string expected;
    for (int i = 0; i < GetParam().passes; ++i)
        expected += healthy_pass;
    EXPECT_EQ(out, expected + std::string(closing_line));
    EXPECT_EQ(std::getchar(), GetParam().left_over);
}

// Keys are taken one at a time, line feeds included. In "\ny\nq\n" the first line feed answers the
// first pass's prompt and y asks for another pass; the line feed after y then answers the second
// pass's prompt, q quits and the last line feed is taken with it: two passes. Enter repeats just
// as y does, so "\n\n\nq\nZ" also makes two and leaves Z.
INSTANTIATE_TEST_SUITE_P(
    keys, keys_test,
    ::testing::Values(keys_case{"end_of_input_at_first_prompt", "", 1, EOF},
                      keys_case{"y_then_q", "\ny\nq\n", 2, EOF},
                      keys_case{"enter_then_q", "\n\n\nq\nZ", 2, 'Z'},
                      keys_case{"capital_y_enter_then_other", "\nY\n\n\nn\n", 3, EOF},
                      keys_case{"any_other_key_quits", "\nx", 1, EOF},
                      keys_case{"end_of_input_at_repeat_prompt", "\n", 1, EOF}),
    case_name{});

TEST_F(driver_test, no_argument_prints_usage_on_standard_error_only)
{
    // An empty input, so that a program that wrongly asked for a key would meet the end of input
    // instead of waiting.
    type("");
    std::string out, err;
    EXPECT_EQ(run(out, err, nullptr), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, usage_text);
    EXPECT_EQ(fake_link::open_calls, 0);
}

TEST_F(driver_test, port_that_does_not_open_ends_at_once)
{
    fake_link::open_result = -1;
    type("\nq\n");
    std::string out, err;
    EXPECT_EQ(run(out, err, "/dev/ttyUSB9"), 1);
    EXPECT_EQ(out, open_error("/dev/ttyUSB9"));
    EXPECT_EQ(err, "");
    EXPECT_EQ(fake_link::sent, "");
    EXPECT_EQ(std::getchar(), '\n'); // no key was read
}

TEST_F(driver_test, port_lost_before_second_pass_ends_with_one)
{
    play_module(module);
    type("\ny\nq\n");
    std::string out, err;
    // The first pass opens; the device is gone by the second.
    fake_link::responder = [inner = fake_link::responder](const std::string &cmd) {
        inner(cmd);
        // The last command of a pass, so the first pass completes and only the next open fails.
        if (cmd == "!XLED1=0;")
            fake_link::open_result = -1;
    };
    EXPECT_EQ(run(out, err), 1);
    EXPECT_EQ(fake_link::open_calls, 2);
    EXPECT_EQ(out, healthy_pass + open_error("COM4"));
}

// A stop asked while the module answers a command: nothing further is
// checked or shown, a lit LED goes off, the device is released, and the run
// ends with the stop's status after a line feed for the shell's prompt.
struct stop_case {
    const char *name;
    std::string command; // the stop falls while the module answers this
    std::string console;
    // Everything sent in the run, the command the stop falls in included.
    std::string wire;
    // True only where the stop finds the LED lit, so that one more exchange must be let through
    // after it.
    bool led_switched_off;
};

class stop_test : public driver_test, public ::testing::WithParamInterface<stop_case> {};

const std::string led_prompt_and_tones = "\nPress To Test RED LED - Red LED \n"
                                         "<beep 700 Hz 200 ms><pause 100 ms><beep 700 Hz 200 ms>";

TEST_P(stop_test, ends_the_pass_where_it_falls)
{
    play_module(module);
    // The module's answer is prepared first and the stop asked after it, so the stop falls inside
    // the exchange and not before the command.
    fake_link::responder = [inner = fake_link::responder](const std::string &cmd) {
        inner(cmd);
        if (cmd == GetParam().command)
            fake_stop::request(130);
    };
    type("\nq\nX");
    std::string out, err;
    EXPECT_EQ(run(out, err), 130);
    EXPECT_EQ(out, GetParam().console);
    EXPECT_EQ(err, "");
    EXPECT_EQ(fake_link::sent, GetParam().wire);
    EXPECT_EQ(fake_stop::last_exchange_allowed, GetParam().led_switched_off);
    EXPECT_FALSE(fake_link::is_open);
    EXPECT_EQ(fake_link::open_calls, 1);
}

// The healthy pass cut into the pieces a stop falls between.
const std::string p200 = pause_mark(200);
// A healthy pattern shows nothing but two 200 ms pauses, so this text serves for 49 and 85 as well
// as 170.
const std::string checks_170 = p200 + p200;
const std::string all_checks = checks_text(healthy_module(), sounds::marked);
// The checks' text up to the first pause. Definitions in one file are initialised from top to
// bottom, so these pieces must stay below healthy_pass and in this order.
const std::string directions_ok = all_checks.substr(0, all_checks.find(p200));
const std::string pass_head = healthy_pass.substr(0, healthy_pass.find(all_checks));
// What follows the checks, so that pass_head + all_checks + pass_tail is healthy_pass again.
const std::string pass_tail = healthy_pass.substr(pass_head.size() + all_checks.size());

// "led_on" and "led_off" send the same bytes for different reasons: in the first the stop makes
// the driver send "!XLED1=0;", in the second the pass had sent it already, so no extra exchange is
// allowed. The pass's text is then complete, yet the closing line is missing and a bare line feed
// ends the output.
INSTANTIATE_TEST_SUITE_P(
    stops, stop_test,
    ::testing::Values(
        stop_case{"module_id", "!SMID?;", "\n====================================\n\n", "!SMID?;",
                  false},
        stop_case{"second_write_of_a_pattern", "!C=049;",
                  pass_head + directions_ok + checks_170 + p200 + "\n",
                  "!SMID?;!SVER?;!SB=000;!SC=000;!B=170;!C=170;!B?;!C?;!B=049;!C=049;", false},
        stop_case{"analogue", "!A0?;",
                  pass_head + directions_ok + checks_170 + checks_170 + checks_170 + p200 + "\n",
                  "!SMID?;!SVER?;" + checks_wire, false},
        stop_case{"led_on", "!XLED1=1;", pass_head + all_checks + led_prompt_and_tones + "\n",
                  "!SMID?;!SVER?;" + checks_wire + "!XLED1=1;!XLED1=0;", true},
        stop_case{"led_off", "!XLED1=0;", pass_head + all_checks + pass_tail + "\n",
                  "!SMID?;!SVER?;" + checks_wire + "!XLED1=1;!XLED1=0;", false}),
    case_name{});

} // namespace
