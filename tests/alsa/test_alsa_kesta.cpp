// kesta against the simulated module, its tones played into the file sink:
// what the operator at the bench would hear, in order.
#include "alsa_capture.h"
#include "case_name.h"
#include "mute_server.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

struct pass_case {
    const char *name;
    std::vector<std::string> sim_options;
    std::vector<wanted_tone> tones;
};

class kesta_tones : public testing::TestWithParam<pass_case> {
protected:
    void TearDown() override
    {
        stop_child(sim);
        remove_home(home);
    }
    std::string home;
    pid_t sim = -1;
};

TEST_P(kesta_tones, a_pass_sounds_its_tones_in_order)
{
    const pass_case &c = GetParam();
    home = capture_home();
    ASSERT_FALSE(home.empty());
    std::vector<std::string> sim_argv{KESTA_SIM};
    sim_argv.insert(sim_argv.end(), c.sim_options.begin(), c.sim_options.end());
    std::string device;
    sim = start_sim(sim_argv, -1, std::chrono::seconds(10), &device);
    ASSERT_GT(sim, 0) << "the simulator named no device";

    // ENTER at the LED prompt, then q to quit.
    const child_run run =
        run_child({{KESTA_PROGRAM, device}, capture_env(home)}, "\nq\n", std::chrono::seconds(60));
    ASSERT_NE(run.status, -1) << "not started, or killed after overrunning\n" << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");

    wav_data wav;
    ASSERT_EQ(read_wav(captured_wav(home), &wav), 0) << "nothing captured";
    EXPECT_EQ(compare_tones(find_tones(wav), c.tones), "") << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    passes, kesta_tones,
    testing::Values(
        pass_case{"healthy_module", {}, {{700, 200}, {700, 200}}},
        pass_case{"port_b_stuck_at_0", {"--stuck", "B=0"}, {{400, 1000}, {700, 200}, {700, 200}}},
        pass_case{"both_ports_stuck_at_0",
                  {"--stuck", "B=0", "--stuck", "C=0"},
                  {{400, 1000}, {400, 1000}, {700, 200}, {700, 200}}},
        // Wrong for 170 and 49, right for 85: only 85's mismatches sound.
        pass_case{"port_c_stuck_at_85", {"--stuck", "C=85"}, {{700, 200}, {700, 200}}}),
    case_name{});

// A hung sound server costs the pass nothing: its two LED tones and the
// pause between them are the pass's floor, as with no sound at all.
TEST(kesta_sound_server, one_that_never_answers_keeps_the_pass_within_its_floor)
{
    if (!pulse_plugin_present())
        GTEST_SKIP() << "ALSA's pulse plugin is not installed (libasound2-plugins)";
    const std::string home = mute_server_home();
    ASSERT_FALSE(home.empty());
    const std::string socket_path = home + "/pulse";
    mute_server server(socket_path);
    ASSERT_TRUE(server.listening());
    std::string device;
    const pid_t sim = start_sim({KESTA_SIM, "--quiet"}, -1, std::chrono::seconds(10), &device);

    // The healthy pass's settle pauses and tones.
    constexpr double floor_s = 1.9;
    child_run run;
    if (sim > 0)
        run = run_child({{KESTA_PROGRAM, device}, mute_server_env(home, socket_path)}, "\nq\n",
                        std::chrono::seconds(20));
    stop_child(sim);
    remove_home(home);
    ASSERT_GT(sim, 0) << "the simulator named no device";
    ASSERT_NE(run.status, -1) << "kesta was held: " << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    EXPECT_GE(run.seconds, floor_s - 0.05);
    EXPECT_LE(run.seconds, floor_s + 1.0) << "the pass waited on the sound server";
}

} // namespace
