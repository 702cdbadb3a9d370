// kesta --summary over a table of logs: whole summaries compared exactly,
// lines that are not records named and left out, and the exit status.
#include "fake_stop.h"
#include "record.h"
#include "summary.h"
#include "summary_figures.h"
#include "text_escape.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One record as kesta writes it; a run is named by its letter.
struct rec {
    // The tests fill this struct by position, as in {'b', 3, 0, 0, 0, {}, false} for a port that
    // did not open, so the order of the members matters: one put in the middle would shift the
    // values after it. Add new ones at the end. The letter sets the start hour too, because line()
    // adds run - 'a' hours to a fixed time.
    char run;
    // Sets the start time as well as the number: pass 2 starts six seconds into its run's hour.
    // Two records with the same run and pass therefore start at the same instant.
    int pass;
    int id = 123;
    int version = 12;
    // A failed read is given as -1 together with its failure text. A negative number with no
    // failure text is still a reading: the median test below feeds -5 and expects it as the
    // lowest.
    int a0 = 512;
    // For a pass that opened, was not interrupted and kept its line, the list decides the verdict
    // the tests expect: empty is a pass, one text or more a fail.
    std::vector<std::string> failures = {};
    bool opened = true;
    bool interrupted = false;
    std::string serial = "";
    std::string line_gone = ""; // the line went away: verdict error
    int socket = 0;             // 0: a run of one port
    std::string batch = {};     // "": none
    std::string station = {};   // "": none
};

// Builds the facts of one run and one pass and has the program's own record_line() turn them into
// text, so the tests read what the program writes and not a copy of its format. The result ends in
// a line feed; tests that need a torn or altered line take it off or go through with_member().
std::string line(const rec &r)
{
    run_facts run;
    run.version = "1.0.0";
    run.host = "bench";
    // The run id is what the summary counts runs by, so records with the same letter belong to one
    // run even when they come from different files or sockets.
    run.run_id = std::string("run-") + r.run;
    // Port and device both follow the socket, so a run of one port, with socket 0, is on
    // /dev/ttyUSB0 and socket 3 is on /dev/ttyUSB3.
    run.port = run.device = "/dev/ttyUSB" + std::to_string(r.socket);
    run.socket = r.socket;
    run.station = r.station;
    pass_facts p;
    p.batch = r.batch;
    // Runs a, b, c start an hour apart; passes are three seconds long.
    const auto start = std::chrono::system_clock::time_point(std::chrono::hours(490000)) +
                       std::chrono::hours(r.run - 'a') + std::chrono::seconds(3 * r.pass);
    // Both times are fixed, not read from the clock, so that whole outputs can be compared as
    // text. Run c, pass 2 starts at 18:00:06 and ends 2907 ms later, at 18:00:08.907, which is the
    // end of the span in the first test.
    p.started = start;
    p.ended = start + std::chrono::milliseconds(2907);
    p.opened = r.opened;
    p.error = r.opened ? "" : "No such file or directory";
    // A port that did not open has told nothing about a module, so these three keep the defaults
    // of pass_facts. The id, version and A0 given in such a rec go nowhere.
    if (r.opened) {
        p.module_id = r.id;
        p.software_version = r.version;
        p.analogue = r.a0;
    }
    p.failures = r.failures;
    p.interrupted = r.interrupted;
    p.serial = r.serial;
    p.line_gone = r.line_gone;
    return record_line(run, r.pass, p);
}

// Joins records with nothing between them, which works because line() already ends each with a
// line feed. An empty vector gives an empty string, and so an empty log.
std::string lines(const std::vector<rec> &records)
{
    std::string s;
    for (const rec &r : records)
        s += line(r);
    return s;
}

// What one call of summarise() gave. After summarise_args() err stays empty whatever was said, as
// the messages there go to the test's own standard error; use summarise_files() or a temporary
// file of your own to check messages.
struct summary_run {
    int status;
    std::string out;
    std::string err;
};

// Opened in binary so the bytes compare exactly with what was written. A path that cannot be
// opened gives an empty string, not an error, so a missing expected file shows up as a difference
// from "".
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the stream over: it reads from the start to the end, closes the stream and returns the
// bytes. The caller must not touch f afterwards, and can read it back once at most. Closing a
// stream from tmpfile() also removes its file.
std::string read_back(std::FILE *f)
{
    std::string s;
    // The code under test has left the position at the end of what it wrote; without going back,
    // the first read would find nothing.
    std::rewind(f);
    char buffer[4096];
    // Appends by count and not as a C string, so a NUL byte in the output is kept and can be seen
    // by a test. A read of zero bytes ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        s.append(buffer, n);
    std::fclose(f);
    return s;
}

// Gives each test a directory of its own and three helpers: file() writes a log there, and
// summarise_files() and summarise_args() run the summary over such logs, the first from a list of
// paths and the second from command line words.
class summary_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so tests of this fixture that run at the same time
        // in separate processes do not write over each other's logs.
        dir = fs::path(testing::TempDir()) /
              ("kesta-summary-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that was killed before TearDown() may have left; a test that expects a
        // page not to exist would otherwise meet an old one.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes content as it stands and returns the path as a string. A name used before is
    // overwritten, and loops below rely on that when they write form.log or torn.log again for the
    // next case.
    std::string file(const std::string &name, const std::string &content)
    {
        const fs::path path = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed out for reading. Binary mode keeps line feeds as single bytes,
        // which the line and length checks need.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // kesta --summary ARGS... as the command line gives them: its status and
    // output, its messages left on standard error.
    summary_run summarise_args(const std::vector<const char *> &args)
    {
        summary_options options;
        // The status starts at -1, which no test expects, so a run that gives up before
        // summarise() cannot pass for a good one.
        summary_run r{-1, "", ""};
        // EXPECT and not ASSERT here, because a fatal assertion returns without a value and so
        // works only in functions that return void.
        EXPECT_EQ(
            parse_summary_options(static_cast<int>(args.size()), args.data(), &options, stderr), 0);
        std::FILE *out = std::tmpfile();
        EXPECT_TRUE(out);
        if (out == nullptr)
            return r;
        r.status = summarise(options, out, stderr);
        r.out = read_back(out);
        return r;
    }

    // Uses the overload of summarise() that takes paths alone, with no options, which gives the
    // text format. Both outputs are captured, so tests can compare messages in full.
    summary_run summarise_files(const std::vector<std::string> &files)
    {
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        EXPECT_TRUE(out && err);
        summary_run r;
        r.status = summarise(files, out, err);
        r.out = read_back(out);
        r.err = read_back(err);
        return r;
    }

    fs::path dir;
};

// 490,000 hours after the epoch is 2025-11-24T16:00:00Z; pass 1 adds its three seconds.
const char t0[] = "2025-11-24T16:00:03.000Z"; // run a, pass 1 starts

// Seven passes split by verdict: a1 and b2 pass; a2, b1 and c1 fail; b3 did not open; c2 was
// interrupted. The interrupted pass is in neither column of its module, which is why ID 123 shows
// 2 pass and 2 fail from five records, yet its A0 of 498 is counted as a reading and is the
// lowest.
TEST_F(summary_test, counts_verdicts_runs_modules_failures_and_a0)
{
    const std::string log = file(
        "pass.log",
        lines({{'a', 1, 123, 12, 500},
               {'a', 2, 123, 12, 512, {"Error reading PORTB = 0. Should be 170"}},
               {'b', 1, 7, 3, 1023, {"Failed to write 49 to PORTC"}},
               {'b', 2, 123, 12, 520},
               {'b', 3, 0, 0, 0, {}, false},
               {'c',
                1,
                123,
                12,
                -1,
                {"Failed to read analogue channel A0", "Error reading PORTB = 0. Should be 170"}},
               {'c', 2, 123, 12, 498, {}, true, true}}));
    const summary_run r = summarise_files({log});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The lines kesta has always printed come first, in their old words;
    // the figures added later follow them.
    EXPECT_EQ(r.out.substr(0, r.out.find("Yield: ")),
              std::string("Passes: 7 in 3 runs, from ") + t0 +
                  " to 2025-11-24T18:00:08.907Z\n"
                  "  pass: 2\n"
                  "  fail: 3\n"
                  "  not opened: 1\n"
                  "  interrupted: 1\n"
                  "Modules:\n"
                  "  ID 7, software version 3: 0 pass, 1 fail\n"
                  "  ID 123, software version 12: 2 pass, 2 fail\n"
                  "Failures:\n"
                  "  2  Error reading PORTB = 0. Should be 170\n"
                  "  1  Failed to read analogue channel A0\n"
                  "  1  Failed to write 49 to PORTC\n"
                  // 498 500 512 520 1023: the failed read and the
                  // port that never opened are not readings.
                  "Analogue A0 over 5 passes: lowest 498, median 512, highest 1023\n");
}

// A line that went away is the station's fault: counted apart, as a port
// that did not open is, never in the yield, a unit's attempts or the
// failures of the units.
TEST_F(summary_test, passes_whose_line_went_away_are_counted_apart)
{
    // The same kind of failure text is given to passes whose line went away and must not show up
    // among the failures, while unit_failure, from a pass that ran to its end, must.
    const std::string gone_failure = "Failed to write 49 to PORTC";
    const std::string unit_failure = "Error reading PORTB = 0. Should be 170";
    const std::string log =
        file("pass.log", lines({{'a', 1, 123, 12, 500, {}, true, false, "U1"},
                                {'a', 2, 123, 12, 500, {gone_failure}, true, false, "U2", "EIO"},
                                {'a', 3, 123, 12, 500, {unit_failure}, true, false, "U2"},
                                {'b', 1, 123, 12, -1, {gone_failure}, true, false, "", "EIO"}}));
    // Filled by the numeric value of the format, so the checks below rely on the enumerators'
    // order: 0 is text, 1 is JSON, 2 is CSV. Reordering summary_format would send the wrong text
    // to the JSON parser.
    std::string said[3];
    for (const summary_format format :
         {summary_format::text, summary_format::json, summary_format::csv}) {
        summary_options o;
        o.files = {log};
        o.format = format;
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        ASSERT_TRUE(out && err);
        // Passes that ended in an error do not change the exit status: the log itself was read in
        // full and no line was left out.
        EXPECT_EQ(summarise(o, out, err), 0);
        said[static_cast<int>(format)] = read_back(out);
        EXPECT_EQ(read_back(err), "");
    }
    // Of the four records one passed, one failed and two lost their line, so two ran and the yield
    // is 1 of 2, 50.0 percent. With the lost ones counted as failures it would be 1 of 4.
    const nlohmann::json f = nlohmann::json::parse(said[1]);
    EXPECT_EQ(f["verdicts"]["error"], 2);
    EXPECT_EQ(f["verdicts"]["fail"], 1);
    EXPECT_EQ(f["yield"], nlohmann::json::parse(R"({"passed": 1, "ran": 2, "percent": 50.0})"));
    EXPECT_EQ(f["failure_texts"],
              nlohmann::json::parse(R"([{"text": ")" + unit_failure + R"(", "count": 1}])"));
    // U2 has two records, but the first lost its line. What is left is one attempt, a failure, so
    // U2 is not a first pass success and is still failing after 1 attempt, not 2.
    EXPECT_EQ(f["units"]["seen"], 2);
    EXPECT_EQ(f["units"]["first_pass_yield"]["passed"], 1) << "U2's first attempt is its failure";
    ASSERT_EQ(f["units"]["still_failing"].size(), 1U);
    EXPECT_EQ(f["units"]["still_failing"][0]["serial"], "U2");
    EXPECT_EQ(f["units"]["still_failing"][0]["attempts"], 1);
    EXPECT_NE(said[0].find("  interrupted: 0\n  error: 2  (the line went away: the station's, "
                           "not counted in the yield)\nModules:\n"),
              std::string::npos)
        << said[0];
    // The first table of the CSV ends at an empty line. The span runs to 17:00:05.907, the end of
    // b1, so a pass whose line went away still counts for the passes, the runs and the times; the
    // error count is the last column.
    EXPECT_EQ(said[2].substr(0, said[2].find("\n\n")),
              "passes,runs,from,to,pass,fail,not opened,interrupted,ran,yield_percent,error\n"
              "4,2,2025-11-24T16:00:03.000Z,2025-11-24T17:00:05.907Z,1,1,0,0,2,50.0,2");
}

// One log's A0 values and the whole line the summary must print for them, line feed included.
struct median_case {
    std::vector<int> readings;
    const char *line;
};

// With an even count the median is the mean of the two middle values: 511 and 512 give 511.5,
// while 0, 2, 2, 9999 give 2, printed without a fraction. The readings are given out of order in
// two cases, so the figure cannot come from the order of the file. No readings gives a line of its
// own and not a zero.
TEST_F(summary_test, a0_median_is_exact)
{
    const median_case cases[] = {
        {{512}, "Analogue A0 over 1 pass: lowest 512, median 512, highest 512\n"},
        {{511, 512}, "Analogue A0 over 2 passes: lowest 511, median 511.5, highest 512\n"},
        {{0, 9999, 2, 2}, "Analogue A0 over 4 passes: lowest 0, median 2, highest 9999\n"},
        {{-5, 7, 3}, "Analogue A0 over 3 passes: lowest -5, median 3, highest 7\n"},
        {{}, "Analogue A0: no readings\n"},
    };
    int n = 0;
    for (const median_case &c : cases) {
        std::vector<rec> records;
        int pass = 0;
        for (int a0 : c.readings)
            records.push_back({'a', ++pass, 123, 12, a0});
        const summary_run r = summarise_files({file("log" + std::to_string(++n), lines(records))});
        EXPECT_EQ(r.status, 0);
        const std::size_t at = r.out.find("Analogue A0");
        ASSERT_NE(at, std::string::npos);
        // Cuts out one line: from the start of the A0 figure up to and including its line feed,
        // hence the + 1 before the start is taken off.
        EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) + 1 - at), c.line);
    }
}

// Empty input is not an error: status 0 and nothing on standard error. The comparison is of the
// whole output, so it also fixes what must be absent: there is no time span after the runs, and no
// line for sockets or batches.
TEST_F(summary_test, an_empty_log_is_summarised_as_nothing)
{
    const summary_run r = summarise_files({file("empty.log", "")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Passes: 0 in 0 runs\n  pass: 0\n  fail: 0\n  not opened: 0\n"
                     "  interrupted: 0\nModules: none\nFailures: none\nAnalogue A0: no readings\n"
                     "Yield: none (no pass ran its checks)\nFailures by check: none\n"
                     "Units: none (no pass that ran the checks carries a serial number)\n"
                     "Pass duration: not recorded\n");
}

// A line that must be refused and the reason that must be printed for it. The test puts the file
// name and line number in front of the reason itself.
struct bad_line_case {
    const char *name;
    std::string text; // the line, without its line feed
    const char *reason;
};

// A record with one member changed or taken out.
std::string with_member(const std::string &name, const std::string &value)
{
    // The value is JSON text, so a string needs its own quotes: "\"1\"" is a text and "1" a
    // number. The ordered type keeps the other members where record_line() put them. A name the
    // record does not have is added at the end, as with "extra" below. dump() writes no line feed,
    // so the caller adds one.
    nlohmann::ordered_json r = nlohmann::ordered_json::parse(line({'a', 1}));
    r[name] = nlohmann::ordered_json::parse(value);
    return r.dump();
}

std::string without_member(const std::string &name)
{
    nlohmann::ordered_json r = nlohmann::ordered_json::parse(line({'a', 1}));
    // Erasing a name that is not there changes nothing and is not an error.
    r.erase(name);
    return r.dump();
}

// A record with one member's value written as given: a number JSON cannot hold.
std::string with_text(const std::string &name, const std::string &value)
{
    std::string r = with_member(name, "\"@\"");
    return r.replace(r.find("\"@\""), 3, value);
}

// One log holds a good record, then the bad lines, then another good record. That checks three
// things at once: the reasons come in file order with the right numbers, reading goes on after a
// bad line, and the good records on both sides are still counted.
TEST_F(summary_test, lines_that_are_not_records_are_named_and_left_out)
{
    // The wording tells two faults apart. A value of the wrong kind is "not what a record holds";
    // a number too large or too small for its member is "out of range". Inside analogue and checks
    // a bad number gets the first wording: A0 of 123456 and a check's ms of -1, against a
    // duration_ms of -1 or a limit of 99999, which get the second.
    const bad_line_case cases[] = {
        {"not JSON", "kesta 1.0.0 pass", "not valid JSON"},
        {"empty", "", "empty line"},
        {"half a record", line({'a', 1}).substr(0, 80), "not valid JSON"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"other format", with_member("format", "\"kesta-pass/2\""), "not a kesta-pass/1 record"},
        {"no format", "{\"pass\": 1}", "not a kesta-pass/1 record"},
        {"no verdict", without_member("verdict"), "no member \"verdict\""},
        {"no started", without_member("started"), "no member \"started\""},
        {"pass as text", with_member("pass", "\"1\""),
         "member \"pass\" is not what a record holds"},
        {"time not ISO", with_member("ended", "\"yesterday\""),
         "member \"ended\" is not what a record holds"},
        {"unknown verdict", with_member("verdict", "\"maybe\""),
         "member \"verdict\" is not what a record holds"},
        {"A0 out of reach", with_member("analogue", "{\"A0\":123456}"),
         "member \"analogue\" is not what a record holds"},
        {"failure not text", with_member("failures", "[1]"),
         "member \"failures\" is not what a record holds"},
        // Numbers past what a record can hold are named as such, never
        // taken modulo 2^64 or called broken JSON.
        {"module ID past 64 bits", with_member("module_id", "18446744073709551615"),
         "member \"module_id\" is out of range"},
        {"module ID past int", with_member("module_id", "4294967295"),
         "member \"module_id\" is out of range"},
        {"pass past a double", with_text("pass", "1e400"), "member \"pass\" is out of range"},
        {"pass past 2^64", with_member("pass", "18446744073709551616"),
         "member \"pass\" is out of range"},
        {"pass not whole", with_member("pass", "1.5"),
         "member \"pass\" is not what a record holds"},
        {"pass zero", with_member("pass", "0"), "member \"pass\" is out of range"},
        {"negative duration", with_member("duration_ms", "-1"),
         "member \"duration_ms\" is out of range"},
        {"station not text", with_member("station", "7"),
         "member \"station\" is not what a record holds"},
        {"checks not a list", with_member("checks", "{}"),
         "member \"checks\" is not what a record holds"},
        {"check without result", with_member("checks", "[{\"name\":\"LED on\"}]"),
         "member \"checks\" is not what a record holds"},
        {"limits out of reach", with_member("a0_limits", "{\"low\":0,\"high\":99999}"),
         "member \"a0_limits\" is out of range"},
        {"id not text", with_member("id", "7"), "member \"id\" is not what a record holds"},
        {"check time negative",
         with_member("checks", "[{\"name\":\"LED on\",\"result\":\"pass\",\"ms\":-1}]"),
         "member \"checks\" is not what a record holds"},
        {"check time not whole",
         with_member("checks", "[{\"name\":\"LED on\",\"result\":\"pass\",\"ms\":1.5}]"),
         "member \"checks\" is not what a record holds"},
    };
    std::string content = line({'a', 1});
    for (const bad_line_case &c : cases)
        content += c.text + "\n";
    content += line({'a', 2, 123, 12, 600});
    const std::string log = file("bad.log", content);
    std::string expected_err;
    int number = 1;
    for (const bad_line_case &c : cases)
        expected_err += log + ":" + std::to_string(++number) + ": " + c.reason + "\n";
    const summary_run r = summarise_files({log});
    // 2 is the status for a summary that was made but left lines out; a file that cannot be read
    // gives 1, as a later test shows.
    EXPECT_EQ(r.status, 2);
    // Compared whole and not searched, so a message too many, a second reason for one line or a
    // changed order fails as well.
    EXPECT_EQ(r.err, expected_err);
    EXPECT_EQ(r.out.rfind("Passes: 2 in 1 run, ", 0), 0u) << r.out;
    // The good records have A0 512 and 600, whose median is 556. Had either been lost, or a bad
    // line's 512 been counted, the figure would be another.
    EXPECT_NE(r.out.find("median 556,"), std::string::npos) << r.out;
}

// Records in every form JSON allows count as their plainest twin does:
// escapes, other bytes, spaces, a member given twice (the last one counts)
// or numbers written otherwise in members the figures do not read.
TEST_F(summary_test, a_record_counts_the_same_in_any_form_json_allows)
{
    // not used
    struct form_case {
        const char *name;
        std::string form;
        std::string plain;
    };
    // A record with the verdict fail, used by the cases that need a failure text or a verdict to
    // override.
    const std::string failing =
        line({'a', 1, 123, 12, 512, {"Error reading PORTB = 0. Should be 170"}});
    // Replaces the first match only and returns a changed copy. Text that is not found fails the
    // test here; without that check a change in the record's spelling would leave form and plain
    // the same, and the case would pass without testing anything.
    const auto replaced = [](std::string s, const std::string &from, const std::string &to) {
        const std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    // For a member given twice the false value comes first: {"verdict":"pass", is put in front of
    // a failing record, so a reader that stops at the first verdict would count a pass. In the
    // same way 7 is put before the true A0.
    const form_case cases[] = {
        {"escaped station", with_text("station", "\"b\\u0065nch\\/1\""),
         with_member("station", "\"bench/1\"")},
        {"escaped failure", replaced(failing, "\"Error", "\"\\u0045rror"), failing},
        {"station not ASCII", with_text("station", "\"b\\u00e4nch\""),
         with_member("station", "\"b\xc3\xa4nch\"")},
        {"verdict given twice", replaced(failing, "{", "{\"verdict\":\"pass\","), failing},
        {"A0 given twice", replaced(line({'a', 2}), "\"A0\":", "\"A0\":7,\"A0\":"), line({'a', 2})},
        {"spaces between tokens", replaced(replaced(line({'a', 3}), "{", " { "), ":", " :\t"),
         line({'a', 3})},
        {"a fraction elsewhere", with_member("extra", "[1.5, 2e3, -0.25]"),
         with_member("extra", "[1, 2, 3]")},
        {"a number past 64 bits elsewhere", with_member("extra", "18446744073709551616"),
         with_member("extra", "1")},
        // The database's key and each check's time count for nothing here.
        {"an id", with_member("id", "\"0190f1a2-7c3d-7e4f-8a1b-2c3d4e5f6a7b\""),
         without_member("id")},
        {"check times",
         with_member("checks", "[{\"name\":\"LED on\",\"result\":\"fail\",\"ms\":41}]"),
         with_member("checks", "[{\"name\":\"LED on\",\"result\":\"fail\"}]")},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string json[2];
        for (int i = 0; i < 2; ++i) {
            const std::string &text = i == 0 ? c.form : c.plain;
            summary_options o;
            // Both texts go to the same path, so the file's name cannot make the outputs differ.
            // Records from line() still end in a line feed and those from dump() do not; one is
            // added where it is missing, or the record would be refused as a torn last line.
            o.files = {file("form.log", text + (text.back() == '\n' ? "" : "\n"))};
            o.format = summary_format::json;
            std::FILE *out = std::tmpfile();
            std::FILE *err = std::tmpfile();
            ASSERT_TRUE(out && err);
            EXPECT_EQ(summarise(o, out, err), 0);
            json[i] = read_back(out);
            EXPECT_EQ(read_back(err), "");
        }
        EXPECT_EQ(json[0], json[1]);
        // Two summaries of nothing would be equal too, so the record must also have been counted.
        EXPECT_NE(json[0].find("\"passes\": 1,"), std::string::npos) << json[0];
    }
}

// Two torn ends: one cut after 120 bytes, and one that is a whole record lacking just its line
// feed. The second is valid JSON and is refused all the same, because the line feed is the sign
// that the writer finished. Neither is counted, so one pass is left.
TEST_F(summary_test, a_torn_last_line_is_named_as_such)
{
    const std::string whole = line({'a', 1});
    const std::string torn = line({'a', 2}).substr(0, 120);
    for (const std::string &last : {torn, whole.substr(0, whole.size() - 1)}) {
        const std::string log = file("torn.log", whole + last);
        const summary_run r = summarise_files({log});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, log + ":2: last line has no line feed: its writer stopped mid-line\n");
        EXPECT_EQ(r.out.rfind("Passes: 1 in 1 run, ", 0), 0u) << r.out;
    }
}

// A line of 3 MiB is dropped with one message and takes up one line number. The record after it
// must still be counted, so the reader has to find the end of the long line and not give up or
// start again in the middle of it.
TEST_F(summary_test, a_line_too_long_is_skipped_and_reading_goes_on)
{
    const std::string huge(3 << 20, 'x');
    const std::string log = file("long.log", line({'a', 1}) + huge + "\n" + line({'a', 2}));
    const summary_run r = summarise_files({log});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, log + ":2: line too long to be a record\n");
    EXPECT_EQ(r.out.rfind("Passes: 2 in 1 run, ", 0), 0u) << r.out;
}

// Figures from several files are added into one summary, while line numbers start again in each
// file. When both a file cannot be read and a line is left out, the status is 1, not 2, and the
// files that could be read are still counted.
TEST_F(summary_test, files_add_up_and_one_that_cannot_be_read_gives_1)
{
    const std::string first = file("first.log", lines({{'a', 1}, {'a', 2}}));
    const std::string second = file("second.log", lines({{'b', 1}}) + "oops\n");
    // Named but not created, so opening it fails.
    const std::string missing = (dir / "missing.log").string();

    summary_run r = summarise_files({first, second});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, second + ":2: not valid JSON\n") << "lines are numbered per file";
    EXPECT_EQ(r.out.rfind("Passes: 3 in 2 runs, ", 0), 0u) << r.out;

    r = summarise_files({first, missing, second});
    EXPECT_EQ(r.status, 1) << "an unreadable file outweighs skipped lines";
    EXPECT_NE(r.err.find("kesta: cannot read " + missing + ": "), std::string::npos) << r.err;
    // The same figures as without the missing file: the file after it in the list was read too.
    EXPECT_EQ(r.out.rfind("Passes: 3 in 2 runs, ", 0), 0u) << r.out;

    r = summarise_files({dir.string()});
    EXPECT_EQ(r.status, 1) << "a directory is not a log";
}

// A run is its run id: a station's sockets each start at pass 1 within one
// run, and a run whose first pass a filter left out is still a run.
TEST_F(summary_test, runs_are_counted_by_their_run_id)
{
    std::vector<rec> station;
    for (int pass = 1; pass <= 2; ++pass)
        for (int socket = 1; socket <= 3; ++socket) {
            rec r{'a', pass};
            r.socket = socket;
            station.push_back(r);
        }
    const summary_run r = summarise_files(
        {file("station.log", lines(station)), file("later.log", lines({{'b', 2}, {'b', 3}}))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Passes: 8 in 2 runs, ", 0), 0u) << r.out;
}

// ---------------------------------------------------------------------------
// One fixed set of records, older ones and ones with serial numbers,
// stations, limits, durations and checks: every format and the filters.

const std::string data_dir = KESTA_SUMMARY_DATA;

// The pointers look into the strings of v and do not own them, so v has to stay alive and
// unchanged for as long as the result is used. Do not pass a temporary whose result outlives the
// statement.
std::vector<const char *> args_of(const std::vector<std::string> &v)
{
    std::vector<const char *> a;
    for (const std::string &s : v)
        a.push_back(s.c_str());
    return a;
}

// Two kinds of case share this struct. With first_lines null, the whole output must equal the file
// named by expected; otherwise just the first line of the output is compared and expected is not
// looked at.
struct format_case {
    const char *name;
    std::vector<std::string> args; // before the records' file
    std::string expected;          // a file under tests/summary, or the output's first lines
    const char *first_lines = nullptr;
    const char *err = ""; // what standard error says
};

// The filters are checked by the passes and the span in the first line. Naming --station twice
// lets through either station: 5 passes for bench-1 and 7 for bench-2 make the 12 of the two
// together.
TEST_F(summary_test, one_set_of_records_in_every_format_and_filter)
{
    // A time limit is held against the start of a pass. With --until 08:03 the last pass let
    // through ended at 08:03:03.100, so the end does not count and the limit itself is included.
    // An offset is taken off to get UTC: 23:00 at -09:03 is 08:03 the next day, and 10:10 at
    // +01:00 is 09:10, hence the same first line as the case without an offset.
    const format_case cases[] = {
        {"text", {}, "records.txt"},
        {"json", {"--format", "json"}, "records.json"},
        {"csv", {"--format=csv"}, "records.csv"},
        {"hostile text", {}, "hostile.txt"},
        {"one station",
         {"--station", "bench-1"},
         "",
         "Passes: 5 in 1 run, from 2026-03-02T08:00:00.000Z to 2026-03-02T09:04:03.000Z\n"},
        {"two stations",
         {"--station=bench-1", "--station", "bench-2"},
         "",
         "Passes: 12 in 2 runs, from 2026-03-02T08:00:00.000Z to 2026-03-03T11:16:01.200Z\n"},
        {"one unit",
         {"--serial", "SN-1004"},
         "",
         "Passes: 3 in 1 run, from 2026-03-02T09:10:00.000Z to 2026-03-02T10:12:02.930Z\n"},
        {"one host",
         {"--host", "line-b"},
         "",
         "Passes: 7 in 1 run, from 2026-03-02T09:10:00.000Z to 2026-03-03T11:16:01.200Z\n"},
        {"since a time",
         {"--since", "2026-03-02T09:10"},
         "",
         "Passes: 7 in 1 run, from 2026-03-02T09:10:00.000Z to 2026-03-03T11:16:01.200Z\n"},
        {"until a date takes in the day",
         {"--until", "2026-03-02"},
         "",
         "Passes: 11 in 3 runs, from 2026-03-02T07:55:00.000Z to 2026-03-02T10:13:02.940Z\n"},
        {"since and until times",
         {"--since=2026-03-02T08:01:00.000Z", "--until", "2026-03-02T08:03Z"},
         "",
         "Passes: 3 in 1 run, from 2026-03-02T08:01:00.000Z to 2026-03-02T08:03:03.100Z\n"},
        {"one operator",
         {"--operator", "Ana"},
         "",
         "Passes: 12 in 2 runs, from 2026-03-02T08:00:00.000Z to 2026-03-03T11:16:01.200Z\n"},
        {"since a time with its offset",
         {"--since", "2026-03-02T10:10+01:00"},
         "",
         "Passes: 7 in 1 run, from 2026-03-02T09:10:00.000Z to 2026-03-03T11:16:01.200Z\n"},
        {"until a time west of UTC, over midnight",
         {"--until", "2026-03-01T23:00:00.000-09:03"},
         "",
         "Passes: 6 in 2 runs, from 2026-03-02T07:55:00.000Z to 2026-03-02T08:03:03.100Z\n"},
        {"nothing let through",
         {"--serial", "SN-9999"},
         "",
         "Passes: 0 in 0 runs\n",
         "kesta: no record matched --serial SN-9999\n"},
        {"filters named as given, control characters shown",
         {"--operator", "Ana", "--station=no\x1b[2Jsuch"},
         "",
         "Passes: 0 in 0 runs\n",
         "kesta: no record matched --operator Ana --station no\\x1b[2Jsuch\n"},
    };
    for (const format_case &c : cases) {
        std::vector<std::string> args = c.args;
        // The name is more than a label: one that starts with "hostile" selects the other data
        // file, so renaming a case can change what it reads.
        args.push_back(data_dir + (std::string(c.name).rfind("hostile", 0) == 0
                                       ? "/hostile.jsonl"
                                       : "/records.jsonl"));
        const std::vector<const char *> a = args_of(args);
        summary_options options;
        ASSERT_EQ(parse_summary_options(static_cast<int>(a.size()), a.data(), &options, stderr), 0)
            << c.name;
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        ASSERT_TRUE(out && err);
        // Status 0 holds for the cases where no record matches as well; that is reported on
        // standard error and is not a failure.
        EXPECT_EQ(summarise(options, out, err), 0) << c.name;
        const std::string text = read_back(out);
        EXPECT_EQ(read_back(err), c.err) << c.name;
        if (c.first_lines != nullptr) {
            EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.first_lines) << c.name;
            continue;
        }
        EXPECT_EQ(text, read_file(data_dir + "/" + c.expected)) << c.name;
        // Nothing from a record steers a terminal: no control character
        // but the line feeds, none of C1.
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The test must look at unsigned bytes, since a plain char above 0x7f may be negative
            // and would then count as below 0x20. C1 characters are U+0080 to U+009F, in UTF-8 the
            // byte c2 followed by 80 to 9f; the mask 0xe0 picks out just that range, so c2 a0, a
            // no-break space, is let through.
            const auto b = static_cast<unsigned char>(text[i]);
            EXPECT_FALSE((b < 0x20 && b != '\n') || b == 0x7f ||
                         (b == 0xc2 && i + 1 < text.size() &&
                          (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80))
                << c.name << " at " << i;
        }
    }
}

// The one message for a refused time, whatever was wrong with it; the option's name is the only
// part that changes.
std::string time_refused(const char *option)
{
    return std::string("kesta: ") + option +
           " takes a time in UTC as the records write it (2026-12-22T18:30:01.123Z, or less "
           "from the right: 2026-12-22T18, a date 2026-12-22, a month 2026-12, a year 2026) or "
           "a time with its offset (2026-12-25T08:00+01:00)\n";
}

// A shortened time is filled up to milliseconds. For --since that is the first instant of the
// span, for --until the last, so 2026-02 becomes 2026-02-28T23:59:59.999Z. The end of the month
// follows the leap year rule: 2024 and 2000 have a 29 February, 2100 does not. A time given to the
// minute is no span: 18:30 stays 18:30:00.000 for --until too.
TEST_F(summary_test, a_time_left_short_names_the_span_it_starts_or_ends)
{
    const struct {
        const char *option;
        const char *text;
        const char *normal;
    } cases[] = {
        {"--since", "2027", "2027-01-01T00:00:00.000Z"},
        {"--since", "2027-01", "2027-01-01T00:00:00.000Z"},
        {"--since", "2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"--since", "2026-12-22T18", "2026-12-22T18:00:00.000Z"},
        {"--until", "2026", "2026-12-31T23:59:59.999Z"},
        {"--until", "2026-02", "2026-02-28T23:59:59.999Z"},
        {"--until", "2024-02", "2024-02-29T23:59:59.999Z"},
        {"--until", "2100-02", "2100-02-28T23:59:59.999Z"},
        {"--until", "2000-02", "2000-02-29T23:59:59.999Z"},
        {"--until", "2026-04", "2026-04-30T23:59:59.999Z"},
        {"--until", "2026-12-31", "2026-12-31T23:59:59.999Z"},
        {"--until", "2026-12-22T18:30", "2026-12-22T18:30:00.000Z"},
        {"--since", "2027-01-01T00:30+01:00", "2026-12-31T23:30:00.000Z"},
    };
    for (const auto &c : cases) {
        const char *const args[] = {c.option, c.text, "a.log"};
        summary_options options;
        ASSERT_EQ(parse_summary_options(3, args, &options, stderr), 0) << c.text;
        // Both options store their time as text in one fixed form; the option's name decides which
        // member is looked at.
        EXPECT_EQ(std::string_view(c.option) == "--since" ? options.since : options.until, c.normal)
            << c.option << " " << c.text;
    }
}

// Each bad command line must give status 1 and exactly one message, the whole of what is written.
// An option may stand after a file name, as in the case where --format comes last and has no
// value; an empty value after = is refused like a missing one.
TEST_F(summary_test, bad_options_are_refused)
{
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "Usage: kesta --summary FILE...\n"},
        {{"--format", "xml", "a.log"}, "kesta: --format is text, json or csv\n"},
        {{"a.log", "--format"}, "kesta: --format needs a value\n"},
        {{"--station=", "a.log"}, "kesta: --station needs a value\n"},
        {{"--db", "DSN=line", "a.log"}, "kesta: --summary reads files or --db, not both\n"},
        {{"--db="}, "kesta: --db needs a value\n"},
        {{"--colour", "a.log"},
         "kesta: unknown option --colour (kesta --help lists the options)\n"},
        {{"--since", "yesterday", "a.log"}, time_refused("--since")},
        {{"--until", "2026-13-01", "a.log"}, time_refused("--until")},
        {{"--since", "2026-03-02T10:00+24:00", "a.log"}, time_refused("--since")},
        {{"--since", "2026-03-02T10+01:00", "a.log"}, time_refused("--since")},
        {{"--since", "2026-03-02T10:00+0100", "a.log"}, time_refused("--since")},
        {{"--since", "2026-03-02T10:00Z+01:00", "a.log"}, time_refused("--since")},
        // Dates no calendar has, and fields cut short.
        {{"--since", "2027-02-30", "a.log"}, time_refused("--since")},
        {{"--until", "2026-02-29", "a.log"}, time_refused("--until")},
        {{"--since", "2100-02-29T10:00", "a.log"}, time_refused("--since")},
        {{"--since", "2026-04-31", "a.log"}, time_refused("--since")},
        {{"--until", "2026-00", "a.log"}, time_refused("--until")},
        {{"--since", "202", "a.log"}, time_refused("--since")},
        {{"--since", "2026-1", "a.log"}, time_refused("--since")},
        {{"--since", "2026-03+01:00", "a.log"}, time_refused("--since")},
    };
    for (const auto &c : cases) {
        const std::vector<const char *> a = args_of(c.args);
        summary_options options;
        // A new stream for each case, because read_back() closes the one it is given.
        std::FILE *err = std::tmpfile();
        ASSERT_TRUE(err);
        EXPECT_EQ(parse_summary_options(static_cast<int>(a.size()), a.data(), &options, err), 1);
        EXPECT_EQ(read_back(err), c.message);
    }
    // "--" ends the options: a file may be called --x.
    const char *const files[] = {"--", "--format", "-"};
    // After "--" the word --format is a file name and needs no value, and "-" is kept as a name as
    // well.
    summary_options options;
    ASSERT_EQ(parse_summary_options(3, files, &options, stderr), 0);
    EXPECT_EQ(options.files, (std::vector<std::string>{"--format", "-"}));
}

// Puts the same texts through the escapes for a terminal, a page and a spreadsheet. Control
// characters become visible codes in all three. A backslash is doubled, so a text that really
// contains \x1b as four characters cannot be mistaken for an escaped byte.
TEST_F(summary_test, texts_from_records_are_escaped_for_where_they_are_shown)
{
    // Some literals are split in two, as "\xc2\x9b" "31m": a hex escape takes in the hex digits
    // that follow it, so joined they would mean another character. The text with a NUL is given
    // its length, 3, because it would otherwise end at the NUL.
    const struct {
        std::string text;
        const char *shown;
        const char *html;
        // A field is quoted for a comma, a semicolon, a quote, or a space at either end, and its
        // quotes are doubled. A text that starts with = or - gets an apostrophe in front, so -1+2
        // becomes '-1+2; with both rules at work =1;2 becomes "'=1;2".
        const char *csv;
    } cases[] = {
        {"plain", "plain", "plain", "plain"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b", "a\\x00b"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J",
         "\"\\x1b]0;title\\x07\\x1b[2J\""},
        {"tab\tcr\rlf\n", "tab\\x09cr\\x0dlf\\x0a", "tab\\x09cr\\x0dlf\\x0a",
         "tab\\x09cr\\x0dlf\\x0a"},
        {"csi \xc2\x9b"
         "31m, del \x7f",
         "csi \\u009b31m, del \\x7f", "csi \\u009b31m, del \\x7f", "\"csi \\u009b31m, del \\x7f\""},
        {"back\\slash", "back\\\\slash", "back\\\\slash", "back\\\\slash"},
        {"Jos\xc3\xa9 \xe2\x80\xa8", "Jos\xc3\xa9 \xe2\x80\xa8", "Jos\xc3\xa9 \xe2\x80\xa8",
         "Jos\xc3\xa9 \xe2\x80\xa8"},
        {"<script>\"x\"&'y'</script>", "<script>\"x\"&'y'</script>",
         "&lt;script&gt;&quot;x&quot;&amp;&#39;y&#39;&lt;/script&gt;",
         "\"<script>\"\"x\"\"&'y'</script>\""},
        {"=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")", "=HYPERLINK(&quot;x&quot;)",
         "\"'=HYPERLINK(\"\"x\"\")\""},
        {"-1+2", "-1+2", "-1+2", "'-1+2"},
        {" padded ", " padded ", " padded ", "\" padded \""},
        // A spreadsheet that splits on ';' keeps a quoted field whole, so
        // the formula after it stays text.
        {"a;=1+1", "a;=1+1", "a;=1+1", "\"a;=1+1\""},
        {"=1;2", "=1;2", "=1;2", "\"'=1;2\""},
        // Bytes that are not UTF-8 are written out, a lone CSI (0x9b) among
        // them: many terminals take it as the start of a control sequence.
        {"lone \x9b"
         "31m",
         "lone \\x9b31m", "lone \\x9b31m", "lone \\x9b31m"},
        {"cut \xe2\x80", "cut \\xe2\\x80", "cut \\xe2\\x80", "cut \\xe2\\x80"},
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9", "latin1 \\xe9t\\xe9", "latin1 \\xe9t\\xe9"},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80",
         "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80",
         "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80",
         "\"overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80\""},
        {"\xc2\x9b and \xc2\x85 and \xc2\xa0", "\\u009b and \\u0085 and \xc2\xa0",
         "\\u009b and \\u0085 and \xc2\xa0", "\\u009b and \\u0085 and \xc2\xa0"},
        {"\xf0\x9f\x98\x80 emoji", "\xf0\x9f\x98\x80 emoji", "\xf0\x9f\x98\x80 emoji",
         "\xf0\x9f\x98\x80 emoji"},
        // The bidi controls, the ends of their two ranges, and the characters
        // beside them (a paragraph separator, a deprecated format character)
        // as they are.
        {"SN-1\xe2\x80\xae"
         "2-3",
         "SN-1\\u202e2-3", "SN-1\\u202e2-3", "SN-1\\u202e2-3"},
        {"\xe2\x80\xaa"
         "a\xe2\x81\xa9"
         "b\xe2\x81\xa6"
         "c",
         "\\u202aa\\u2069b\\u2066c", "\\u202aa\\u2069b\\u2066c", "\\u202aa\\u2069b\\u2066c"},
        {"\xe2\x80\xa9|\xe2\x81\xaa", "\xe2\x80\xa9|\xe2\x81\xaa", "\xe2\x80\xa9|\xe2\x81\xaa",
         "\xe2\x80\xa9|\xe2\x81\xaa"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shown_text(c.text), c.shown);
        EXPECT_EQ(html_text(c.text), c.html);
        EXPECT_EQ(csv_field(c.text), c.csv);
    }
}

// Follows a NUL and an escape through the whole path, from JSON escapes in the log to the text
// summary. Only the failures member is changed, so the record's verdict is still that of a pass;
// its text is listed because the failures are counted from that member.
TEST_F(summary_test, a_nul_in_a_text_neither_cuts_it_nor_reaches_the_terminal)
{
    const std::string log =
        file("texts.log", with_member("failures", "[\"before\\u0000after \\u001b[31m\"]") + "\n");
    const summary_run r = summarise_files({log});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  1  before\\x00after \\x1b[31m\n"), std::string::npos) << r.out;
}

// Compares the size of the report page for 1,200 and for 3,000 records. The serial numbers,
// stations, failures and A0 values all repeat in short cycles, so the longer log brings no new
// names, just larger counts.
TEST_F(summary_test, memory_and_page_do_not_grow_with_the_records)
{
    // The same hours, checks and units, 2.5 times the records: the page
    // differs only in the digits of its counts.
    std::string few;
    std::string many;
    for (int i = 0; i < 3000; ++i) {
        // The pass number runs from 1 to 7 and sets the start time, so the records share seven
        // start times within one hour and add no new hours to the page.
        nlohmann::ordered_json r = nlohmann::ordered_json::parse(
            line({'a', 1 + i % 7, 123, 12, 500 + i % 13,
                  i % 5 == 0 ? std::vector<std::string>{"Error reading PORTC = 3. Should be 85"}
                             : std::vector<std::string>{}}));
        r["serial"] = "SN-" + std::to_string(i % 40);
        r["station"] = i % 2 ? "bench-1" : "bench-2";
        r["verdict"] = i % 5 == 0 ? "fail" : "pass";
        const std::string text = r.dump() + "\n";
        many += text;
        // Past the 500 readings a station's control chart keeps.
        if (i < 1200)
            few += text;
    }
    std::vector<std::uintmax_t> sizes;
    // Both rounds use the same log and page paths. Each writes over the files of the round before,
    // and the size is taken before the next round starts.
    for (const std::string &content : {few, many}) {
        const std::string log = file("log", content);
        const std::string page = (dir / "page.html").string();
        const std::vector<const char *> a = {log.c_str(), "--report", page.c_str()};
        summary_options options;
        ASSERT_EQ(parse_summary_options(3, a.data(), &options, stderr), 0);
        std::FILE *out = std::tmpfile();
        ASSERT_TRUE(out);
        EXPECT_EQ(summarise(options, out, stderr), 0);
        std::fclose(out);
        sizes.push_back(fs::file_size(page));
    }
    // The rule breaks listed differ with where the latest 500 readings fall
    // in the pattern: a few per cent, against 2.5 times without the bound.
    EXPECT_LT(sizes[1], sizes[0] + sizes[0] / 15) << sizes[0] << " then " << sizes[1];
}

// Texts are kept to a bound, however long a record's: 1,000 distinct failure
// texts of 1 MB would otherwise be kept whole, and shown whole on the page.
TEST_F(summary_test, a_long_text_is_kept_and_shown_cut_to_a_bound)
{
    std::string log_text;
    for (int i = 0; i < 20; ++i) {
        nlohmann::ordered_json r = nlohmann::ordered_json::parse(
            line({'a', 1 + i, 123, 12, 512, {std::to_string(i) + std::string(100000, 'x')}}));
        r["verdict"] = "fail";
        r["station"] = std::to_string(i) + std::string(100000, 's');
        r["serial"] = std::to_string(i) + std::string(100000, 'n');
        r["checks"] = nlohmann::ordered_json::array(
            {{{"name", std::to_string(i) + std::string(100000, 'c')}, {"result", "fail"}}});
        log_text += r.dump() + "\n";
    }
    const std::string log = file("long.log", log_text);
    const std::string page = (dir / "page.html").string();
    for (const char *format : {"json", "text", "csv"}) {
        const summary_run r =
            summarise_args({log.c_str(), "--format", format, "--report", page.c_str()});
        EXPECT_EQ(r.status, 0);
        // The limit is 20 records times 8 places times 5,000 bytes, 800,000 in all. The 5,000
        // leaves room beyond the 4 KB of text for the mark of the cut and the figures around it.
        const std::string &shown = r.out;
        // Each text cut to 4 KB, in at most eight places (a station is in
        // four tables, a serial number and check in two); whole, 2 MB.
        EXPECT_LT(shown.size(), 20u * 8 * 5000) << format;
        // The mark of the cut is the character U+2026, which may appear as itself or, in JSON, as
        // an escape. Checking for it keeps an output that simply left the texts out from passing
        // the size check.
        EXPECT_TRUE(shown.find("xxx\u2026") != std::string::npos ||
                    shown.find("xxx\\u2026") != std::string::npos)
            << format << ": cut, and says so";
        // The page shows each text in its tables and in the text summary;
        // whole, the texts alone would be 8 MB.
        // Each station's name is on its line, its rows and its control chart.
        EXPECT_LT(fs::file_size(page), 2000000u);
    }
}

// A station's sockets side by side: each socket's passes, and batches that
// pass only when all their units do; a batch id seen in two runs is two
// batches.
TEST_F(summary_test, counts_by_socket_and_the_yield_by_batch_beside_the_yield_by_unit)
{
    std::vector<rec> records;
    // Adds one batch, a record for each outcome in units, with the first on socket 1. The outcomes
    // are words: "fail" gives a failure text, "not opened" a closed port, and another word a pass.
    // Pass numbers go on across batches and runs, so no two records share one.
    const auto batch = [&records](char run, const char *id, std::vector<const char *> units) {
        for (int socket = 1; socket <= static_cast<int>(units.size()); ++socket) {
            rec r{run, static_cast<int>(records.size()) + 1};
            r.socket = socket;
            r.batch = id;
            const std::string unit = units[static_cast<std::size_t>(socket - 1)];
            r.opened = unit != "not opened";
            if (unit == "fail")
                r.failures = {"Error reading PORTB = 0. Should be 170"};
            records.push_back(r);
        }
    };
    batch('a', "1", {"pass", "fail", "pass"});       // failed
    batch('a', "2", {"pass", "pass", "pass"});       // passed
    batch('a', "3", {"pass", "not opened", "pass"}); // incomplete
    batch('b', "1", {"pass", "pass", "pass"});       // passed: another run's batch 1
    rec single{'c', 1};
    single.failures = {"Failed to write 49 to PORTC"};
    records.push_back(single);
    const std::string log = file("station.log", lines(records));

    const summary_run r = summarise_files({log});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("Sockets:");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The A0 control by station follows them: not what is tested here.
    EXPECT_EQ(r.out.substr(at, r.out.find("Analogue A0 control", at) - at),
              "Sockets:\n"
              "  socket 1: 4 passes; 4 pass, 0 fail, 0 not opened, 0 interrupted; yield 100.0%\n"
              "  socket 2: 4 passes; 2 pass, 1 fail, 1 not opened, 0 interrupted; yield 66.7%\n"
              "  socket 3: 4 passes; 4 pass, 0 fail, 0 not opened, 0 interrupted; yield 100.0%\n"
              "  no socket: 1 pass; 0 pass, 1 fail, 0 not opened, 0 interrupted; yield 0.0%\n"
              "Batches: 4; yield by batch 66.7% (2 of 3); by unit 90.9% (10 of 11); 1 incomplete "
              "(a unit did not run its checks)\n");

    const std::string page = (dir / "page.html").string();
    for (const char *format : {"json", "csv"}) {
        // The page is written again for each format and read after the loop, so the checks on the
        // page see the one written along with the CSV.
        const summary_run r =
            summarise_args({log.c_str(), "--format", format, "--report", page.c_str()});
        EXPECT_EQ(r.status, 0);
        const std::string &shown = r.out;
        if (std::string(format) == "json") {
            // The rows are in the order of the text, so index 1 is socket 2, and index 3 is the
            // row without a socket, whose number is null. In the CSV that number is an empty
            // field, and the row has no column for errors.
            const nlohmann::json f = nlohmann::json::parse(shown);
            EXPECT_EQ(f["sockets"][1], nlohmann::json::parse(R"({"socket": 2, "passes": 4,
                "pass": 2, "fail": 1, "not opened": 1, "interrupted": 0, "error": 0, "yield_percent": 66.7})"));
            EXPECT_EQ(f["sockets"][3]["socket"], nullptr);
            EXPECT_EQ(f["batches"], nlohmann::json::parse(R"({"batches": 4, "pass": 2,
                "fail": 1, "incomplete": 1, "yield_percent": 66.7, "unit_passed": 10,
                "unit_ran": 11, "unit_yield_percent": 90.9})"));
        } else {
            EXPECT_NE(shown.find("\nsocket,passes,pass,fail,not opened,interrupted,yield_percent\n"
                                 "1,4,4,0,0,0,100.0\n2,4,2,1,1,0,66.7\n3,4,4,0,0,0,100.0\n"
                                 ",1,0,1,0,0,0.0\n"),
                      std::string::npos)
                << shown;
            EXPECT_NE(shown.find("\nbatches,batches_passed,batches_failed,batches_incomplete,"
                                 "batch_yield_percent,unit_passed,unit_ran,unit_yield_percent\n"
                                 "4,2,1,1,66.7,10,11,90.9\n"),
                      std::string::npos)
                << shown;
        }
    }
    const std::string html = read_file(page);
    // The page's row is shorter: passes, pass, fail and yield, without the units not opened. Here
    // 4 passes with 2 pass and 1 fail leave one to be noticed by subtraction.
    EXPECT_NE(html.find("<tr data-socket=\"2\"><td>2</td><td>4</td><td>2</td><td>1</td>"
                        "<td>66.7%</td></tr>"),
              std::string::npos);
    EXPECT_NE(html.find("<span data-figure=\"batch_yield\">66.7%</span>"), std::string::npos);
    EXPECT_NE(html.find("<span data-figure=\"batch_unit_yield\">90.9%</span>"), std::string::npos);

    // The export's socket column: the record's socket, empty for a run of one port.
    const std::vector<const char *> a = {log.c_str(), "--export", "passes"};
    summary_options options;
    ASSERT_EQ(parse_summary_options(3, a.data(), &options, stderr), 0);
    std::FILE *out = std::tmpfile();
    ASSERT_TRUE(out);
    EXPECT_EQ(summarise(options, out, stderr), 0);
    // Takes the third column from each row of the export, starting after the header's line feed.
    // Splitting at plain commas is enough here, because these records have no station and times
    // without commas, so nothing before the socket is quoted.
    std::vector<std::string> sockets;
    const std::string rows = read_back(out);
    for (std::size_t at = rows.find('\n') + 1, lf; (lf = rows.find('\n', at)) != std::string::npos;
         at = lf + 1) {
        const std::string row = rows.substr(at, lf - at);
        const std::size_t first = row.find(',');
        const std::size_t second = row.find(',', first + 1);
        const std::size_t third = row.find(',', second + 1);
        sockets.push_back(row.substr(second + 1, third - second - 1));
    }
    // Sorted, because this check is about the column's values and not the order of the rows. An
    // empty string sorts first; then come four each of 1, 2 and 3, 13 rows for 13 records.
    std::sort(sockets.begin(), sockets.end());
    EXPECT_EQ(sockets, (std::vector<std::string>{"", "1", "1", "1", "1", "2", "2", "2", "2", "3",
                                                 "3", "3", "3"}));
}

// Socket 1 of one station is not socket 1 of another: with sockets of two
// stations each row is a station's socket, in every form.
TEST_F(summary_test, a_socket_is_its_stations_socket)
{
    std::vector<rec> records;
    // Adds the good passes first and then the failed ones, all on socket 1 of the station.
    const auto add = [&records](const char *station, int passed, int failed) {
        for (int i = 0; i < passed + failed; ++i) {
            rec r{'a', static_cast<int>(records.size()) + 1};
            r.socket = 1;
            r.station = station;
            if (i >= passed)
                r.failures = {"Error reading PORTB = 0. Should be 170"};
            records.push_back(r);
        }
    };
    add("st-1", 5, 3);
    add("st-2", 2, 0);
    records.push_back(rec{'b', 1}); // a run of one port, of no station
    const std::string log = file("two.log", lines(records));
    const std::string page = (dir / "page.html").string();
    std::string shown[3];
    // The index follows the order of the formats in the loop: 0 text, 1 JSON, 2 CSV. The checks
    // below depend on it.
    int i = 0;
    for (const char *format : {"text", "json", "csv"}) {
        const summary_run r =
            summarise_args({log.c_str(), "--format", format, "--report", page.c_str()});
        EXPECT_EQ(r.status, 0);
        shown[i++] = r.out;
    }
    const std::size_t at = shown[0].find("Sockets:");
    ASSERT_NE(at, std::string::npos) << shown[0];
    EXPECT_EQ(shown[0].substr(at, shown[0].find("\n  no socket", at) - at),
              "Sockets:\n"
              "  st-1 / socket 1: 8 passes; 5 pass, 3 fail, 0 not opened, 0 interrupted; "
              "yield 62.5%\n"
              "  st-2 / socket 1: 2 passes; 2 pass, 0 fail, 0 not opened, 0 interrupted; "
              "yield 100.0%");
    const nlohmann::json f = nlohmann::json::parse(shown[1]);
    EXPECT_EQ(f["sockets"], nlohmann::json::parse(R"([
        {"station": "st-1", "socket": 1, "passes": 8, "pass": 5, "fail": 3, "not opened": 0,
         "interrupted": 0, "error": 0, "yield_percent": 62.5},
        {"station": "st-2", "socket": 1, "passes": 2, "pass": 2, "fail": 0, "not opened": 0,
         "interrupted": 0, "error": 0, "yield_percent": 100.0},
        {"station": null, "socket": null, "passes": 1, "pass": 1, "fail": 0, "not opened": 0,
         "interrupted": 0, "error": 0, "yield_percent": 100.0}])"));
    EXPECT_NE(shown[2].find("\nstation,socket,passes,pass,fail,not opened,interrupted,"
                            "yield_percent\nst-1,1,8,5,3,0,0,62.5\nst-2,1,2,2,0,0,0,100.0\n"
                            ",,1,1,0,0,0,100.0\n"),
              std::string::npos)
        << shown[2];
    const std::string html = read_file(page);
    EXPECT_NE(html.find("<tr data-socket=\"st-1 / 1\"><td>st-1 / 1</td><td>8</td><td>5</td>"
                        "<td>3</td><td>62.5%</td></tr>"),
              std::string::npos);
}

// The stop is requested before the summary starts, so it must be noticed during the work. The
// number given to request() comes back as the status, and neither the output nor the page is
// begun.
TEST_F(summary_test, a_stop_ends_the_summary_at_once_with_its_status)
{
    const std::string log = file("pass.log", lines({{'a', 1}, {'a', 2}}));
    const std::string page = (dir / "page.html").string();
    const std::vector<const char *> a = {log.c_str(), "--report", page.c_str()};
    summary_options options;
    ASSERT_EQ(parse_summary_options(3, a.data(), &options, stderr), 0);
    // The stop is shared by the whole test program. It is cleared first in case another test left
    // one, and again after the call, or later summaries in the same process would stop too.
    fake_stop::reset();
    fake_stop::request(130);
    std::FILE *out = std::tmpfile();
    ASSERT_TRUE(out);
    EXPECT_EQ(summarise(options, out, stderr), 130);
    fake_stop::reset();
    EXPECT_EQ(read_back(out), "") << "no figures from a summary cut short";
    EXPECT_FALSE(fs::exists(page));
}

} // namespace

namespace {

// Values worked out with exact fractions (the moving ranges, the centre)
// and a standard sample standard deviation, limits 480 to 540.
struct control_case {
    const char *name;
    std::vector<double> x;
    // Both indices divide the distance from the centre to the nearer limit by 3 sigma. For
    // "steady" that is 501.5 - 480 = 21.5 over 12.707, a cpk of 1.692. The ppk takes the standard
    // deviation of all readings in place of sigma.
    double centre, mr_mean, sigma, lcl, ucl, cpk, ppk;
    // From the index of a reading, counted from 0, to the rules it breaks. Readings that break
    // none are left out. A rule is noted at the reading that completes its pattern: in "spike" the
    // eighth reading below the centre has index 7.
    std::map<std::size_t, std::vector<int>> breaks;
};

// The order matters: a0_control_by_station_in_time_order takes "drift" by its index, 2. In "drift"
// one sigma below the centre is 500.634, so 500, 499, 500 and 499 among the first five break rule
// 3 at index 4. In the last case 2 sigma above the centre is 508.926: 509 at indices 10 and 12
// breaks rule 2, but stays below ucl and so not rule 1.
const control_case control_cases[] = {
    {"steady",
     {500, 504, 498, 502, 506, 499, 501, 503, 497, 505},
     501.5,
     4.777777777777778,
     4.235618597320725,
     488.7931442080378,
     514.2068557919622,
     1.692,
     2.3670720950216753,
     {}},
    // The spike breaks rule 1, and lifts the centre above the eight before it.
    {"spike",
     {500, 501, 499, 500, 502, 498, 500, 501, 499, 500, 530, 500},
     502.5,
     6.909090909090909,
     6.125080593165699,
     484.1247582205029,
     520.8752417794971,
     1.2244736842105264,
     0.8597949242859932,
     {{7, {4}}, {8, {4}}, {9, {4}}, {10, {1}}}},
    // A drift up: four of five beyond 1 sigma, then eight on one side.
    {"drift",
     {500, 499, 501, 500, 499, 501, 500, 499, 503, 504, 503, 505, 504, 503, 504, 505},
     501.875,
     1.4,
     1.2411347517730495,
     498.15159574468083,
     505.59840425531917,
     5.875,
     3.2884513725123763,
     {{4, {3}}, {7, {3, 4}}, {15, {3, 4}}}},
    {"two of three beyond 2 sigma",
     {500, 502, 498, 500, 502, 498, 500, 502, 498, 500, 509, 500, 509, 500, 502, 498},
     501.125,
     4.4,
     3.900709219858156,
     489.42287234042556,
     512.8271276595744,
     1.8052272727272727,
     2.0689914015443054,
     {{12, {2}}}},
};

// Divides by n - 1, so x needs two values or more. It is written out here and not taken from the
// summary, so that the ppk below is checked against a separate calculation.
double sample_sd(const std::vector<double> &x)
{
    double mean = 0;
    for (const double v : x)
        mean += v / static_cast<double>(x.size());
    double squares = 0;
    for (const double v : x)
        squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(x.size() - 1));
}

} // namespace

TEST(a0_control, limits_capability_and_rule_breaks_are_the_worked_values)
{
    for (const control_case &c : control_cases) {
        const summary::control_chart chart = summary::individuals(c.x);
        EXPECT_NEAR(chart.centre, c.centre, 1e-9) << c.name;
        EXPECT_NEAR(chart.mr_mean, c.mr_mean, 1e-9) << c.name;
        EXPECT_NEAR(chart.sigma, c.sigma, 1e-9) << c.name;
        EXPECT_NEAR(chart.lcl, c.lcl, 1e-9) << c.name;
        EXPECT_NEAR(chart.ucl, c.ucl, 1e-9) << c.name;
        EXPECT_NEAR(chart.mr_ucl, 3.267 * c.mr_mean, 1e-9) << c.name;
        // capability() hands its index back through the pointer and returns whether there is one,
        // so the result is checked before the value is used.
        double cpk = 0;
        double ppk = 0;
        ASSERT_TRUE(summary::capability(chart.centre, chart.sigma, 480, 540, &cpk)) << c.name;
        ASSERT_TRUE(summary::capability(chart.centre, sample_sd(c.x), 480, 540, &ppk)) << c.name;
        EXPECT_NEAR(cpk, c.cpk, 1e-9) << c.name;
        EXPECT_NEAR(ppk, c.ppk, 1e-9) << c.name;
        // chart.rules has an entry for each reading, mostly empty. Collecting the others by index
        // gives the form of the table, and comparing the maps also finds breaks that were not
        // expected.
        std::map<std::size_t, std::vector<int>> breaks;
        for (std::size_t i = 0; i < chart.rules.size(); ++i)
            if (!chart.rules[i].empty())
                breaks[i] = chart.rules[i];
        EXPECT_EQ(breaks, c.breaks) << c.name;
    }
    // No spread, or one reading: no sigma, no index, no rule.
    for (const std::vector<double> &flat : {std::vector<double>{500, 500, 500}, {500}}) {
        const summary::control_chart chart = summary::individuals(flat);
        EXPECT_EQ(chart.sigma, 0) << flat.size();
        double index = 0;
        EXPECT_FALSE(summary::capability(500, chart.sigma, 480, 540, &index));
        for (const auto &r : chart.rules)
            EXPECT_TRUE(r.empty());
    }
}

// The summary's figures are the same: Cpk from the moving ranges of the
// station's readings in time order, whatever order the records come in,
// and Ppk from all of them.
TEST_F(summary_test, a0_control_by_station_in_time_order)
{
    const control_case &c = control_cases[2];
    std::string text;
    // Written newest first: the chart puts them back in time order.
    for (std::size_t i = c.x.size(); i-- > 0;) {
        nlohmann::ordered_json r = nlohmann::ordered_json::parse(
            line({'a', static_cast<int>(i) + 1, 123, 12, static_cast<int>(c.x[i]), {}}));
        char started[48];
        // The index is the minute, so reading 4 starts at 10:04 and the expected times below can
        // be read straight against the indices 4, 7 and 15 in the table. It needs fewer than 60
        // readings.
        std::snprintf(started, sizeof started, "2026-12-22T10:%02zu:00.000Z", i);
        r["started"] = started;
        r["ended"] = started;
        r["station"] = "bench-9";
        // The limits must be the 480 and 540 that the table's cpk and ppk were worked out for.
        r["a0_limits"] = {{"low", 480}, {"high", 540}};
        text += r.dump() + "\n";
    }
    const std::string log = file("drift.log", text);
    const std::vector<const char *> a = {log.c_str(), "--format", "json"};
    summary_options options;
    ASSERT_EQ(parse_summary_options(3, a.data(), &options, stderr), 0);
    std::FILE *out = std::tmpfile();
    ASSERT_TRUE(out);
    ASSERT_EQ(summarise(options, out, stderr), 0);
    const auto f = nlohmann::json::parse(read_back(out));
    const auto &st = f["a0_control"]["stations"][0];
    EXPECT_EQ(st["station"], "bench-9");
    EXPECT_EQ(st["readings"], 16);
    // One fewer than the readings: 16 readings have 15 neighbours to compare.
    EXPECT_EQ(st["moving_ranges"], 15);
    EXPECT_NEAR(st["sigma_within"].get<double>(), c.sigma, 1e-9);
    EXPECT_NEAR(st["cpk"].get<double>(), c.cpk, 1e-9);
    EXPECT_NEAR(st["ppk"].get<double>(), c.ppk, 1e-9);
    EXPECT_NEAR(st["ucl"].get<double>(), c.ucl, 1e-9);
    std::vector<std::string> broken;
    for (const auto &b : st["rule_breaks"])
        broken.push_back(b["started"].get<std::string>() + " " + b["rules"].dump());
    EXPECT_EQ(broken, (std::vector<std::string>{"2026-12-22T10:04:00.000Z [3]",
                                                "2026-12-22T10:07:00.000Z [3,4]",
                                                "2026-12-22T10:15:00.000Z [3,4]"}));
}

// One row per pass let through, for a spreadsheet: the record's facts and
// each of kesta's checks, and nothing from a record steering the terminal.
TEST_F(summary_test, export_passes_is_a_row_per_pass)
{
    // One ",pass" for each of the 19 check columns in the header below. A check added to the
    // export needs a change here and in the header.
    std::string every_check_passed;
    for (int i = 0; i < 19; ++i)
        every_check_passed += ",pass";
    const struct {
        std::vector<std::string> args;
        const char *file;
        std::size_t rows;
        std::string row; // one row expected among them; "" none
    } cases[] = {
        {{"--export", "passes"},
         "records.jsonl",
         14,
         "2026-03-02T08:00:00.000Z,bench-1,,Ana,SN-1001,123,pass,510,2910" + every_check_passed},
        {{"--export=passes", "--station", "bench-2"},
         "records.jsonl",
         7,
         // No answer to the identity: no module ID, those two checks failed.
         "2026-03-02T09:11:00.000Z,bench-2,,Ana,SN-1004,,fail,499,2900,fail,fail" +
             every_check_passed.substr(0, std::size_t{17} * 5)},
        {{"--export", "passes", "--serial", "none such"}, "records.jsonl", 0, ""},
        {{"--export", "passes"}, "hostile.jsonl", 14, ""},
    };
    const std::string header =
        "started,station,socket,operator,serial,module_id,verdict,a0,duration_ms,module id,"
        "software version,direction B,direction C,write B 170,read B 170,write C 170,read C 170,"
        "write B 49,read B 49,write C 49,read C 49,write B 85,read B 85,write C 85,read C 85,"
        "analogue A0,LED on,LED off";
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(data_dir + "/" + c.file);
        const std::vector<const char *> a = args_of(args);
        summary_options options;
        ASSERT_EQ(parse_summary_options(static_cast<int>(a.size()), a.data(), &options, stderr), 0);
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        ASSERT_TRUE(out && err);
        summarise(options, out, err);
        const std::string text = read_back(out);
        std::vector<std::string> lines;
        // Collects finished lines only; text after the last line feed would be dropped. The local
        // lines is a vector and hides the function of that name.
        for (std::size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
            lines.push_back(text.substr(at, lf - at));
        ASSERT_FALSE(lines.empty()) << c.file;
        EXPECT_EQ(lines[0], header);
        // One more than the rows, for the header.
        EXPECT_EQ(lines.size(), c.rows + 1) << c.file << " " << c.args.back();
        if (!c.row.empty()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.row), lines.end()) << c.row;
        }
        for (const char ch : text)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << c.file;
    }
}

namespace {

// Where two outputs part, with what follows in each; "" where they do not.
std::string first_difference(const std::string &a, const std::string &b)
{
    // The search ends with the shorter text, so b is not read past its end. When one text is the
    // start of the other, the position is the shorter length and one of the two quotes is empty.
    const auto at = static_cast<std::size_t>(
        std::mismatch(a.begin(),
                      a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                      b.begin())
            .first -
        a.begin());
    if (a == b)
        return "";
    return "at byte " + std::to_string(at) + ": \"" + a.substr(at, 80) + "\" against \"" +
           b.substr(at, 80) + "\"";
}

// The records read on several threads, a chunk of the file each, and
// counted in file order: every byte of every output, every message and
// the status as one thread gives them, whatever the chunks' size.
TEST_F(summary_test, threads_give_what_one_thread_gives)
{
    const std::string records = read_file(data_dir + "/records.jsonl");
    const std::string hostile = read_file(data_dir + "/hostile.jsonl");
    // An older record: none of the members added since the first.
    nlohmann::ordered_json old = nlohmann::ordered_json::parse(line({'b', 4, 123, 12, 530}));
    for (const char *newer : {"serial", "operator", "station", "a0_limits", "duration_ms", "checks",
                              "socket", "batch", "id"})
        old.erase(newer);
    std::string log;
    for (int i = 0; i < 30; ++i) {
        log += i % 3 == 0 ? hostile : records;
        log += old.dump() + "\n";
        // The cut grows by 37 bytes each round, so the damage falls at another place in a record
        // each time and, once the cut is longer than the first record, takes in that whole record
        // too.
        log += records.substr(0, 150 + 37 * static_cast<std::size_t>(i)) + "\n"; // torn
        if (i % 7 == 0)
            log += "oops\n";
        if (i == 11)
            log += std::string(700, '\n'); // more lines left out than one round reads
        if (i == 20)
            log += std::string((1 << 20) + 1, 'x') + "\n"; // too long to be a record
    }
    log += records.substr(0, 99); // torn last line
    const std::string path = file("mixed.log", log);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--format", "json"},
        {"--format", "csv"},
        {"--export", "passes"},
        {"--since", "2026-03-02T09:10", "--until", "2026-03-03"},
        {"--station", "bench-2", "--format", "json"},
        {"--serial", "SN-1004", "--serial", "SN-1001", "--format", "csv"},
        {"--export", "passes", "--station", "bench-1"},
    };
    // The sizes are chosen against the length of a line: 700 bytes is near that of one record, 16
    // KiB holds many, and 1 byte is less than a line, so a line must be read whole though its
    // chunk is smaller.
    const struct {
        unsigned threads;
        std::size_t chunk_bytes;
    } splits[] = {{2, 0}, {4, 700}, {3, 1 << 14}, {7, 1}};
    // Takes the arguments by value, so adding the path does not change the case for the next run.
    // Threads and chunk size are set on the options after parsing.
    const auto run = [&](std::vector<std::string> args, unsigned threads, std::size_t chunk) {
        args.push_back(path);
        const std::vector<const char *> a = args_of(args);
        summary_options options;
        EXPECT_EQ(parse_summary_options(static_cast<int>(a.size()), a.data(), &options, stderr), 0);
        options.threads = threads;
        options.chunk_bytes = chunk;
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        EXPECT_TRUE(out && err);
        summary_run r;
        r.status = summarise(options, out, err);
        r.out = read_back(out);
        r.err = read_back(err);
        return r;
    };
    for (const std::vector<std::string> &args : cases) {
        const summary_run one = run(args, 1, 0);
        // Reads two words, so a case that is not empty needs at least two.
        const std::string name = args.empty() ? "text" : args[0] + " " + args[1];
        // The status is 2 with filters too: lines left out are reported whatever the filter lets
        // through.
        EXPECT_EQ(one.status, 2) << name;
        // These numbers follow from the log built above and the 14 lines of each data file. The
        // 700 blank lines are 195 to 894, so the message for the last of them must not be lost. A
        // line added to a data file or to the loop moves all three numbers.
        for (const char *named : {":1048: line too long to be a record\n", ":894: empty line\n",
                                  ":1204: last line has no line feed"})
            EXPECT_NE(one.err.find(path + named), std::string::npos) << name << ": " << named;
        EXPECT_NE(one.out.size(), 0u) << name;
        for (const auto &split : splits) {
            const summary_run many = run(args, split.threads, split.chunk_bytes);
            const std::string run_name = name + ", " + std::to_string(split.threads) + " threads";
            EXPECT_EQ(many.status, one.status) << run_name;
            EXPECT_EQ(first_difference(many.err, one.err), "") << run_name;
            EXPECT_EQ(first_difference(many.out, one.out), "") << run_name;
        }
    }
}

} // namespace
