// kesta --log against kesta-sim: each record checked member by member
// against what the console printed and what went on the wire; the console
// itself the same with the log as without; many kestas sharing one log; a
// log that cannot be opened or written.
#include "case_name.h"
#include "module_setups.h"
#include "pass_model.h"
#include "processes.h"
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

// What kesta makes of the module in one pass, and what the record adds: the
// LED's acknowledgements and what kesta is told at the repeat prompt.
struct pass_view : module_view {
    std::array<bool, 2> led_ok = {true, true};
    json answer = "q";

    pass_view &answered(json key)
    {
        answer = std::move(key);
        return *this;
    }
};

pass_view healthy()
{
    return {};
}

// A module's pass as the record holds it; the LED answered or not.
pass_view pass_of(const module_setup &setup, bool led_ok = true)
{
    pass_view v;
    static_cast<module_view &>(v) = setup.view;
    v.led_ok = {led_ok, led_ok};
    return v;
}

pass_view unanswered()
{
    return pass_of(silent(), false);
}

const char *const ports[] = {"PORTB", "PORTC"};

// The failures of a pass in the order they happen, as the record words them.
json failures_of(const pass_view &v)
{
    json f = json::array();
    if (v.id == -1)
        f.push_back("Failed to read the module ID");
    if (v.version == -1)
        f.push_back("Failed to read the module software version");
    for (int p = 0; p < 2; ++p)
        if (!v.direction_ok[p])
            f.push_back(std::string("Failed to set I/O direction to ") + ports[p]);
    for (int i = 0; i < 3; ++i) {
        const std::string pattern = std::to_string(patterns[i]);
        for (int p = 0; p < 2; ++p)
            if (!v.write_ok[2 * i + p])
                f.push_back("Failed to write " + pattern + " to " + ports[p]);
        for (int p = 0; p < 2; ++p)
            if (v.reads[2 * i + p] != patterns[i])
                f.push_back(std::string("Error reading ") + ports[p] + " = " +
                            std::to_string(v.reads[2 * i + p]) + ". Should be " + pattern);
    }
    if (v.analogue == -1)
        f.push_back("Failed to read analogue channel A0");
    if (!v.led_ok[0])
        f.push_back("Failed to switch the red LED on");
    if (!v.led_ok[1])
        f.push_back("Failed to switch the red LED off");
    return f;
}

// The members a record of this pass must hold, beyond those of the run.
json record_of(const pass_view &v)
{
    json patterns_seen = json::array();
    for (std::size_t i = 0; i < 3; ++i)
        patterns_seen.push_back(
            {{"value", patterns[i]},
             {"written", {{"B", v.write_ok[2 * i]}, {"C", v.write_ok[2 * i + 1]}}},
             {"read", {{"B", v.reads[2 * i]}, {"C", v.reads[2 * i + 1]}}}});
    const json failures = failures_of(v);
    return {{"opened", true},
            {"error", nullptr},
            {"module_id", v.id},
            {"software_version", v.version},
            {"directions", {{"B", v.direction_ok[0]}, {"C", v.direction_ok[1]}}},
            {"patterns", patterns_seen},
            {"analogue", {{"A0", v.analogue}}},
            {"led", {{"on", v.led_ok[0]}, {"off", v.led_ok[1]}}},
            {"answer", v.answer},
            {"failures", failures},
            {"verdict", failures.empty() ? "pass" : "fail"}};
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string this_host()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

bool is_utc_ms(const json &t)
{
    static const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (!t.is_string() || t.get<std::string>().size() != shape.size())
        return false;
    const std::string s = t.get<std::string>();
    for (std::size_t i = 0; i < s.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    return true;
}

class log_e2e : public sim_fixture {
protected:
    log_e2e() : sim_fixture("kesta-log") {}

    std::string start_sim(std::vector<std::string> options)
    {
        std::vector<std::string> args = {sim_path, "--record", (dir / "received").string()};
        args.insert(args.end(), options.begin(), options.end());
        return spawn_sim(args);
    }

    // kesta with these arguments and keys: the one place a kesta is run here.
    child_run run_kesta(const std::vector<std::string> &args, const std::string &keys)
    {
        std::vector<std::string> argv = {kesta_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_child({argv}, keys, std::chrono::seconds(90));
    }

    // The log's records, each line checked to be whole JSON.
    std::vector<json> records(const fs::path &log)
    {
        const std::string text = read_file(log);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "a torn last line";
        std::vector<json> parsed;
        for (const std::string &l : lines_of(text)) {
            parsed.push_back(json::parse(l, nullptr, false));
            EXPECT_FALSE(parsed.back().is_discarded()) << l;
        }
        return parsed;
    }
};

// The members every record shares with its run, checked for each record.
void expect_run_members(const std::vector<json> &recs, const std::string &port,
                        const std::string &device)
{
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const json &r = recs[i];
        SCOPED_TRACE("record " + std::to_string(i + 1));
        EXPECT_EQ(r["format"], "kesta-pass/1");
        EXPECT_EQ(r["kesta"], KESTA_VERSION);
        EXPECT_EQ(r["host"], this_host());
        EXPECT_EQ(r["run"], recs[0]["run"]);
        EXPECT_EQ(r["pass"], i + 1);
        EXPECT_EQ(r["port"], port);
        EXPECT_EQ(r["device"], device);
        EXPECT_TRUE(is_utc_ms(r["started"])) << r["started"];
        EXPECT_TRUE(is_utc_ms(r["ended"])) << r["ended"];
        EXPECT_LE(r["started"].get<std::string>(), r["ended"].get<std::string>());
        if (i > 0) {
            EXPECT_LE(recs[i - 1]["ended"].get<std::string>(), r["started"].get<std::string>());
        }
    }
}

// ---------------------------------------------------------------------------
// Passes against the simulator, healthy and faulty.

struct log_case {
    const char *name;
    std::vector<std::string> sim_options;
    std::string keys;
    std::vector<pass_view> passes;
    std::string received; // empty: every pass's commands, whole
    bool through_link = false;
};

const log_case log_cases[] = {
    {"healthy", {}, "\nq\n", {healthy()}, "", false},
    {"two_passes_y_then_q", {}, "\ny\nq\n", {healthy().answered("y"), healthy()}, "", false},
    {"enter_then_end_of_input", {}, "\n\n", {healthy().answered("\n"), healthy().answered(nullptr)}, "", false},
    {"port_b_stuck", port_b_stuck_at_0().sim_options, "\nq\n", {pass_of(port_b_stuck_at_0())}, "",
     false},
    {"silent_module", silent().sim_options, "\nq\n", {unanswered()}, "", false},
    {"every_command_refused", {"--refuse"}, "\nq\n", {unanswered()}, "", false},
    {"led_refused", {"--refuse=XLED"}, "\nx\n", [] {
         pass_view v;
         v.led_ok = {false, false};
         v.answer = "x";
         return std::vector<pass_view>{v};
     }(), "", false},
    {"hang_up_mid_pass", hung_up_after_8().sim_options, "\nq\n",
     {pass_of(hung_up_after_8(), false)}, commands(0, 8) + "!", true},
};

class logged_passes : public log_e2e, public ::testing::WithParamInterface<log_case> {};

TEST_P(logged_passes, records_match_the_console_and_the_wire)
{
    const log_case &c = GetParam();
    std::vector<std::string> options = c.sim_options;
    const fs::path link = dir / "kesta-port";
    if (c.through_link) {
        options.push_back("--link");
        options.push_back(link.string());
    }
    const std::string device = start_sim(options);
    ASSERT_FALSE(device.empty());
    const std::string port = c.through_link ? link.string() : device;
    const fs::path log = dir / "passes.log";

    const child_run r = run_kesta({"--log", log.string(), port}, c.keys);

    std::string expected_out;
    std::string expected_received;
    for (const pass_view &v : c.passes) {
        expected_out += pass_text(v);
        expected_received += commands();
    }
    expected_out += "Closing port...\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(printable(r.out), printable(expected_out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(printable(read_file(dir / "received")),
              printable(c.received.empty() ? expected_received : c.received));

    const std::vector<json> recs = records(log);
    ASSERT_EQ(recs.size(), c.passes.size());
    // Through a link the record names the device the link led to.
    expect_run_members(recs, port, device);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const json expected = record_of(c.passes[i]);
        for (const auto &[name, value] : expected.items())
            EXPECT_EQ(recs[i][name], value) << "record " << i + 1 << ", member " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(log, logged_passes, ::testing::ValuesIn(log_cases),
                         case_name{});

TEST_F(log_e2e, the_console_and_the_wire_are_the_same_with_the_log_as_without)
{
    const std::string keys = "\ny\nq\n";
    std::array<child_run, 2> runs_seen;
    std::array<std::string, 2> wire;
    for (int logged = 0; logged < 2; ++logged) {
        const std::string device = start_sim({"--stuck", "C=3"});
        ASSERT_FALSE(device.empty());
        std::vector<std::string> args = {device};
        if (logged)
            args = {"--log=" + (dir / "passes.log").string(), device};
        runs_seen[logged] = run_kesta(args, keys);
        EXPECT_EQ(stop_sim(), 0);
        wire[logged] = read_file(dir / "received");
        fs::remove(dir / "received");
    }
    EXPECT_EQ(runs_seen[1].status, runs_seen[0].status);
    EXPECT_EQ(printable(runs_seen[1].out), printable(runs_seen[0].out));
    EXPECT_EQ(runs_seen[1].err, runs_seen[0].err);
    EXPECT_EQ(printable(wire[1]), printable(wire[0]));
    EXPECT_EQ(records(dir / "passes.log").size(), 2u);
}

TEST_F(log_e2e, runs_append_to_one_log_each_under_its_own_run)
{
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    const fs::path log = dir / "passes.log";
    const mode_t old_mask = umask(022);
    const child_run first = run_kesta({"--log", log.string(), device}, "\nq\n");
    umask(old_mask);
    const child_run second = run_kesta({"--log", log.string(), device}, "\ny\nq\n");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    struct stat st{};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const std::vector<json> recs = records(log);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_NE(recs[0]["run"], recs[1]["run"]);
    EXPECT_EQ(recs[1]["run"], recs[2]["run"]);
    EXPECT_EQ(recs[0]["pass"], 1);
    EXPECT_EQ(recs[1]["pass"], 1);
    EXPECT_EQ(recs[2]["pass"], 2);

    // Read back through the command line, from a file and from standard input.
    const child_run from_file = run_kesta({"--summary", log.string()}, "");
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_file.err, "");
    EXPECT_EQ(from_file.out.rfind("Passes: 3 in 2 runs, from " +
                                      recs[0]["started"].get<std::string>() + " to " +
                                      recs[2]["ended"].get<std::string>() + "\n  pass: 3\n",
                                  0),
              0u)
        << from_file.out;
    const child_run from_stdin = run_kesta({"--summary", "-"}, read_file(log) + "torn");
    EXPECT_EQ(from_stdin.status, 2);
    EXPECT_EQ(from_stdin.out, from_file.out);
    EXPECT_EQ(from_stdin.err,
              "(standard input):4: last line has no line feed: its writer stopped mid-line\n");
}

// ---------------------------------------------------------------------------
// Ports that do not open: the record says why, in the system's words.

struct open_failure_case {
    const char *name;
    std::string (*make)(const fs::path &dir);
    const char *error;
};

const open_failure_case open_failure_cases[] = {
    {"missing", [](const fs::path &d) { return (d / "no-such-port").string(); },
     "No such file or directory"},
    {"directory", [](const fs::path &d) { return (d / "a-directory").string(); }, "Is a directory"},
    {"regular_file",
     [](const fs::path &d) {
         std::ofstream(d / "plain") << "left alone\n";
         return (d / "plain").string();
     },
     "not a terminal"},
    {"dev_null", [](const fs::path &) { return std::string("/dev/null"); }, "not a terminal"},
};

class unopened : public log_e2e, public ::testing::WithParamInterface<open_failure_case> {};

TEST_P(unopened, the_record_says_why)
{
    fs::create_directory(dir / "a-directory");
    const std::string port = GetParam().make(dir);
    const fs::path log = dir / "passes.log";
    const child_run r = run_kesta({"--log", log.string(), port}, "\nq\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(printable(r.out), printable("\nError opening COM port: " + port));
    EXPECT_EQ(r.err, "");
    const std::vector<json> recs = records(log);
    ASSERT_EQ(recs.size(), 1u);
    expect_run_members(recs, port, fs::exists(port) ? fs::canonical(port).string() : port);
    EXPECT_EQ(recs[0]["opened"], false);
    EXPECT_EQ(recs[0]["error"], GetParam().error);
    EXPECT_EQ(recs[0]["verdict"], "not opened");
    EXPECT_EQ(recs[0]["failures"], json::array());
    EXPECT_EQ(recs[0]["answer"], nullptr);
}

INSTANTIATE_TEST_SUITE_P(log, unopened, ::testing::ValuesIn(open_failure_cases),
                         case_name{});

TEST_F(log_e2e, a_device_another_program_holds_is_recorded_as_held)
{
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    const int holder = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const fs::path log = dir / "passes.log";
    const child_run r = run_kesta({"--log", log.string(), device}, "\nq\n");
    close(holder);
    EXPECT_EQ(r.status, 1);
    const std::vector<json> recs = records(log);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["error"], "held by another program");
    EXPECT_EQ(recs[0]["verdict"], "not opened");
}

TEST_F(log_e2e, a_later_pass_that_cannot_reopen_is_recorded_too)
{
    const fs::path link = dir / "kesta-port";
    std::vector<std::string> options = hung_up_after_8().sim_options;
    options.insert(options.end(), {"--link", link.string()});
    const std::string device = start_sim(options);
    ASSERT_FALSE(device.empty());
    const fs::path log = dir / "passes.log";
    const child_run r = run_kesta({"--log", log.string(), link.string()}, "\n\n");
    EXPECT_EQ(r.status, 1);
    const std::vector<json> recs = records(log);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]["verdict"], "fail");
    EXPECT_EQ(recs[0]["device"], device);
    EXPECT_EQ(recs[1]["pass"], 2);
    EXPECT_EQ(recs[1]["run"], recs[0]["run"]);
    EXPECT_EQ(recs[1]["verdict"], "not opened");
    EXPECT_EQ(recs[1]["error"], "No such file or directory");
}

// ---------------------------------------------------------------------------
// The log itself.

TEST_F(log_e2e, a_log_that_cannot_be_opened_stops_kesta_before_the_port)
{
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    const std::string log = (dir / "no-such-dir" / "passes.log").string();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--log", log, device}, {"--log=" + log, device}}) {
        const child_run r = run_kesta(args, "\nq\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kesta: cannot open log " + log + ": No such file or directory\n");
    }
    const child_run r = run_kesta({"--log", dir.string(), device}, "\nq\n");
    EXPECT_EQ(r.err, "kesta: cannot open log " + dir.string() + ": Is a directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(read_file(dir / "received"), "") << "the port was touched";
}

TEST_F(log_e2e, a_full_disk_is_reported_and_the_passes_go_on)
{
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    const child_run r = run_kesta({"--log", "/dev/full", device}, "\ny\nq\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(printable(r.out), printable(pass_text(healthy()) + pass_text(healthy()) + "Closing port...\n"));
    const std::string message = "kesta: cannot write to log /dev/full: No space left on device\n";
    EXPECT_EQ(r.err, message + message);
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(read_file(dir / "received"), commands() + commands());
}

TEST_F(log_e2e, incomplete_command_lines_give_the_usage)
{
    const struct {
        std::vector<std::string> args;
        const char *usage;
    } cases[] = {
        {{"--log", "passes.log"}, "Usage: kesta --log FILE PORT\n"},
        {{"--log"}, "Usage: kesta --log FILE PORT\n"},
        {{"--log=passes.log"}, "Usage: kesta --log FILE PORT\n"},
        {{"--summary"}, "Usage: kesta --summary FILE...\n"},
    };
    for (const auto &c : cases) {
        const child_run r = run_kesta(c.args, "");
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.usage);
    }
    EXPECT_FALSE(fs::exists("passes.log"));
}

// Sixteen benches, one log: every record a whole line, none lost.
TEST_F(log_e2e, sixteen_kestas_share_one_log)
{
    constexpr int benches = 16;
    const fs::path log = dir / "passes.log";
    std::vector<pid_t> sims;
    std::vector<pid_t> kestas;
    std::vector<std::string> devices;
    for (int i = 0; i < benches; ++i) {
        std::string line;
        const int err = open_write(dir / ("trace" + std::to_string(i)));
        const pid_t sim = ::start_sim({sim_path, "--quiet"}, err, std::chrono::seconds(10), &line);
        close(err);
        ASSERT_GT(sim, 0);
        sims.push_back(sim);
        devices.push_back(line);
    }
    std::ofstream(dir / "keys", std::ios::binary) << "\ny\nq\n";
    for (int i = 0; i < benches; ++i) {
        const int in = open((dir / "keys").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open_write(dir / ("out" + std::to_string(i)));
        kestas.push_back(start_child({{kesta_path, "--log", log.string(), devices[i]}, {}, in, out, out}));
        close(in);
        close(out);
    }
    std::vector<int> statuses;
    for (pid_t k : kestas)
        statuses.push_back(wait_exit(k, std::chrono::seconds(120)));
    for (pid_t s : sims)
        stop_child(s, std::chrono::seconds(10));

    for (int i = 0; i < benches; ++i) {
        EXPECT_EQ(statuses[i], 0) << "bench " << i;
        EXPECT_EQ(read_file(dir / ("out" + std::to_string(i))),
                  pass_text(healthy()) + pass_text(healthy()) + "Closing port...\n")
            << "bench " << i;
    }
    const std::vector<json> recs = records(log);
    EXPECT_EQ(recs.size(), 2u * benches);
    std::map<std::string, std::set<int>> passes_by_run;
    std::set<std::string> ports_seen;
    for (const json &r : recs) {
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(r["verdict"], "pass");
        passes_by_run[r["run"].get<std::string>()].insert(r["pass"].get<int>());
        ports_seen.insert(r["port"].get<std::string>());
    }
    EXPECT_EQ(passes_by_run.size(), static_cast<std::size_t>(benches));
    for (const auto &[run, passes] : passes_by_run)
        EXPECT_EQ(passes, (std::set<int>{1, 2})) << run;
    EXPECT_EQ(ports_seen, std::set<std::string>(devices.begin(), devices.end()));
}

} // namespace
