// kesta against kesta-sim, both as real processes on a pseudo-terminal:
// scripted keystrokes in, and kesta's whole standard output, standard error,
// exit status and every byte the module received compared exactly.
#include "case_name.h"
#include "module_setups.h"
#include "pass_model.h"
#include "processes.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

// The line kesta must leave on the device while it holds it.
const char kesta_line[] =
    "115200 8N1 -crtscts -ixon -ixoff -icrnl -inlcr -igncr -istrip -opost -icanon -echo -isig";

// A fresh directory per test, and the simulator when the test starts one.
class e2e : public sim_fixture {
protected:
    e2e() : sim_fixture("kesta-e2e") {}

    // Starts kesta-sim and returns the device it serves ("" on failure).
    std::string start_sim(std::vector<std::string> options)
    {
        std::vector<std::string> args = {sim_path, "--record", (dir / "received").string(),
                                         "--report-line", (dir / "line").string()};
        args.insert(args.end(), options.begin(), options.end());
        return spawn_sim(args);
    }

    child_run run_kesta(const std::vector<std::string> &args, const std::string &input,
                        std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::vector<std::string> argv = {kesta_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_child({argv}, input, limit);
    }

    // kesta has put back the line the simulator set up (9600, two stop
    // bits, hardware and software flow control, CR translation), where the
    // device is still there to ask. A simulator that has ended (a hang-up)
    // freed its pseudo-terminal, whose name another test's may have taken
    // since: that one is not asked.
    void expect_line_as_the_simulator_left_it(const std::string &device)
    {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(sim_pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != 0)
            return;
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (fd < 0 || tcgetattr(fd, &t) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        close(fd);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
        EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), static_cast<tcflag_t>(CSTOPB | CRTSCTS));
        EXPECT_EQ(t.c_iflag & (IXON | ICRNL), static_cast<tcflag_t>(IXON | ICRNL));
    }

    std::vector<std::string> line_reports()
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(dir / "line"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

// ---------------------------------------------------------------------------
// Passes against the simulator, healthy and faulty.

enum class ending {
    quit,        // the operator quits: a second closing line, exit 0
    reopen_fails // the next pass cannot open the device: exit 1
};

struct pass_case {
    pass_case(const char *title, std::vector<std::string> options, std::string keys,
              std::vector<module_view> views, ending how = ending::quit)
        : name(title), sim_options(std::move(options)), input(std::move(keys)),
          passes(std::move(views)), end(how)
    {
    }
    pass_case &through_link()
    {
        use_link = true;
        return *this;
    }
    pass_case &receives(std::string bytes)
    {
        received = std::move(bytes);
        return *this;
    }
    pass_case &argument(std::string arg)
    {
        extra_args.push_back(std::move(arg));
        return *this;
    }
    pass_case &at_most_beyond_floor(double s)
    {
        slowest = s;
        return *this;
    }
    pass_case &module_adds(double s)
    {
        extra_floor = s;
        return *this;
    }

    const char *name;
    std::vector<std::string> sim_options;
    std::string input;
    std::vector<module_view> passes;
    ending end;
    std::string received;  // empty: every pass's commands, whole
    bool use_link = false; // give kesta the simulator's link, not the device
    std::vector<std::string> extra_args;
    double slowest = 0;     // seconds a pass may take beyond its floor when
                            // kesta has no reason to wait (0: no upper check)
    double extra_floor = 0; // seconds the module's own slowness adds per pass
};

module_view stuck_b0_c255()
{
    module_view v;
    v.reads = {0, 255, 0, 255, 0, 255};
    return v;
}

module_view no_direction_c()
{
    module_view v;
    v.direction_ok = {true, false};
    return v;
}

// Port C refuses every write, so it keeps reading what it powered up with.
module_view no_writes_c()
{
    module_view v;
    v.write_ok = {true, false, true, false, true, false};
    v.reads = {170, 0, 49, 0, 85, 0};
    return v;
}

module_view no_identity()
{
    module_view v;
    v.id = v.version = -1;
    return v;
}

module_view other_module()
{
    module_view v;
    v.id = 7;
    v.version = 3;
    v.analogue = 1023;
    return v;
}

// An LF after the reply to the 7th command (the read-back of port B, 170).
// kesta reads replies to their fixed length and never resynchronises, so
// every later reply is read shifted; the byte stream works out as:
//   !C?      "\n!"        -> -1 (first byte not '!', one more taken)
//   !B=049;  "17"         -> failed      !C=049;  "0\r"     -> failed
//   !B?      "!" "\r!\r!" -> 0 (atoi skips the CR, stops at '!')
//   !C?      "04"         -> -1
//   !B=085;  "9\r"        -> failed      !C=085;  "!0"      -> failed
//   !B?      "49"         -> -1          !C?      "\r!"     -> -1
//   !A0?     "\r!"        -> -1
module_view stray_after_7()
{
    module_view v;
    v.write_ok = {true, true, false, false, false, false};
    v.reads = {170, -1, 0, -1, -1, -1};
    v.analogue = -1;
    return v;
}

// A stray byte after the last port reading: only the analogue reading and
// the unseen LED acks suffer.
module_view stray_after_16()
{
    module_view v;
    v.analogue = -1;
    return v;
}

class passes : public e2e, public ::testing::WithParamInterface<pass_case> {};

TEST_P(passes, console_exit_status_and_wire_bytes)
{
    const pass_case &c = GetParam();
    std::vector<std::string> options = c.sim_options;
    fs::path link = dir / "kesta-port";
    if (c.use_link) {
        options.push_back("--link");
        options.push_back(link.string());
    }
    std::string device = start_sim(options);
    ASSERT_FALSE(device.empty()) << "kesta-sim printed no device";
    std::string port = c.use_link ? link.string() : device;

    std::vector<std::string> args = {port};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    child_run r = run_kesta(args, c.input);

    std::string expected_out;
    std::string expected_received;
    double floor = 0;
    for (const module_view &v : c.passes) {
        expected_out += pass_text(v);
        expected_received += commands();
        floor += pass_floor(v) + c.extra_floor;
    }
    if (c.end == ending::quit)
        expected_out += closing_line;
    else
        expected_out += open_error(port);
    if (!c.received.empty())
        expected_received = c.received;

    EXPECT_EQ(r.status, c.end == ending::quit ? 0 : 1) << "(-1: killed after overrunning)";
    EXPECT_EQ(printable_lines(r.out), printable_lines(expected_out));
    EXPECT_EQ(r.err, "");
    expect_line_as_the_simulator_left_it(device);
    EXPECT_EQ(stop_sim(), 0) << "kesta-sim exit status";
    EXPECT_EQ(printable_lines(read_file(dir / "received")), printable_lines(expected_received));

    // The line kesta set, as the module's side saw it at each pass.
    std::vector<std::string> lines = line_reports();
    EXPECT_EQ(lines.size(), c.passes.size());
    for (const std::string &l : lines)
        EXPECT_EQ(l, kesta_line);

    EXPECT_GE(r.seconds, floor - 0.05);
    if (c.slowest > 0) {
        EXPECT_LE(r.seconds, floor + c.slowest) << "kesta waited where nothing was due";
    }
    if (c.use_link) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "kesta-sim left its link behind";
    }
}

const std::vector<pass_case> pass_cases = {
    pass_case("healthy", {}, "\nq\n", {healthy_module()}),
    pass_case("healthy_through_a_link", {}, "\nq\n", {healthy_module()}).through_link(),
    pass_case("further_arguments_ignored", {}, "\nq\n", {healthy_module()}).argument("COM9"),
    pass_case("two_passes_y_then_q", {}, "\ny\nq\n", {healthy_module(), healthy_module()}),
    pass_case("two_passes_enter_then_q", {}, "\n\n\nq\n", {healthy_module(), healthy_module()}),
    pass_case("capital_y_then_any_other_key", {}, "\nY\nx\n", {healthy_module(), healthy_module()}),
    pass_case("end_of_input_at_first_prompt", {}, "", {healthy_module()}),
    pass_case("port_b_stuck_at_0", port_b_stuck_at_0().sim_options, "\nq\n",
              {port_b_stuck_at_0().view}),
    pass_case("ports_stuck_b0_c255", {"--stuck", "B=0", "--stuck", "C=255"}, "\nq\n",
              {stuck_b0_c255()}),
    pass_case("silent_module", silent().sim_options, "\nq\n", {silent().view}),
    // Refusals come at once: no time-outs, so the pass stays far from a
    // silent module's 7.7 s.
    pass_case("every_command_refused", {"--refuse"}, "\nq\n", {failing_module()})
        .at_most_beyond_floor(2.5),
    pass_case("port_c_direction_refused", {"--refuse=SC="}, "\nq\n", {no_direction_c()}),
    pass_case("port_c_writes_refused", {"--refuse=C="}, "\nq\n", {no_writes_c()}),
    pass_case("identity_refused", {"--refuse=SMID", "--refuse=SVER"}, "\nq\n", {no_identity()}),
    pass_case("other_identity_and_reading",
              {"--id", "7", "--software-version", "3", "--analogue", "1023"}, "\nq\n",
              {other_module()}),
    // 40 ms before each of the 64 reply bytes of a pass: within the 100 ms a
    // byte may take, so nothing fails; the pass is slower by 2.56 s.
    pass_case("slow_replies_within_budget", {"--delay", "40"}, "\nq\n", {healthy_module()})
        .module_adds(64 * 0.040),
    pass_case("stray_byte_after_reply_7", {"--stray", "7"}, "\nq\n", {stray_after_7()}),
    pass_case("stray_0xff_after_reply_16", {"--stray", "16:0xFF"}, "\nq\n", {stray_after_16()}),
    // After the hang-up every exchange fails at once, not by time-out. The
    // link, removed with the device, keeps a new pseudo-terminal of the same
    // number (another test's) from answering the next pass.
    pass_case("hang_up_mid_pass_then_quit", hung_up_after_8().sim_options, "\nq\n",
              {hung_up_after_8().view})
        .through_link()
        .receives(commands(0, 8) + "!")
        .at_most_beyond_floor(1.5),
    pass_case("hang_up_mid_pass_then_enter", hung_up_after_8().sim_options, "\n\n",
              {hung_up_after_8().view}, ending::reopen_fails)
        .through_link()
        .receives(commands(0, 8) + "!")
        .at_most_beyond_floor(1.5),
};

INSTANTIATE_TEST_SUITE_P(e2e, passes, ::testing::ValuesIn(pass_cases), case_name{});

// ---------------------------------------------------------------------------
// While one kesta holds the device.

TEST_F(e2e, a_second_kesta_is_refused_while_the_first_holds_the_device)
{
    std::string device = start_sim({});
    ASSERT_FALSE(device.empty());

    // The first kesta waits at the LED prompt on a pipe, the device open.
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    fs::path out_path = dir / "first.out";
    fs::path err_path = dir / "first.err";
    int out = open_write(out_path);
    int err = open_write(err_path);
    pid_t first = start_child({{kesta_path, device}, {}, keys[0], out, err});
    close(keys[0]);
    close(out);
    close(err);
    ASSERT_GT(first, 0);
    bool waiting = wait_for_text(out_path, "Press To Test RED LED", std::chrono::seconds(20));

    // The module's side sees kesta's line while kesta holds the device.
    std::vector<std::string> lines = line_reports();
    child_run second = waiting ? run_kesta({device}, "\nq\n") : child_run{};

    ssize_t sent = write(keys[1], "\nq\n", 3);
    close(keys[1]);
    int first_status = wait_exit(first, std::chrono::seconds(30));

    ASSERT_TRUE(waiting) << "the first kesta never reached the LED prompt";
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(lines, std::vector<std::string>{kesta_line});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(printable_lines(second.out), printable_lines(open_error(device)));
    EXPECT_EQ(second.err, "");

    EXPECT_EQ(first_status, 0);
    EXPECT_EQ(printable_lines(read_file(out_path)),
              printable_lines(pass_text(healthy_module()) + std::string(closing_line)));
    EXPECT_EQ(read_file(err_path), "");
    EXPECT_EQ(stop_sim(), 0);
    // The refused kesta sent nothing, and disturbed nothing of the first's.
    EXPECT_EQ(printable_lines(read_file(dir / "received")), printable_lines(commands()));
    EXPECT_EQ(line_reports(), std::vector<std::string>{kesta_line});
}

// Two kestas started together, again and again: each time exactly one makes
// a whole pass, byte for byte, and the other is refused and sends nothing.
// Their opens may reach the simulator as one event; the loser's close must
// not leave the winner unanswered.
TEST_F(e2e, two_kestas_started_together_one_makes_a_whole_pass)
{
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    const std::string winner_out = pass_text(healthy_module()) + std::string(closing_line);
    const int tries = 20;
    std::string expected_received;
    std::size_t made = 0;
    for (int t = 0; t < tries; ++t) {
        SCOPED_TRACE("try " + std::to_string(t + 1));
        std::array<child_run, 2> runs;
        std::atomic<int> waiting{2};
        auto run = [&](std::size_t i) {
            // Both threads spawn their kesta at the same moment.
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            runs[i] = run_kesta({device}, "\nq\n");
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        first.join();
        second.join();

        const std::size_t winner = runs[0].status == 0 ? 0 : 1;
        const child_run &won = runs[winner];
        const child_run &lost = runs[1 - winner];
        EXPECT_EQ(won.status, 0) << "(-1: killed after overrunning)";
        EXPECT_EQ(printable_lines(won.out), printable_lines(winner_out));
        EXPECT_EQ(won.err, "");
        EXPECT_EQ(lost.status, 1);
        EXPECT_EQ(printable_lines(lost.out), printable_lines(open_error(device)));
        EXPECT_EQ(lost.err, "");
        expected_received += commands();
        ++made;
        ASSERT_EQ(printable_lines(read_file(dir / "received")), printable_lines(expected_received));
        if (HasFailure())
            break;
    }
    EXPECT_EQ(stop_sim(), 0);
    // One session a try: the simulator saw the winner's line once each time.
    EXPECT_EQ(line_reports(), std::vector<std::string>(made, kesta_line));
}

// The simulator starts the device on a line unlike kesta's, so the reports
// above show kesta's own setting, not one it happened to find.
TEST_F(e2e, the_simulator_starts_on_a_line_kesta_must_change)
{
    ASSERT_FALSE(start_sim({}).empty());
    EXPECT_EQ(stop_sim(), 0);
    std::string trace = read_file(dir / "trace");
    EXPECT_NE(trace.find("9600 8N2 crtscts ixon -ixoff icrnl"), std::string::npos) << trace;
    EXPECT_TRUE(line_reports().empty());
}

// ---------------------------------------------------------------------------
// Command lines that never reach a module.

TEST_F(e2e, no_argument_prints_the_usage_text)
{
    child_run r = run_kesta({}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage_text);
}

// ---------------------------------------------------------------------------
// kesta's own terminal named as the port.

enum class attached {
    streams_and_session, // a login shell's: its streams and controlling terminal
    session_only,        // its controlling terminal; the streams go elsewhere
    output_only          // only its standard output, in no session of its own
};

struct own_terminal_case {
    const char *name;
    bool as_dev_tty; // "/dev/tty" rather than the terminal's own name
    attached how;
};

class own_terminal : public testing::TestWithParam<own_terminal_case> {
protected:
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        path = ptsname(master);
        // Held here for the whole test, so the terminal outlives kesta.
        terminal = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(tcgetattr(terminal, &before), 0);
    }

    void TearDown() override
    {
        for (int fd : {terminal, master})
            if (fd >= 0)
                close(fd);
    }

    // What came out on fd until it ended or fell quiet, without the CRs a
    // terminal's output adds.
    static std::string came_out(int fd)
    {
        std::string got;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 500) == 1) {
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
        return got;
    }

    int master = -1;
    int terminal = -1;
    std::string path;
    termios before{};
};

TEST_P(own_terminal, is_refused_like_a_port_that_will_not_open_and_left_untouched)
{
    const own_terminal_case &c = GetParam();
    const std::string port = c.as_dev_tty ? "/dev/tty" : path;
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    child_options options{{kesta_path, port}};
    switch (c.how) {
    case attached::streams_and_session:
        options.in = options.out = options.err = terminal;
        options.terminal = path;
        break;
    case attached::session_only:
        options.out = options.err = out[1];
        options.terminal = path;
        break;
    case attached::output_only:
        options.out = terminal;
        options.err = out[1];
        break;
    }
    const pid_t kesta = start_child(options);
    close(out[1]);
    ASSERT_GT(kesta, 0);
    EXPECT_EQ(wait_exit(kesta, std::chrono::seconds(10)), 1);
    const std::string piped = came_out(out[0]);
    close(out[0]);
    const std::string text = c.how == attached::session_only ? piped : came_out(master);
    EXPECT_EQ(printable_lines(text), printable_lines(open_error(port)));

    termios after{};
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // Still the operator's, locked by no one.
    EXPECT_EQ(flock(terminal, LOCK_EX | LOCK_NB), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ports, own_terminal,
    testing::Values(
        own_terminal_case{"dev_tty_in_a_login_shell", true, attached::streams_and_session},
        own_terminal_case{"its_name_in_a_login_shell", false, attached::streams_and_session},
        own_terminal_case{"dev_tty_with_the_streams_elsewhere", true, attached::session_only},
        own_terminal_case{"its_name_with_the_streams_elsewhere", false, attached::session_only},
        own_terminal_case{"its_name_as_standard_output_alone", false, attached::output_only}),
    case_name{});

} // namespace
