// What a pass gathers for its record, against a module played in the test:
// each operation's result, the failures in the order they happened (the
// console's own words where it prints one), the operator's answer.
#include "case_name.h"
#include "fake_link.h"
#include "fake_stop.h"
#include "module_setups.h"
#include "pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A module that refuses the commands whose text after '!' begins so.
module_config refusing(std::vector<std::string> prefixes)
{
    // Starts from a default module_config, whose module answers 123, 12 and 512 as in the healthy
    // case, so a case departs from healthy only by what it refuses.
    module_config m;
    m.refuse_prefixes = std::move(prefixes);
    return m;
}

// Failures the console shows only as a -1, or not at all.
const std::set<std::string> unsaid = {
    "Failed to read the module ID", "Failed to read the module software version",
    "Failed to read analogue channel A0", "Failed to switch the red LED on",
    "Failed to switch the red LED off"};

// One pass: the module to play, the keys to type, then what its facts must hold. The table fills
// it by position, so a new or moved field means changing each row. A refused reading is expected
// as -1.
struct facts_case {
    const char *name;
    module_config module;
    std::string keys;
    int module_id;
    int software_version;
    std::array<bool, 2> directions;
    std::vector<std::array<int, 2>> reads; // per pattern, B and C
    std::vector<std::array<bool, 2>> written;
    int analogue;
    std::array<bool, 2> led; // on, off
    // An int, not a char, so that EOF stays distinct from every key.
    int answer;              // EOF: the end of input
    std::vector<std::string> failures;
};

const std::vector<std::array<bool, 2>> all_written = {{true, true}, {true, true}, {true, true}};
const std::vector<std::array<int, 2>> read_as_written = {{170, 170}, {49, 49}, {85, 85}};

// In direction_and_write_of_c_refused the second write to C is refused, so C still holds 170 from
// the first pattern. The read then expects 49 and gets 170, and that one refusal leaves two
// failures, the write's and the read's. The prefix XLED1 refuses both LED commands, so on and off
// fail together.
const facts_case facts_cases[] = {
    {"healthy",
     {},
     "\nq\n",
     123,
     12,
     {true, true},
     read_as_written,
     all_written,
     512,
     {true, true},
     'q',
     {}},
    {"port_b_stuck_at_0",
     port_b_stuck_at_0().config,
     "\n\n",
     123,
     12,
     {true, true},
     {{0, 170}, {0, 49}, {0, 85}},
     all_written,
     512,
     {true, true},
     '\n',
     {"Error reading PORTB = 0. Should be 170", "Error reading PORTB = 0. Should be 49",
      "Error reading PORTB = 0. Should be 85"}},
    {"identity_and_analogue_refused",
     refusing({"SMID", "A0"}),
     "\ny",
     -1,
     12,
     {true, true},
     read_as_written,
     all_written,
     -1,
     {true, true},
     'y',
     {"Failed to read the module ID", "Failed to read analogue channel A0"}},
    {"direction_and_write_of_c_refused",
     refusing({"SC=", "C=049"}),
     "\nq",
     123,
     12,
     {true, false},
     {{170, 170}, {49, 170}, {85, 85}},
     {{true, true}, {true, false}, {true, true}},
     512,
     {true, true},
     'q',
     {"Failed to set I/O direction to PORTC", "Failed to write 49 to PORTC",
      "Error reading PORTC = 170. Should be 49"}},
    // The console never shows the LED's acks; the record does, in their place.
    {"led_refused_and_end_of_input",
     refusing({"XLED1", "SVER"}),
     "\n",
     123,
     -1,
     {true, true},
     read_as_written,
     all_written,
     512,
     {false, false},
     EOF,
     {"Failed to read the module software version", "Failed to switch the red LED on",
      "Failed to switch the red LED off"}},
};

// The order is part of the test: within a pattern both ports are written before either is read.
// The unattended test also counts on there being 18 names with "LED on" at index 16.
const std::vector<std::string> check_names = {
    "module id",  "software version", "direction B", "direction C", "write B 170", "write C 170",
    "read B 170", "read C 170",       "write B 49",  "write C 49",  "read B 49",   "read C 49",
    "write B 85", "write C 85",       "read B 85",   "read C 85",   "LED on",      "LED off"};

class pass_facts_test : public ::testing::TestWithParam<facts_case> {
protected:
    void SetUp() override
    {
        // The fakes' settings are global and outlast a test, so both are reset before a module is
        // played.
        fake_link::reset();
        fake_stop::reset();
    }
    void TearDown() override { std::remove(keys_path.c_str()); }

    // Puts the keys in a file and reopens stdin on it. Reopening also drops what an earlier case
    // left unread and clears its end of input. Call it before the pass runs.
    void type(const std::string &keys)
    {
        keys_path = testing::TempDir() + "kesta_facts_keys_" + GetParam().name;
        // Binary mode keeps each line feed a single byte on every platform, so the pass reads just
        // the keys of the case.
        std::FILE *f = std::fopen(keys_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(keys.data(), 1, keys.size(), f);
        std::fclose(f);
        ASSERT_NE(std::freopen(keys_path.c_str(), "rb", stdin), nullptr);
    }

    // Kept in the fixture so that TearDown removes the file even when an ASSERT ends the test
    // early.
    std::string keys_path;
};

TEST_P(pass_facts_test, each_result_and_failure_in_its_place)
{
    const facts_case &c = GetParam();
    fake_link::play_module(c.module);
    type(c.keys);
    int choice = 0;
    output out;
    pass p;
    p.out = &out;
    testing::internal::CaptureStdout();
    // The status is only checked once the capture has ended; an ASSERT in between would leave
    // standard output captured for later tests.
    const int status = run_test_pass(p, parse_port_name("COM4"), &choice);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, pass_done);

    const pass_facts &f = p.facts;
    EXPECT_TRUE(f.opened);
    EXPECT_EQ(f.module_id, c.module_id);
    EXPECT_EQ(f.software_version, c.software_version);
    EXPECT_EQ(f.directions, c.directions);
    // Must stop the test when it fails, since the loop below indexes three patterns.
    ASSERT_EQ(f.patterns.size(), 3u);
    const int values[] = {170, 49, 85};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.patterns[i].value, values[i]);
        EXPECT_EQ(f.patterns[i].written, c.written[i]) << values[i];
        EXPECT_EQ(f.patterns[i].read, c.reads[i]) << values[i];
    }
    EXPECT_EQ(f.analogue, c.analogue);
    EXPECT_EQ(f.led_on, c.led[0]);
    EXPECT_EQ(f.led_off, c.led[1]);
    EXPECT_EQ(f.answered, c.answer != EOF);
    // Without an answer there is no key to compare, so the field is left unchecked at the end of
    // input.
    if (c.answer != EOF) {
        EXPECT_EQ(f.answer, c.answer);
    }
    EXPECT_EQ(f.failures, c.failures);
    // Equal times are allowed, as a played pass can end within one tick of the clock.
    EXPECT_LE(f.started, f.ended);
    EXPECT_FALSE(f.interrupted);

    // Every check in the order made; a failed one for each failure but a
    // missing A0 reading, which is no check without limits.
    std::vector<std::string> names;
    std::size_t failed = 0;
    for (const check_facts &check : f.checks) {
        names.push_back(check.name);
        failed += check.passed ? 0 : 1;
    }
    EXPECT_EQ(names, check_names);
    // With the module ID and A0 refused there are two failures but one failed check, 2 - 1. With
    // port B stuck at 0 it is three of each.
    EXPECT_EQ(failed, c.failures.size() - (c.analogue == -1 ? 1 : 0));
    EXPECT_TRUE(f.asked);

    // The failures the console prints are kept in its words, in its order.
    std::size_t at = 0;
    for (const std::string &failure : f.failures) {
        if (unsaid.count(failure) != 0)
            continue;
        // The line feeds on both sides make the match a whole line.
        const std::size_t found = console.find("\n" + failure + "\n", at == 0 ? 0 : at);
        ASSERT_NE(found, std::string::npos) << failure << " not on the console after " << at;
        // Steps past only the leading line feed. The one that ends this failure can then open the
        // next match, while the same line can't be found twice.
        at = found + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(passes, pass_facts_test, ::testing::ValuesIn(facts_cases), case_name{});

TEST(pass_facts, a_port_that_does_not_open_keeps_the_system_s_reason)
{
    fake_link::reset();
    // Set after the reset, which would otherwise undo it.
    fake_link::open_result = -1;
    fake_link::open_error = "Permission denied";
    int choice = 'y';
    output out;
    pass p;
    p.out = &out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_test_pass(p, parse_port_name("/dev/ttyUSB0"), &choice), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError opening COM port: /dev/ttyUSB0");
    const pass_facts &f = p.facts;
    EXPECT_FALSE(f.opened);
    EXPECT_EQ(f.error, "Permission denied");
    EXPECT_TRUE(f.patterns.empty());
    EXPECT_TRUE(f.failures.empty());
    EXPECT_EQ(f.module_id, -1);
    // The pass ended before any question, so the caller's choice is as it was.
    EXPECT_EQ(choice, 'y');
}

// An unattended pass shows no prompt and reads no key; with A0 limits the
// reading is a check, its failure said after the A0 line.
TEST(pass_facts, unattended_pass_with_a0_limits)
{
    fake_link::reset();
    fake_stop::reset();
    fake_link::play_module(module_config{});
    const std::string keys_path = testing::TempDir() + "kesta_facts_unattended";
    std::FILE *f = std::fopen(keys_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("q\n", f);
    std::fclose(f);
    ASSERT_NE(std::freopen(keys_path.c_str(), "rb", stdin), nullptr);
    output out;
    pass p;
    p.out = &out;
    pass_setup &setup = p.setup;
    setup.unattended = true;
    setup.a0_limited = true;
    // The healthy module's A0 reads 512, below 600, so this check fails while the rest of the pass
    // succeeds.
    setup.a0_low = 600;
    setup.a0_high = 700;
    setup.serial = "SN-9";
    int choice = 'y';
    testing::internal::CaptureStdout();
    const int status = run_test_pass(p, parse_port_name("COM4"), &choice);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, pass_done);
    // The first key is still there to read, which shows that the pass took nothing from stdin.
    EXPECT_EQ(std::getchar(), 'q');
    std::remove(keys_path.c_str());
    EXPECT_EQ(console.find("Press"), std::string::npos) << console;
    EXPECT_NE(
        console.find("\nAnalogue Channel A0 = 512\n\nAnalogue Channel A0 = 512 is outside its "
                     "limits 600:700\n<beep 700 Hz 200 ms>"),
        std::string::npos)
        << console;
    const pass_facts &facts = p.facts;
    EXPECT_FALSE(facts.asked);
    EXPECT_EQ(facts.serial, "SN-9");
    EXPECT_EQ(facts.waiting_ms, 0);
    // The A0 check joins the usual 18 to make 19. It sits at index 16, after "read C 85", and
    // moves the two LED checks to 17 and 18.
    ASSERT_EQ(facts.checks.size(), check_names.size() + 1);
    EXPECT_EQ(facts.checks[16].name, "analogue A0");
    EXPECT_FALSE(facts.checks[16].passed);
    EXPECT_EQ(facts.checks[16].expected, "{\"low\":600,\"high\":700}");
    EXPECT_EQ(facts.failures, std::vector<std::string>{"Analogue Channel A0 = 512 is outside its "
                                                       "limits 600:700"});
    // One failed check is enough for the verdict, though every command was answered.
    EXPECT_STREQ(verdict_of(facts), "fail");
}

} // namespace
