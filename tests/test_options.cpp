// The operator's options, --list, --help and --version: each stands alone as
// the first argument, answers on standard output and leaves the line alone;
// anything else in that place is still a port name. Then the command line as
// a table: what each one names, or why it is refused.
#include "case_name.h"
#include "driver.h"
#include "fake_link.h"
#include "fake_stop.h"
#include "module.h"
#include "options.h"
#include "port_list.h"
#include "summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
// GCC 12 under AddressSanitizer takes a moved std::function inside <regex>
// for an uninitialised one: the warning is the compiler's, not the test's,
// and it comes where the templates are instantiated, so it stays off here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Fixture that runs the whole program in this process: SetUp puts a file behind standard input,
// run() calls run_kesta with both output streams captured, and the tests compare out, err and the
// fake link's counters. The link, the stop and standard input are shared by the whole process, so
// SetUp sets each one afresh before every test.
class options_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Opens, sent bytes and planned failures are counted outside the fixture object. Without
        // this reset, checks such as open_calls being 1 would include what an earlier test did.
        fake_link::reset();
        fake_stop::reset(); // a stop another test asked for is not this one's
        // A key waiting on standard input: an option must not take it.
        input_path = testing::TempDir() + "kesta_option_keys_" + std::to_string(getpid());
        // The process id in the name keeps test programs running side by side from writing each
        // other's keys.
        FILE *f = std::fopen(input_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("q\n", f);
        std::fclose(f);
        // Standard input stays on this file after the test; the next SetUp moves it on. A fatal
        // failure here keeps the test body from running with whatever input the process had
        // before.
        ASSERT_NE(std::freopen(input_path.c_str(), "rb", stdin), nullptr);
    }
    // The stream may still be open on the file. Unlinking takes away just the name, and the next
    // freopen closes the old stream.
    void TearDown() override { std::remove(input_path.c_str()); }

    // Calls the program as a shell would and returns its exit status, leaving the two streams'
    // text in out and err. run({"COM4", "--help"}) passes argc 3 and argv "kesta", "COM4",
    // "--help", null. The arguments are taken by value because argv needs writable characters.
    int run(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        std::string program = "kesta";
        argv.push_back(program.data());
        // By reference, so that the pointers go into args itself, which lives until run returns.
        // Pointers into a copy of each string would dangle after its turn of the loop.
        for (std::string &a : args)
            argv.push_back(a.data());
        // C promises a null pointer at argv[argc]. It sits in the vector but is not an argument,
        // hence the size less one in the call below.
        argv.push_back(nullptr);
        // GoogleTest allows one capture of a stream at a time, so both must be fetched before
        // anything else captures. A test that captures for itself has to finish before it calls
        // run().
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = run_kesta(static_cast<int>(argv.size()) - 1, argv.data());
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }

    // The option did its work without a port or a key.
    void expect_line_and_keys_untouched()
    {
        // No open was tried and no byte went to the line.
        EXPECT_EQ(fake_link::open_calls, 0);
        EXPECT_EQ(fake_link::sent, "");
        // The first byte of the file SetUp wrote must still be there. The check itself consumes
        // it, so it can be made once per test: a second call would read the line feed and fail.
        EXPECT_EQ(std::getchar(), 'q');
    }

    // The file behind standard input. Tests that need other keys overwrite it and reopen stdin on
    // it.
    std::string input_path;
    // What the latest run() printed; each run replaces it, so compare before running again.
    std::string out;
    std::string err;
};

// The GNU shape: name and version alone on the first line, for scripts;
// then the copyright and the licence.
const std::string version_text = std::string("kesta ") + KESTA_EXPECTED_VERSION +
                                 "\n"
                                 "Copyright (C) 2026 The kesta developers\n"
                                 "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                 "This is free software: you are free to change and "
                                 "redistribute it.\n"
                                 "There is NO WARRANTY, to the extent permitted by law.\n";

// The whole text is pinned, so a change of wording has to be made in version_text as well.
TEST_F(options_test, version_is_the_projects)
{
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(out, version_text);
    // Scripts read the first line, so it is also checked alone: everything before the first line
    // feed is the name, one space and the version.
    EXPECT_EQ(out.substr(0, out.find('\n')), std::string("kesta ") + KESTA_EXPECTED_VERSION);
    EXPECT_EQ(err, "");
    expect_line_and_keys_untouched();
}

// The help's wording is free apart from its first line and the fragments listed. A fragment such
// as "\n  3  " includes the line feed and the spaces, so it matches an entry at the start of a
// line and not just any 3 in the text.
TEST_F(options_test, help_names_usage_options_and_exit_statuses)
{
    EXPECT_EQ(run({"--help"}), 0);
    // rfind with position 0 can match at the very start or not at all, so a result of 0 means that
    // the text begins with the usage line.
    EXPECT_EQ(out.rfind("Usage: kesta PORT\n", 0), 0u) << out;
    for (const char *part :
         {"--list", "--help", "--version", "Exit status:", "115200", "ENTER, y or Y", "\n  0  ",
          "\n  1  ", "\n  2  ", "kesta --log FILE PORT\n", "kesta --summary FILE...\n", "\n  3  ",
          "--passes N", "--ask-serial", "--a0-limits LOW:HIGH", "--junit FILE", "NO_COLOR"})
        EXPECT_NE(out.find(part), std::string::npos) << "missing: " << part;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(err, "");
    expect_line_and_keys_untouched();
}

// The expected text comes from list_ports itself, called directly in the same process, so the test
// holds whatever ports the machine has. The set of ports must stay the same between the two calls.
TEST_F(options_test, list_prints_this_machines_listing)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(list_ports(""), 0);
    const std::string listing = testing::internal::GetCapturedStdout();
    // Two empty texts would compare equal and prove nothing, so the listing has to say something
    // even on a machine without ports.
    ASSERT_FALSE(listing.empty());

    EXPECT_EQ(run({"--list"}), 0);
    EXPECT_EQ(out, listing);
    EXPECT_EQ(err, "");
    expect_line_and_keys_untouched();
}

// The first word decides. COM4 is not opened and --help is not answered, since the output is the
// version text and nothing more.
TEST_F(options_test, further_arguments_are_ignored_as_after_a_port)
{
    EXPECT_EQ(run({"--version", "COM4", "--help"}), 0);
    EXPECT_EQ(out, version_text);
    expect_line_and_keys_untouched();
}

// Only the exact long forms are options; every near miss is opened as a
// port: a device may carry any name.
TEST_F(options_test, anything_else_first_is_a_port_name)
{
    for (const char *name : {"-h", "-?", "/?", "-v", "--HELP", "--list=COM4", "--lis", "--listx",
                             "--", "-", "list", " --list", "--list "}) {
        // Names the spelling in any failure below; thirteen of them share the same checks.
        SCOPED_TRACE(name);
        // The counter and the opened name must start fresh for each spelling, or open_calls would
        // reach 2 in the second round.
        fake_link::reset();
        // A failing open ends the run at once, so the output is just the error line, with the name
        // exactly as it was given, spaces included.
        fake_link::open_result = -1;
        EXPECT_EQ(run({name}), 1);
        EXPECT_EQ(out, std::string("\nError opening COM port: ") + name);
        EXPECT_EQ(err, "");
        EXPECT_EQ(fake_link::opened_name, name);
        EXPECT_EQ(fake_link::open_calls, 1);
    }
}

// The options that answer alone do so in first place. After a port, --help changes nothing: COM4
// is opened, and the run ends with that failure rather than with the help.
TEST_F(options_test, an_option_in_second_place_is_ignored)
{
    fake_link::open_result = -1;
    EXPECT_EQ(run({"COM4", "--help"}), 1);
    EXPECT_EQ(out, "\nError opening COM port: COM4");
    EXPECT_EQ(fake_link::opened_name, "COM4");
}

// Options after the port are taken: the log the operator asked for is kept.
TEST_F(options_test, a_log_after_the_port_is_kept)
{
    // A leftover file from a run with the same process id would add its own line feeds to the
    // count below, so the name is cleared before use.
    const std::string log = testing::TempDir() + "kesta_options_log_" + std::to_string(getpid());
    std::remove(log.c_str());
    fake_link::open_result = -1;
    // The log does not hinge on a successful open: the run ends with status 1 and still leaves its
    // record.
    EXPECT_EQ(run({"COM4", "--log", log}), 1);
    EXPECT_EQ(out, "\nError opening COM port: COM4");
    EXPECT_EQ(err, "");
    std::ifstream in(log);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::string record((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    EXPECT_NE(record.find("\"port\":\"COM4\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"verdict\":\"not opened\""), std::string::npos) << record;
    // Each record ends in one line feed, so a count of 1 means one whole record for the one failed
    // attempt.
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
}

// A port's name is the operator's, but what it shows must not steer the
// terminal: escaped as the prompt escapes it, alone or in a station; a
// printable name, backslashes and all, is printed as it was typed.
TEST_F(options_test, a_port_name_that_does_not_open_is_shown_escaped)
{
    // Some literals are split in two, as in "COM\x9b" "2J", because a hexadecimal escape takes
    // every hex digit that follows it: unsplit, the 2 would become part of the escape.
    const struct {
        const char *name;
        std::vector<std::string> args; // before the port
        std::string port;
        std::string shown;
    } cases[] = {
        {"alone", {}, "/no/such\x1b[31mRED", "/no/such\\x1b[31mRED"},
        {"a_lone_csi_byte",
         {},
         "COM\x9b"
         "2J",
         "COM\\x9b2J"},
        {"printable", {}, "\\\\.\\COM10", "\\\\.\\COM10"},
        {"in_a_station",
         {"--parallel", "--passes", "1", "COM5"},
         "/no/such\x1b[31mRED",
         "/no/such\\x1b[31mRED"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_link::reset();
        fake_link::open_result = -1;
        // The port goes last, after the options and the other port of the station case; the
        // table's own list stays unchanged.
        std::vector<std::string> args = c.args;
        args.push_back(c.port);
        EXPECT_EQ(run(args), 1);
        EXPECT_NE(out.find("Error opening COM port: " + c.shown), std::string::npos) << out;
        // Finding the escaped form does not rule out that the raw name was printed somewhere else
        // too. These two checks cover the whole output for the escape character and for the single
        // byte that does the same work as escape and "[".
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        EXPECT_EQ(out.find('\x9b'), std::string::npos) << out;
    }
}

// A port that does not open stops an unattended run at once, with its
// verdict, why, and the tally.
TEST_F(options_test, unattended_run_stops_at_a_port_that_does_not_open)
{
    // Five passes are asked for and one open is tried. The tally therefore counts 1 pass, not 5:
    // passes that were not begun are left out of it.
    fake_link::open_result = -1;
    // The link's reason appears in parentheses in the verdict line but not in the "Error opening"
    // line above it.
    fake_link::open_error = "held by another program";
    EXPECT_EQ(run({"COM4", "--passes", "5", "--serial", "SN1"}), 1);
    EXPECT_EQ(out, "\nError opening COM port: COM4\nPass 1, serial SN1: NOT OPENED (held by "
                   "another program)\n1 pass: 0 passed, 0 failed, 1 not opened\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(fake_link::open_calls, 1);
}

// The verdicts of a production run and its exit status: a failed unit is
// never hidden behind the station's faults (a port that did not open, a
// line that went away), and a run in which no pass ran is no success.
struct station_case {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char *name;
    std::vector<std::string> args;
    bool stuck;           // port B reads 0: three failures a pass
    int gone_after;       // commands before the line goes away; -1 never
    int open_fails_from;  // the first open that fails; 0 none
    std::string keys;     // standard input
    std::string verdicts; // the verdict lines and the tally
    std::string err;
    // As the table shows, 3 as soon as one unit failed, whatever happened to the station later;
    // otherwise 1 for a port that did not open, a line that went away or a run without a pass;
    // otherwise 0. A plain run gives 0 even when its line goes away.
    int status;
};

// 19 commands make a pass.
const station_case station_cases[] = {
    {"every_pass_passes",
     {"--passes", "2"},
     false,
     -1,
     0,
     "",
     "Pass 1: PASS\nPass 2: PASS\n2 passes: 2 passed, 0 failed\n",
     "",
     0},
    {"a_unit_fails",
     {"--passes", "2"},
     true,
     -1,
     0,
     "",
     "Pass 1: FAIL (3 failures)\nPass 2: FAIL (3 failures)\n2 passes: 0 passed, 2 failed\n",
     "",
     3},
    {"the_line_goes_away",
     {"--passes", "1", "--serial", "SN1"},
     true,
     8,
     0,
     "",
     "Pass 1, serial SN1: ERROR (the line went away: Input/output error)\n"
     "1 pass: 0 passed, 0 failed, 1 ended in error\n",
     "",
     1},
    {"a_failed_unit_then_the_line_goes_away",
     {"--passes", "2"},
     true,
     19 + 8,
     0,
     "",
     "Pass 1: FAIL (3 failures)\nPass 2: ERROR (the line went away: Input/output error)\n"
     "2 passes: 0 passed, 1 failed, 1 ended in error\n",
     "",
     3},
    {"a_failed_unit_then_a_port_that_does_not_open",
     {"--passes", "3"},
     true,
     -1,
     2,
     "",
     "Pass 1: FAIL (3 failures)\nPass 2: NOT OPENED (No such file or directory)\n"
     "2 passes: 0 passed, 1 failed, 1 not opened\n",
     "",
     3},
    {"a_pass_then_a_port_that_does_not_open",
     {"--passes", "3"},
     false,
     -1,
     2,
     "",
     "Pass 1: PASS\nPass 2: NOT OPENED (No such file or directory)\n"
     "2 passes: 1 passed, 0 failed, 1 not opened\n",
     "",
     1},
    {"no_serial_number_came",
     {"--ask-serial"},
     false,
     -1,
     0,
     "",
     "0 passes: 0 passed, 0 failed\n",
     "kesta: no pass ran\n",
     1},
    {"no_serial_number_came_unattended",
     {"--ask-serial", "--passes", "2"},
     false,
     -1,
     0,
     "\n",
     "0 passes: 0 passed, 0 failed\n",
     "kesta: no pass ran\n",
     1},
    // Without the production options: no verdicts, and the status as it always was.
    {"a_plain_run_whose_line_goes_away", {}, false, 8, 0, "\nq\n", "", "", 0},
};

// options_test is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class station_faults : public options_test, public ::testing::WithParamInterface<station_case> {};

// The lines a production run adds: its verdicts and the tally.
std::string verdict_lines(const std::string &out)
{
    // Compiled once for all cases. The first half takes lines such as "Pass 1: PASS", the second
    // the tally in the singular or the plural, "1 pass: ..." or "2 passes: ...".
    static const std::regex verdict_or_tally("^(Pass [0-9]+.*|[0-9]+ pass(es)?: .*)$");
    std::string lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // regex_match must cover the whole line, so prompts and measurements that merely contain
        // such words are left out. getline drops the line feed, which is why it is put back on
        // each line kept.
        if (std::regex_match(line, verdict_or_tally))
            lines += line + "\n";
    }
    return lines;
}

// Plays one case from port to exit status: the module and its faults are set on the fake link, the
// keys are put behind standard input, and then the program runs on COM4 with the case's options.
TEST_P(station_faults, judge_the_unit_not_the_station)
{
    const station_case &c = GetParam();
    module_config module;
    module.stuck[0] = c.stuck;
    fake_link::play_module(module);
    // Counted in commands over the whole run. With 19 + 8 the first pass gets all its 19 commands
    // and is judged, and the second loses the line after 8, so the run gives one FAIL and one
    // ERROR.
    fake_link::gone_after = c.gone_after;
    // Counted in opens. With 2, the first pass opens its port and the second does not, which ends
    // the run although three passes were asked for.
    fake_link::open_fails_from = c.open_fails_from;
    {
        // The inner block closes the file, and so writes it out, before standard input is opened
        // on it. Without the block the keys could still be in the stream's buffer when the program
        // looks for them.
        std::ofstream keys(input_path, std::ios::binary | std::ios::trunc);
        keys << c.keys;
    }
    // SetUp opened stdin on the earlier contents; reopening drops anything buffered and starts at
    // the first new byte.
    ASSERT_NE(std::freopen(input_path.c_str(), "rb", stdin), nullptr);
    std::vector<std::string> args = {"COM4"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    EXPECT_EQ(run(args), c.status);
    // Just the verdicts and the tally are compared, so the pass's own text may change freely. The
    // full output is printed when they differ.
    EXPECT_EQ(verdict_lines(out), c.verdicts) << out;
    EXPECT_EQ(err, c.err);
}

// The generator's names must be unique within the suite and made of letters, digits and
// underscores, or GoogleTest refuses them.
INSTANTIATE_TEST_SUITE_P(options, station_faults, ::testing::ValuesIn(station_cases), case_name{});

// The reason comes from outside (a server's words): escaped as any such text.
TEST_F(options_test, why_the_line_went_away_is_escaped)
{
    fake_link::play_module();
    // Three of the pass's commands go through before the line goes, so the pass has begun and ends
    // as ERROR rather than NOT OPENED.
    fake_link::gone_after = 3;
    // Holds both ways to start a terminal sequence, the escape character with "[" and the single
    // byte.
    fake_link::gone_text = "it said: \x1b[2J\x9b";
    EXPECT_EQ(run({"COM4", "--passes", "1"}), 1);
    EXPECT_NE(out.find("Pass 1: ERROR (the line went away: it said: \\x1b[2J\\x9b)\n"),
              std::string::npos)
        << out;
    // The reason must not slip out unescaped anywhere else in the output either.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// A JUnit file of a run in which no pass ran is not a green "tests=0".
TEST_F(options_test, a_junit_file_of_no_pass_is_no_success)
{
    const std::string junit =
        testing::TempDir() + "kesta_no_pass_" + std::to_string(getpid()) + ".xml";
    std::remove(junit.c_str());
    {
        // Opening with trunc and closing at once leaves an empty file. The prompt for a serial
        // number then meets the end of input immediately, and no pass can begin.
        std::ofstream keys(input_path, std::ios::binary | std::ios::trunc);
    }
    ASSERT_NE(std::freopen(input_path.c_str(), "rb", stdin), nullptr);
    EXPECT_EQ(run({"COM4", "--ask-serial", "--junit", junit}), 1);
    std::ifstream in(junit);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(junit.c_str());
    // The missing pass is written as one test in error. A reader of the file that looks at the
    // counts alone therefore sees errors="1" and not an empty, green suite.
    EXPECT_NE(text.find("tests=\"1\" failures=\"0\" errors=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("<error message=\"no pass ran\""), std::string::npos) << text;
    // The serial number is asked for before the port is opened, so without one the port is left
    // alone.
    EXPECT_EQ(fake_link::open_calls, 0);
}

// A station whose scanner gave nothing ran no pass either, in both models.
TEST_F(options_test, a_station_in_which_no_pass_ran_says_so)
{
    const std::string junit =
        testing::TempDir() + "kesta_station_no_pass_" + std::to_string(getpid()) + ".xml";
    // The two ways of running several ports are held to the same answer: status 1, the same line
    // on standard error and the same error in the JUnit file.
    for (const char *model : {"--parallel", "--batch"}) {
        SCOPED_TRACE(model);
        // Without this, a second model that wrote no file would pass on the file the first one
        // left.
        std::remove(junit.c_str());
        {
            std::ofstream keys(input_path, std::ios::binary | std::ios::trunc);
        }
        // The first run leaves stdin at its end of file. Reopening clears that state, so each
        // model meets the end of input by itself.
        ASSERT_NE(std::freopen(input_path.c_str(), "rb", stdin), nullptr);
        EXPECT_EQ(run({model, "--ask-serial", "COM4", "COM5", "--junit", junit}), 1);
        EXPECT_EQ(err, "kesta: no pass ran\n");
        std::ifstream in(junit);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("<error message=\"no pass ran\""), std::string::npos) << text;
    }
    std::remove(junit.c_str());
    // The fake link is not reset between the models, so one check after the loop covers both.
    EXPECT_EQ(fake_link::open_calls, 0);
}

// A JUnit file that cannot be written is found before any port is touched.
TEST_F(options_test, junit_file_that_cannot_be_written_refuses_the_run)
{
    // The directory does not exist, so the file cannot be created. One pass on COM4 would
    // otherwise have run.
    EXPECT_EQ(run({"COM4", "--passes", "1", "--junit", "/nonexistent-kesta-dir/j.xml"}), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("kesta: ", 0), 0u) << err;
    EXPECT_NE(err.find("/nonexistent-kesta-dir/j.xml"), std::string::npos) << err;
    // Besides the silent output, the untouched link and the waiting key show that the refusal came
    // before the run started.
    expect_line_and_keys_untouched();
}

const char log_usage[] = "Usage: kesta --log FILE PORT\n";
// This string, like refused_cases, is built when the program starts, in the order of definition
// within the file. The texts must stay above the tables that use them.
const std::string log_name_needed = std::string("kesta: --log needs a file name\n") + log_usage;

// The option is printed as the caller passes it. For kesta's own options that is the whole word,
// "--bogus=3"; for the summary's it is the name without the value.
std::string unknown(const char *option)
{
    return std::string("kesta: unknown option ") + option + " (kesta --help lists the options)\n";
}

// A command line kesta takes, and what it names.
struct accepted_case {
    const char *name;
    std::vector<std::string> args;
    // The port stays empty in the modes that need none, such as list_ports and summary.
    run_mode mode;
    std::string port;
    // Empty when no log was asked for.
    std::string log;
    // The summary's files in the order given; empty in every other mode.
    std::vector<std::string> files;
};

// Taken together the cases fix how the first word is read. An unknown word in first place is a
// port as long as none of kesta's options follows: {"--bogus", "COM4"} opens "--bogus", while
// refused_cases has {"--bogus", "--log", "z", "COM4"} turned down. After "--" the next word is the
// port, even "-h".
const accepted_case accepted_cases[] = {
    // What names the port.
    {"port_alone", {"COM4"}, run_mode::test_passes, "COM4", "", {}},
    {"dash_h_alone_is_a_port", {"-h"}, run_mode::test_passes, "-h", "", {}},
    {"lone_unknown_first_is_a_port", {"--bogus", "COM4"}, run_mode::test_passes, "--bogus", "", {}},
    {"flag_with_value_first_is_a_port",
     {"--list=COM4", "x"},
     run_mode::test_passes,
     "--list=COM4",
     "",
     {}},
    {"plain_arguments_after_the_port_ignored",
     {"COM4", "COM5", "-"},
     run_mode::test_passes,
     "COM4",
     "",
     {}},
    {"dash_dash_alone_is_a_port", {"--"}, run_mode::test_passes, "--", "", {}},
    {"dash_dash_first_ends_the_options",
     {"--", "-h", "--log", "z"},
     run_mode::test_passes,
     "-h",
     "",
     {}},
    {"slashes_are_plain_on_every_platform",
     {"/dev/ttyUSB0", "/log", "z"},
     run_mode::test_passes,
     "/dev/ttyUSB0",
     "",
     {}},
    {"negative_number_after_log_is_the_port",
     {"--log", "z", "-5"},
     run_mode::test_passes,
     "-5",
     "z",
     {}},
    // --log, either form, before or after the port.
    {"log_before_port", {"--log", "z.log", "COM4"}, run_mode::test_passes, "COM4", "z.log", {}},
    {"log_equals_before_port", {"--log=z.log", "COM4"}, run_mode::test_passes, "COM4", "z.log", {}},
    {"log_after_port", {"COM4", "--log", "z.log"}, run_mode::test_passes, "COM4", "z.log", {}},
    {"log_equals_after_port", {"COM4", "--log=z.log"}, run_mode::test_passes, "COM4", "z.log", {}},
    {"log_value_may_look_like_an_option",
     {"--log", "-x", "COM4"},
     run_mode::test_passes,
     "COM4",
     "-x",
     {}},
    {"log_value_keeps_its_equals", {"COM4", "--log=a=b"}, run_mode::test_passes, "COM4", "a=b", {}},
    {"dash_dash_after_log_ends_the_options",
     {"--log", "z", "--", "-h"},
     run_mode::test_passes,
     "-h",
     "z",
     {}},
    // The options that answer alone, in first place only.
    {"list_first", {"--list", "--bogus"}, run_mode::list_ports, "", "", {}},
    {"help_first", {"--help", "COM4"}, run_mode::help, "", "", {}},
    {"version_first", {"--version", "--log"}, run_mode::version, "", "", {}},
    {"answering_options_after_the_port_ignored",
     {"COM4", "--help", "--list", "--version"},
     run_mode::test_passes,
     "COM4",
     "",
     {}},
    {"summary_after_the_port_takes_no_word",
     {"COM4", "--summary", "x"},
     run_mode::test_passes,
     "COM4",
     "",
     {}},
    {"summary_last_after_the_port", {"COM4", "--summary"}, run_mode::test_passes, "COM4", "", {}},
    {"answering_option_among_options_ignored",
     {"--log", "z", "--help", "COM4"},
     run_mode::test_passes,
     "COM4",
     "z",
     {}},
    {"summary_files", {"--summary", "a.log", "-"}, run_mode::summary, "", "", {"a.log", "-"}},
    {"summary_file_with_one_dash", {"--summary", "-x.log"}, run_mode::summary, "", "", {"-x.log"}},
    {"summary_file_named_like_an_option",
     {"--summary", "--", "-x.log"},
     run_mode::summary,
     "",
     "",
     {"-x.log"}},
};

// For a value that is there but wrong: 0, 1000001, "3x" or -2. When the value is missing
// altogether, the usage line stands alone, as in passes_last.
const char passes_refused[] =
    "kesta: --passes needs a number from 1 to 1000000\nUsage: kesta --passes N PORT\n";
// Both ends belong to the range: production_cases takes -999:9999, and 512:512 as well, since LOW
// may equal HIGH.
const char limits_refused[] =
    "kesta: --a0-limits needs LOW:HIGH, whole numbers from -999 to 9999 with LOW no more "
    "than HIGH\nUsage: kesta --a0-limits LOW:HIGH PORT\n";

// One text for --serial, --operator and --station, which share the same rule. No usage line
// follows it, unlike the refusals of --passes and --a0-limits.
std::string identity_refused(const char *option)
{
    return std::string("kesta: ") + option +
           " must be 1 to 64 printable characters (UTF-8, no control characters, no space at "
           "either end)\n";
}

// With one of kesta's options, every argument is taken or refused.
std::string unused(const char *word, const char *port)
{
    // Both words are given as they are to be shown, so a case with control characters passes them
    // already escaped. Which word is the port can surprise: in {"--wait", "5", "COM4"} the bare
    // --wait takes nothing, 5 becomes the port and COM4 is the word left over.
    return std::string("kesta: \"") + word + "\" is not used (the port is \"" + port +
           "\"; a value with spaces must be quoted)\n";
}

// A command line kesta refuses, on standard error alone.
struct refused_case {
    const char *name;
    std::vector<std::string> args;
    // The complete text on standard error, compared exactly, including its last line feed.
    std::string err;
};

// Each command line has one fault or one order of words that decides the message. A value left out
// at the end gives the usage alone, {"COM4", "--log"}, while an empty one is named as the reason,
// {"--log=", "COM4"}: the port after it is not taken for the file name.
const refused_case refused_cases[] = {
    {"no_argument", {}, "Usage: kesta.exe port e.g. kesta.exe COM4\n"},
    {"log_alone", {"--log"}, log_usage},
    {"log_without_port", {"--log", "z.log"}, log_usage},
    {"log_equals_without_port", {"--log=z.log"}, log_usage},
    {"log_last_after_port", {"COM4", "--log"}, log_usage},
    {"log_equals_empty_does_not_take_the_port", {"--log=", "COM4"}, log_name_needed},
    {"log_empty_after_port", {"COM4", "--log", ""}, log_name_needed},
    {"log_twice", {"--log", "a", "COM4", "--log=b"}, "kesta: --log given more than once\n"},
    {"unknown_after_port", {"COM4", "--bogus"}, unknown("--bogus")},
    {"short_after_port", {"COM4", "-h"}, unknown("-h")},
    {"near_miss_after_port", {"COM4", "--lo", "z"}, unknown("--lo")},
    {"unknown_before_options", {"--bogus", "--log", "z", "COM4"}, unknown("--bogus")},
    {"dash_h_before_options", {"-h", "--log", "z"}, unknown("-h")},
    {"unknown_among_options", {"--log", "z", "--bogus", "COM4"}, unknown("--bogus")},
    {"flag_given_a_value", {"COM4", "--help=yes"}, "kesta: --help takes no value\n"},
    {"summary_given_a_value", {"COM4", "--summary="}, "kesta: --summary takes no value\n"},
    {"summary_without_files", {"--summary"}, "Usage: kesta --summary FILE...\n"},
    {"summary_with_unknown_option", {"--summary", "a.log", "--bogus"}, unknown("--bogus")},
    // Which words are options: kesta names an unknown one whole, the summary
    // by its name; "-x" is an option of kesta's but a file of the summary's,
    // "---x" a plain word of kesta's but an option of the summary's.
    {"unknown_with_a_value", {"COM4", "--bogus=3"}, unknown("--bogus=3")},
    {"short_with_a_digit", {"COM4", "-x5"}, unknown("-x5")},
    {"triple_dash_is_a_word", {"COM4", "--passes", "1", "---x"}, unused("---x", "COM4")},
    {"summary_unknown_with_a_value", {"--summary", "a.log", "--bogus=4"}, unknown("--bogus")},
    {"summary_triple_dash_is_an_option", {"--summary", "a.log", "---x"}, unknown("---x")},
    // An empty --name= is refused even where another option takes it.
    {"log_equals_empty_as_a_value", {"--operator", "--log=", "COM4"}, log_name_needed},
    // The production line's values, refused before any port is touched.
    {"passes_zero", {"COM4", "--passes", "0"}, passes_refused},
    {"passes_too_many", {"COM4", "--passes=1000001"}, passes_refused},
    {"passes_not_a_number", {"COM4", "--passes", "3x"}, passes_refused},
    {"passes_negative", {"--passes", "-2", "COM4"}, passes_refused},
    {"passes_last", {"COM4", "--passes"}, "Usage: kesta --passes N PORT\n"},
    {"passes_twice",
     {"COM4", "--passes", "2", "--passes", "3"},
     "kesta: --passes given more than once\n"},
    {"ask_serial_given_a_value",
     {"COM4", "--ask-serial=yes"},
     "kesta: --ask-serial takes no value\n"},
    {"serial_empty",
     {"COM4", "--serial="},
     "kesta: --serial needs a serial number\n"
     "Usage: kesta --serial SN PORT\n"},
    {"serial_hostile_with_control",
     {"COM4", "--serial", "<&\"'\x1b[2J"},
     identity_refused("--serial")},
    {"serial_with_tab", {"COM4", "--serial", "SN\t1"}, identity_refused("--serial")},
    {"serial_with_c1",
     {"COM4", "--serial",
      "SN\xc2\x9b"
      "1"},
     identity_refused("--serial")},
    {"serial_not_utf8", {"COM4", "--serial", "Jos\xe9"}, identity_refused("--serial")},
    {"serial_overlong_utf8", {"COM4", "--serial", "\xc0\xbc"}, identity_refused("--serial")},
    {"serial_65_characters",
     {"COM4", "--serial", std::string(65, '7')},
     identity_refused("--serial")},
    {"operator_with_line_feed",
     {"COM4", "--operator", "Ada\nLovelace"},
     identity_refused("--operator")},
    {"station_with_del", {"--station", "bench\x7f", "COM4"}, identity_refused("--station")},
    // Bidi controls reorder what is shown after them: "SN-1<RLO>2-3" reads
    // as SN-13-2. Spaces at the ends make two serials of one.
    {"serial_with_right_to_left_override",
     {"COM4", "--serial",
      "SN-1\xe2\x80\xae"
      "2-3"},
     identity_refused("--serial")},
    {"serial_with_first_embedding",
     {"COM4", "--serial",
      "\xe2\x80\xaa"
      "SN"},
     identity_refused("--serial")},
    {"operator_with_isolate",
     {"COM4", "--operator",
      "Ada\xe2\x81\xa6"
      "x\xe2\x81\xa9"},
     identity_refused("--operator")},
    {"serial_spaces_alone", {"COM4", "--serial", "   "}, identity_refused("--serial")},
    {"serial_leading_space", {"COM4", "--serial", " SN1"}, identity_refused("--serial")},
    {"station_trailing_space", {"--station", "bench ", "COM4"}, identity_refused("--station")},
    {"operator_trailing_no_break_space",
     {"COM4", "--operator", "Ada\xc2\xa0"},
     identity_refused("--operator")},
    {"serial_leading_ideographic_space",
     {"COM4", "--serial", "\xe3\x80\x80SN1"},
     identity_refused("--serial")},
    {"a0_limits_reversed", {"COM4", "--a0-limits", "600:400"}, limits_refused},
    {"a0_limits_one_number", {"COM4", "--a0-limits", "400"}, limits_refused},
    {"a0_limits_beyond_a_reading", {"COM4", "--a0-limits", "0:10000"}, limits_refused},
    {"a0_limits_below_a_reading", {"COM4", "--a0-limits", "-1000:0"}, limits_refused},
    {"a0_limits_not_numbers", {"COM4", "--a0-limits", "a:b"}, limits_refused},
    {"a0_limits_half_empty", {"COM4", "--a0-limits", ":5"}, limits_refused},
    {"db_without_log",
     {"COM4", "--db", "DSN=line2"},
     "kesta: --db needs --log FILE: the log is where records wait for the database\n"
     "Usage: kesta --log FILE --db CONNECTION PORT\n"},
    {"db_empty",
     {"COM4", "--log", "l.jsonl", "--db="},
     "kesta: --db needs a connection string\n"
     "Usage: kesta --db CONNECTION PORT\n"},
    {"db_init_without_db", {"--db-init"}, "Usage: kesta --db CONNECTION --db-init\n"},
    {"forward_without_db",
     {"--forward", "l.jsonl"},
     "Usage: kesta --forward LOG... --db CONNECTION\n"
     "       kesta --forward --list-held LOG... [--db CONNECTION]\n"
     "       kesta --forward --retry-held LOG... --db CONNECTION\n"},
    {"forward_unknown_option",
     {"--forward", "--quick", "l.jsonl"},
     "kesta: unknown option --quick (kesta --help lists the options)\n"},
    {"forward_takes_no_run_option",
     {"--forward", "l.jsonl", "--db", "DSN=x", "--log", "m.jsonl"},
     "kesta: --log is not taken after --forward\n"
     "Usage: kesta --forward LOG... --db CONNECTION\n"
     "       kesta --forward --list-held LOG... [--db CONNECTION]\n"
     "       kesta --forward --retry-held LOG... --db CONNECTION\n"},
    {"list_held_in_a_run",
     {"COM4", "--list-held"},
     "kesta: --list-held is taken after --forward only\n"
     "Usage: kesta --forward LOG... --db CONNECTION\n"
     "       kesta --forward --list-held LOG... [--db CONNECTION]\n"
     "       kesta --forward --retry-held LOG... --db CONNECTION\n"},
    {"retry_held_in_a_run",
     {"COM4", "--retry-held"},
     "kesta: --retry-held is taken after --forward only\n"
     "Usage: kesta --forward LOG... --db CONNECTION\n"
     "       kesta --forward --list-held LOG... [--db CONNECTION]\n"
     "       kesta --forward --retry-held LOG... --db CONNECTION\n"},
    {"retry_held_without_db",
     {"--forward", "--retry-held", "l.jsonl"},
     "Usage: kesta --forward LOG... --db CONNECTION\n"
     "       kesta --forward --list-held LOG... [--db CONNECTION]\n"
     "       kesta --forward --retry-held LOG... --db CONNECTION\n"},
    {"db_init_with_a_port",
     {"COM4", "--db", "DSN=x", "--db-init"},
     "Usage: kesta --db CONNECTION --db-init\n"},
    // Every word taken once an option is given.
    {"serial_of_two_words", {"COM4", "--serial", "47", "11"}, unused("11", "COM4")},
    {"operator_of_two_words",
     {"--operator", "Ada", "Lovelace", "COM4"},
     unused("COM4", "Lovelace")},
    {"station_of_two_words", {"COM4", "--station", "bench", "3"}, unused("3", "COM4")},
    {"two_ports_with_an_option", {"--passes", "1", "PORTA", "PORTB"}, unused("PORTB", "PORTA")},
    {"word_between_port_and_option", {"COM4", "x", "--log", "z", "y"}, unused("x", "COM4")},
    {"word_after_the_options_end", {"--passes", "1", "COM4", "--", "x"}, unused("x", "COM4")},
    {"unused_word_shown_escaped",
     {"COM4", "--passes", "1", "\x1b[2J\xc2\x9b"},
     unused("\\x1b[2J\\u009b", "COM4")},
    {"bare_wait_takes_no_word", {"--wait", "5", "COM4"}, unused("COM4", "5")},
    {"serial_and_ask_serial",
     {"COM4", "--serial", "SN1", "--ask-serial"},
     "kesta: --serial or --ask-serial, not both\n"},
    {"junit_empty",
     {"COM4", "--junit="},
     "kesta: --junit needs a file name\n"
     "Usage: kesta --junit FILE PORT\n"},
};

// These cases go through parse_options alone, so they need neither the fake link nor a file of
// keys.
class accepted_test : public ::testing::TestWithParam<accepted_case> {};
// Refusals are also run through the whole program, which takes options_test's standard input and
// its reset link.
class refused_test : public options_test, public ::testing::WithParamInterface<refused_case> {};

// parse_options on kesta's arguments: its status, and what it said on each stream.
int parse(const std::vector<std::string> &args, run_options *options, std::string *out,
          std::string *err)
{
    // Starts with the program's name, so the count passed on is one more than the arguments. The
    // pointers go into the caller's strings, which outlive the call. There is no closing null
    // here, unlike in run().
    std::vector<const char *> argv{"kesta"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    // The parser writes its refusals itself, so both streams are captured around this one call,
    // and the texts go to the caller's strings.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = parse_options(static_cast<int>(argv.size()), argv.data(), options);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return status;
}

TEST_P(accepted_test, names_port_and_options)
{
    const accepted_case &c = GetParam();
    run_options options;
    // A value left from before must not survive. For {"--list", "--bogus"} the expected port is
    // empty, which holds only if parse_options clears or overwrites "stale".
    options.port = "stale";
    std::string out, err;
    // After a refusal the fields below would say nothing useful, so the test stops here and shows
    // the parser's message.
    ASSERT_EQ(parse(c.args, &options, &out, &err), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.log_path, c.log);
    EXPECT_EQ(options.summary.files, c.files);
}

// Each refusal is checked twice, first in the parser alone and then in the whole program, so a
// message changed or added on the way between them is caught.
TEST_P(refused_test, says_why_and_touches_nothing)
{
    const refused_case &c = GetParam();
    run_options options;
    std::string parse_out, parse_err;
    // The status is the same 1 for every refusal; the reason is told by the text.
    EXPECT_EQ(parse(c.args, &options, &parse_out, &parse_err), 1);
    EXPECT_EQ(parse_out, "");
    EXPECT_EQ(parse_err, c.err);
    // The whole program refuses it alike, before any port or log is touched.
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.err);
    // The link has no open and no bytes, and the key is still unread, so a wrong command line
    // cannot start a pass.
    expect_line_and_keys_untouched();
}

// The production line's options as the program reads them.
struct production_case {
    const char *name;
    std::vector<std::string> args;
    // 0 when --passes is not given. It cannot be mistaken for a value, since the parser refuses 0.
    int passes;
    // The serial number byte for byte as typed; escaping it for a terminal or a file is not the
    // parser's work.
    std::string serial;
    bool ask_serial;
    std::string operator_name;
    std::string station;
    std::array<int, 3> a0; // limited, low, high
    std::string junit;
};

// The values here sit at the edges of what refused_cases turns down: 1 and 1000000 passes, 64
// characters where 65 are too many, limits at both ends of the range. Move a limit and both tables
// have to change.
const production_case production_cases[] = {
    {"none", {"COM4"}, 0, "", false, "", "", {0, 0, 0}, ""},
    {"passes_either_form",
     {"--passes", "1000000", "COM4"},
     1000000,
     "",
     false,
     "",
     "",
     {0, 0, 0},
     ""},
    {"passes_after_port", {"COM4", "--passes=1"}, 1, "", false, "", "", {0, 0, 0}, ""},
    {"identity_of_the_unit",
     {"COM4", "--serial", "<&\"'>", "--operator=Jos\xc3\xa9", "--station", "line 2, fixture 4"},
     0,
     "<&\"'>",
     false,
     "Jos\xc3\xa9",
     "line 2, fixture 4",
     {0, 0, 0},
     ""},
    {"serial_of_64_characters",
     {"COM4", "--serial", std::string(64, '9')},
     0,
     std::string(64, '9'),
     false,
     "",
     "",
     {0, 0, 0},
     ""},
    {"serial_of_64_multibyte_characters",
     {"COM4", "--serial",
      [] {
          // Called on the spot to build the argument: 64 characters of three bytes each, 192 bytes
          // in all. It is accepted, so the limit of 64 counts characters and not bytes.
          std::string s;
          for (int i = 0; i < 64; ++i)
              s += "\xe2\x82\xac";
          return s;
      }()},
     0,
     [] {
         // The same 192 bytes again as the expected serial, to show that nothing was cut off at
         // byte 64.
         std::string s;
         for (int i = 0; i < 64; ++i)
             s += "\xe2\x82\xac";
         return s;
     }(),
     false,
     "",
     "",
     {0, 0, 0},
     ""},
    {"ask_serial_unattended",
     {"--ask-serial", "--passes", "2", "COM4"},
     2,
     "",
     true,
     "",
     "",
     {0, 0, 0},
     ""},
    {"a0_limits_at_the_ends",
     {"COM4", "--a0-limits=-999:9999"},
     0,
     "",
     false,
     "",
     "",
     {1, -999, 9999},
     ""},
    {"a0_limits_one_value",
     {"COM4", "--a0-limits", "512:512", "--junit", "j.xml"},
     0,
     "",
     false,
     "",
     "",
     {1, 512, 512},
     "j.xml"},
};

class production_test : public ::testing::TestWithParam<production_case> {};

// Reads every production option in every case, so a value that lands in a neighbour's field, or a
// default that changes, shows up too.
TEST_P(production_test, reads_each_value)
{
    const production_case &c = GetParam();
    run_options options;
    std::string out, err;
    ASSERT_EQ(parse(c.args, &options, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(options.port, "COM4");
    EXPECT_EQ(options.passes, c.passes);
    EXPECT_EQ(options.serial, c.serial);
    EXPECT_EQ(options.ask_serial, c.ask_serial);
    EXPECT_EQ(options.operator_name, c.operator_name);
    EXPECT_EQ(options.station, c.station);
    // The first of the three numbers is a flag. It tells limits of 0:0 from no limits at all, for
    // which low and high are expected to be 0 as well.
    EXPECT_EQ(options.a0_limited, c.a0[0] != 0);
    EXPECT_EQ(options.a0_low, c.a0[1]);
    EXPECT_EQ(options.a0_high, c.a0[2]);
    EXPECT_EQ(options.junit_path, c.junit);
    // A run gives verdicts when it has a number of passes, a serial number or asks for one. Limits
    // and a JUnit file alone do not do it: a0_limits_one_value expects false here.
    EXPECT_EQ(gives_verdicts(options), c.passes > 0 || !c.serial.empty() || c.ask_serial);
}

// The database's modes stand without a port.
TEST(options_db, init_and_forward_read_their_arguments)
{
    // One object serves all four parses on purpose: each must replace the mode and the database
    // that the one before it left.
    run_options options;
    std::string out, err;
    ASSERT_EQ(parse({"--db", "DSN=line2", "--db-init"}, &options, &out, &err), 0) << err;
    EXPECT_EQ(options.mode, run_mode::db_init);
    EXPECT_EQ(options.db, "DSN=line2");
    ASSERT_EQ(parse({"--forward", "a.jsonl", "--db=@conn.txt", "b.jsonl"}, &options, &out, &err), 0)
        << err;
    EXPECT_EQ(options.mode, run_mode::forward);
    // Words on either side of --db are both logs, kept in their order.
    EXPECT_EQ(options.forward_logs, (std::vector<std::string>{"a.jsonl", "b.jsonl"}));
    // The parser passes the "@" form on as written, without reading the file it names.
    EXPECT_EQ(options.db, "@conn.txt");
    EXPECT_FALSE(options.list_held);
    // Listing works without --db, whereas refused_cases has --retry-held turned down without one.
    ASSERT_EQ(parse({"--forward", "--list-held", "a.jsonl"}, &options, &out, &err), 0) << err;
    EXPECT_TRUE(options.list_held);
    // With a port, --db belongs to an ordinary run and needs the log beside it.
    ASSERT_EQ(parse({"COM4", "--log", "l.jsonl", "--db", "DSN=x"}, &options, &out, &err), 0) << err;
    EXPECT_EQ(options.mode, run_mode::test_passes);
    EXPECT_EQ(options.port, "COM4");
    EXPECT_EQ(options.db, "DSN=x");
    EXPECT_EQ(out, "");
}

// --wait, bare or with its seconds, anywhere before "--"; a bare one takes
// no word after it.
TEST(wait_option, takes_its_limit_and_no_word_after_it)
{
    const struct {
        std::vector<std::string> args;
        // -1 when --wait is not given, 0 when it stands bare, otherwise its seconds from 1 to
        // 999999. A written 0 is refused, so 0 in the options means the bare form. Given twice,
        // {"--wait", "--wait=7"}, the option is not refused as --log is, and the 7 stands.
        int limit;
        std::string port;
    } cases[] = {
        {{"--wait", "COM4"}, 0, "COM4"},
        {{"COM4", "--wait"}, 0, "COM4"},
        {{"--wait=60", "--log", "z", "COM4"}, 60, "COM4"},
        {{"COM4", "--wait=999999"}, 999999, "COM4"},
        {{"--wait", "--wait=7", "COM4"}, 7, "COM4"},
        {{"--", "--wait"}, -1, "--wait"},
        {{"COM4"}, -1, "COM4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        run_options options;
        std::string out, err;
        ASSERT_EQ(parse(c.args, &options, &out, &err), 0) << err;
        EXPECT_EQ(options.wait_limit, c.limit);
        EXPECT_EQ(options.port, c.port);
    }
    // Every bad form gets this one line, with no separate reason: no port, 0, an empty value, a
    // number beyond the range, a negative one and one with a unit.
    const char usage[] = "Usage: kesta --wait[=SECONDS] PORT\n";
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--wait"},
                                               {"--wait=0", "COM4"},
                                               {"--wait=", "COM4"},
                                               {"COM4", "--wait=1000000"},
                                               {"COM4", "--wait=-5"},
                                               {"COM4", "--wait=5s"}}) {
        SCOPED_TRACE(args.front());
        run_options options;
        std::string out, err;
        EXPECT_EQ(parse(args, &options, &out, &err), 1);
        EXPECT_EQ(err, usage);
    }
}

// Reads a file of the source tree, whose root the build passes in as a macro. A file that cannot
// be opened fails the test here by name and gives an empty text, so the caller goes on to a failed
// comparison rather than a crash.
std::string source_file(const std::string &relative)
{
    std::ifstream in(std::string(KESTA_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gathers the names of the entries that a filter accepts, from either table or both. A null filter
// leaves its table out. The result is a set, so the order of the entries does not matter and a
// name found in both tables counts once.
std::set<std::string> names_of(const std::vector<kesta_option> &kesta,
                               const std::vector<summary_option> &summary,
                               bool (*kesta_takes)(const kesta_option &),
                               bool (*summary_takes)(const summary_option &))
{
    std::set<std::string> names;
    for (const kesta_option &o : kesta)
        if (kesta_takes != nullptr && kesta_takes(o))
            names.insert(o.name);
    for (const summary_option &o : summary)
        if (summary_takes != nullptr && summary_takes(o))
            names.insert(o.name);
    return names;
}

// The completion's lists of options, at the head of its script, are the
// entries': which are taken where, which take a file, which another word.
TEST(option_entries, are_the_completions)
{
    // From a list's name, without its "_kesta_" prefix, to the words in it.
    std::map<std::string, std::set<std::string>> lists;
    std::istringstream script(source_file("completion/kesta"));
    // Takes assignments that fill a whole line. "_kesta_run_files='--log --junit'" gives the name
    // "run_files" and the words "--log" and "--junit". A list broken over two lines would not be
    // seen.
    const std::regex list("^_kesta_([a-z_]+)='([^']*)'$");
    for (std::string line; std::getline(script, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, list))
            continue;
        std::istringstream words(m[2].str());
        // A key comes into being with its first word. A list that is empty in the script is
        // therefore missing from the map, not present as an empty set.
        for (std::string word; words >> word;)
            lists[m[1].str()].insert(word);
    }
    const auto &kesta = kesta_options();
    const auto &summary = summary_options_table();
    using k = const kesta_option &;
    using s = const summary_option &;
    // Derived from the option tables, with the same predicates for run and forward that the header
    // offers. The whole maps are compared, so a new list in the script needs an entry here and a
    // new option needs its place in the script.
    const std::map<std::string, std::set<std::string>> expected = {
        {"first_options", names_of(
                              kesta, summary, [](k o) { return o.take == nullptr; }, nullptr)},
        {"run_options", names_of(kesta, summary, taken_by_run, nullptr)},
        {"run_files",
         names_of(
             kesta, summary, [](k o) { return taken_by_run(o) && std::string(o.value) == "FILE"; },
             nullptr)},
        {"run_words", names_of(
                          kesta, summary,
                          [](k o) {
                              // A value marked optional is attached with "=", so such an option
                              // takes no separate word after it and stays out of this list. File
                              // names have their own list, because the shell completes them
                              // differently.
                              return taken_by_run(o) && o.value[0] != '\0' && !o.optional &&
                                     std::string(o.value) != "FILE";
                          },
                          nullptr)},
        {"forward_options", names_of(kesta, summary, taken_by_forward, nullptr)},
        {"forward_words",
         names_of(
             kesta, summary, [](k o) { return taken_by_forward(o) && o.value[0] != '\0'; },
             nullptr)},
        {"summary_options", names_of(kesta, summary, nullptr, [](s) { return true; })},
        {"summary_files",
         names_of(kesta, summary, nullptr, [](s o) { return std::string(o.value) == "FILE"; })},
        {"summary_words",
         names_of(kesta, summary, nullptr,
                  [](s o) { return std::string(o.value) != "FILE" && o.choices[0] == '\0'; })},
        {"formats",
         [&summary] {
             // The choices of an entry are one string separated by spaces. They are merged over
             // all the summary's options, and those options are left out of summary_words above.
             std::set<std::string> choices;
             for (const summary_option &o : summary) {
                 std::istringstream words(o.choices);
                 for (std::string word; words >> word;)
                     choices.insert(word);
             }
             return choices;
         }()},
    };
    EXPECT_EQ(lists, expected);
}

// A troff line's text as it shows: the macro's arguments joined as .B, .BI
// and .BR join them, quotes and font changes gone, "\-" a hyphen.
std::string shown(const std::string &line)
{
    // Traced on .BI \-\-log " FILE": the macro's name is skipped, each "\-" gives a hyphen, the
    // bare space joins the arguments, and the quoted space stays, which makes "--log FILE".
    std::string text;
    bool quoted = false;
    // Starts after the first space, past the macro's name. With no space in the line, find gives
    // npos, adding 1 wraps it to 0, and the test i > 0 ends the loop with an empty text.
    for (std::size_t i = line.find(' ') + 1; i > 0 && i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // Inside quotes a space belongs to the text; outside it merely separates arguments,
            // which these macros set without a gap.
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
            // The hyphen stands for two characters of the source, so the index moves on by one
            // more.
            text += '-';
            ++i;
        } else if (c == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
            // A font change is three characters, such as \fB: two are skipped here and the third
            // by the loop.
            i += 2;
        } else {
            text += c;
        }
    }
    return text;
}

// The manual gives each option a paragraph, its term naming the option
// with the entry's value; and it names no option that is not an entry.
TEST(option_entries, are_the_manuals)
{
    std::set<std::string> told; // "--name VALUE", "--name[=VALUE]" or "--name"
    std::istringstream manual(source_file("man/kesta.1"));
    // Group 1 is the name, group 3 a value in "[=...]", group 4 one after a space or "=".
    // "--wait[=seconds]" fills group 3 and "--log file" group 4. A comma ends a value, so an
    // option followed by one has none.
    const std::regex term("--([a-z0-9-]+)(\\[=([^\\]]+)\\]|[ =]([^ ,]+))?");
    bool at_term = false;
    for (std::string line; std::getline(manual, line);) {
        // True for the one line after .TP, which troff takes as the paragraph's term. Options
        // mentioned in the running text are not collected.
        if (at_term) {
            const std::string text = shown(line);
            // One term may name several options, and each match is recorded. The iterator points
            // into the text, which therefore has to be a named string that outlives the loop.
            for (std::sregex_iterator m(text.begin(), text.end(), term), end; m != end; ++m)
                told.insert("--" + (*m)[1].str() +
                            ((*m)[3].matched   ? "[=" + (*m)[3].str() + "]"
                             : (*m)[4].matched ? " " + (*m)[4].str()
                                               : ""));
        }
        // Set at the end, so that it speaks of the line before when the next one is read. Set
        // before the test above, it would take the .TP line itself for the term.
        at_term = line == ".TP";
    }
    std::set<std::string> entries;
    // Writes an entry in the manual's notation: a needed value FILE becomes " file", an optional
    // SECONDS becomes "[=seconds]", and an empty value adds nothing.
    const auto add = [&entries](const char *name, const char *value, bool optional) {
        std::string v = value;
        // The tables hold values in capitals and the manual's terms have them in lower case. The
        // parameter is unsigned char because tolower is undefined for negative values other than
        // EOF.
        std::transform(v.begin(), v.end(), v.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        entries.insert(std::string(name) + (v.empty() ? "" : optional ? "[=" + v + "]" : " " + v));
    };
    for (const kesta_option &o : kesta_options())
        add(o.name, o.value, o.optional);
    // The summary's options go into the same set, so both programs' options are looked for in the
    // one manual.
    for (const summary_option &o : summary_options_table())
        add(o.name, o.value, o.optional);
    // Equality works in both directions: an entry without a term fails, and so does a term whose
    // entry is gone or has another value.
    EXPECT_EQ(told, entries);
}

// A parameterised test runs for the cases bound to it here. The prefix "options" may be shared,
// since the suites' own names tell the tests apart.
INSTANTIATE_TEST_SUITE_P(options, production_test, ::testing::ValuesIn(production_cases),
                         case_name{});
INSTANTIATE_TEST_SUITE_P(options, accepted_test, ::testing::ValuesIn(accepted_cases), case_name{});
INSTANTIATE_TEST_SUITE_P(options, refused_test, ::testing::ValuesIn(refused_cases), case_name{});

} // namespace
