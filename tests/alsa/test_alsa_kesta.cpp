// kesta against the simulated module, its tones played into the file sink:
// what the operator at the bench would hear, in order.
#include "alsa_capture.h"
#include "case_name.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

struct pass_case {
    const char *name;
    std::vector<std::string> sim_options;
    std::vector<wanted_tone> tones;
};

void PrintTo(const pass_case &c, std::ostream *os)
{
    *os << c.name;
}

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
        pass_case{"both_ports_stuck_at_0", {"--stuck", "B=0", "--stuck", "C=0"},
                  {{400, 1000}, {400, 1000}, {700, 200}, {700, 200}}},
        // Wrong for 170 and 49, right for 85: only 85's mismatches sound.
        pass_case{"port_c_stuck_at_85", {"--stuck", "C=85"}, {{700, 200}, {700, 200}}}),
    case_name{});

} // namespace
