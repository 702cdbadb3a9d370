// kesta against kesta-sim, both as real processes on a pseudo-terminal:
// scripted keystrokes in, and kesta's whole standard output, standard error,
// exit status and every byte the module received compared exactly.
#include "process.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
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
using steady = std::chrono::steady_clock;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

// The line kesta must leave on the device while it holds it.
const char kesta_line[] =
    "115200 8N1 -crtscts -ixon -ixoff -icrnl -inlcr -igncr -istrip -opost -icanon -echo -isig";

// Every byte one pass sends, in order.
const char pass_commands[] = "!SMID?;!SVER?;!SB=000;!SC=000;"
                             "!B=170;!C=170;!B?;!C?;"
                             "!B=049;!C=049;!B?;!C?;"
                             "!B=085;!C=085;!B?;!C?;"
                             "!A0?;!XLED1=1;!XLED1=0;";

// What kesta makes of the module in one pass. Patterns in order 170, 49, 85;
// within each, port B then port C.
struct pass_view {
    int id = 123;
    int version = 12;
    std::array<bool, 2> direction_ok = {true, true};
    std::array<bool, 6> write_ok = {true, true, true, true, true, true};
    std::array<int, 6> reads = {170, 170, 49, 49, 85, 85};
    int analogue = 512;
};

pass_view healthy()
{
    return {};
}

pass_view unanswered()
{
    pass_view v;
    v.id = v.version = v.analogue = -1;
    v.direction_ok = {false, false};
    v.write_ok.fill(false);
    v.reads.fill(-1);
    return v;
}

std::string format(const char *fmt, int value)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// The operator's console for one pass, from the header to its closing line.
std::string pass_text(const pass_view &v)
{
    static const int patterns[] = {170, 49, 85};
    static const char *const ports[] = {"PORTB", "PORTC"};
    std::string s = "\n====================================\n";
    s += format("\nModule ID: %d\n", v.id);
    s += format("Module Software Versions: %d\n", v.version);
    for (int p = 0; p < 2; ++p)
        s += v.direction_ok[p]
                 ? std::string("Setting ") + ports[p] + " I/O direction as all outputs\n"
                 : std::string("Failed to set I/O direction to ") + ports[p] + "\n";
    for (int i = 0; i < 3; ++i) {
        std::string pattern = std::to_string(patterns[i]);
        for (int p = 0; p < 2; ++p)
            if (!v.write_ok[2 * i + p])
                s += "\nFailed to write " + pattern + " to " + ports[p] + "\n";
        for (int p = 0; p < 2; ++p)
            if (v.reads[2 * i + p] != patterns[i])
                s += std::string("\nError reading ") + ports[p] + " = " +
                     std::to_string(v.reads[2 * i + p]) + ". Should be " + pattern + "\n";
    }
    s += format("\nAnalogue Channel A0 = %d\n", v.analogue);
    s += "\nPress To Test RED LED - Red LED \n";
    s += "\nPress ENTER to test again or 'q' to quit \n";
    s += "\n\n===============================\n\n";
    s += "Closing port...\n";
    return s;
}

// The fixed pauses and tones of a pass (1.4 s + 0.5 s), plus its low tones.
double pass_floor(const pass_view &v)
{
    return 1.9 + ((v.reads[4] != 85) + (v.reads[5] != 85)) * 1.0;
}

struct kesta_run {
    std::string out;
    std::string err;
    int status = -1;
    double seconds = 0;
};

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

    kesta_run run_kesta(const std::vector<std::string> &args, const std::string &input,
                        std::chrono::seconds limit = std::chrono::seconds(60))
    {
        kesta_run r;
        std::string tag = std::to_string(runs++);
        fs::path in_path = dir / ("stdin" + tag);
        fs::path out_path = dir / ("stdout" + tag);
        fs::path err_path = dir / ("stderr" + tag);
        std::ofstream(in_path, std::ios::binary) << input;
        std::vector<std::string> argv = {kesta_path};
        argv.insert(argv.end(), args.begin(), args.end());
        auto start = steady::now();
        r.status = run_with_files(argv, in_path, out_path, err_path, limit);
        r.seconds = std::chrono::duration<double>(steady::now() - start).count();
        r.out = read_file(out_path);
        r.err = read_file(err_path);
        return r;
    }

    std::vector<std::string> line_reports()
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(dir / "line"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    int runs = 0;
};

// ---------------------------------------------------------------------------
// Passes against the simulator, healthy and faulty.

enum class ending {
    quit,        // the operator quits: a second closing line, exit 0
    reopen_fails // the next pass cannot open the device: exit 1
};

struct pass_case {
    pass_case(const char *case_name, std::vector<std::string> options, std::string keys,
              std::vector<pass_view> views, ending how = ending::quit)
        : name(case_name), sim_options(std::move(options)), input(std::move(keys)),
          passes(std::move(views)), end(how)
    {
    }
    pass_case &through_link() { use_link = true; return *this; }
    pass_case &receives(std::string bytes) { received = std::move(bytes); return *this; }
    pass_case &argument(std::string arg) { extra_args.push_back(std::move(arg)); return *this; }
    pass_case &at_most_beyond_floor(double s) { slowest = s; return *this; }
    pass_case &module_adds(double s) { extra_floor = s; return *this; }

    const char *name;
    std::vector<std::string> sim_options;
    std::string input;
    std::vector<pass_view> passes;
    ending end;
    std::string received;    // empty: every pass's commands, whole
    bool use_link = false;   // give kesta the simulator's link, not the device
    std::vector<std::string> extra_args;
    double slowest = 0;      // seconds a pass may take beyond its floor when
                             // kesta has no reason to wait (0: no upper check)
    double extra_floor = 0;  // seconds the module's own slowness adds per pass
};

std::ostream &operator<<(std::ostream &os, const pass_case &c)
{
    return os << c.name;
}

pass_view stuck_b()
{
    pass_view v;
    v.reads = {0, 170, 0, 49, 0, 85};
    return v;
}

pass_view stuck_b0_c255()
{
    pass_view v;
    v.reads = {0, 255, 0, 255, 0, 255};
    return v;
}

pass_view no_direction_c()
{
    pass_view v;
    v.direction_ok = {true, false};
    return v;
}

// Port C refuses every write, so it keeps reading what it powered up with.
pass_view no_writes_c()
{
    pass_view v;
    v.write_ok = {true, false, true, false, true, false};
    v.reads = {170, 0, 49, 0, 85, 0};
    return v;
}

pass_view no_identity()
{
    pass_view v;
    v.id = v.version = -1;
    return v;
}

pass_view other_module()
{
    pass_view v;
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
pass_view stray_after_7()
{
    pass_view v;
    v.write_ok = {true, true, false, false, false, false};
    v.reads = {170, -1, 0, -1, -1, -1};
    v.analogue = -1;
    return v;
}

// A stray byte after the last port reading: only the analogue reading and
// the unseen LED acks suffer.
pass_view stray_after_16()
{
    pass_view v;
    v.analogue = -1;
    return v;
}

// The adapter vanishes after the 8th command: everything after fails at once.
pass_view hung_up_after_8()
{
    pass_view v;
    v.write_ok = {true, true, false, false, false, false};
    v.reads = {170, 170, -1, -1, -1, -1};
    v.analogue = -1;
    return v;
}

std::string first_commands(int count)
{
    std::string all = pass_commands;
    std::size_t at = 0;
    for (int i = 0; i < count; ++i)
        at = all.find(';', at) + 1;
    return all.substr(0, at);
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
    kesta_run r = run_kesta(args, c.input);

    std::string expected_out;
    std::string expected_received;
    double floor = 0;
    for (const pass_view &v : c.passes) {
        expected_out += pass_text(v);
        expected_received += pass_commands;
        floor += pass_floor(v) + c.extra_floor;
    }
    if (c.end == ending::quit)
        expected_out += "Closing port...\n";
    else
        expected_out += "\nError opening COM port: " + port;
    if (!c.received.empty())
        expected_received = c.received;

    EXPECT_EQ(r.status, c.end == ending::quit ? 0 : 1) << "(-1: killed after overrunning)";
    EXPECT_EQ(shown(r.out), shown(expected_out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stop_sim(), 0) << "kesta-sim exit status";
    EXPECT_EQ(shown(read_file(dir / "received")), shown(expected_received));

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
    pass_case("healthy", {}, "\nq\n", {healthy()}),
    pass_case("healthy_through_a_link", {}, "\nq\n", {healthy()}).through_link(),
    pass_case("further_arguments_ignored", {}, "\nq\n", {healthy()}).argument("COM9"),
    pass_case("two_passes_y_then_q", {}, "\ny\nq\n", {healthy(), healthy()}),
    pass_case("two_passes_enter_then_q", {}, "\n\n\nq\n", {healthy(), healthy()}),
    pass_case("capital_y_then_any_other_key", {}, "\nY\nx\n", {healthy(), healthy()}),
    pass_case("end_of_input_at_first_prompt", {}, "", {healthy()}),
    pass_case("port_b_stuck_at_0", {"--stuck", "B=0"}, "\nq\n", {stuck_b()}),
    pass_case("ports_stuck_b0_c255", {"--stuck", "B=0", "--stuck", "C=255"}, "\nq\n",
              {stuck_b0_c255()}),
    pass_case("silent_module", {"--silent"}, "\nq\n", {unanswered()}),
    // Refusals come at once: no time-outs, so the pass stays far from a
    // silent module's 7.7 s.
    pass_case("every_command_refused", {"--refuse"}, "\nq\n", {unanswered()})
        .at_most_beyond_floor(2.5),
    pass_case("port_c_direction_refused", {"--refuse=SC="}, "\nq\n", {no_direction_c()}),
    pass_case("port_c_writes_refused", {"--refuse=C="}, "\nq\n", {no_writes_c()}),
    pass_case("identity_refused", {"--refuse=SMID", "--refuse=SVER"}, "\nq\n",
              {no_identity()}),
    pass_case("other_identity_and_reading",
              {"--id", "7", "--software-version", "3", "--analogue", "1023"}, "\nq\n",
              {other_module()}),
    // 40 ms before each of the 64 reply bytes of a pass: within the 100 ms a
    // byte may take, so nothing fails; the pass is slower by 2.56 s.
    pass_case("slow_replies_within_budget", {"--delay", "40"}, "\nq\n", {healthy()})
        .module_adds(64 * 0.040),
    pass_case("stray_byte_after_reply_7", {"--stray", "7"}, "\nq\n", {stray_after_7()}),
    pass_case("stray_0xff_after_reply_16", {"--stray", "16:0xFF"}, "\nq\n",
              {stray_after_16()}),
    // After the hang-up every exchange fails at once, not by time-out. The
    // link, removed with the device, keeps a new pseudo-terminal of the same
    // number (another test's) from answering the next pass.
    pass_case("hang_up_mid_pass_then_quit", {"--hangup-after", "8"}, "\nq\n",
              {hung_up_after_8()})
        .through_link()
        .receives(first_commands(8) + "!")
        .at_most_beyond_floor(1.5),
    pass_case("hang_up_mid_pass_then_enter", {"--hangup-after", "8"}, "\n\n",
              {hung_up_after_8()}, ending::reopen_fails)
        .through_link()
        .receives(first_commands(8) + "!")
        .at_most_beyond_floor(1.5),
};

INSTANTIATE_TEST_SUITE_P(e2e, passes, ::testing::ValuesIn(pass_cases),
                         [](const ::testing::TestParamInfo<pass_case> &info) {
                             return std::string(info.param.name);
                         });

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
    pid_t first = spawn({kesta_path, device}, keys[0], out, err);
    close(keys[0]);
    close(out);
    close(err);
    ASSERT_GT(first, 0);
    bool waiting = wait_for_text(out_path, "Press To Test RED LED", std::chrono::seconds(20));

    // The module's side sees kesta's line while kesta holds the device.
    std::vector<std::string> lines = line_reports();
    kesta_run second = waiting ? run_kesta({device}, "\nq\n") : kesta_run{};

    ssize_t sent = write(keys[1], "\nq\n", 3);
    close(keys[1]);
    int first_status = wait_exit(first, std::chrono::seconds(30));

    ASSERT_TRUE(waiting) << "the first kesta never reached the LED prompt";
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(lines, std::vector<std::string>{kesta_line});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(shown(second.out), shown("\nError opening COM port: " + device));
    EXPECT_EQ(second.err, "");

    EXPECT_EQ(first_status, 0);
    EXPECT_EQ(shown(read_file(out_path)), shown(pass_text(healthy()) + "Closing port...\n"));
    EXPECT_EQ(read_file(err_path), "");
    EXPECT_EQ(stop_sim(), 0);
    // The refused kesta sent nothing, and disturbed nothing of the first's.
    EXPECT_EQ(shown(read_file(dir / "received")), shown(pass_commands));
    EXPECT_EQ(line_reports(), std::vector<std::string>{kesta_line});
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
    kesta_run r = run_kesta({}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: kesta.exe port e.g. kesta.exe COM4\n");
}

struct open_failure_case {
    const char *name;
    std::string (*make)(const fs::path &dir); // the port to name
};

std::ostream &operator<<(std::ostream &os, const open_failure_case &c)
{
    return os << c.name;
}

class open_failures : public e2e, public ::testing::WithParamInterface<open_failure_case> {};

TEST_P(open_failures, report_the_port_and_exit_1)
{
    std::string port = GetParam().make(dir);
    kesta_run r = run_kesta({port}, "\nq\n", std::chrono::seconds(20));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(shown(r.out), shown("\nError opening COM port: " + port));
    EXPECT_EQ(r.err, "");
    if (GetParam().name == std::string("regular_file")) {
        EXPECT_EQ(read_file(port), "left alone\n") << "kesta wrote to a non-terminal";
    }
}

const open_failure_case open_failure_cases[] = {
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
};

INSTANTIATE_TEST_SUITE_P(e2e, open_failures, ::testing::ValuesIn(open_failure_cases),
                         [](const ::testing::TestParamInfo<open_failure_case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
