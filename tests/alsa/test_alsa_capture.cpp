// beep() and pause_ms() through ALSA, played into the file sink and read
// back; with no usable device, where a tone is a silent wait; and with sound
// that never comes, where a tone still takes its length and no more.
#include "alsa_capture.h"
#include "mute_server.h"
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    child_result run;
    ASSERT_EQ(run_child(argv, capture_env(home), "", &run), 0);
    EXPECT_EQ(run.exit_status, 0);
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
    [](const testing::TestParamInfo<capture_case> &info) { return std::string(info.param.name); });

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
    child_result run;
    ASSERT_EQ(run_child({KESTA_BEEP_PLAYER, "700:200", "p100", "700:200", "400:300"}, capture_env(home), "", &run), 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "") << "ALSA's own messages reached standard error";
    expect_each_call_takes_its_length(parse_timings(run.out), 4);
}

INSTANTIATE_TEST_SUITE_P(
    configurations, alsa_without_device,
    testing::Values(
        no_device_case{"default_is_a_card_that_is_not_there", "pcm.!default { type hw card 7 device 0 }\n"},
        no_device_case{"default_is_a_plugin_alsa_does_not_know", "pcm.!default { type no_such_plugin }\n"},
        no_device_case{"configuration_alsa_cannot_parse", "pcm.!default { type file slave { pcm\n"}),
    [](const testing::TestParamInfo<no_device_case> &info) { return std::string(info.param.name); });

// A server or device that holds ALSA's calls forever: each tone still takes
// its length (never 30 s for the open, never the rest of the process for a
// write), the later tones too, and the player ends at once after its last.
class stalled_sound : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (fifo_reader >= 0)
            close(fifo_reader);
        remove_home(home);
    }

    void expect_tones_keep_time(const std::vector<std::string> &env)
    {
        const std::vector<std::string> script{"700:200", "p100", "700:200", "400:1000", "700:200"};
        std::vector<std::string> argv{KESTA_BEEP_PLAYER};
        argv.insert(argv.end(), script.begin(), script.end());
        child_result run;
        ASSERT_EQ(run_child(argv, env, "", &run, 15), 0) << "the player was held past its tones";
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.err, "");
        expect_each_call_takes_its_length(parse_timings(run.out), script.size());
    }

    // A default device that writes into home/sound, a FIFO.
    std::string fifo_home()
    {
        home = home_with("");
        const std::string fifo = home + "/sound";
        if (home.empty() || mkfifo(fifo.c_str(), 0600) != 0)
            return "";
        std::ofstream(home + "/.asoundrc") << "pcm.!default {\n"
                                              "  type file\n"
                                              "  slave { pcm { type null } }\n"
                                              "  file \"" << fifo << "\"\n"
                                              "  format \"wav\"\n"
                                              "}\n";
        return fifo;
    }

    std::string home;
    int fifo_reader = -1;
};

TEST_F(stalled_sound, server_that_accepts_and_never_answers)
{
    if (!pulse_plugin_present())
        GTEST_SKIP() << "ALSA's pulse plugin is not installed (libasound2-plugins)";
    home = mute_server_home();
    ASSERT_FALSE(home.empty());
    const std::string socket_path = home + "/pulse";
    mute_server server(socket_path);
    ASSERT_TRUE(server.listening());
    expect_tones_keep_time(mute_server_env(home, socket_path));
}

TEST_F(stalled_sound, device_that_never_drains)
{
    // Opened for reading and never read: the device takes the first 64 KiB
    // and then blocks every write, in the middle of the long tone.
    const std::string fifo = fifo_home();
    ASSERT_FALSE(fifo.empty());
    fifo_reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
    expect_tones_keep_time(capture_env(home));
}

TEST_F(stalled_sound, a_device_that_opens_late_sounds_the_later_tones)
{
    // The device's open waits for a reader of the FIFO; the reader comes
    // after the first tone, which is therefore silent. The tones after it
    // sound, and none waited for the open.
    const std::string fifo = fifo_home();
    ASSERT_FALSE(fifo.empty());
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::vector<std::string> script{"700:200", "p500", "700:200", "400:300"};
    std::vector<std::string> argv{KESTA_BEEP_PLAYER};
    argv.insert(argv.end(), script.begin(), script.end());
    const pid_t player = spawn(argv, in, out[1], out[1], capture_env(home));
    close(in);
    close(out[1]);
    ASSERT_GT(player, 0);

    std::string lines = read_line(out[0], std::chrono::seconds(10)) + "\n";
    EXPECT_EQ(lines.rfind("beep 700 200 ", 0), 0u) << lines;
    fifo_reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
    std::string sound;
    char buf[4096];
    for (ssize_t n; (n = read(fifo_reader, buf, sizeof buf)) > 0;)
        sound.append(buf, static_cast<size_t>(n));
    for (std::string line; !(line = read_line(out[0], std::chrono::seconds(5))).empty();)
        lines += line + "\n";
    close(out[0]);
    EXPECT_EQ(wait_exit(player, std::chrono::seconds(10)), 0);
    expect_each_call_takes_its_length(parse_timings(lines), script.size());

    const std::string captured = captured_wav(home);
    std::ofstream(captured, std::ios::binary) << sound;
    wav_data wav;
    ASSERT_EQ(read_wav(captured, &wav), 0) << "nothing captured";
    EXPECT_EQ(compare_tones(find_tones(wav), {{700, 200}, {400, 300}}), "");
}

} // namespace
