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
#include <thread>
#include <vector>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs the real program with keys supplied in advance and compares the JSON lines it logs with a
// model of the pass. A test case names the simulator's options, the keys and a pass_view for each
// expected pass; pass_text turns a view into console text and record_of turns it into record
// members, so both are checked against one source. The simulator's recording, the log and the
// captured outputs share the fixture's directory. Order matters: the simulator must have named its
// device before kesta starts, and it is stopped before its recording is read.
const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;
// How long kesta waits for a FIFO's reader (README: Pass records).
constexpr auto log_wait_bound = std::chrono::seconds(5);

// What kesta makes of the module in one pass, and what the record adds: the
// LED's acknowledgements and what kesta is told at the repeat prompt.
struct pass_view : module_view {
    // Index 0 is switching the LED on, index 1 switching it off. The default answer is "q" because
    // a run's last pass usually ends with that key.
    std::array<bool, 2> led_ok = {true, true};
    json answer = "q";

    // Returns the view itself so that a table entry can be written in one expression, as in
    // healthy().answered("y"). Passing nullptr stores a JSON null, which is how a record shows
    // that the input ended before a key came.
    pass_view &answered(json key)
    {
        answer = std::move(key);
        return *this;
    }
};

// The defaults of module_view and pass_view together describe a pass without a fault, so
// failures_of gives an empty list for it and record_of the verdict "pass".
pass_view healthy()
{
    return {};
}

// A module's pass as the record holds it; the LED answered or not.
pass_view pass_of(const module_setup &setup, bool led_ok = true)
{
    pass_view v;
    // The cast assigns the module_view part alone and leaves the answer at its default. A
    // module_setup knows nothing of the LED, which is why led_ok is set separately from the
    // argument.
    static_cast<module_view &>(v) = setup.view;
    v.led_ok = {led_ok, led_ok};
    return v;
}

// Also stands for a module that refuses every command: a refusal and a silence must leave the same
// record.
pass_view unanswered()
{
    return pass_of(silent(), false);
}

// Indexed by p in failures_of, so the order must match the per-port arrays of module_view: 0 is
// port B, 1 is port C.
const char *const ports[] = {"PORTB", "PORTC"};

// The failures of a pass in the order they happen, as the record words them.
json failures_of(const pass_view &v)
{
    // Starts as an explicit array, because a default json is null and a pass without failures must
    // compare equal to [] in the record.
    json f = json::array();
    if (v.id == -1)
        f.push_back("Failed to read the module ID");
    if (v.version == -1)
        f.push_back("Failed to read the module software version");
    for (int p = 0; p < 2; ++p)
        if (!v.direction_ok[p])
            f.push_back(std::string("Failed to set I/O direction to ") + ports[p]);
    // Writes and reads are stored flat, two ports to a pattern, at index 2 * i + p. Both ports are
    // written before either is read back, hence two inner loops rather than one. With port B stuck
    // at 0 and 49 as the second pattern, i = 1 and p = 0 look at reads[2], giving "Error reading
    // PORTB = 0. Should be 49".
    for (int i = 0; i < 3; ++i) {
        const std::string pattern = std::to_string(patterns[i]);
        for (int p = 0; p < 2; ++p)
            if (!v.write_ok[2 * i + p])
                f.push_back("Failed to write " + pattern + " to " + ports[p]);
        // The value is compared with the pattern and with nothing else, so a read that gave -1 is
        // worded as a wrong value too, with -1 in the text.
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
    // The outer array keeps the order in which the patterns were sent. Each inner pair of a name
    // and a value becomes an object member, so an entry reads like
    // {"value":170,"written":{"B":true,"C":true},"read":{"B":170,"C":170}}.
    json patterns_seen = json::array();
    for (std::size_t i = 0; i < 3; ++i)
        patterns_seen.push_back(
            {{"value", patterns[i]},
             {"written", {{"B", v.write_ok[2 * i]}, {"C", v.write_ok[2 * i + 1]}}},
             {"read", {{"B", v.reads[2 * i]}, {"C", v.reads[2 * i + 1]}}}});
    // Computed once, so the list and the verdict cannot disagree: an empty list is "pass", a
    // single entry makes it "fail". Passes that lost the line or never opened have other verdicts,
    // which their tests set or check themselves.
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
    // getline drops the line feeds and still returns a last line that lacks one, so a caller that
    // cares about a torn end must look at the text itself, as records() does. Empty text gives no
    // lines.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string this_host()
{
    // The array is zeroed and gethostname is given one byte less than its size, so the name is
    // terminated even if it had to be cut.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

bool is_utc_ms(const json &t)
{
    // A 'd' stands for a digit and the other characters for themselves, 24 in all. The fixed
    // width, largest unit first and always in UTC, is what lets expect_run_members compare two
    // times as plain strings: "2024-01-09T..." sorts before "2024-01-10T...".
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

    // The recording goes to dir/received under a fixed name, so a test that starts a second
    // simulator has to deal with the first one's file.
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
        // The keys are all available from the start and the input then ends, so a prompt beyond
        // the last key sees end of input instead of hanging. The call returns only once kesta has
        // ended, or after the time limit.
        return run_child({argv}, keys, std::chrono::seconds(90));
    }

    // The log's records, each line checked to be whole JSON.
    std::vector<json> records(const fs::path &log)
    {
        const std::string text = read_file(log);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "a torn last line";
        std::vector<json> parsed;
        for (const std::string &l : lines_of(text)) {
            // Parsing without exceptions turns a bad line into a discarded value, which fails the
            // expectation but is still returned. The number of records therefore stays the number
            // of lines, and the caller's count check keeps its meaning.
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
    // Holds only for a log with a single run: record i must be pass i + 1 and carry the run of
    // record 0. An empty vector passes unnoticed, so callers assert the count first.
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
        // Passes of a run follow one another, so a record may not start before the previous one
        // ended. Equal times are allowed, since a millisecond may cover both.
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
    bool line_goes = false; // the adapter goes mid-pass: verdict error
};

// How keys map to prompts: in "\ny\nq\n" the first line feed answers the LED prompt, "y" asks for
// another pass, the next line feed answers the second LED prompt, "q" ends the run and the last
// line feed meets the wait for a key after the final closing line. In "\n\n" the second line feed
// is the repeat answer, so the next pass finds its input at an end and its answer is null.
const log_case log_cases[] = {
    {"healthy", {}, "\nq\n", {healthy()}, "", false},
    {"two_passes_y_then_q", {}, "\ny\nq\n", {healthy().answered("y"), healthy()}, "", false},
    {"enter_then_end_of_input",
     {},
     "\n\n",
     {healthy().answered("\n"), healthy().answered(nullptr)},
     "",
     false},
    {"port_b_stuck",
     port_b_stuck_at_0().sim_options,
     "\nq\n",
     {pass_of(port_b_stuck_at_0())},
     "",
     false},
    {"silent_module", silent().sim_options, "\nq\n", {unanswered()}, "", false},
    {"every_command_refused", {"--refuse"}, "\nq\n", {unanswered()}, "", false},
    {"led_refused",
     {"--refuse=XLED"},
     "\nx\n",
     [] {
         // A view built by hand, because the module itself behaves well here and only the LED
         // command is refused. The key "x" shows that the record keeps the key pressed, even one
         // other than "q" that ends the run.
         pass_view v;
         v.led_ok = {false, false};
         v.answer = "x";
         return std::vector<pass_view>{v};
     }(),
     "",
     false},
    {"hang_up_mid_pass",
     hung_up_after_8().sim_options,
     "\nq\n",
     {pass_of(hung_up_after_8(), false)},
     commands(0, 8) + "!",
     true,
     true},
};

class logged_passes : public log_e2e, public ::testing::WithParamInterface<log_case> {};

TEST_P(logged_passes, records_match_the_console_and_the_wire)
{
    const log_case &c = GetParam();
    std::vector<std::string> options = c.sim_options;
    const fs::path link = dir / "kesta-port";
    // The record must name both the path given to kesta and the device behind it, and these differ
    // only when kesta is started through a link.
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
        // Each pass adds its own text and a full set of commands. With two passes the wire holds
        // commands() twice, unless the case gives its own bytes, as the hang-up does: eight whole
        // commands and the first byte of the ninth.
        expected_out += pass_text(v);
        expected_received += commands();
    }
    // Comes once for a run, after the last pass, on top of the text that ends each pass.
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
        json expected = record_of(c.passes[i]);
        if (c.line_goes) {
            // The station's fault, not the unit's, with the system's reason.
            expected["verdict"] = "error";
            // Removed from the exact comparison because the wording depends on which call notices
            // the loss first; the three possible wordings are checked here instead. A null error
            // becomes an empty string, which matches none of them and fails.
            expected.erase("error");
            const std::string why = recs[i]["error"].is_string() ? recs[i]["error"] : "";
            EXPECT_TRUE(why == "Input/output error" || why == "the device hung up" ||
                        why == "the device closed")
                << recs[i]["error"];
        }
        // Walks the expected members, not the recorded ones: members that belong to the run were
        // checked above, and a member added to the format later does not break this loop.
        for (const auto &[name, value] : expected.items())
            EXPECT_EQ(recs[i][name], value) << "record " << i + 1 << ", member " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(log, logged_passes, ::testing::ValuesIn(log_cases), case_name{});

TEST_F(log_e2e, the_console_and_the_wire_are_the_same_with_the_log_as_without)
{
    const std::string keys = "\ny\nq\n";
    std::array<child_run, 2> runs_seen;
    std::array<std::string, 2> wire;
    for (int logged = 0; logged < 2; ++logged) {
        // A faulty port C puts error lines on the console, so the comparison covers those texts as
        // well as the healthy ones.
        const std::string device = start_sim({"--stuck", "C=3"});
        ASSERT_FALSE(device.empty());
        std::vector<std::string> args = {device};
        if (logged)
            args = {"--log=" + (dir / "passes.log").string(), device};
        runs_seen[logged] = run_kesta(args, keys);
        EXPECT_EQ(stop_sim(), 0);
        wire[logged] = read_file(dir / "received");
        // Both rounds record to the same path, so the file is removed to leave the second round
        // with its own bytes alone.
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
    // The mask is inherited by the child, so fixing it makes the mode of the new log independent
    // of the environment: a mask of 077, for one, could never give 0644. It is put back before the
    // second run, which only appends.
    const mode_t old_mask = umask(022);
    const child_run first = run_kesta({"--log", log.string(), device}, "\nq\n");
    umask(old_mask);
    const child_run second = run_kesta({"--log", log.string(), device}, "\ny\nq\n");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const std::vector<json> recs = records(log);
    ASSERT_EQ(recs.size(), 3u);
    // The first run wrote one record and the second two, so record 0 stands alone and records 1
    // and 2 share a run. Pass numbers start again at 1 with each run.
    EXPECT_NE(recs[0]["run"], recs[1]["run"]);
    EXPECT_EQ(recs[1]["run"], recs[2]["run"]);
    EXPECT_EQ(recs[0]["pass"], 1);
    EXPECT_EQ(recs[1]["pass"], 1);
    EXPECT_EQ(recs[2]["pass"], 2);

    // Read back through the command line, from a file and from standard input.
    const child_run from_file = run_kesta({"--summary", log.string()}, "");
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_file.err, "");
    // rfind with position 0 tests for a prefix without searching further. The rest of the summary
    // is left free, and the period runs from the first record's start to the last record's end.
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

// Each function returns the port's path and creates whatever must exist there first. The lambdas
// capture nothing, which is what lets them convert to the plain function pointer in the table.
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
    // A path that exists is recorded in its resolved form, while a missing one cannot be resolved
    // and is expected as it was given.
    expect_run_members(recs, port, fs::exists(port) ? fs::canonical(port).string() : port);
    EXPECT_EQ(recs[0]["opened"], false);
    EXPECT_EQ(recs[0]["error"], GetParam().error);
    // The failure list is empty here although the pass did not succeed, so a reader of the log has
    // to go by the verdict and not by the absence of failures.
    EXPECT_EQ(recs[0]["verdict"], "not opened");
    EXPECT_EQ(recs[0]["failures"], json::array());
    EXPECT_EQ(recs[0]["answer"], nullptr);
}

INSTANTIATE_TEST_SUITE_P(log, unopened, ::testing::ValuesIn(open_failure_cases), case_name{});

TEST_F(log_e2e, a_device_another_program_holds_is_recorded_as_held)
{
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    const int holder = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The lock belongs to this open descriptor, so kesta's own opening of the device conflicts
    // with it. LOCK_NB makes the test fail rather than hang if someone else has the lock, and the
    // descriptor stays open until kesta has ended.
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
    // The first line feed answers the LED prompt and the second asks for another pass, which must
    // open the link again after the device has gone. The status is 1 because of that failed
    // opening: the same hang-up followed by "q" ends with 0.
    const child_run r = run_kesta({"--log", log.string(), link.string()}, "\n\n");
    EXPECT_EQ(r.status, 1);
    const std::vector<json> recs = records(log);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]["verdict"], "error") << "the adapter went: the station's fault";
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
    // Both spellings of the option must give the same message and status.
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
    // /dev/full opens normally and refuses each write, so this reaches the write error and not the
    // opening error. A log that fails this late costs the records and the exit status, but both
    // passes still run in full.
    const child_run r = run_kesta({"--log", "/dev/full", device}, "\ny\nq\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(printable(r.out),
              printable(pass_text(healthy()) + pass_text(healthy()) + "Closing port...\n"));
    EXPECT_EQ(r.err, "kesta: cannot write to log /dev/full: No space left on device\n"
                     "kesta: record of pass 1 not written to /dev/full: No space left on device\n"
                     "kesta: cannot write to log /dev/full: No space left on device\n"
                     "kesta: record of pass 2 not written to /dev/full: No space left on device\n");
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(read_file(dir / "received"), commands() + commands());
}

TEST_F(log_e2e, incomplete_command_lines_give_the_usage)
{
    const std::string log_usage = "Usage: kesta --log FILE PORT\n";
    // An empty name is reported with a line of its own before the usage, and it is noticed even
    // when the port is missing too, as in "--log=" alone. A bare "--log" has no name to judge and
    // gets the usage only.
    const std::string no_name = "kesta: --log needs a file name\n" + log_usage;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--log", "passes.log"}, log_usage},
        {{"--log"}, log_usage},
        {{"--log=passes.log"}, log_usage},
        {{"--log=", "/dev/null"}, no_name},
        {{"--log="}, no_name},
        {{"--log", "", "/dev/null"}, no_name},
        {{"--summary"}, "Usage: kesta --summary FILE...\n"},
    };
    for (const auto &c : cases) {
        const child_run r = run_kesta(c.args, "");
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    // The name is relative, so a log created by mistake would appear in the working directory of
    // the test, which the child shares.
    EXPECT_FALSE(fs::exists("passes.log"));
}

// ---------------------------------------------------------------------------
// A log left torn by a crash or a full disk: the next record starts a line of
// its own, and the summary names the torn line and counts the record.

TEST_F(log_e2e, a_torn_last_line_is_ended_before_the_next_record)
{
    // The NULs are appended as a std::string with a length, since a plain literal would be cut at
    // the first of them.
    const struct {
        const char *name;
        std::string before;
    } cases[] = {
        {"torn record", "{\"format\":\"kesta-pass/1\",\"kesta\":\"1.0"},
        {"tail of NULs", std::string("{\"format\":\"kesta-pass/1\"") + std::string(64, '\0')},
    };
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir / "torn.log";
        std::ofstream(log, std::ios::binary | std::ios::trunc) << c.before;
        const child_run r = run_kesta({"--log", log.string(), device}, "\nq\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string text = read_file(log);
        // The torn bytes must still be there, followed by exactly the line feed that closes them.
        // The new record begins one byte after that, hence size() + 1 below.
        ASSERT_EQ(text.rfind(c.before + "\n", 0), 0u) << printable(text);
        const std::string record = text.substr(c.before.size() + 1);
        EXPECT_FALSE(json::parse(record, nullptr, false).is_discarded()) << record;

        const child_run summary = run_kesta({"--summary", log.string()}, "");
        EXPECT_EQ(summary.status, 2);
        EXPECT_EQ(summary.err, log.string() + ":1: not valid JSON\n");
        EXPECT_EQ(summary.out.rfind("Passes: 1 in 1 run,", 0), 0u) << summary.out;
    }
}

// ---------------------------------------------------------------------------
// Logs that are not files: the port, a terminal, a FIFO.

// kesta started with its keys from a file, its outputs into dir/out and
// dir/err, while the test does something else.
pid_t start_kesta_at(const fs::path &dir, const std::vector<std::string> &args,
                     const std::string &keys)
{
    // The temporary stream is closed at the end of this statement, so the keys are on disk before
    // the file is opened for kesta. The file names are fixed: two kestas started this way in one
    // directory would overwrite each other's output. The caller must wait for the returned
    // process.
    std::ofstream(dir / "keys", std::ios::binary) << keys;
    const int in = open((dir / "keys").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open_write(dir / "out");
    const int err = open_write(dir / "err");
    std::vector<std::string> argv = {kesta_path};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = start_child({argv, {}, in, out, err});
    close(in);
    close(out);
    close(err);
    return pid;
}

// How often the simulator saw its device opened.
std::size_t opens_seen(const fs::path &trace)
{
    const std::string text = read_file(trace);
    std::size_t n = 0;
    // The search resumes one character further on, so each occurrence is counted once; a missing
    // or empty trace counts as none.
    for (std::size_t at = text.find("opened ("); at != std::string::npos;
         at = text.find("opened (", at + 1))
        ++n;
    return n;
}

// A terminal that is not the port: the far side of a fresh pseudo-terminal.
struct other_terminal {
    other_terminal()
    {
        // grantpt and unlockpt must both succeed before the far side can be opened, and if a step
        // fails the name stays empty for the test to assert on. The controller stays open for the
        // object's lifetime because the far side's name is only good that long. Copying is deleted
        // so that the descriptor is closed once.
        controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (controller >= 0 && grantpt(controller) == 0 && unlockpt(controller) == 0)
            name = ptsname(controller);
    }
    ~other_terminal()
    {
        if (controller >= 0)
            close(controller);
    }
    other_terminal(const other_terminal &) = delete;
    other_terminal &operator=(const other_terminal &) = delete;
    int controller = -1;
    std::string name;
};

TEST_F(log_e2e, a_log_that_is_the_port_or_a_terminal_is_refused_before_the_port_is_touched)
{
    const fs::path link = dir / "kesta-port";
    const std::string device = start_sim({"--link", link.string()});
    ASSERT_FALSE(device.empty());
    const other_terminal terminal;
    ASSERT_FALSE(terminal.name.empty());
    // The log and the port name the same device directly, through a link on the log's side and
    // through a link on the port's side. Comparing the two path strings would catch only the first
    // of these.
    const struct {
        std::string log;
        std::string port;
        const char *reason;
    } cases[] = {
        {device, device, "it is the port being tested"},
        {link.string(), device, "it is the port being tested"},
        {device, link.string(), "it is the port being tested"},
        {terminal.name, device, "it is a terminal"},
    };
    for (const auto &c : cases) {
        const child_run r = run_kesta({"--log", c.log, c.port}, "\nq\n");
        EXPECT_EQ(r.status, 1) << c.log << " " << c.port;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kesta: cannot open log " + c.log + ": " + c.reason + "\n");
    }
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(read_file(dir / "received"), "");
    EXPECT_EQ(opens_seen(dir / "trace"), 0u) << "the port was opened";
}

// The first three values index the scripts in the test, so their order must match; none has no
// script and stays last.
enum class reader { there, late, takes_one_line, none };

struct fifo_case {
    const char *name;
    reader who;
    int stop_at_ms; // a SIGTERM this long after the start; 0: none
    std::string keys;
    int status;
    std::string err;     // FIFO stands for its path
    std::size_t records; // as the reader got them
    std::size_t passes;
};

std::ostream &operator<<(std::ostream &os, const fifo_case &c)
{
    return os << c.name;
}

// With 500 ms the stop falls well inside the five-second wait for a reader, and the status is 128
// + 15 = 143. No pass has begun in either case without a reader, so both the record and the pass
// counts are 0.
const fifo_case fifo_cases[] = {
    {"reader_there", reader::there, 0, "\ny\nq\n", 0, "", 2, 2},
    {"reader_comes_late", reader::late, 0, "\nq\n", 0, "", 1, 1},
    // The reader goes after the first record: the second is a failed write,
    // not the operator's stop, and the passes go on.
    {"reader_goes", reader::takes_one_line, 0, "\ny\nq\n", 1,
     "kesta: cannot write to log FIFO: Broken pipe\n"
     "kesta: record of pass 2 not written to FIFO: Broken pipe\n",
     1, 2},
    {"no_reader", reader::none, 0, "\nq\n", 1,
     "kesta: cannot open log FIFO: no program read it within 5 s\n", 0, 0},
    {"no_reader_then_a_stop", reader::none, 500, "\nq\n", 143, "", 0, 0},
};

class fifo_log : public log_e2e, public ::testing::WithParamInterface<fifo_case> {};

TEST_P(fifo_log, records_reach_a_reader_and_a_missing_one_is_never_waited_for_forever)
{
    const fifo_case &c = GetParam();
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    const fs::path fifo = dir / "collector";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The path arrives as $0, quoted so that spaces in it do no harm. exec replaces the shell,
    // which makes the child's exit status that of cat or head itself. The late reader sleeps one
    // second, less than the time kesta waits.
    const char *const scripts[] = {"exec cat \"$0\"", "sleep 1; exec cat \"$0\"",
                                   "exec head -n 1 \"$0\""};
    pid_t collector = -1;
    if (c.who != reader::none) {
        const int got = open_write(dir / "collected");
        collector = start_child(
            {{"/bin/sh", "-c", scripts[static_cast<int>(c.who)], fifo.string()}, {}, -1, got, -1});
        close(got);
        ASSERT_GT(collector, 0);
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t kesta = start_kesta_at(dir, {"--log", fifo.string(), device}, c.keys);
    ASSERT_GT(kesta, 0);
    if (c.stop_at_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_at_ms));
        kill(kesta, SIGTERM);
    }
    const int status = wait_exit(kesta, std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - start;
    if (collector > 0) {
        // cat ends by itself once kesta closes the FIFO, so a collector that does not exit in time
        // means that a writer was left open.
        EXPECT_EQ(wait_exit(collector, std::chrono::seconds(10)), 0);
    }

    EXPECT_EQ(status, c.status);
    std::string err = c.err;
    // Each search begins at the start of the text again, so the path put in must not contain the
    // word FIFO itself.
    for (std::size_t at = err.find("FIFO"); at != std::string::npos; at = err.find("FIFO"))
        err.replace(at, 4, fifo.string());
    EXPECT_EQ(read_file(dir / "err"), err);
    std::string out;
    for (std::size_t i = 0; i < c.passes; ++i)
        out += pass_text(healthy());
    if (c.passes > 0)
        out += "Closing port...\n";
    if (c.stop_at_ms > 0)
        out = "\n"; // the stop's line feed, nothing else
    EXPECT_EQ(printable(read_file(dir / "out")), printable(out));
    EXPECT_EQ(records(dir / "collected").size(), c.records);
    if (c.who == reader::none) {
        EXPECT_LT(took, log_wait_bound + std::chrono::seconds(5));
    }
    EXPECT_EQ(stop_sim(), 0);
    // Comparing lengths is enough to tell how many passes went out: 0 when the log never opened,
    // twice the length of commands() for two passes, even if one record was lost.
    EXPECT_EQ(read_file(dir / "received").size(), c.passes * commands().size());
}

INSTANTIATE_TEST_SUITE_P(log, fifo_log, ::testing::ValuesIn(fifo_cases),
                         [](const ::testing::TestParamInfo<fifo_case> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Another program holds the log's lock.

TEST_F(log_e2e, a_stop_while_the_record_waits_for_the_lock_ends_the_run_and_says_so)
{
    const std::string device = start_sim({});
    ASSERT_FALSE(device.empty());
    const fs::path log = dir / "passes.log";
    // Created here so that the lock exists before kesta opens the log. kesta can open the file and
    // run its pass, and is held up only when it comes to write the record.
    const int holder = open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    // The operator asked for another pass; the stop falls while the first
    // pass's record waits for the lock.
    const pid_t kesta = start_kesta_at(dir, {"--log", log.string(), device}, "\ny\n");
    ASSERT_GT(kesta, 0);
    const bool ended = wait_for_text(dir / "out", pass_text(healthy()), std::chrono::seconds(20));
    // The signal and the wait come before the assertion on ended, so a run that never showed its
    // pass is stopped as well and leaves no process behind.
    kill(kesta, SIGINT);
    const int status = wait_exit(kesta, std::chrono::seconds(10));
    close(holder);

    ASSERT_TRUE(ended);
    EXPECT_EQ(status, 130);
    EXPECT_EQ(printable(read_file(dir / "out")), printable(pass_text(healthy()) + "\n"));
    EXPECT_EQ(read_file(dir / "err"), "kesta: record of pass 1 not written to " + log.string() +
                                          ": a stop ended the wait for its lock\n");
    EXPECT_EQ(read_file(log), "");
    EXPECT_EQ(stop_sim(), 0);
    // No second pass: the device was opened once and took one pass's commands.
    EXPECT_EQ(read_file(dir / "received"), commands());
    EXPECT_EQ(opens_seen(dir / "trace"), 1u);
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
        // The leading :: picks the free function, which the fixture's member of the same name
        // would hide. The fixture looks after a single simulator, so these sixteen are kept in a
        // list and stopped by the test.
        const pid_t sim = ::start_sim({sim_path, "--quiet"}, err, std::chrono::seconds(10), &line);
        close(err);
        ASSERT_GT(sim, 0);
        sims.push_back(sim);
        devices.push_back(line);
    }
    std::ofstream(dir / "keys", std::ios::binary) << "\ny\nq\n";
    for (int i = 0; i < benches; ++i) {
        // Opened anew for each bench: a shared descriptor would share its read position, and the
        // benches would take keys from one another.
        const int in = open((dir / "keys").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open_write(dir / ("out" + std::to_string(i)));
        // Standard error goes to the same file as standard output, so the exact comparison further
        // down also proves that no bench printed an error.
        kestas.push_back(
            start_child({{kesta_path, "--log", log.string(), devices[i]}, {}, in, out, out}));
        close(in);
        close(out);
    }
    std::vector<int> statuses;
    // Waiting begins only after all benches have been started, so their passes overlap and their
    // records compete for the log. The simulators are stopped once the last kesta is done.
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
    // Sets of pass numbers show losses and duplicates together with the count: 32 records spread
    // over 16 runs, each holding exactly passes 1 and 2, leave no room for a repeated or missing
    // one.
    std::map<std::string, std::set<int>> passes_by_run;
    std::set<std::string> ports_seen;
    for (const json &r : recs) {
        // Stops at a discarded or misshapen line, because the lookups by member name below need an
        // object.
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
