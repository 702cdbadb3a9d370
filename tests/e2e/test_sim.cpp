// kesta-sim on its own: what it answers to bytes kesta never sends (unknown
// commands, bad values, noise, a command cut short), and its fault profiles
// as raw bytes, read straight off the pseudo-terminal.
#include "case_name.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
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

    // `command` sent `times` times, in rounds the device's buffers take; the
    // replies, reply_size bytes each.
    std::string exchange(const std::string &command, int times, std::size_t reply_size)
    {
        std::string got;
        for (int done = 0; done < times;) {
            const int round = std::min(100, times - done);
            std::string bytes;
            for (int i = 0; i < round; ++i)
                bytes += command;
            send(bytes);
            got += receive(static_cast<std::size_t>(round) * reply_size, milliseconds(5000),
                           milliseconds(0));
            done += round;
        }
        return got;
    }

    void restart()
    {
        TearDown();
        fd = pid = -1;
        device.clear();
    }

    pid_t pid = -1;
    int fd = -1;
    std::string device;
};

// Channel 0's readings in replies to "!A0?;", "!0512" each; -1 for another.
std::vector<int> a0_readings(const std::string &replies)
{
    std::vector<int> values;
    for (std::size_t at = 0; at + 5 <= replies.size(); at += 5)
        values.push_back(replies[at] == '!' ? std::stoi(replies.substr(at + 1, 4)) : -1);
    return values;
}

int a0_reading(const std::string &reply)
{
    const std::vector<int> values = a0_readings(reply);
    return values.size() == 1 ? values[0] : -1;
}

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
    {"reply_bodies_of_our_own",
     {"--reply", "SMID?=-50", "--reply", "SVER?=-50", "--reply", "A0?=-050", "--reply", "B=1=x"},
     "!SMID?;!SVER?;!A0?;!A1?;!B=1;!B=2;",
     "!-50\r!-50!-050!0000!x\r!\r"},
    {"reply_in_place_of_a_refusal", {"--refuse", "--reply", "Q=7"}, "!Q;!SMID?;", "!7\r?\r"},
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

// A line's units: readings spread about a mean. With a seed given the draws
// are the same each run, so the bounds (about four standard errors) hold
// for good once they hold.
TEST_F(sim, a_spread_has_its_mean_and_sd_and_its_seed_makes_it_again)
{
    std::vector<int> first;
    for (const char *seed : {"7", "7", "8"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        start({"--analogue", "500:10", "--seed", seed});
        const std::vector<int> got = a0_readings(exchange("!A0?;", 1000, 5));
        ASSERT_EQ(got.size(), 1000u);
        double sum = 0;
        double squares = 0;
        for (int v : got) {
            sum += v;
            squares += static_cast<double>(v) * v;
        }
        const double mean = sum / 1000;
        const double sd = std::sqrt((squares - 1000 * mean * mean) / 999);
        EXPECT_NEAR(mean, 500, 1.5);
        EXPECT_NEAR(sd, 10, 1.0);
        if (first.empty())
            first = got;
        else if (std::string(seed) == "7")
            EXPECT_EQ(got, first) << "the same seed, the same readings";
        else
            EXPECT_NE(got, first) << "another seed, other readings";
        restart();
    }
    // Held to what the module can answer, never wrapped.
    start({"--analogue", "9990:40", "--seed", "1"});
    const std::vector<int> high = a0_readings(exchange("!A0?;", 200, 5));
    ASSERT_EQ(high.size(), 200u);
    EXPECT_EQ(*std::max_element(high.begin(), high.end()), 9999);
    EXPECT_GT(*std::min_element(high.begin(), high.end()), 9800);
}

// The module's clock runs 3600 times the wall's, a second an hour: at 1000 an hour
// the mean moves by one a millisecond, each way.
TEST_F(sim, drift_moves_the_mean_by_the_modules_hours)
{
    const struct {
        const char *mean;
        const char *drift;
        int sign;
    } cases[] = {{"500", "1000", 1}, {"5000", "-1000", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drift);
        start({"--analogue", c.mean, "--drift", c.drift, "--clock-rate", "3600"});
        const auto t0 = steady::now();
        send("!A0?;");
        const int r1 = a0_reading(receive(5, milliseconds(2000), milliseconds(0)));
        const auto t1 = steady::now();
        std::this_thread::sleep_for(milliseconds(300));
        const auto t2 = steady::now();
        send("!A0?;");
        const int r2 = a0_reading(receive(5, milliseconds(2000), milliseconds(0)));
        const auto t3 = steady::now();
        ASSERT_GE(r1, 0);
        ASSERT_GE(r2, 0);
        const auto ms = [](steady::duration d) {
            return std::chrono::duration_cast<milliseconds>(d).count();
        };
        const int moved = c.sign * (r2 - r1);
        EXPECT_GE(moved, ms(t2 - t1) - 2);
        EXPECT_LE(moved, ms(t3 - t0) + 2);
        EXPECT_GE(c.sign * (r1 - std::stoi(c.mean)), 0) << "moved from the mean given";
        restart();
    }
}

// kesta begins each pass with "!SMID?;": a fault at a rate is drawn there
// and holds for the whole pass; before the first pass there is none.
TEST_F(sim, a_fault_at_a_rate_comes_in_its_share_of_passes_and_lasts_the_pass)
{
    const struct {
        const char *rate;
        int least;
        int most; // stuck passes of 500
    } cases[] = {{"0%", 0, 0}, {"100%", 500, 500}, {"20%", 64, 136}, {"2.5%", 4, 25}};
    const std::string pass = "!SMID?;!B=170;!B?;!B?;";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        start({"--fault-rate", std::string("stuck:B=0:") + c.rate, "--seed", "3"});
        send("!B=9;!B?;");
        EXPECT_EQ(receive(7), "!\r!009\r") << "no pass yet";
        const std::string replies = exchange(pass, 500, 17);
        ASSERT_EQ(replies.size(), 500u * 17);
        int stuck = 0;
        for (std::size_t i = 0; i < 500; ++i) {
            const std::string reads = replies.substr(i * 17 + 7, 10);
            if (reads == "!000\r!000\r")
                ++stuck;
            else
                EXPECT_EQ(printable(reads), "!170\\r!170\\r") << "pass " << i + 1;
        }
        EXPECT_GE(stuck, c.least);
        EXPECT_LE(stuck, c.most);
        restart();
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
        {"--id", "1000"},
        {"--analogue", "-1"},
        {"--stuck", "D=1"},
        {"--stuck", "B=256"},
        {"--stray", "0"},
        {"--stray", "1:ab"},
        {"--delay", "x"},
        {"--hangup-after", "0"},
        {"--latency", "0"},
        {"--latency", "256"},
        {"--no-such"},
        {"extra"},
        {"--reply", "SMID?"},
        {"--reply", "=1"},
        {"--reply", "!SMID?;=1"},
        {"--sockets", "0"},
        {"--sockets", "1001"},
        {"--socket", "1"},
        {"--sockets", "2", "--socket", "3"},
        {"--sockets", "2", "--socket", "1", "--quiet"},
        {"--sockets", "2", "--socket", "2", "--sockets", "3"},
        {"--sockets", "2", "--socket", "2", "--stuck", "B=256"},
        {"--analogue", "500:"},
        {"--analogue", "500:-1"},
        {"--analogue", "500:1e3"},
        {"--analogue", "500.5:1"},
        {"--drift", "x"},
        {"--drift", "10000"},
        {"--clock-rate", "0"},
        {"--seed", "-1"},
        {"--seed", "4294967296"},
        {"--fault-rate", "stuck:B=0:2"},
        {"--fault-rate", "stuck:B=0:101%"},
        {"--fault-rate", "stuck:B=0:%"},
        {"--fault-rate", "stuck:D=0:2%"},
        {"--fault-rate", "stuck:2%"},
        {"--fault-rate", "silent:x:2%"},
        {"--fault-rate", "hangup-after:3:2%"},
        {"--fault-rate", "fault-rate:2%"},
    };
    for (const auto &options : bad) {
        std::vector<std::string> args = {sim_path, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        const pid_t child = start_child({args, {}, STDIN_FILENO});
        ASSERT_GT(child, 0);
        // -1 when it took the options and serves (killed after 5 s).
        EXPECT_EQ(wait_exit(child, std::chrono::seconds(5)), 2) << options.back();
    }
}

// A station: several modules in one simulator, each with faults of its own
// beside options common to all. Every socket must answer, trace and record
// exactly as a lone simulator given the same options does; anything one
// module shared with another (a fault's state, a setting, a record file)
// shows as a difference. The lone twins and the sockets are driven in step,
// one command at a time, so each trace has one order.
struct station_module {
    const char *name;
    std::vector<std::string> options; // after --socket K
};

const station_module station[] = {
    {"healthy", {}},
    {"stuck", {"--stuck", "B=0"}},
    {"silent", {"--silent"}},
    {"hanging_up", {"--hangup-after", "3"}},
    {"negative", {"--reply", "SMID?=-50", "--reply", "A0?=-050", "--id", "9"}},
    {"refusing_and_slow", {"--refuse=SB=", "--delay", "3"}},
    {"stray", {"--stray", "2:0x0A"}},
    // Their own draws, from seeds of their own.
    {"spread", {"--analogue", "500:10", "--seed", "5"}},
    {"fault_at_a_rate",
     {"--fault-rate", "stuck:B=7:50%", "--fault-rate", "silent:10%", "--seed", "9"}},
};

const std::vector<std::string> common_options = {"--analogue", "77", "--stuck", "C=5"};

const char *const station_script[] = {"!SMID?;",   "!SVER?;", "!SB=000;", "!B=170;",
                                      "!B?;",      "!C?;",    "!A0?;",    "!XLED1=1;",
                                      "!XLED1=0;", "x",       "!SM!B?;"};

// A trace line without its time stamp, the socket's mark taken off; "" for
// a line of another socket or of the simulator as a whole (a stop). The
// device a module serves is not compared: it is a different one each time.
std::string socket_line(const std::string &line, const std::string &mark)
{
    const std::size_t at = line.find(" ms  ");
    if (at == std::string::npos)
        return line;
    std::string rest = line.substr(at + 5);
    if (!mark.empty()) {
        if (rest.compare(0, mark.size(), mark) != 0)
            return "";
        rest.erase(0, mark.size());
    }
    if (rest.compare(0, 4, "stop") == 0)
        return "";
    if (rest.compare(0, 17, "sim      serving ") == 0)
        return "sim      serving DEVICE";
    return rest;
}

std::vector<std::string> socket_trace(const std::string &trace, const std::string &mark)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = trace.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = socket_line(trace.substr(from, end - from), mark);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Our side of a module's device, set raw at the module's line.
int open_module(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0)
        return fd;
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// What comes on any of fds until all have been quiet for `quiet`, each one's
// bytes appended to its own string. A device gone (a hang-up) is -1 from then.
void collect(std::vector<int> &fds, std::vector<std::string> &got, milliseconds quiet)
{
    auto deadline = steady::now() + quiet;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady::now());
        if (left.count() <= 0)
            return;
        std::vector<pollfd> polled;
        for (int fd : fds)
            polled.push_back({fd, POLLIN, 0});
        if (poll(polled.data(), polled.size(), static_cast<int>(left.count())) <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (polled[i].revents == 0)
                continue;
            char buffer[256];
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                got[i].append(buffer, static_cast<std::size_t>(n));
                deadline = steady::now() + quiet;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                fds[i] = -1;
            }
        }
    }
}

class station_sim : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp_dir("kesta-sim-station");
        ASSERT_FALSE(dir.empty());
    }

    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        for (pid_t pid : pids)
            stop_child(pid);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Starts a simulator with its trace into dir/name, and reads the first
    // `lines` lines it prints.
    pid_t start(const std::vector<std::string> &args, const std::string &name, std::size_t lines,
                std::vector<std::string> *printed)
    {
        int out[2];
        if (pipe(out) != 0)
            return -1;
        child_options options{args};
        options.out = out[1];
        options.err = open_write(dir / name);
        const pid_t pid = start_child(options);
        close(out[1]);
        close(options.err);
        for (std::size_t i = 0; pid > 0 && i < lines; ++i)
            printed->push_back(read_line(out[0], std::chrono::seconds(10)));
        close(out[0]);
        if (pid > 0)
            pids.push_back(pid);
        return pid;
    }

    fs::path dir;
    std::vector<pid_t> pids;
    std::vector<int> fds;
};

TEST_F(station_sim, each_socket_answers_as_a_lone_module_with_its_options)
{
    const std::size_t count = std::size(station);
    std::vector<std::string> args = {sim_path,
                                     "--sockets",
                                     std::to_string(count),
                                     "--link",
                                     (dir / "fix").string(),
                                     "--record",
                                     (dir / "sent").string(),
                                     "--report-line",
                                     (dir / "line").string()};
    args.insert(args.end(), common_options.begin(), common_options.end());
    for (std::size_t k = 0; k < count; ++k) {
        args.push_back("--socket");
        args.push_back(std::to_string(k + 1));
        args.insert(args.end(), station[k].options.begin(), station[k].options.end());
    }
    std::vector<std::string> devices;
    ASSERT_GT(start(args, "station", count, &devices), 0);
    for (std::size_t k = 0; k < count; ++k) {
        const std::string number = std::to_string(k + 1);
        SCOPED_TRACE(station[k].name);
        ASSERT_EQ(fs::read_symlink(dir / ("fix" + number)).string(), devices[k])
            << "the devices printed one a line, in socket order";
        std::vector<std::string> lone = {sim_path, "--record", (dir / ("lone" + number)).string(),
                                         "--report-line", (dir / ("lone_line" + number)).string()};
        lone.insert(lone.end(), common_options.begin(), common_options.end());
        lone.insert(lone.end(), station[k].options.begin(), station[k].options.end());
        std::vector<std::string> device;
        ASSERT_GT(start(lone, "lone_trace" + number, 1, &device), 0);
        fds.push_back(open_module(devices[k]));
        fds.push_back(open_module(device[0]));
        ASSERT_GE(fds[2 * k], 0);
        ASSERT_GE(fds[2 * k + 1], 0);
    }

    std::vector<std::string> wire(fds.size());
    std::vector<int> live = fds;
    for (const char *command : station_script) {
        const auto length = static_cast<ssize_t>(std::strlen(command));
        for (int fd : live) {
            if (fd >= 0) {
                EXPECT_EQ(write(fd, command, static_cast<std::size_t>(length)), length);
            }
        }
        collect(live, wire, milliseconds(300)); // a busy machine's replies too
    }
    for (int fd : fds)
        close(fd);
    fds.clear();
    // The closes traced before the stop.
    std::this_thread::sleep_for(milliseconds(300));
    for (pid_t pid : pids)
        EXPECT_EQ(stop_child(pid), 0);
    pids.clear();

    const std::string all = read_file(dir / "station");
    for (std::size_t k = 0; k < count; ++k) {
        const std::string number = std::to_string(k + 1);
        SCOPED_TRACE(station[k].name);
        EXPECT_EQ(printable_lines(wire[2 * k]), printable_lines(wire[2 * k + 1]));
        EXPECT_EQ(socket_trace(all, "[" + number + "] "),
                  socket_trace(read_file(dir / ("lone_trace" + number)), ""));
        EXPECT_EQ(printable(read_file(dir / ("sent" + number))),
                  printable(read_file(dir / ("lone" + number))));
        EXPECT_EQ(read_file(dir / ("line" + number)), read_file(dir / ("lone_line" + number)));
    }
    // The table is seen to show what it should, so a twin that went wrong
    // the same way does not pass unseen.
    EXPECT_EQ(printable(wire[0].substr(0, 9)), "!123\\r!012");
    EXPECT_EQ(wire[4], "");
    EXPECT_EQ(printable(wire[8].substr(0, 5)), "!-50\\r");
    EXPECT_NE(all.find("[4] hang-up"), std::string::npos);
    EXPECT_EQ(read_file(dir / "line1").substr(0, 10), "115200 8N1");
}

// Many sockets at once, each answered: a station of 64 fixtures, as the
// bench runs it.
TEST_F(station_sim, sixty_four_sockets_answer_at_once)
{
    const int count = 64;
    std::vector<std::string> devices;
    ASSERT_GT(start({sim_path, "--sockets", std::to_string(count), "--quiet"}, "trace",
                    static_cast<std::size_t>(count), &devices),
              0);
    for (const std::string &device : devices) {
        fds.push_back(open_module(device));
        ASSERT_GE(fds.back(), 0) << device;
    }
    for (int fd : fds)
        ASSERT_EQ(write(fd, "!SMID?;", 7), 7);
    std::vector<std::string> got(fds.size());
    std::vector<int> live = fds;
    collect(live, got, milliseconds(300));
    for (int k = 0; k < count; ++k)
        EXPECT_EQ(printable(got[static_cast<std::size_t>(k)]), "!123\\r") << "socket " << k + 1;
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

// One --seed before any --socket: socket K draws as a lone module given
// seed + K - 1 does, so no two fixtures of a station read alike.
TEST_F(station_sim, sockets_told_one_seed_draw_from_seeds_of_their_own)
{
    const std::vector<std::string> spread = {"--quiet", "--analogue", "500:10", "--seed"};
    const auto with = [&](std::vector<std::string> before, const char *seed) {
        before.insert(before.end(), spread.begin(), spread.end());
        before.push_back(seed);
        return before;
    };
    std::vector<std::string> devices;
    ASSERT_GT(start(with({sim_path, "--sockets", "2"}, "10"), "station", 2, &devices), 0);
    ASSERT_GT(start(with({sim_path}, "10"), "lone10", 1, &devices), 0);
    ASSERT_GT(start(with({sim_path}, "11"), "lone11", 1, &devices), 0);
    ASSERT_EQ(devices.size(), 4u);
    for (const std::string &device : devices) {
        fds.push_back(open_module(device));
        ASSERT_GE(fds.back(), 0) << device;
    }
    std::string asks;
    for (int i = 0; i < 20; ++i)
        asks += "!A0?;";
    for (int fd : fds) {
        EXPECT_EQ(write(fd, asks.data(), asks.size()), static_cast<ssize_t>(asks.size()));
    }
    std::vector<std::string> wire(fds.size());
    std::vector<int> live = fds;
    collect(live, wire, milliseconds(300));
    EXPECT_EQ(wire[0].size(), 100u);
    EXPECT_EQ(wire[0], wire[2]) << "socket 1: the seed given";
    EXPECT_EQ(wire[1], wire[3]) << "socket 2: the seed given plus 1";
    EXPECT_NE(wire[0], wire[1]);
}

} // namespace
