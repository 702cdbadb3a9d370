// beep() and pause_ms() through ALSA, played into the file sink and read
// back; with no usable device, where a tone is a silent wait; and with sound
// that never comes, where a tone still takes its length and no more.
#include "alsa_capture.h"
#include "case_name.h"
#include "mute_server.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct timed_call {
    std::string what; // "beep" or "pause"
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
        SCOPED_TRACE(c.what + " " + std::to_string(c.length_ms) + " ms took " +
                     std::to_string(c.took_ms) + " ms");
        EXPECT_GE(c.took_ms, c.length_ms);
        EXPECT_LE(c.took_ms, c.length_ms + 250.0);
    }
}

struct capture_case {
    const char *name;
    std::vector<std::string> script; // beep_player steps
    std::vector<wanted_tone> tones;
};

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
        capture_case{
            "short_high_tone_then_low", {"1000:100", "300:300"}, {{1000, 100}, {300, 300}}}),
    case_name{});

struct no_device_case {
    const char *name;
    const char *asoundrc;
};

class alsa_without_device : public testing::TestWithParam<no_device_case> {
protected:
    void TearDown() override { remove_home(home); }
    std::string home;
};

TEST_P(alsa_without_device, waits_each_tone_silently_and_prints_nothing)
{
    home = home_with(GetParam().asoundrc);
    ASSERT_FALSE(home.empty());
    const child_run run =
        run_child({{KESTA_BEEP_PLAYER, "700:200", "p100", "700:200", "400:300"}, capture_env(home)},
                  "", std::chrono::seconds(60));
    ASSERT_NE(run.status, -1) << "not started, or killed after overrunning";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << "ALSA's own messages reached standard error";
    expect_each_call_takes_its_length(parse_timings(run.out), 4);
}

INSTANTIATE_TEST_SUITE_P(
    configurations, alsa_without_device,
    testing::Values(no_device_case{"default_is_a_card_that_is_not_there",
                                   "pcm.!default { type hw card 7 device 0 }\n"},
                    no_device_case{"default_is_a_plugin_alsa_does_not_know",
                                   "pcm.!default { type no_such_plugin }\n"},
                    no_device_case{"configuration_alsa_cannot_parse",
                                   "pcm.!default { type file slave { pcm\n"}),
    case_name{});

// A server or device that holds ALSA's calls forever: each tone still takes
// its length (never 30 s for the open, never the rest of the process for a
// write), the later tones too, and the player ends at once after its last.
class stalled_sound : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (fifo_reader >= 0)
            close(fifo_reader);
        server.reset();
        remove_home(home);
    }

    // The environment of a HOME whose default device is a sound server that
    // takes the connection and never answers (it runs until the test ends);
    // empty when it could not be set up.
    std::vector<std::string> mute_server_setup()
    {
        home = mute_server_home();
        if (home.empty())
            return {};
        const std::string socket_path = home + "/pulse";
        server = std::make_unique<mute_server>(socket_path);
        if (!server->listening())
            return {};
        return mute_server_env(home, socket_path);
    }

    void expect_tones_keep_time(const std::vector<std::string> &env)
    {
        const std::vector<std::string> script{"700:200", "p100", "700:200", "400:1000", "700:200"};
        std::vector<std::string> argv{KESTA_BEEP_PLAYER};
        argv.insert(argv.end(), script.begin(), script.end());
        const child_run run = run_child({argv, env}, "", std::chrono::seconds(15));
        ASSERT_NE(run.status, -1) << "the player was held past its tones";
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        expect_each_call_takes_its_length(parse_timings(run.out), script.size());
    }

    // A stop asked into_ms into a long tone ends it at once, whatever holds
    // the device, and the tone after it is not waited for either.
    void expect_a_stop_ends_the_tone(const std::vector<std::string> &env, int into_ms)
    {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t player = start_child(
            {{KESTA_BEEP_PLAYER, "700:200", "400:5000", "700:200"}, env, -1, out[1], -1});
        close(out[1]);
        ASSERT_GT(player, 0);
        const std::string first = read_line(out[0], std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(into_ms));
        const auto asked = std::chrono::steady_clock::now();
        kill(player, SIGINT);
        const std::string cut = read_line(out[0], std::chrono::seconds(10));
        const std::chrono::duration<double, std::milli> answered =
            std::chrono::steady_clock::now() - asked;
        const std::string after = read_line(out[0], std::chrono::seconds(10));
        close(out[0]);
        EXPECT_EQ(wait_exit(player, std::chrono::seconds(10)), 128 + SIGINT);

        const std::vector<timed_call> calls =
            parse_timings(first + "\n" + cut + "\n" + after + "\n");
        ASSERT_EQ(calls.size(), 3u) << first << "\n" << cut << "\n" << after;
        EXPECT_LE(answered.count(), 250.0) << "the stop waited on the sound";
        EXPECT_LE(calls[1].took_ms, into_ms + 250.0) << cut;
        EXPECT_LE(calls[2].took_ms, 50.0) << after;
    }

    // A default device that writes into home/sound, a FIFO.
    std::string fifo_home()
    {
        home = home_with("");
        std::string fifo = home + "/sound";
        if (home.empty() || mkfifo(fifo.c_str(), 0600) != 0)
            return "";
        std::ofstream(home + "/.asoundrc") << "pcm.!default {\n"
                                              "  type file\n"
                                              "  slave { pcm { type null } }\n"
                                              "  file \""
                                           << fifo
                                           << "\"\n"
                                              "  format \"wav\"\n"
                                              "}\n";
        return fifo;
    }

    std::string home;
    int fifo_reader = -1;
    std::unique_ptr<mute_server> server;
};

TEST_F(stalled_sound, server_that_accepts_and_never_answers)
{
    if (!pulse_plugin_present())
        GTEST_SKIP() << "ALSA's pulse plugin is not installed (libasound2-plugins)";
    const std::vector<std::string> env = mute_server_setup();
    ASSERT_FALSE(env.empty());
    expect_tones_keep_time(env);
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

TEST_F(stalled_sound, a_stop_ends_a_tone_that_plays_at_once)
{
    home = capture_home();
    ASSERT_FALSE(home.empty());
    expect_a_stop_ends_the_tone(capture_env(home), 300);
    // The cut tone freed the device at once, so it was closed at exit: the
    // file sink wrote its header's length of what it holds.
    const std::string wav = read_file(captured_wav(home));
    ASSERT_GT(wav.size(), 44u);
    const auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(wav[i]));
    };
    const uint32_t data_length = byte(40) | byte(41) << 8 | byte(42) << 16 | byte(43) << 24;
    EXPECT_EQ(data_length, wav.size() - 44) << "the device was still held at exit";
}

TEST_F(stalled_sound, a_stop_ends_a_tone_held_by_a_server_that_never_answers_at_once)
{
    if (!pulse_plugin_present())
        GTEST_SKIP() << "ALSA's pulse plugin is not installed (libasound2-plugins)";
    const std::vector<std::string> env = mute_server_setup();
    ASSERT_FALSE(env.empty());
    expect_a_stop_ends_the_tone(env, 300);
}

TEST_F(stalled_sound, a_stop_ends_a_tone_held_by_a_device_that_never_drains_at_once)
{
    // The device takes about 0.7 s of samples and then blocks: the stop
    // comes while the long tone's writes wait for room.
    const std::string fifo = fifo_home();
    ASSERT_FALSE(fifo.empty());
    fifo_reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
    expect_a_stop_ends_the_tone(capture_env(home), 1000);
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
    const pid_t player = start_child({argv, capture_env(home), in, out[1], out[1]});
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
