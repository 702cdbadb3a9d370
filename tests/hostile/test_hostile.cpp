// kesta against what an operator or a device can throw at it: port names that
// cannot be a serial line, standard input that ends at any prompt, and a
// module that vanishes, floods the line or answers with noise. kesta and
// kesta-sim run as real processes; in every case kesta must finish (no hang),
// say only what happened, keep standard error empty and exit as documented.
#include "process.h"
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
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
using std::chrono::seconds;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

// Far beyond any pass (a silent module's is under 8 s): only a hang reaches it.
constexpr seconds hang_limit{60};

const std::vector<std::string> pass_commands = {
    "!SMID?;", "!SVER?;", "!SB=000;", "!SC=000;",
    "!B=170;", "!C=170;", "!B?;", "!C?;",
    "!B=049;", "!C=049;", "!B?;", "!C?;",
    "!B=085;", "!C=085;", "!B?;", "!C?;",
    "!A0?;", "!XLED1=1;", "!XLED1=0;"};

std::string first_commands(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count && i < pass_commands.size(); ++i)
        text += pass_commands[i];
    return text;
}

const std::string all_commands = first_commands(pass_commands.size());

// What kesta shows of one pass in which every check after the identity
// passed (`checks_ok`) or every exchange after it failed at once.
std::string pass_text(int id, int version, bool checks_ok)
{
    std::string s = "\n====================================\n";
    s += "\nModule ID: " + std::to_string(id) + "\n";
    s += "Module Software Versions: " + std::to_string(version) + "\n";
    for (const char *port : {"PORTB", "PORTC"})
        s += checks_ok ? std::string("Setting ") + port + " I/O direction as all outputs\n"
                       : std::string("Failed to set I/O direction to ") + port + "\n";
    if (!checks_ok) {
        for (const char *pattern : {"170", "49", "85"}) {
            for (const char *port : {"PORTB", "PORTC"})
                s += std::string("\nFailed to write ") + pattern + " to " + port + "\n";
            for (const char *port : {"PORTB", "PORTC"})
                s += std::string("\nError reading ") + port + " = -1. Should be " + pattern + "\n";
        }
    }
    s += "\nAnalogue Channel A0 = " + std::string(checks_ok ? "512" : "-1") + "\n";
    s += "\nPress To Test RED LED - Red LED \n";
    s += "\nPress ENTER to test again or 'q' to quit \n";
    s += "\n\n===============================\n\n";
    s += "Closing port...\n";
    return s;
}

const std::string healthy_pass = pass_text(123, 12, true);

// The fixed pauses and tones of a pass (1.9 s) and the two 1 s low tones of
// ports B and C reading wrong in the last pattern. Each reply byte waited
// for in vain would add 100 ms.
constexpr double failing_pass_floor = 1.9 + 2.0;
constexpr double no_waiting_margin = 1.5;
const std::string quit_line = "Closing port...\n";

struct kesta_run {
    std::string out;
    std::string err;
    int status = -1; // -1: killed after overrunning
    double seconds = 0;
};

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
    kesta_run run_kesta(const std::string &port, const std::string &input)
    {
        fs::path in_path = dir / "stdin";
        std::ofstream(in_path, std::ios::binary) << input;
        const auto start = steady::now();
        const int status = run_with_files({kesta_path, port}, in_path, dir / "stdout",
                                          dir / "stderr", hang_limit);
        return collect(status, start);
    }

    // kesta started by the test itself, left to finish.
    kesta_run finish(pid_t pid, steady::time_point start)
    {
        return collect(pid > 0 ? wait_exit(pid, hang_limit) : -1, start);
    }

    kesta_run collect(int status, steady::time_point start)
    {
        kesta_run r;
        r.status = status;
        r.seconds = std::chrono::duration<double>(steady::now() - start).count();
        r.out = read_file(dir / "stdout");
        r.err = read_file(dir / "stderr");
        return r;
    }

    fs::path link; // set before start_sim: kesta is given this name
};

// ---------------------------------------------------------------------------
// Port names that can never be a serial line: the open error, exit 1, and
// nothing else on either stream.

struct bad_name_case {
    const char *name;
    std::string (*make)(const fs::path &dir);
};

std::ostream &operator<<(std::ostream &os, const bad_name_case &c)
{
    return os << c.name;
}

class bad_port_names : public hostile, public ::testing::WithParamInterface<bad_name_case> {};

TEST_P(bad_port_names, give_the_open_error_and_exit_1)
{
    const std::string port = GetParam().make(dir);
    kesta_run r = run_kesta(port, "\nq\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(shown(r.out), shown("\nError opening COM port: " + port));
    EXPECT_EQ(r.err, "");
}

const bad_name_case bad_name_cases[] = {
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
     [](const fs::path &d) { return (d / "tty\x01\x1b[2J\t\r\x7f").string(); }},
    {"line_feed_in_name", [](const fs::path &d) { return (d / "ttyS0\nttyS1").string(); }},
    {"empty_name", [](const fs::path &) { return std::string(); }},
    {"bytes_beyond_ascii", [](const fs::path &d) { return (d / "port\xff\xfe\x80").string(); }},
};

INSTANTIATE_TEST_SUITE_P(hostile, bad_port_names, ::testing::ValuesIn(bad_name_cases),
                         [](const ::testing::TestParamInfo<bad_name_case> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Standard input ending at each prompt: the end of input is the operator
// quitting, wherever it comes.

struct input_end_case {
    const char *name;
    std::string input;
    int passes;
};

std::ostream &operator<<(std::ostream &os, const input_end_case &c)
{
    return os << c.name;
}

class input_ends : public hostile, public ::testing::WithParamInterface<input_end_case> {};

TEST_P(input_ends, the_pass_finishes_and_kesta_quits)
{
    const input_end_case &c = GetParam();
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--quiet"}).empty());
    kesta_run r = run_kesta(link.string(), c.input);

    std::string expected;
    for (int i = 0; i < c.passes; ++i)
        expected += healthy_pass;
    EXPECT_EQ(r.status, 0) << "(-1: killed after overrunning)";
    EXPECT_EQ(shown(r.out), shown(expected + quit_line));
    EXPECT_EQ(r.err, "");
    std::string commands;
    for (int i = 0; i < c.passes; ++i)
        commands += all_commands;
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(shown(read_file(dir / "received")), shown(commands));
}

const input_end_case input_end_cases[] = {
    {"at_the_led_prompt", "", 1},
    {"at_the_test_again_prompt", "\n", 1},
    {"at_the_last_key", "\nq", 1},
    {"at_the_second_pass_led_prompt", "\ny", 2},
    {"at_the_second_pass_test_again_prompt", "\n\n\n", 2},
};

INSTANTIATE_TEST_SUITE_P(hostile, input_ends, ::testing::ValuesIn(input_end_cases),
                         [](const ::testing::TestParamInfo<input_end_case> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The adapter pulled out at each stage of a pass. Every exchange after it
// fails at once (no time-outs), the pass still reaches both prompts, and
// quitting exits 0.

struct vanish_case {
    const char *name;
    int answered;        // commands answered before the device goes
    std::string expected; // kesta's standard output
};

std::ostream &operator<<(std::ostream &os, const vanish_case &c)
{
    return os << c.name;
}

class device_vanishes : public hostile, public ::testing::WithParamInterface<vanish_case> {};

TEST_P(device_vanishes, mid_pass_then_the_operator_quits)
{
    const vanish_case &c = GetParam();
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--hangup-after", std::to_string(c.answered)}).empty());
    kesta_run r = run_kesta(link.string(), "\nq\n");

    EXPECT_EQ(r.status, 0) << "(-1: killed after overrunning)";
    EXPECT_EQ(shown(r.out), shown(c.expected + quit_line));
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds, failing_pass_floor + no_waiting_margin)
        << "kesta waited on a device that had gone";
    EXPECT_EQ(shown(read_file(dir / "received")),
              shown(first_commands(static_cast<size_t>(c.answered)) + "!"));
}

const vanish_case vanish_cases[] = {
    {"during_the_identity", 1, pass_text(123, -1, false)},
    {"as_the_checks_begin", 2, pass_text(123, 12, false)},
};

INSTANTIATE_TEST_SUITE_P(hostile, device_vanishes, ::testing::ValuesIn(vanish_cases),
                         [](const ::testing::TestParamInfo<vanish_case> &info) {
                             return std::string(info.param.name);
                         });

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
    const auto start = steady::now();
    pid_t pid = spawn({kesta_path, link.string()}, keys[0], out, err);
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
    kesta_run r = finish(pid, start);

    ASSERT_TRUE(at_prompt) << "kesta never reached the LED prompt";
    EXPECT_EQ(sim_status, 0) << "the simulator did not hang up";
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(r.status, 1) << "(-1: killed after overrunning)";
    EXPECT_EQ(shown(r.out), shown(healthy_pass + "\nError opening COM port: " + link.string()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shown(read_file(dir / "received")), shown(first_commands(17)));
}

// ---------------------------------------------------------------------------
// A device that never stops sending, or sends noise in place of replies.

// kesta's own messages, with the numbers a reply of that shape can give:
// each form is a fixed text, or a text with one number of at most
// `digits` digits (and a sign) between a prefix and a suffix.
struct message_form {
    std::string prefix = {};
    int digits = 0;
    std::string suffix = {};
};

std::vector<message_form> message_forms()
{
    std::vector<message_form> forms = {
        {""},
        {"===================================="},
        {"==============================="},
        {"Module ID: ", 4, ""},
        {"Module Software Versions: ", 3, ""},
        {"Analogue Channel A0 = ", 4, ""},
        {"Press To Test RED LED - Red LED "},
        {"Press ENTER to test again or 'q' to quit "},
        {"Closing port..."},
    };
    for (const std::string port : {"PORTB", "PORTC"}) {
        forms.push_back({"Setting " + port + " I/O direction as all outputs"});
        forms.push_back({"Failed to set I/O direction to " + port});
        for (const std::string pattern : {"170", "49", "85"}) {
            std::string write_failed = "Failed to write ";
            write_failed.append(pattern).append(" to ").append(port);
            forms.push_back({write_failed});
            forms.push_back({"Error reading " + port + " = ", 4, ". Should be " + pattern});
        }
    }
    return forms;
}

bool is_number(const std::string &text, int digits)
{
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t count = text.size() - at;
    if (count < 1 || count > static_cast<size_t>(digits))
        return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9')
            return false;
    return true;
}

bool is_kesta_line(const std::string &line)
{
    static const std::vector<message_form> forms = message_forms();
    for (const message_form &f : forms) {
        if (f.digits == 0) {
            if (line == f.prefix)
                return true;
            continue;
        }
        if (line.size() > f.prefix.size() + f.suffix.size() &&
            line.compare(0, f.prefix.size(), f.prefix) == 0 &&
            line.compare(line.size() - f.suffix.size(), f.suffix.size(), f.suffix) == 0 &&
            is_number(line.substr(f.prefix.size(),
                                  line.size() - f.prefix.size() - f.suffix.size()),
                      f.digits))
            return true;
    }
    return false;
}

// The pass from its header to its close, prompts included, then the quit.
void expect_a_whole_pass(const std::string &out)
{
    const std::string order[] = {"\n====================================\n", "\nModule ID: ",
                                 "\nModule Software Versions: ", "\nAnalogue Channel A0 = ",
                                 "\nPress To Test RED LED - Red LED \n",
                                 "\nPress ENTER to test again or 'q' to quit \n",
                                 "\n\n===============================\n\n"};
    size_t at = 0;
    for (const std::string &part : order) {
        size_t found = out.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing " << shown(part) << " in\n" << shown(out);
        at = found + part.size();
    }
    const std::string ending = "Closing port...\nClosing port...\n";
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(is_kesta_line(line)) << "not one of kesta's messages: " << shown(line);
}

// 'U' without end after the first reply: every later reply is refused at
// once, and closing the port does not wait for the line to fall quiet.
TEST_F(hostile, a_device_that_floods_the_line)
{
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--flood"}).empty());
    kesta_run r = run_kesta(link.string(), "\nq\n");

    EXPECT_EQ(r.status, 0) << "(-1: killed after overrunning)";
    EXPECT_EQ(shown(r.out), shown(pass_text(123, -1, false) + quit_line));
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds, failing_pass_floor + no_waiting_margin)
        << "kesta waited while bytes kept coming";
    // However much arrives, kesta sends its pass and nothing else.
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(shown(read_file(dir / "received")), shown(all_commands));
}

class noise_replies : public hostile, public ::testing::WithParamInterface<int> {};

TEST_P(noise_replies, the_pass_runs_to_its_end)
{
    link = dir / "port";
    ASSERT_FALSE(start_sim({"--garbage", std::to_string(GetParam())}).empty());
    kesta_run r = run_kesta(link.string(), "\nq\n");

    EXPECT_EQ(r.status, 0) << "(-1: killed after overrunning)";
    EXPECT_EQ(r.err, "");
    expect_a_whole_pass(r.out);
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(shown(read_file(dir / "received")), shown(all_commands));
}

INSTANTIATE_TEST_SUITE_P(hostile, noise_replies, ::testing::Values(1, 2, 3, 7, 42, 1000, 65535));

} // namespace
