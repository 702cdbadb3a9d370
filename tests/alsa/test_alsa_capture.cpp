// beep() and pause_ms() through ALSA, played into the file sink and read
// back; and with no usable device, where a tone is a silent wait.
#include "alsa_capture.h"
#include "case_name.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct timed_call {
    std::string what;       // "beep" or "pause"
    unsigned length_ms = 0;
    double took_ms = 0;
};

std::vector<timed_call> parse_timings(const std::string &out)
{
    std::vector<timed_call> calls;
    std::istringstream lines(out);
    std::string kind;
    while (lines >> kind) {
        timed_call c;
        c.what = kind;
        unsigned frequency = 0;
        if (kind == "beep") {
            lines >> frequency;
        }
        lines >> c.length_ms >> c.took_ms;
        calls.push_back(c);
    }
    return calls;
}

// Never shorter than stated; late by no more than a shared machine's
// hiccup (the first tone also opens the device).
void expect_each_call_takes_its_length(const std::vector<timed_call> &calls, size_t count)
{
    ASSERT_EQ(calls.size(), count);
    for (const timed_call &c : calls) {
        SCOPED_TRACE(c.what + " " + std::to_string(c.length_ms) + " ms took " + std::to_string(c.took_ms) + " ms");
        EXPECT_GE(c.took_ms, c.length_ms);
        EXPECT_LE(c.took_ms, c.length_ms + 250.0);
    }
}

struct capture_case {
    const char *name;
    std::vector<std::string> script; // beep_player steps
    std::vector<wanted_tone> tones;
};

void PrintTo(const capture_case &c, std::ostream *os)
{
    *os << c.name;
}

class alsa_capture : public testing::TestWithParam<capture_case> {
protected:
    void TearDown() override { remove_home(home); }
    std::string home;
};

TEST_P(alsa_capture, plays_each_tone_at_its_pitch_and_length_and_takes_its_time)
{
    const capture_case &c = GetParam();
    home = capture_home();
    ASSERT_FALSE(home.empty());

    std::vector<std::string> argv{KESTA_BEEP_PLAYER};
    argv.insert(argv.end(), c.script.begin(), c.script.end());
    const child_run run = run_child({argv, capture_env(home)}, "", std::chrono::seconds(60));
    ASSERT_NE(run.status, -1) << "not started, or killed after overrunning";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    expect_each_call_takes_its_length(parse_timings(run.out), c.script.size());

    wav_data wav;
    ASSERT_EQ(read_wav(captured_wav(home), &wav), 0) << "nothing captured";
    EXPECT_EQ(compare_tones(find_tones(wav), c.tones), "");
}

INSTANTIATE_TEST_SUITE_P(
    scripts, alsa_capture,
    testing::Values(
        capture_case{"led_tones", {"700:200", "p100", "700:200"}, {{700, 200}, {700, 200}}},
        capture_case{"wrong_reading_tone", {"400:1000"}, {{400, 1000}}},
        capture_case{"a_pass_with_a_wrong_reading",
                     {"400:1000", "700:200", "p100", "700:200"},
                     {{400, 1000}, {700, 200}, {700, 200}}},
        capture_case{"short_high_tone_then_low", {"1000:100", "300:300"}, {{1000, 100}, {300, 300}}}),
    case_name{});

struct no_device_case {
    const char *name;
    const char *asoundrc;
};

void PrintTo(const no_device_case &c, std::ostream *os)
{
    *os << c.name;
}

class alsa_without_device : public testing::TestWithParam<no_device_case> {
protected:
    void TearDown() override { remove_home(home); }
    std::string home;
};

TEST_P(alsa_without_device, waits_each_tone_silently_and_prints_nothing)
{
    home = home_with(GetParam().asoundrc);
    ASSERT_FALSE(home.empty());
    const child_run run = run_child(
        {{KESTA_BEEP_PLAYER, "700:200", "p100", "700:200", "400:300"}, capture_env(home)}, "",
        std::chrono::seconds(60));
    ASSERT_NE(run.status, -1) << "not started, or killed after overrunning";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << "ALSA's own messages reached standard error";
    expect_each_call_takes_its_length(parse_timings(run.out), 4);
}

INSTANTIATE_TEST_SUITE_P(
    configurations, alsa_without_device,
    testing::Values(
        no_device_case{"default_is_a_card_that_is_not_there", "pcm.!default { type hw card 7 device 0 }\n"},
        no_device_case{"default_is_a_plugin_alsa_does_not_know", "pcm.!default { type no_such_plugin }\n"},
        no_device_case{"configuration_alsa_cannot_parse", "pcm.!default { type file slave { pcm\n"}),
    case_name{});

} // namespace
