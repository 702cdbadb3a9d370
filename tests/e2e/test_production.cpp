// The production line against kesta-sim: unattended passes (--passes), the
// unit's serial number given or asked (--serial, --ask-serial), each with a
// healthy, a stuck and a silent module. For each: the console byte for byte
// with its verdicts and tally, the exit status, the records validated
// against their schema, the JUnit file read by a real XML parser. Then a
// hostile serial number through every output, and runs stopped between
// passes and inside one.
#include "case_name.h"
#include "module_setups.h"
#include "pass_model.h"
#include "processes.h"
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::seconds;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

const std::string led_prompt = "\nPress To Test RED LED - Red LED \n";
const std::string repeat_prompt = "\nPress ENTER to test again or 'q' to quit \n";
const std::string serial_prompt = "Serial number: ";
// Every check of a pass without A0 limits.
constexpr int checks_per_pass = 18;

// A command given as "a|b|c" by the build.
std::vector<std::string> command_of(const char *joined)
{
    std::vector<std::string> parts;
    std::istringstream in(joined);
    for (std::string part; std::getline(in, part, '|');)
        parts.push_back(part);
    return parts;
}

// A real validator's or parser's word on a file kesta wrote: "" when it
// holds, else what it said.
std::string checked(const char *tool, std::vector<std::string> args)
{
    std::vector<std::string> argv = command_of(tool);
    argv.insert(argv.end(), args.begin(), args.end());
    const child_run run = run_child({argv}, "", seconds(60));
    return run.status == 0 ? "" : run.out + run.err;
}

std::string without(std::string text, const std::string &part)
{
    for (std::size_t at; (at = text.find(part)) != std::string::npos;)
        text.erase(at, part.size());
    return text;
}

module_setup healthy_setup()
{
    module_setup s;
    s.view = healthy_module();
    return s;
}

struct module_case {
    const char *name;
    std::function<module_setup()> setup;
    bool led_ok;
};

const module_case modules[] = {
    {"healthy", healthy_setup, true},
    {"stuck", port_b_stuck_at_0, true},
    {"silent", silent, false},
};

// The failures the console and the record count in one pass.
int failures_in(const module_view &v, bool led_ok, bool a0_outside)
{
    int n = (v.id == -1) + (v.version == -1) + (v.analogue == -1) + (led_ok ? 0 : 2) + a0_outside;
    for (bool ok : v.direction_ok)
        n += !ok;
    for (bool ok : v.write_ok)
        n += !ok;
    for (std::size_t i = 0; i < v.reads.size(); ++i)
        n += v.reads[i] != patterns[i / 2];
    return n;
}

// failed checks in one pass (the JUnit file's failures).
int failed_checks_in(const module_view &v, bool led_ok, bool a0_outside)
{
    return failures_in(v, led_ok, a0_outside) - (v.analogue == -1 && !a0_outside);
}

struct mode_case {
    const char *name;
    std::vector<std::string> args;
    std::string keys;                 // the whole of standard input
    std::vector<std::string> serials; // per pass, "" for none
    bool unattended;
    bool asked;                 // the serial number is asked
    bool ends_at_serial_prompt; // an empty line or the end of input ends it
};

const mode_case modes[] = {
    {"passes", {"--passes", "2"}, "", {"", ""}, true, false, false},
    {"serial", {"--serial", "SN-4711"}, "\ny\nq\n", {"SN-4711", "SN-4711"}, false, false, false},
    // CR LF from the scanner; the rest of the "y" line is not the next serial.
    {"ask_serial", {"--ask-serial"}, "A1\r\n\ny\nA2\n\nq\n", {"A1", "A2"}, false, true, false},
    {"ask_serial_unattended",
     {"--ask-serial", "--passes", "3"},
     "A1\nA2\n\n",
     {"A1", "A2"},
     true,
     true,
     true},
};

struct production_case {
    std::string name;
    mode_case mode;
    module_case module;
};

std::vector<production_case> production_cases()
{
    std::vector<production_case> cases;
    for (const mode_case &m : modes)
        for (const module_case &mod : modules)
            cases.push_back({std::string(m.name) + "_" + mod.name, m, mod});
    return cases;
}

std::string verdict_line(int number, const std::string &serial, int failures)
{
    std::string line = "Pass " + std::to_string(number);
    if (!serial.empty())
        line += ", serial " + serial;
    if (failures == 0)
        return line + ": PASS\n";
    return line + ": FAIL (" + std::to_string(failures) +
           (failures == 1 ? " failure)\n" : " failures)\n");
}

std::vector<json> records_in(const fs::path &log)
{
    std::vector<json> recs;
    std::istringstream in(read_file(log));
    for (std::string l; std::getline(in, l);)
        recs.push_back(json::parse(l, nullptr, false));
    return recs;
}

class production_e2e : public sim_fixture {
protected:
    production_e2e() : sim_fixture("kesta-production") {}

    std::string start(const std::vector<std::string> &sim_options)
    {
        std::vector<std::string> args = {sim_path};
        args.insert(args.end(), sim_options.begin(), sim_options.end());
        return spawn_sim(args);
    }

    child_run run_kesta(const std::string &device, const std::vector<std::string> &args,
                        const std::string &keys)
    {
        std::vector<std::string> argv = {kesta_path, device,
                                         "--log",    (dir / "passes.log").string(),
                                         "--junit",  (dir / "junit.xml").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // NO_COLOR unset: a pipe gets no colour all the same.
        return run_child({argv, {"NO_COLOR"}}, keys, seconds(90));
    }
};

class production_table : public production_e2e,
                         public ::testing::WithParamInterface<production_case> {};

TEST_P(production_table, says_keeps_and_exits_with_the_verdicts)
{
    const production_case &c = GetParam();
    const module_setup setup = c.module.setup();
    const std::string device = start(setup.sim_options);
    ASSERT_FALSE(device.empty());
    const child_run run = run_kesta(device, c.mode.args, c.mode.keys);

    const int failures = failures_in(setup.view, c.module.led_ok, false);
    const int passes = static_cast<int>(c.mode.serials.size());
    std::string pass = pass_text(setup.view);
    if (c.mode.unattended)
        pass = without(without(pass, led_prompt), repeat_prompt);
    std::string expected;
    for (int i = 0; i < passes; ++i)
        expected += (c.mode.asked ? serial_prompt : "") + pass +
                    verdict_line(i + 1, c.mode.serials[static_cast<std::size_t>(i)], failures);
    if (c.mode.ends_at_serial_prompt)
        expected += serial_prompt;
    expected += std::string(closing_line) + std::to_string(passes) +
                " passes: " + std::to_string(failures == 0 ? passes : 0) + " passed, " +
                std::to_string(failures == 0 ? 0 : passes) + " failed\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, failures == 0 ? 0 : 3);

    const fs::path log = dir / "passes.log";
    EXPECT_EQ(checked(KESTA_VALIDATE_RECORDS, {log.string()}), "");
    const std::vector<json> recs = records_in(log);
    ASSERT_EQ(recs.size(), static_cast<std::size_t>(passes));
    for (int i = 0; i < passes; ++i) {
        const json &r = recs[static_cast<std::size_t>(i)];
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const std::string &serial = c.mode.serials[static_cast<std::size_t>(i)];
        EXPECT_EQ(r["serial"], serial.empty() ? json(nullptr) : json(serial));
        EXPECT_EQ(r["station"].is_string(), true);
        EXPECT_EQ(r["checks"].size(), static_cast<std::size_t>(checks_per_pass));
        EXPECT_EQ(r["verdict"], failures == 0 ? "pass" : "fail");
        EXPECT_EQ(r["failures"].size(), static_cast<std::size_t>(failures));
        if (c.mode.unattended)
            EXPECT_EQ(r["answer"], nullptr);
        else
            EXPECT_TRUE(r["answer"].is_string());
    }
    const int failed_checks = failed_checks_in(setup.view, c.module.led_ok, false);
    EXPECT_EQ(checked(KESTA_CHECK_JUNIT, {(dir / "junit.xml").string(), "--tests",
                                          std::to_string(passes * checks_per_pass), "--failures",
                                          std::to_string(passes * failed_checks), "--errors", "0"}),
              "");
}

INSTANTIATE_TEST_SUITE_P(production, production_table, ::testing::ValuesIn(production_cases()),
                         case_name{});

// A0 limits make the reading a check: outside, or no reading, fails it.
struct limits_case {
    const char *name;
    std::vector<std::string> sim_options;
    std::string limits;
    std::string said; // after the A0 line; "" for nothing
    int status;
};

const limits_case limits_cases[] = {
    {"inside", {}, "400:600", "", 0},
    {"at_the_limit", {"--analogue", "600"}, "400:600", "", 0},
    {"above",
     {"--analogue", "1023"},
     "400:600",
     "\nAnalogue Channel A0 = 1023 is outside its limits 400:600\n",
     3},
    {"no_reading",
     {"--refuse=A0"},
     "0:9999",
     "\nAnalogue Channel A0 = -1 is outside its limits 0:9999\n",
     3},
};

class limits_e2e : public production_e2e, public ::testing::WithParamInterface<limits_case> {};

TEST_P(limits_e2e, judge_the_analogue_reading)
{
    const limits_case &c = GetParam();
    const std::string device = start(c.sim_options);
    ASSERT_FALSE(device.empty());
    const child_run run = run_kesta(device, {"--passes", "1", "--a0-limits", c.limits}, "");
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::size_t a0 = run.out.find("\nAnalogue Channel A0 = ");
    ASSERT_NE(a0, std::string::npos) << run.out;
    const std::size_t after = run.out.find('\n', a0 + 1) + 1;
    EXPECT_EQ(run.out.substr(after, c.said.size() + 3), c.said + "\n\n=");
    EXPECT_NE(run.out.find(c.status == 0 ? "Pass 1: PASS\n" : "Pass 1: FAIL ("), std::string::npos);

    EXPECT_EQ(checked(KESTA_VALIDATE_RECORDS, {(dir / "passes.log").string()}), "");
    const std::vector<json> recs = records_in(dir / "passes.log");
    ASSERT_EQ(recs.size(), 1u);
    const json &checks = recs[0]["checks"];
    ASSERT_EQ(checks.size(), static_cast<std::size_t>(checks_per_pass + 1));
    // After the last pattern's read-back, before the LED.
    EXPECT_EQ(checks[16]["name"], "analogue A0");
    EXPECT_EQ(checks[16]["result"], c.status == 0 ? "pass" : "fail");
    EXPECT_EQ(checks[16]["expected"]["low"], std::stoi(c.limits));
    EXPECT_EQ(checks[17]["name"], "LED on");
    EXPECT_EQ(checked(KESTA_CHECK_JUNIT, {(dir / "junit.xml").string(), "--tests", "19",
                                          "--failures", c.status == 0 ? "0" : "1"}),
              "");
}

INSTANTIATE_TEST_SUITE_P(production, limits_e2e, ::testing::ValuesIn(limits_cases), case_name{});

// A serial number valid yet hostile to XML and HTML reaches every output as
// itself, escaped where it must be; one with a control character is
// refused at the prompt and asked again.
TEST_F(production_e2e, hostile_serial_numbers)
{
    const std::string device = start({});
    ASSERT_FALSE(device.empty());
    const std::string hostile = "<&\"'>";
    const child_run run =
        run_kesta(device, {"--ask-serial", "--passes", "1", "--operator", "Jos\xc3\xa9"},
                  "<&\"'\x1b[2J\n SN1 \nSN\xe2\x80\xae"
                  "1\n" +
                      hostile + "\r\n");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string rule = " must be 1 to 64 printable characters (UTF-8, no control "
                             "characters, no space at either end)\n";
    EXPECT_EQ(run.out.rfind(serial_prompt + "The serial number \"<&\"'\\x1b[2J\"" + rule +
                                serial_prompt + "The serial number \" SN1 \"" + rule +
                                serial_prompt + "The serial number \"SN\\u202e1\"" + rule +
                                serial_prompt + "\n====",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_NE(run.out.find("Pass 1, serial " + hostile + ": PASS\n"), std::string::npos);

    EXPECT_EQ(checked(KESTA_VALIDATE_RECORDS, {(dir / "passes.log").string()}), "");
    const std::vector<json> recs = records_in(dir / "passes.log");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["serial"], hostile);
    EXPECT_EQ(recs[0]["operator"], "Jos\xc3\xa9");
    EXPECT_EQ(checked(KESTA_CHECK_JUNIT, {(dir / "junit.xml").string(), "--tests", "18",
                                          "--contains", hostile, "--contains", "Jos\xc3\xa9"}),
              "");
    // The summary's page shows it as text, never as markup.
    const fs::path page = dir / "report.html";
    const child_run summary = run_child(
        {{kesta_path, "--summary", (dir / "passes.log").string(), "--report", page.string()}}, "",
        seconds(30));
    EXPECT_EQ(summary.status, 0) << summary.err;
    const std::string html = read_file(page);
    EXPECT_EQ(html.find(hostile), std::string::npos);
    EXPECT_NE(html.find("&lt;&amp;&quot;&#39;&gt;"), std::string::npos);
}

// At a terminal nobody types at, an unattended run goes on alone, with the
// verdict in colour unless NO_COLOR says otherwise; with standard input
// closed it runs the same.
struct terminal_case {
    const char *name;
    std::vector<std::string> env;
    bool colour;
};

const terminal_case terminal_cases[] = {
    {"colour", {"NO_COLOR"}, true},
    {"empty_no_color_is_unset", {"NO_COLOR="}, true},
    {"no_color", {"NO_COLOR=1"}, false},
};

class terminal_e2e : public production_e2e, public ::testing::WithParamInterface<terminal_case> {};

TEST_P(terminal_e2e, idle_terminal_changes_nothing_but_colour)
{
    const terminal_case &c = GetParam();
    const std::string device = start(port_b_stuck_at_0().sim_options);
    ASSERT_FALSE(device.empty());
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const pid_t kesta = start_child(
        {{kesta_path, device, "--passes", "2", "--serial", "T1"}, c.env, terminal, terminal, -1});
    close(terminal);
    ASSERT_GT(kesta, 0);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(n));
    close(master);
    EXPECT_EQ(wait_exit(kesta, seconds(60)), 3);
    const std::string red = "\033[31mFAIL\033[0m";
    EXPECT_EQ(shown.find("Pass 2, serial T1: " + (c.colour ? red : "FAIL") + " (3 failures)"),
              shown.rfind("Pass 2, serial T1: "))
        << shown;
    EXPECT_EQ(shown.find('\033') != std::string::npos, c.colour) << shown;
    EXPECT_NE(shown.find("2 passes: 0 passed, 2 failed"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(production, terminal_e2e, ::testing::ValuesIn(terminal_cases),
                         case_name{});

TEST_F(production_e2e, closed_standard_input_changes_nothing)
{
    const std::string device = start({});
    ASSERT_FALSE(device.empty());
    const fs::path out = dir / "stdout";
    const int out_fd = open_write(out);
    const pid_t kesta =
        start_child({{kesta_path, device, "--passes", "1"}, {}, child_options::closed, out_fd, -1});
    close(out_fd);
    EXPECT_EQ(wait_exit(kesta, seconds(60)), 0);
    EXPECT_EQ(read_file(out),
              without(without(pass_text(healthy_module()), led_prompt), repeat_prompt) +
                  "Pass 1: PASS\n" + std::string(closing_line) + "1 pass: 1 passed, 0 failed\n");
}

// The adapter pulled out: the pass that lost its line is the station's
// fault (ERROR, with why), never the unit's; a unit that failed before it
// still gives 3.
struct line_gone_case {
    const char *name;
    std::vector<std::string> sim_options;
    std::vector<std::string> args;
    std::string first_verdicts; // the verdict lines before the station's fault
    std::string fault_verdict;  // "Pass N[, serial SN]: "
    int status;
};

const line_gone_case line_gone_cases[] = {
    {"mid_pass",
     {"--hangup-after", "8"},
     {"--passes", "1", "--serial", "SN1"},
     "",
     "Pass 1, serial SN1: ",
     1},
    // Pass 2 finds the device gone, or loses it at its first byte.
    {"after_a_failed_unit",
     {"--stuck", "B=0", "--hangup-after", "19"},
     {"--passes", "2"},
     "Pass 1: FAIL (3 failures)\n",
     "Pass 2: ",
     3},
};

class line_gone_e2e : public production_e2e,
                      public ::testing::WithParamInterface<line_gone_case> {};

TEST_P(line_gone_e2e, is_the_stations_fault_not_the_units)
{
    const line_gone_case &c = GetParam();
    const std::string device = start(c.sim_options);
    ASSERT_FALSE(device.empty());
    const child_run run = run_kesta(device, c.args, "");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.err, "");

    const fs::path log = dir / "passes.log";
    EXPECT_EQ(checked(KESTA_VALIDATE_RECORDS, {log.string()}), "");
    const std::vector<json> recs = records_in(log);
    ASSERT_FALSE(recs.empty());
    const json &last = recs.back();
    ASSERT_TRUE(last["error"].is_string()) << last.dump();
    const std::string why = last["error"];
    const std::string said = last["verdict"] == "error"
                                 ? "ERROR (the line went away: " + why + ")\n"
                                 : "NOT OPENED (" + why + ")\n";
    EXPECT_TRUE(last["verdict"] == "error" || (c.status == 3 && last["verdict"] == "not opened"))
        << last["verdict"];
    const std::size_t first = run.out.find(c.first_verdicts);
    EXPECT_NE(first, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n" + c.fault_verdict + said, first), std::string::npos) << run.out;
    if (c.status == 1) {
        EXPECT_TRUE(why == "Input/output error" || why == "the device hung up" ||
                    why == "the device closed")
            << why;
        EXPECT_NE(run.out.find("1 pass: 0 passed, 0 failed, 1 ended in error\n"),
                  std::string::npos);
        // 8 commands answered: the 10 checks after them fail, as errors.
        EXPECT_EQ(checked(KESTA_CHECK_JUNIT,
                          {(dir / "junit.xml").string(), "--tests", "18", "--failures", "0",
                           "--errors", "10", "--contains", "the line went away: " + why}),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(production, line_gone_e2e, ::testing::ValuesIn(line_gone_cases),
                         case_name{});

// A JUnit file that can no longer be written is said once on standard error;
// the passes go on, and the run exits 1 at the end.
TEST_F(production_e2e, junit_file_lost_mid_run_is_said_once)
{
    const std::string device = start({});
    ASSERT_FALSE(device.empty());
    const fs::path junit_dir = dir / "reports";
    fs::create_directory(junit_dir);
    const fs::path out = dir / "stdout";
    const fs::path err = dir / "stderr";
    const int out_fd = open_write(out);
    const int err_fd = open_write(err);
    const pid_t kesta = start_child(
        {{kesta_path, device, "--passes", "3", "--junit", (junit_dir / "j.xml").string()},
         {},
         -1,
         out_fd,
         err_fd});
    close(out_fd);
    close(err_fd);
    ASSERT_GT(kesta, 0);
    // Pass 1's file is written before its verdict is said.
    EXPECT_TRUE(wait_for_text(out, "Pass 1: PASS\n", seconds(30)));
    std::error_code ec;
    fs::remove_all(junit_dir, ec);
    EXPECT_EQ(wait_exit(kesta, seconds(60)), 1);
    const std::string said = read_file(err);
    EXPECT_EQ(said.rfind("kesta: cannot write " + (junit_dir / "j.xml").string(), 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(read_file(out).find("3 passes: 3 passed, 0 failed\n"), std::string::npos);
}

// A stopped run leaves whole records and a JUnit file a parser takes: stopped
// at the serial number's prompt, between passes, and inside a pass.
struct stop_case {
    const char *name;
    std::vector<std::string> args;
    std::string keys; // written at once; standard input stays open
    std::string sign; // stopped once the console shows it this often
    int times;
    std::size_t records;
    int errors;
    std::string tally;
};

const stop_case stop_cases[] = {
    {"between_passes",
     {"--ask-serial"},
     "A1\n\ny\n",
     serial_prompt,
     2,
     1,
     0,
     "1 pass: 1 passed, 0 failed\n"},
    {"inside_a_pass",
     {"--passes", "3"},
     "",
     "Setting PORTC",
     2,
     2,
     1,
     "2 passes: 1 passed, 0 failed, 1 interrupted\n"},
};

class stop_e2e : public production_e2e, public ::testing::WithParamInterface<stop_case> {};

TEST_P(stop_e2e, leaves_whole_records_and_a_valid_junit_file)
{
    const stop_case &c = GetParam();
    const std::string device = start({});
    ASSERT_FALSE(device.empty());
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
    const fs::path out = dir / "stdout";
    const int out_fd = open_write(out);
    std::vector<std::string> argv = {kesta_path, device,
                                     "--log",    (dir / "passes.log").string(),
                                     "--junit",  (dir / "junit.xml").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const pid_t kesta = start_child({argv, {}, keys[0], out_fd, -1});
    close(keys[0]);
    close(out_fd);
    ASSERT_GT(kesta, 0);
    // The sign the times-th time.
    bool seen = false;
    for (int i = 0; i < 400 && !seen; ++i) {
        const std::string text = read_file(out);
        std::size_t at = 0;
        int found = 0;
        while ((at = text.find(c.sign, at)) != std::string::npos && ++found < c.times)
            at += c.sign.size();
        seen = found >= c.times;
        if (!seen)
            usleep(50000);
    }
    EXPECT_TRUE(seen) << read_file(out);
    kill(kesta, SIGTERM);
    EXPECT_EQ(wait_exit(kesta, seconds(30)), 143);
    close(keys[1]);
    const std::string text = read_file(out);
    EXPECT_NE(text.find(c.tally), std::string::npos) << text;

    EXPECT_EQ(checked(KESTA_VALIDATE_RECORDS, {(dir / "passes.log").string()}), "");
    const std::vector<json> recs = records_in(dir / "passes.log");
    ASSERT_EQ(recs.size(), c.records);
    EXPECT_EQ(recs.back()["verdict"], c.errors == 0 ? "pass" : "interrupted");
    // The file holds every check the records hold, and the cut as an error.
    std::size_t checks = 0;
    for (const json &r : recs)
        checks += r["checks"].size();
    EXPECT_EQ(
        checked(KESTA_CHECK_JUNIT, {(dir / "junit.xml").string(), "--tests",
                                    std::to_string(checks + static_cast<std::size_t>(c.errors)),
                                    "--errors", std::to_string(c.errors)}),
        "");
}

INSTANTIATE_TEST_SUITE_P(production, stop_e2e, ::testing::ValuesIn(stop_cases), case_name{});

// What a file is, all of it that a replacement could change.
struct file_state {
    fs::file_type type = fs::file_type::none;
    fs::path link;
    fs::perms mode = fs::perms::none;
    std::string content;
    bool operator==(const file_state &o) const
    {
        return type == o.type && link == o.link && mode == o.mode && content == o.content;
    }
};

file_state state_of(const fs::path &path)
{
    std::error_code ec;
    file_state s;
    s.type = fs::symlink_status(path, ec).type();
    if (s.type == fs::file_type::symlink)
        s.link = fs::read_symlink(path, ec);
    const fs::file_status followed = fs::status(path, ec);
    s.mode = followed.permissions();
    if (followed.type() == fs::file_type::regular)
        s.content = read_file(path);
    return s;
}

const char kestas_junit[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites name=\"kesta\" "
                            "tests=\"0\"></testsuites>\n";
const char kestas_page[] = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                           "<title>kesta: pass summary</title>\n</head></html>\n";

// The JUnit file and the report page replace only what kesta wrote there:
// every other file named for them is refused before a port is touched or
// a record read, and left as it was in content, type, mode and link.
TEST_F(production_e2e, the_junit_file_and_the_page_replace_nothing_else)
{
    const std::string device = start({});
    ASSERT_FALSE(device.empty());
    const fs::path log = dir / "passes.log";
    const fs::path older = dir / "older.log";
    struct file_case {
        const char *name;
        std::function<fs::path()> make; // the file named for the output
        bool page;                      // --report, else --junit
    };
    const auto text_file = [](const fs::path &p, const std::string &text, fs::perms mode) {
        std::ofstream(p, std::ios::binary) << text;
        fs::permissions(p, mode);
        return p;
    };
    const file_case cases[] = {
        {"the log", [&] { return text_file(log, "{\"pass\":1}\n", fs::perms(0644)); }, false},
        {"a link to the log",
         [&] {
             text_file(log, "{\"pass\":1}\n", fs::perms(0644));
             fs::create_symlink(log, dir / "to-log");
             return dir / "to-log";
         },
         false},
        {"yesterday's log", [&] { return text_file(older, "{\"pass\":1}\n", fs::perms(0600)); },
         false},
        {"a directory",
         [&] {
             fs::create_directory(dir / "sub");
             return dir / "sub";
         },
         false},
        {"a FIFO",
         [&] {
             mkfifo((dir / "fifo").c_str(), 0600);
             return dir / "fifo";
         },
         false},
        // Root may replace anything, so a fault must not reach the system's own
        // /dev/null: root gets a node of its own with the same numbers.
        {"a device",
         [&] {
             if (geteuid() != 0)
                 return fs::path("/dev/null");
             mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
             return dir / "null";
         },
         false},
        {"the port", [&] { return fs::path(device); }, false},
        {"a page of kesta's",
         [&] { return text_file(dir / "p.html", kestas_page, fs::perms(0644)); }, false},
        {"the input", [&] { return text_file(older, "{\"pass\":1}\n", fs::perms(0644)); }, true},
        {"a link to the input",
         [&] {
             text_file(older, "{\"pass\":1}\n", fs::perms(0644));
             fs::create_symlink(older, dir / "to-input");
             return dir / "to-input";
         },
         true},
        {"another log",
         [&] { return text_file(dir / "bench.log", "{\"pass\":1}\n", fs::perms(0644)); }, true},
        {"a JUnit file of kesta's",
         [&] { return text_file(dir / "j.xml", kestas_junit, fs::perms(0644)); }, true},
        {"a directory",
         [&] {
             fs::create_directory(dir / "sub");
             return dir / "sub";
         },
         true},
        {"a FIFO",
         [&] {
             mkfifo((dir / "fifo").c_str(), 0600);
             return dir / "fifo";
         },
         true},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.page ? " as the page" : " as the JUnit file"));
        std::error_code ec;
        for (const char *name : {"passes.log", "older.log", "to-log", "to-input", "sub", "fifo",
                                 "null", "p.html", "bench.log", "j.xml"})
            fs::remove_all(dir / name, ec);
        if (c.page)
            text_file(older, "{\"pass\":1}\n", fs::perms(0644));
        const fs::path target = c.make();
        const file_state before = state_of(target);
        std::vector<std::string> argv;
        if (c.page)
            argv = {kesta_path, "--summary", older.string(), "--report", target.string()};
        else
            argv = {kesta_path, device,       "--passes", "1",
                    "--log",    log.string(), "--junit",  target.string()};
        const child_run run = run_child({argv, {"NO_COLOR"}}, "", seconds(60));
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.out, "") << "nothing run, nothing read";
        EXPECT_NE(run.err.find("kesta: cannot write"), std::string::npos) << run.err;
        EXPECT_TRUE(state_of(target) == before);
        if (!c.page && target != log && target != dir / "to-log") {
            EXPECT_EQ(read_file(log), "") << "no pass ran";
        }
    }
}

// What kesta wrote before is replaced through a link, in the link's place,
// its mode kept; no page is written when an input could not be read.
TEST_F(production_e2e, a_link_is_followed_and_the_mode_kept)
{
    const std::string device = start({});
    ASSERT_FALSE(device.empty());
    const fs::path real = dir / "real.xml";
    std::ofstream(real, std::ios::binary) << kestas_junit;
    fs::permissions(real, fs::perms(0600));
    fs::create_symlink(real, dir / "link.xml");
    const child_run run =
        run_child({{kesta_path, device, "--passes", "1", "--junit", (dir / "link.xml").string()},
                   {"NO_COLOR"}},
                  "", seconds(90));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.xml"));
    EXPECT_EQ(fs::read_symlink(dir / "link.xml"), real);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_NE(read_file(real).find("tests=\"18\""), std::string::npos) << read_file(real);

    const fs::path page = dir / "new.html";
    const child_run summary = run_child(
        {{kesta_path, "--summary", (dir / "missing.log").string(), "--report", page.string()},
         {"NO_COLOR"}},
        "", seconds(60));
    EXPECT_EQ(summary.status, 1);
    EXPECT_FALSE(fs::exists(page)) << "no page made of what could not be read";
}

// An operator's terminal, the master side in the test's hands: what kesta
// shows there, and keys typed into it.
struct operator_terminal {
    int master = -1;
    std::string path;
    std::string shown;

    operator_terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = ptsname(master);
    }
    ~operator_terminal()
    {
        if (master >= 0)
            close(master);
    }
    operator_terminal(const operator_terminal &) = delete;
    operator_terminal &operator=(const operator_terminal &) = delete;

    void type(const std::string &keys) const
    {
        EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads on until text has been shown count times in all (or the
    // terminal closes, or a minute passes).
    bool wait_for(const std::string &text, int count = 1)
    {
        const auto until = std::chrono::steady_clock::now() + seconds(60);
        for (;;) {
            int seen = 0;
            for (std::size_t at = shown.find(text); at != std::string::npos;
                 at = shown.find(text, at + 1))
                ++seen;
            if (seen >= count)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 500) < 0)
                return false;
            if ((p.revents & POLLIN) == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            shown.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

// A scanner types into the terminal whenever a unit is scanned: a scan made
// while a pass runs (or before kesta asks at all) is dropped and said, the
// record of the next pass carries the scan made after its prompt, and what
// was dropped reaches no record. From a pipe the same lines are taken, one
// after another, as they always were.
TEST_F(production_e2e, serials_typed_ahead_at_a_terminal_are_dropped_and_said)
{
    const std::string device = start({});
    ASSERT_FALSE(device.empty());
    operator_terminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    const fs::path log = dir / "passes.log";
    // Waiting in the terminal before kesta starts.
    terminal.type("EARLY-1\n");
    const int in = open(terminal.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(in, 0);
    const pid_t kesta =
        start_child({{kesta_path, device, "--ask-serial", "--passes", "2", "--log", log.string()},
                     {"NO_COLOR=1"},
                     in,
                     in,
                     in,
                     false,
                     terminal.path});
    close(in);
    ASSERT_GT(kesta, 0);

    ASSERT_TRUE(terminal.wait_for(serial_prompt)) << terminal.shown;
    terminal.type("SN-T1\n");
    ASSERT_TRUE(terminal.wait_for("Setting PORTB")) << terminal.shown;
    // The next unit scanned during pass 1, then a scan cut short, holding
    // an escape sequence the terminal must not be sent back.
    terminal.type("SN-T2\n");
    terminal.type("SN-\033[2JX");
    ASSERT_TRUE(terminal.wait_for(serial_prompt, 2)) << terminal.shown;
    // The first line after the prompt is the cut scan's rest: dropped too.
    terminal.type("T3\n");
    ASSERT_TRUE(terminal.wait_for(serial_prompt, 3)) << terminal.shown;
    terminal.type("SN-T3\n");
    EXPECT_EQ(wait_exit(kesta, seconds(60)), 0);
    terminal.wait_for("2 passes: 2 passed, 0 failed");
    const std::string &shown = terminal.shown;

    const std::string early = "kesta: ignored \"EARLY-1\", typed before the first prompt: scan the "
                              "unit again\r\n" +
                              serial_prompt;
    EXPECT_NE(shown.find(early), std::string::npos) << shown;
    const std::string dropped = "\r\nkesta: ignored \"SN-T2\", typed while pass 1 ran: scan the "
                                "unit again\r\nkesta: ignored \"SN-\\x1b[2JX\", typed while pass 1 "
                                "ran: scan the unit again\r\n" +
                                serial_prompt;
    EXPECT_NE(shown.find(dropped), std::string::npos) << shown;
    EXPECT_NE(shown.find("kesta: ignored \"T3\", the rest of a scan typed while pass 1 ran: scan "
                         "the unit again\r\n" +
                         serial_prompt),
              std::string::npos)
        << shown;
    // Only the pass's own echo ever showed the escape sequence (as ^[).
    EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
    EXPECT_NE(shown.find("Pass 1, serial SN-T1: PASS"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Pass 2, serial SN-T3: PASS"), std::string::npos) << shown;

    const std::vector<json> recs = records_in(log);
    ASSERT_EQ(recs.size(), 2U) << read_file(log);
    EXPECT_EQ(recs[0]["serial"], "SN-T1");
    EXPECT_EQ(recs[1]["serial"], "SN-T3");
    for (const char *gone : {"EARLY", "SN-T2", "SN-X", "[2J"})
        EXPECT_EQ(read_file(log).find(gone), std::string::npos) << gone;

    // The same lines from a pipe: each one is the next answer.
    fs::remove(log);
    const child_run piped =
        run_child({{kesta_path, device, "--ask-serial", "--passes", "2", "--log", log.string()},
                   {"NO_COLOR"}},
                  "EARLY-1\nSN-T1\nSN-T2\nSN-T3\n", seconds(90));
    EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.out.find("ignored"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.err, "");
    const std::vector<json> piped_recs = records_in(log);
    ASSERT_EQ(piped_recs.size(), 2U);
    EXPECT_EQ(piped_recs[0]["serial"], "EARLY-1");
    EXPECT_EQ(piped_recs[1]["serial"], "SN-T1");
}

// The kernel's console, as a fake system tree tells it, is refused before
// the log is opened or a byte goes out; --force-console tests on it.
TEST_F(production_e2e, the_system_console_is_refused_unless_forced)
{
    const fs::path sent = dir / "sent";
    const std::string device = start({"--record", sent.string()});
    ASSERT_FALSE(device.empty());
    const std::string real = fs::canonical(device).string();
    ASSERT_EQ(real.compare(0, 5, "/dev/"), 0) << real;
    const fs::path root = dir / "root";
    fs::create_directories(root / "sys/class/tty/console");
    std::ofstream(root / "sys/class/tty/console/active") << "tty0 " << real.substr(5) << "\n";
    // A link to the device names it too: the fake tree holds it where the
    // machine's does.
    fs::create_symlink(real, dir / "fixture");
    fs::create_directories(root / dir.relative_path());
    fs::create_symlink(real, root / dir.relative_path() / "fixture");
    const std::string env = "KESTA_SYSTEM_ROOT=" + root.string();
    const fs::path log = dir / "passes.log";

    // A station's every port is looked at, not only its first.
    const std::string other = (dir / "no-such-fixture").string();
    const std::vector<std::vector<std::string>> runs = {
        {device},
        {(dir / "fixture").string()},
        {"--parallel", other, device},
        {"--batch", other, (dir / "fixture").string()},
    };
    for (const std::vector<std::string> &ports : runs) {
        const std::string &name = ports.back();
        SCOPED_TRACE(ports.front() + " " + name);
        std::vector<std::string> args = {kesta_path};
        args.insert(args.end(), ports.begin(), ports.end());
        args.insert(args.end(), {"--passes", "1", "--log", log.string()});
        const child_run run = run_child({args, {"NO_COLOR", env}}, "", seconds(60));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kesta: " + name +
                               " is the system console (the kernel's messages, perhaps a login): "
                               "nothing is sent there without --force-console\n");
        EXPECT_FALSE(fs::exists(log));
        EXPECT_EQ(read_file(sent), "");
    }

    const child_run forced =
        run_child({{kesta_path, device, "--passes", "1", "--force-console"}, {"NO_COLOR", env}}, "",
                  seconds(90));
    EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
    EXPECT_NE(read_file(sent).find("!SMID?;"), std::string::npos);
}

} // namespace
