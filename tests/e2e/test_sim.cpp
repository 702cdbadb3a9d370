// kesta-sim on its own: what it answers to bytes kesta never sends (unknown
// commands, bad values, noise, a command cut short), and its fault profiles
// as raw bytes, read straight off the pseudo-terminal.
#include "case_name.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char *const sim_path = KESTA_SIM_PATH;

class sim : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        stop_child(pid);
    }

    // Starts kesta-sim and opens its device as kesta would, raw.
    void start(const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {sim_path, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        pid = start_sim(args, STDERR_FILENO, std::chrono::seconds(10), &device);
        ASSERT_GT(pid, 0);
        fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << device;
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    }

    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads `count` bytes (or what came within `limit`), then waits `settle`
    // for anything more, which must not come.
    std::string receive(std::size_t count, milliseconds limit = milliseconds(2000),
                        milliseconds settle = milliseconds(150))
    {
        std::string got;
        auto deadline = steady::now() + limit;
        bool settling = false;
        for (;;) {
            if (!settling && got.size() >= count) {
                settling = true;
                deadline = steady::now() + settle;
            }
            auto left = std::chrono::duration_cast<milliseconds>(deadline - steady::now());
            if (left.count() <= 0)
                return got;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            if (!(p.revents & POLLIN))
                return got;
            char buffer[64];
            ssize_t n = read(fd, buffer, sizeof buffer);
            // A pseudo-terminal may report input that a flush on the module's
            // side (a session ending) takes away before the read: wait on.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid = -1;
    int fd = -1;
    std::string device;
};

struct wire_case {
    const char *name;
    std::vector<std::string> options;
    std::string sent;
    std::string expected;
};

class wire : public sim, public ::testing::WithParamInterface<wire_case> {};

TEST_P(wire, answers_exactly)
{
    const wire_case &c = GetParam();
    start(c.options);
    send(c.sent);
    EXPECT_EQ(printable_lines(receive(c.expected.size())), printable_lines(c.expected));
}

const wire_case wire_cases[] = {
    {"identity", {}, "!SMID?;!SVER?;", "!123\r!012"},
    {"identity_padded", {"--id", "7", "--software-version", "0"}, "!SMID?;!SVER?;", "!007\r!000"},
    {"port_reads_back_the_last_write", {}, "!B?;!B=7;!B?;!C?;", "!000\r!\r!007\r!000\r"},
    {"directions_and_led", {}, "!SB=000;!SC=255;!XLED1=1;!XLED1=0;", "!\r!\r!\r!\r"},
    {"analogue_channels", {"--analogue", "9"}, "!A0?;!A5?;", "!0009!0000"},
    {"unknown_command", {}, "!Q;!smid?;!XLED1=;", "?\r?\r?\r"},
    {"port_value_out_of_range", {}, "!B=256;!C=1x;!B?;", "?\r?\r!000\r"},
    {"noise_outside_a_command_is_ignored", {}, "x\r;!SVER?;", "!012"},
    {"a_new_command_drops_one_cut_short", {}, "!SM!SMID?;", "!123\r"},
    {"refuse_all", {"--refuse"}, "!SMID?;!B=1;", "?\r?\r"},
    {"refuse_by_prefix", {"--refuse=B?"}, "!B=9;!B?;!C?;", "!\r?\r!000\r"},
    {"stuck_port", {"--stuck", "C=99"}, "!C=5;!C?;", "!\r!099\r"},
    {"stray_default_lf", {"--stray", "2"}, "!SMID?;!SVER?;!C?;", "!123\r!012\n!000\r"},
    {"stray_chosen_byte", {"--stray", "1:0x00"}, "!SVER?;", std::string("!012\0", 5)},
    {"silent", {"--silent"}, "!SMID?;!B=1;", ""},
};

INSTANTIATE_TEST_SUITE_P(sim, wire, ::testing::ValuesIn(wire_cases), case_name{});

TEST_F(sim, delay_comes_before_each_reply_byte)
{
    start({"--delay", "30"});
    auto begin = steady::now();
    send("!SMID?;");
    EXPECT_EQ(receive(5), "!123\r");
    EXPECT_GE(steady::now() - begin, milliseconds(5 * 30));
}

// Two programs open the device at once and one of them closes it again at
// once, as a kesta that finds the device taken does. The file watch may see
// the two opens as one; the one left holding the device is still answered,
// every time.
TEST_F(sim, a_holder_is_answered_after_another_opens_and_closes_beside_it)
{
    start({});
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        close(fd);
        fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int other = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_GE(other, 0);
        close(other);
        send("!SMID?;");
        ASSERT_EQ(printable(receive(5, milliseconds(2000), milliseconds(0))), "!123\\r");
    }
}

// An adapter's latency timer: the reply waits in the adapter until the line
// has been quiet for the timer's length after its last byte, then goes on in
// one piece. Behind a slow module the wait starts at the last byte.
struct latency_case {
    const char *name;
    std::vector<std::string> options;
    milliseconds least; // from the command to the reply's first byte
};

class latency : public sim, public ::testing::WithParamInterface<latency_case> {};

TEST_P(latency, holds_the_reply_then_passes_it_on_whole)
{
    const latency_case &c = GetParam();
    start(c.options);
    const auto begin = steady::now();
    send("!SMID?;");
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no reply";
    const auto first = steady::now() - begin;
    char buffer[16];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    EXPECT_EQ(printable(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0)), "!123\\r")
        << "the whole reply in the first read";
    EXPECT_GE(first, c.least);
    EXPECT_LT(first, c.least + milliseconds(1500)) << "held long after the line went quiet";
}

const latency_case latency_cases[] = {
    {"ftdi_default", {"--latency", "16"}, milliseconds(16)},
    {"long_timer", {"--latency", "250"}, milliseconds(250)},
    {"behind_a_slow_module", {"--delay", "40", "--latency", "100"}, milliseconds(5 * 40 + 100)},
};

INSTANTIATE_TEST_SUITE_P(sim, latency, ::testing::ValuesIn(latency_cases), case_name{});

TEST_F(sim, garbage_is_the_same_for_the_same_seed)
{
    std::string first;
    for (int run = 0; run < 2; ++run) {
        start({"--garbage", "42"});
        send("!SMID?;!SB=000;");
        std::string got = receive(7);
        EXPECT_EQ(got.size(), 7u);
        if (run == 0)
            first = got;
        else
            EXPECT_EQ(got, first);
        TearDown();
        fd = pid = -1;
        device.clear();
    }
}

TEST_F(sim, flood_follows_the_first_reply_without_end)
{
    start({"--flood"});
    send("!SMID?;");
    std::string got = receive(20000, milliseconds(5000), milliseconds(0));
    ASSERT_GE(got.size(), 20000u);
    EXPECT_EQ(got.substr(0, 5), "!123\r");
    EXPECT_EQ(got.find_first_not_of('U', 5), std::string::npos);
}

// The adapter vanishes: the device goes, reads end, the link goes, and the
// simulator ends by itself with 0.
TEST_F(sim, hang_up_removes_the_device)
{
    fs::path link = fs::temp_directory_path() / ("kesta-sim-test-" + std::to_string(getpid()));
    start({"--hangup-after", "1", "--link", link.string()});
    EXPECT_TRUE(fs::is_symlink(link));
    send("!SMID?;");
    EXPECT_EQ(receive(5), "!123\r");
    send("!");
    const int status = wait_exit(pid, std::chrono::seconds(5)); // -1: overran, killed
    pid = -1;
    ASSERT_GE(status, 0) << "kesta-sim did not end by itself";
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(device));
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
}

TEST_F(sim, bad_options_are_refused_with_status_2)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--id", "1000"},   {"--analogue", "-1"}, {"--stuck", "D=1"}, {"--stuck", "B=256"},
        {"--stray", "0"},   {"--stray", "1:ab"},  {"--delay", "x"},   {"--hangup-after", "0"},
        {"--latency", "0"}, {"--latency", "256"}, {"--no-such"},      {"extra"},
    };
    for (const auto &options : bad) {
        std::vector<std::string> args = {sim_path, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        const pid_t child = start_child({args, {}, STDIN_FILENO});
        ASSERT_GT(child, 0);
        // -1 when it took the options and serves (killed after 5 s).
        EXPECT_EQ(wait_exit(child, std::chrono::seconds(5)), 2) << options[0];
    }
}

TEST_F(sim, version_names_the_release_and_the_licence)
{
    const child_run r = run_child({{sim_path, "--version"}}, "", std::chrono::seconds(10));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kesta-sim " KESTA_EXPECTED_VERSION "\n"
                     "Copyright (C) 2026 The kesta developers\n"
                     "License MIT: <https://opensource.org/licenses/MIT>.\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
