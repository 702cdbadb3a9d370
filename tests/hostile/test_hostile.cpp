// kesta against what an operator or a device can throw at it: port names that
// cannot be a serial line, standard input that ends at any prompt, and a
// module that vanishes, floods the line or answers with noise. kesta and
// kesta-sim run as real processes; in every case kesta must finish (no hang),
// say only what happened, keep standard error empty and exit as documented.
#include "case_name.h"
#include "pass_model.h"
#include "processes.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

// Far beyond any pass (a silent module's is under 8 s): only a hang reaches it.
constexpr seconds hang_limit{60};

const std::string healthy_pass = pass_text(healthy_module());

// The fixed pauses and tones of a pass and the two 1 s low tones of ports B
// and C reading wrong in the last pattern. Each reply byte waited for in
// vain would add 100 ms.
const double failing_pass_floor = pass_floor(failing_module());
constexpr double no_waiting_margin = 1.5;

// A directory of its own per test, and the simulator when one is started.
class hostile : public sim_fixture {
protected:
    hostile() : sim_fixture("kesta-hostile") {}

    // Starts kesta-sim; the device it serves, or "" when it printed none.
    std::string start_sim(const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {sim_path, "--record", (dir / "received").string(),
                                         "--link", link.string()};
        args.insert(args.end(), options.begin(), options.end());
        return spawn_sim(args);
    }

    // kesta on `port` with `input` as its whole standard input.
    child_run run_kesta(const std::string &port, const std::string &input)
    {
        return run_child({{kesta_path, port}}, input, hang_limit);
    }

    fs::path link; // set before start_sim: kesta is given this name
};

// ---------------------------------------------------------------------------
// Port names that can never be a serial line: the open error, exit 1, and
// nothing else on either stream.

struct bad_name_case {
    const char *name;
    std::string (*make)(const fs::path &dir);
    // What the open error shows of the name's last part when it is not
    // printable: escaped, so it cannot steer the terminal.
    const char *typed_tail = nullptr;
    const char *shown_tail = nullptr;
};

class bad_port_names : public hostile, public ::testing::WithParamInterface<bad_name_case> {};

TEST_P(bad_port_names, give_the_open_error_and_exit_1)
{
    const std::string port = GetParam().make(dir);
    std::error_code ec;
    const bool plain_file = fs::is_regular_file(port, ec);
    const std::string before = plain_file ? read_file(port) : "";
    std::string shown = port;
    if (GetParam().typed_tail != nullptr)
        shown.replace(shown.rfind(GetParam().typed_tail), std::string::npos, GetParam().shown_tail);
    child_run r = run_kesta(port, "\nq\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(printable_lines(r.out), printable_lines(open_error(shown)));
    EXPECT_EQ(r.err, "");
    if (plain_file) {
        EXPECT_EQ(read_file(port), before) << "kesta wrote to a non-terminal";
    }
}

const bad_name_case bad_name_cases[] = {
    {"missing_device", [](const fs::path &d) { return (d / "no-such-port").string(); }},
    {"dev_null", [](const fs::path &) { return std::string("/dev/null"); }},
    {"regular_file",
     [](const fs::path &d) {
         std::ofstream(d / "plain") << "left alone\n";
         return (d / "plain").string();
     }},
    {"fifo",
     [](const fs::path &d) {
         mkfifo((d / "fifo").c_str(), 0600);
         return (d / "fifo").string();
     }},
    {"directory", [](const fs::path &d) { return d.string(); }},
    {"symbolic_link_to_nothing",
     [](const fs::path &d) {
         fs::create_symlink(d / "unplugged", d / "port");
         return (d / "port").string();
     }},
    {"symbolic_link_loop",
     [](const fs::path &d) {
         fs::create_symlink(d / "b", d / "a");
         fs::create_symlink(d / "a", d / "b");
         return (d / "a").string();
     }},
    {"component_longer_than_name_max",
     [](const fs::path &d) { return (d / std::string(NAME_MAX + 1, 'x')).string(); }},
    {"path_longer_than_path_max",
     [](const fs::path &d) {
         std::string name = d.string();
         while (name.size() <= PATH_MAX)
             name += "/" + std::string(100, 'y');
         return name;
     }},
    {"control_characters",
     [](const fs::path &d) { return (d / "tty\x01\x1b[2J\t\r\x7f").string(); },
     "tty\x01\x1b[2J\t\r\x7f", "tty\\x01\\x1b[2J\\x09\\x0d\\x7f"},
    {"line_feed_in_name", [](const fs::path &d) { return (d / "ttyS0\nttyS1").string(); },
     "ttyS0\nttyS1", "ttyS0\\x0attyS1"},
    {"empty_name", [](const fs::path &) { return std::string(); }},
    {"bytes_beyond_ascii", [](const fs::path &d) { return (d / "port\xff\xfe\x80").string(); },
     "port\xff\xfe\x80", "port\\xff\\xfe\\x80"},
};

INSTANTIATE_TEST_SUITE_P(hostile, bad_port_names, ::testing::ValuesIn(bad_name_cases), case_name{});

// ---------------------------------------------------------------------------
// Standard input ending at each prompt: the end of input is the operator
// quitting, wherever it comes.

struct input_end_case {
    const char *name;
    std::string input;
    int passes;
};

class input_ends : public hostile, public ::testing::WithParamInterface<input_end_case> {};

TEST_P(input_ends, the_pass_finishes_and_kesta_quits)
{
    const input_end_case &c = GetParam();
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--quiet"}).empty());
    child_run r = run_kesta(link.string(), c.input);

    std::string expected;
    for (int i = 0; i < c.passes; ++i)
        expected += healthy_pass;
    EXPECT_EQ(r.status, 0) << "(-1: killed after overrunning)";
    EXPECT_EQ(printable_lines(r.out), printable_lines(expected + std::string(closing_line)));
    EXPECT_EQ(r.err, "");
    std::string received;
    for (int i = 0; i < c.passes; ++i)
        received += commands();
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(printable_lines(read_file(dir / "received")), printable_lines(received));
}

const input_end_case input_end_cases[] = {
    {"at_the_led_prompt", "", 1},
    {"at_the_test_again_prompt", "\n", 1},
    {"at_the_last_key", "\nq", 1},
    {"at_the_second_pass_led_prompt", "\ny", 2},
    {"at_the_second_pass_test_again_prompt", "\n\n\n", 2},
};

INSTANTIATE_TEST_SUITE_P(hostile, input_ends, ::testing::ValuesIn(input_end_cases), case_name{});

// ---------------------------------------------------------------------------
// The adapter pulled out at each stage of a pass. Every exchange after it
// fails at once (no time-outs), the pass still reaches both prompts, and
// quitting exits 0.

struct vanish_case {
    const char *name;
    int answered;         // commands answered before the device goes
    std::string expected; // kesta's standard output
};

class device_vanishes : public hostile, public ::testing::WithParamInterface<vanish_case> {};

TEST_P(device_vanishes, mid_pass_then_the_operator_quits)
{
    const vanish_case &c = GetParam();
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--hangup-after", std::to_string(c.answered)}).empty());
    child_run r = run_kesta(link.string(), "\nq\n");

    EXPECT_EQ(r.status, 0) << "(-1: killed after overrunning)";
    EXPECT_EQ(printable_lines(r.out), printable_lines(c.expected + std::string(closing_line)));
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds, failing_pass_floor + no_waiting_margin)
        << "kesta waited on a device that had gone";
    EXPECT_EQ(printable_lines(read_file(dir / "received")),
              printable_lines(commands(0, static_cast<size_t>(c.answered)) + "!"));
}

const vanish_case vanish_cases[] = {
    {"during_the_identity", 1, pass_text(failing_module(123, -1))},
    {"as_the_checks_begin", 2, pass_text(failing_module(123, 12))},
};

INSTANTIATE_TEST_SUITE_P(hostile, device_vanishes, ::testing::ValuesIn(vanish_cases), case_name{});

// The device goes while kesta waits for the operator at the LED prompt: the
// LED commands fail unseen (kesta never reports them), the pass ends, and
// the next pass reports the port it can no longer open.
TEST_F(hostile, device_vanishes_at_the_led_prompt)
{
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--hangup-after", "17"}).empty());
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    int out = open_write(dir / "stdout");
    int err = open_write(dir / "stderr");
    pid_t pid = start_child({{kesta_path, link.string()}, {}, keys[0], out, err});
    close(keys[0]);
    close(out);
    close(err);
    ASSERT_GT(pid, 0);

    const bool at_prompt = wait_for_text(dir / "stdout", "Press To Test RED LED", seconds(30));
    // The simulator exits once the device has gone (200 ms after the last
    // reply when kesta sends nothing).
    const int sim_status = wait_exit(sim_pid, seconds(10));
    sim_pid = -1;
    const ssize_t sent = write(keys[1], "\n\n", 2);
    close(keys[1]);
    const int status = wait_exit(pid, hang_limit);

    ASSERT_TRUE(at_prompt) << "kesta never reached the LED prompt";
    EXPECT_EQ(sim_status, 0) << "the simulator did not hang up";
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(status, 1) << "(-1: killed after overrunning)";
    EXPECT_EQ(printable_lines(read_file(dir / "stdout")),
              printable_lines(healthy_pass + open_error(link.string())));
    EXPECT_EQ(read_file(dir / "stderr"), "");
    EXPECT_EQ(printable_lines(read_file(dir / "received")), printable_lines(commands(0, 17)));
}

// ---------------------------------------------------------------------------
// A device that never stops sending, or sends noise in place of replies.

// The pass from its header to its close, prompts included, then the quit.
void expect_a_whole_pass(const std::string &out)
{
    size_t at = 0;
    for (const std::string &part : pass_landmarks()) {
        size_t found = out.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing " << printable_lines(part) << " in\n"
                                            << printable_lines(out);
        at = found + part.size();
    }
    const std::string ending = std::string(closing_line) + std::string(closing_line);
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(is_kesta_line(line))
            << "not one of kesta's messages: " << printable_lines(line);
}

// 'U' without end after the first reply: every later reply is refused at
// once, and closing the port does not wait for the line to fall quiet.
TEST_F(hostile, a_device_that_floods_the_line)
{
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--flood"}).empty());
    child_run r = run_kesta(link.string(), "\nq\n");

    EXPECT_EQ(r.status, 0) << "(-1: killed after overrunning)";
    EXPECT_EQ(printable_lines(r.out),
              printable_lines(pass_text(failing_module(123, -1)) + std::string(closing_line)));
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds, failing_pass_floor + no_waiting_margin)
        << "kesta waited while bytes kept coming";
    // However much arrives, kesta sends its pass and nothing else.
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(printable_lines(read_file(dir / "received")), printable_lines(commands()));
}

class noise_replies : public hostile, public ::testing::WithParamInterface<int> {};

TEST_P(noise_replies, the_pass_runs_to_its_end)
{
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--garbage", std::to_string(GetParam())}).empty());
    child_run r = run_kesta(link.string(), "\nq\n");

    EXPECT_EQ(r.status, 0) << "(-1: killed after overrunning)";
    EXPECT_EQ(r.err, "");
    expect_a_whole_pass(r.out);
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(printable_lines(read_file(dir / "received")), printable_lines(commands()));
}

INSTANTIATE_TEST_SUITE_P(hostile, noise_replies, ::testing::Values(1, 2, 3, 7, 42, 1000, 65535));

} // namespace
