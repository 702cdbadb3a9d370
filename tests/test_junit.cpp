// The JUnit file: what XML 1.0 can carry, the cases of every kind of pass,
// each pass appended in place and the file replaced whole at the end. The real parser reads the
// samples' file in the junit_samples_parse test.
#include "checks.h"
#include "junit.h"
#include "junit_sink.h"
#include "record_samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One text for xml_safe and what must come back; what is printed when they differ.
struct safe_case {
    const char *what;
    std::string in;
    std::string out;
};

// U+FFFD, the replacement character, in UTF-8.
const std::string fffd = "\xef\xbf\xbd";

TEST(junit, xml_safe_keeps_what_xml_carries_and_replaces_the_rest)
{
    // A well-formed character that may not stay becomes one U+FFFD, however many bytes it has: the
    // three bytes of U+FFFE give one. Bytes that form no valid character are replaced one by one:
    // the three of a surrogate give three. The text with a NUL needs its length, 6, or it would
    // end at the NUL, and its literal is split because "\x01b" would read as a single escape.
    const safe_case cases[] = {
        {"ASCII and markup (escaped later, by the writer)", "SN4711 <&\"'>", "SN4711 <&\"'>"},
        {"UTF-8 of every length", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"tab, LF and CR", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"C0 controls, NUL and ESC",
         std::string("a\x01"
                     "b\0c\x1b",
                     6),
         "a" + fffd + "b" + fffd + "c" + fffd},
        {"DEL and a C1 control", "\x7f\xc2\x85", fffd + fffd},
        {"a byte that is not UTF-8", "SN\xff", "SN" + fffd},
        {"a sequence cut short", "\xe2\x82", fffd + fffd},
        {"an overlong slash", "\xc0\xaf", fffd + fffd},
        {"a surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf", fffd + fffd},
        {"the last code point, and one beyond", "\xf4\x8f\xbf\xbf\xf4\x90\x80\x80",
         "\xf4\x8f\xbf\xbf" + fffd + fffd + fffd + fffd},
    };
    for (const safe_case &c : cases)
        EXPECT_EQ(xml_safe(c.in), c.out) << c.what;
}

// Gives each test an empty folder, a result path in it and one junit_file. The tests change the
// file through the junit functions and then read it back from disk with text(), files(), count()
// and testcase(), so they judge the bytes a reader would get and not the state in memory.
class junit_output : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own name in the folder keeps tests run side by side from sharing files.
        dir = fs::path(testing::TempDir()) /
              ("kesta-junit-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, since files() expects nothing but
        // the result.
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "results.xml").string();
    }
    void TearDown() override
    {
        // Ends the file before its folder is removed, as an open file can block the removal on
        // Windows. Some tests have ended it already or never got it started, so junit_end must
        // bear both.
        junit_end(&junit);
        fs::remove_all(dir);
    }

    // Reads in binary, so that line ends and sizes compare byte for byte. A file that cannot be
    // opened gives "".
    std::string text() const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Every file in the folder: the result and nothing left beside it.
    std::vector<std::string> files() const
    {
        // The directory's order is not defined; the comparisons hold because they expect a single
        // name.
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Steps on by one character after each hit, so overlapping matches count too.
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The testcase element whose name is name, in the pass classname.
    static std::string testcase(const std::string &text, const std::string &classname,
                                const std::string &name)
    {
        // The closing quote after the name is part of the search, so "LED on" does not find "LED
        // on #2". A class name the writer puts in single quotes is not found here; the hostile
        // serial number is searched for directly.
        const std::size_t at =
            text.find("<testcase classname=\"" + classname + "\" name=\"" + name + "\"");
        if (at == std::string::npos)
            return "";
        // 11 is the length of "</testcase>", so the element comes back with its closing tag.
        return text.substr(at, text.find("</testcase>", at) + 11 - at);
    }

    fs::path dir;
    std::string path;
    junit_file junit;
    std::string why; // the reason a start or a write gives
};

TEST_F(junit_output, start_leaves_an_empty_suite_and_nothing_beside_it)
{
    ASSERT_EQ(junit_start(&junit, path, {sample_run(true)}, &why), 0) << why;
    const std::string t = text();
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the declaration.
    EXPECT_EQ(t.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << t;
    EXPECT_NE(t.find("<testsuite name=\"kesta\" tests=\"0\" failures=\"0\" errors=\"0\""),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("<property name=\"station\" value=\"line 2, fixture 4\"/>"),
              std::string::npos);
    EXPECT_NE(t.find("<property name=\"operator\" value=\"Ada\"/>"), std::string::npos);
    EXPECT_NE(t.find("<property name=\"kesta\" value=\"1.0.0\"/>"), std::string::npos);
    EXPECT_NE(t.find("<property name=\"a0_limits\" value=\"100:900\"/>"), std::string::npos);
    EXPECT_NE(t.find("hostname=\"bench-3\""), std::string::npos);
    // The three closing tags with their line feeds are 14 + 13 + 14 = 41 characters. Right after
    // the properties they show that the suite holds no case yet.
    EXPECT_EQ(t.substr(t.size() - 41), "</properties>\n</testsuite>\n</testsuites>\n") << t;
    EXPECT_EQ(files(), std::vector<std::string>{"results.xml"});
}

TEST_F(junit_output, a_file_that_cannot_be_written_is_refused_with_the_reason)
{
    const std::string nowhere = (dir / "no such folder" / "results.xml").string();
    EXPECT_EQ(junit_start(&junit, nowhere, {sample_run(true)}, &why), -1);
    const std::string error = why;
    EXPECT_EQ(error.rfind("cannot write " + nowhere + ": ", 0), 0u) << error;
    // Longer than the fixed words means that a reason from the system follows the colon.
    EXPECT_GT(error.size(), ("cannot write " + nowhere + ": ").size()) << "the reason";

    // A folder in the file's place: the rename is refused, the temporary goes.
    fs::create_directories(path);
    EXPECT_EQ(junit_start(&junit, path, {sample_run(true)}, &why), -1);
    EXPECT_EQ(files(), std::vector<std::string>{"results.xml"});
}

// The temporary beside the file fits the system's limit on a name however
// long the file's own (255 bytes on Linux, as on NTFS).
TEST_F(junit_output, a_name_as_long_as_the_system_takes_is_written)
{
    // 250 + 4 = 254 bytes, one below the limit: a temporary named by adding a suffix to this name
    // would be too long.
    const std::string name = std::string(250, 'j') + ".xml";
    // text() reads from path, so the new name has to go there and not only to junit_start.
    path = (dir / name).string();
    ASSERT_EQ(junit_start(&junit, path, {sample_run(true)}, &why), 0) << why;
    junit_add_pass(&junit, 0, 1, sample_passes()[0].pass);
    ASSERT_EQ(junit_write(&junit, &why), 0) << why;
    EXPECT_EQ(files(), std::vector<std::string>{name});
    EXPECT_NE(text().find("tests=\"19\""), std::string::npos);
}

TEST_F(junit_output, each_write_replaces_the_file_whole)
{
    // Far longer than the new file, so writing over it without replacing or truncating it would
    // leave a tail of x.
    std::ofstream(path, std::ios::binary) << std::string(100000, 'x');
    ASSERT_EQ(junit_start(&junit, path, {sample_run(true)}, &why), 0) << why;
    const std::vector<sample_pass> samples = sample_passes();
    junit_add_pass(&junit, 0, 1, samples[0].pass);
    ASSERT_EQ(junit_write(&junit, &why), 0) << why;
    const std::string one = text();
    EXPECT_EQ(one.find('x' + std::string(10, 'x')), std::string::npos) << "old bytes left";
    EXPECT_EQ(count(one, "<testcase "), 19);
    // The first pass is not added again: the junit_file keeps it, and the second write must bring
    // out both.
    junit_add_pass(&junit, 0, 2, samples[1].pass);
    ASSERT_EQ(junit_write(&junit, &why), 0) << why;
    const std::string two = text();
    EXPECT_EQ(count(two, "<testcase "), 38);
    EXPECT_EQ(count(two, "classname=\"kesta.pass1.SN4711\""), 19);
    EXPECT_EQ(count(two, "classname=\"kesta.pass2.SN4712\""), 19);
    // 2 x 19 cases. The three failures are port B's read-backs of 170, 49 and 85, each of which
    // got 0.
    EXPECT_NE(two.find("tests=\"38\" failures=\"3\" errors=\"0\""), std::string::npos);
    EXPECT_EQ(files(), std::vector<std::string>{"results.xml"});
}

TEST_F(junit_output, every_kind_of_pass_has_its_cases)
{
    ASSERT_EQ(junit_start(&junit, path, {sample_run(true)}, &why), 0) << why;
    int number = 0;
    for (const sample_pass &s : sample_passes())
        junit_add_pass(&junit, 0, ++number, s.pass);
    ASSERT_EQ(junit_write(&junit, &why), 0) << why;
    const std::string t = text();

    // A check that passed: its time, the pass's identity, no failure.
    const std::string id = testcase(t, "kesta.pass1.SN4711", "module id");
    // The whole element is compared, so an attribute too many or an extra child would show as
    // well.
    EXPECT_EQ(id, "<testcase classname=\"kesta.pass1.SN4711\" name=\"module id\" time=\"0.201\">"
                  "<system-out>pass 1: serial SN4711, module ID 123, software version 12"
                  "</system-out></testcase>");
    // A failed one: the message, and the text again in the body.
    EXPECT_NE(testcase(t, "kesta.pass2.SN4712", "read B 49")
                  .find("<failure message=\"expected 49, got 0\">read B 49: expected 49, got 0"
                        "</failure>"),
              std::string::npos)
        << t;
    // The message holds double quotes, so the attribute is set in single quotes and keeps them as
    // they are; in the element's text the same quotes become &quot;.
    EXPECT_NE(testcase(t, "kesta.pass3.SN4713", "LED on")
                  .find("<failure message='expected \"ack\", got null'>"
                        "LED on: expected &quot;ack&quot;, got null</failure>"),
              std::string::npos);
    EXPECT_NE(testcase(t, "kesta.pass3.SN4713", "analogue A0")
                  .find("message='expected {\"low\":100,\"high\":900}, got -1'"),
              std::string::npos);
    // Not opened: one case with an error.
    const std::string open = testcase(t, "kesta.pass4.SN4714", "open port");
    EXPECT_NE(open.find("<error message=\"cannot open /dev/ttyUSB0: Device or resource busy\">"),
              std::string::npos)
        << open;
    // With no port there are no checks, so "open port" stands alone for the pass and none of the
    // usual 19 is listed as missing.
    EXPECT_EQ(count(t, "classname=\"kesta.pass4.SN4714\""), 1);
    // Cut short: the checks it made, then an error.
    EXPECT_EQ(count(t, "classname=\"kesta.pass5.SN4715\""), 9);
    EXPECT_NE(testcase(t, "kesta.pass5.SN4715", "end of pass").find("<error message="),
              std::string::npos);
    // Failures without checks (an older console's pass): one failed case.
    const std::string verdict = testcase(t, "kesta.pass8", "verdict");
    EXPECT_NE(verdict.find(">Error reading PORTB = 0. Should be 170\nError reading PORTB = 0. "
                           "Should be 49\nError reading PORTB = 0. Should be 85</failure>"),
              std::string::npos)
        << verdict;
    // The hostile serial number, escaped wherever it goes.
    EXPECT_NE(t.find("classname='kesta.pass9.&lt;&amp;\"&apos;&gt;]]&gt;&amp;amp; \xc3\xa4'"),
              std::string::npos);
    // The element's text escapes both kinds of quote; the attribute, set in single quotes, had to
    // escape only the single one.
    EXPECT_NE(
        t.find("<system-out>pass 9: serial &lt;&amp;&quot;&apos;&gt;]]&gt;&amp;amp; \xc3\xa4,"),
        std::string::npos);
    EXPECT_EQ(t.find("<&"), std::string::npos);
    // The line gone: the checks that failed for it are errors, not the unit's failures.
    EXPECT_EQ(count(t, "classname=\"kesta.pass10.SN4718\""), 19);
    // This pattern was read before the line went away, so it stays a plain pass.
    EXPECT_EQ(testcase(t, "kesta.pass10.SN4718", "read B 170").find("<failure"), std::string::npos);
    const std::string gone = testcase(t, "kesta.pass10.SN4718", "read C 49");
    EXPECT_NE(gone.find("<error message=\"the line went away: Input/output error\">"
                        "read C 49: expected 49, got -1</error>"),
              std::string::npos)
        << gone;
    EXPECT_EQ(gone.find("<failure"), std::string::npos);
    EXPECT_NE(testcase(t, "kesta.pass10.SN4718", "LED off").find("<error "), std::string::npos);
    // Cases: seven whole passes of 19, then 1 not opened, 9 cut short and 1 bare verdict make 144.
    // Failures: 3 for the stuck port, 19 for the silent module, 1 for A0 and 1 for the verdict
    // make 24. Errors: 1 not opened, 1 cut short and 11 after the line went away (two patterns of
    // four, A0, LED on and off) make 13. A new sample in sample_passes() changes these sums.
    EXPECT_NE(t.find("tests=\"144\" failures=\"24\" errors=\"13\""), std::string::npos)
        << t.substr(0, 600);
}

TEST_F(junit_output, outside_text_reaches_the_file_only_as_xml_can_carry_it)
{
    run_facts run = sample_run(true);
    run.operator_name = "Ada\x01\xff";
    run.host = "bench\x1b[31m";
    ASSERT_EQ(junit_start(&junit, path, {run}, &why), 0) << why;
    pass_facts pass = sample_passes().front().pass;
    // Becomes "SN_47", one U+FFFD each for \x01, DEL and U+FFFE, then "&lt;&amp;": replacing what
    // XML cannot carry and escaping markup both have to happen.
    pass.serial = "SN.47\x01\x7f\xef\xbf\xbe<&";
    pass.checks.push_back(value_check("read \x02 B", 1, 2));
    junit_add_pass(&junit, 0, 1, pass);
    ASSERT_EQ(junit_write(&junit, &why), 0) << why;
    const std::string t = text();
    // xml_safe leaves a text alone only if nothing in it needs replacing, so an unchanged file
    // proves this for every field at once, also for those not looked at below.
    EXPECT_EQ(xml_safe(t), t) << "only characters XML 1.0 can carry";
    EXPECT_NE(t.find("classname=\"kesta.pass1.SN_47" + fffd + fffd + fffd + "&lt;&amp;\""),
              std::string::npos)
        << "'.' in a serial number would split Jenkins' class name";
    EXPECT_NE(t.find("value=\"Ada" + fffd + fffd + "\""), std::string::npos);
    EXPECT_NE(t.find("hostname=\"bench" + fffd + "[31m\""), std::string::npos);
    EXPECT_NE(t.find("name=\"read " + fffd + " B\""), std::string::npos);
}

TEST_F(junit_output, a_check_made_twice_in_a_pass_keeps_its_cases_apart)
{
    ASSERT_EQ(junit_start(&junit, path, {sample_run(false)}, &why), 0) << why;
    pass_facts pass = sample_passes().front().pass;
    // Without a serial number the class names are just kesta.pass1 and kesta.pass2.
    pass.serial.clear();
    pass.checks = {ack_check("LED on", true), ack_check("LED on", false),
                   ack_check("LED on", true)};
    junit_add_pass(&junit, 0, 1, pass);
    // The same checks again under another number: the count of repeats starts anew with each pass,
    // else this one would hold #4 to #6 and no #3.
    junit_add_pass(&junit, 0, 2, pass);
    ASSERT_EQ(junit_write(&junit, &why), 0) << why;
    const std::string t = text();
    EXPECT_NE(testcase(t, "kesta.pass1", "LED on"), "");
    EXPECT_NE(testcase(t, "kesta.pass1", "LED on #2").find("<failure"), std::string::npos);
    EXPECT_NE(testcase(t, "kesta.pass2", "LED on #3"), "");
    EXPECT_EQ(t.find("property name=\"operator\""), std::string::npos) << "none given";
}

// Several sockets' passes, added as they end, go each to its own suite; a
// socket's suite counts only its own.
TEST_F(junit_output, each_socket_has_its_suite_in_the_one_file)
{
    std::vector<run_facts> sockets;
    for (int socket = 1; socket <= 3; ++socket)
        sockets.push_back(station_run(socket));
    ASSERT_EQ(junit_start(&junit, path, sockets, &why), 0) << why;
    std::string t = text();
    // The space after the name keeps "<testsuites " out of the count.
    EXPECT_EQ(count(t, "<testsuite "), 3) << t;
    EXPECT_NE(t.find("</properties>\n</testsuite>\n<testsuite name=\"kesta socket 2 "
                     "(/dev/ttyUSB1)\" tests=\"0\""),
              std::string::npos)
        << t;
    EXPECT_EQ(t.substr(t.size() - 41), "</properties>\n</testsuite>\n</testsuites>\n") << t;

    for (const station_pass &s : station_passes())
        junit_add_pass(&junit, s.socket, s.number, s.pass);
    // Neither this socket nor socket 0 below was given to junit_start, so both passes must leave
    // no trace; the total of 86 counts neither.
    junit_add_pass(&junit, 4, 1, sample_passes().front().pass); // no such socket
    junit_add_pass(&junit, 0, 1, sample_passes().front().pass);
    ASSERT_EQ(junit_write(&junit, &why), 0) << why;
    t = text();
    // 38 + 20 + 28 cases: socket 1 has two whole passes, socket 2 one whole pass and one not
    // opened, socket 3 one whole pass and one cut short to 9.
    EXPECT_NE(t.find("<testsuites name=\"kesta\" tests=\"86\" failures=\"3\" errors=\"2\""),
              std::string::npos);
    // The start of each suite and, last, the end of the file, so that suite i always runs from
    // suite[i] to suite[i + 1].
    const std::size_t suite[4] = {t.find("<testsuite name=\"kesta socket 1 (/dev/ttyUSB0)\" "
                                         "tests=\"38\" failures=\"0\" errors=\"0\""),
                                  t.find("<testsuite name=\"kesta socket 2 (/dev/ttyUSB1)\" "
                                         "tests=\"20\" failures=\"3\" errors=\"1\""),
                                  t.find("<testsuite name=\"kesta socket 3 (/dev/ttyUSB2)\" "
                                         "tests=\"28\" failures=\"0\" errors=\"1\""),
                                  t.size()};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(suite[i], std::string::npos) << i + 1 << ": " << t;
        const std::string own = t.substr(suite[i], suite[i + 1] - suite[i]);
        const std::string mark = "kesta.socket" + std::to_string(i + 1) + ".pass";
        // Checks both directions: here every case in the suite is the socket's own, on the next
        // line none of the socket's cases lies outside it.
        EXPECT_EQ(count(own, "<testcase "), count(own, "classname=\"" + mark)) << own;
        EXPECT_EQ(count(t, mark), count(own, mark)) << "socket " << i + 1 << "'s cases elsewhere";
        EXPECT_NE(own.find("<property name=\"socket\" value=\"" + std::to_string(i + 1) + "\"/>"),
                  std::string::npos);
    }
    // Once cases are written, only the first two suites close with a line feed; the last one is
    // followed at once by "</testsuites>", 12 + 13 + 1 = 26 characters with the line feed. The
    // file fresh from the start has a line feed there.
    EXPECT_EQ(count(t, "</testsuite>\n"), 2);
    EXPECT_EQ(t.substr(t.size() - 26), "</testsuite></testsuites>\n");
    EXPECT_NE(testcase(t, "kesta.socket2.pass2.SN-22", "open port")
                  .find("<error message=\"cannot open /dev/ttyUSB1: Device or resource busy\">"),
              std::string::npos)
        << "the socket's own port";
    EXPECT_EQ(testcase(t, "kesta.socket1.pass1.SN-11", "module id"),
              "<testcase classname=\"kesta.socket1.pass1.SN-11\" name=\"module id\" "
              "time=\"0.201\"><system-out>socket 1, pass 1: serial SN-11, module ID 123, software "
              "version 12, batch 2026-12-22T18:30:00.000Z-4242/1</system-out></testcase>");
    EXPECT_EQ(t.find("kesta.pass1"), std::string::npos) << "a pass of no socket is left out";
}

// "" when every <testsuite> counts the cases it holds and <testsuites> them
// all, else the first that does not.
std::string counts_fault(const std::string &t)
{
    // Reads a count from a start tag. The space, the name and =" take name.size() + 3 characters,
    // and atoll stops at the closing quote. A missing attribute gives -1, which no count equals,
    // so it is reported as a fault.
    const auto said = [](const std::string &tag, const std::string &name) {
        const std::size_t at = tag.find(" " + name + "=\"");
        return at == std::string::npos ? -1LL : std::atoll(tag.c_str() + at + name.size() + 3);
    };
    const auto held = [](const std::string &text, const std::string &what) {
        long long n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // Goes with elements by index: names[i] is the attribute that must count elements[i].
    const char *names[3] = {"tests", "failures", "errors"};
    const char *elements[3] = {"<testcase ", "<failure ", "<error "};
    long long all[3] = {0, 0, 0};
    for (std::size_t at = t.find("<testsuite "); at != std::string::npos;
         at = t.find("<testsuite ", at + 1)) {
        const std::size_t end = t.find("</testsuite>", at);
        if (end == std::string::npos)
            return "a suite not closed at " + std::to_string(at);
        // The tag is cut at the first '>', which holds only if the writer escapes that character
        // in attributes. The case with markup in the port and host names tests this.
        const std::string tag = t.substr(at, t.find('>', at) - at);
        const std::string own = t.substr(at, end - at);
        for (int i = 0; i < 3; ++i) {
            const long long n = held(own, elements[i]);
            all[i] += n;
            if (said(tag, names[i]) != n)
                return tag + ": " + names[i] + " for " + std::to_string(n);
        }
    }
    const std::size_t head = t.find("<testsuites ");
    const std::string tag = t.substr(head, t.find('>', head) - head);
    for (int i = 0; i < 3; ++i)
        if (said(tag, names[i]) != all[i])
            return tag + ": " + names[i] + " for " + std::to_string(all[i]);
    // The length is tested first because size() - 14 would wrap round on a shorter text.
    // "</testsuites>\n" is 14 characters.
    if (t.size() < 14 || t.substr(t.size() - 14) != "</testsuites>\n")
        return "no closing tags";
    return "";
}

// A run's sockets and the passes they made, in the order they are appended.
struct pace_case {
    const char *what;
    std::vector<run_facts> sockets;
    std::vector<station_pass> passes;
};

std::vector<pace_case> pace_cases()
{
    std::vector<station_pass> one;
    int number = 0;
    // Socket 0 stands for a run of one port, as in the tests above.
    for (const sample_pass &s : sample_passes())
        one.push_back({0, ++number, s.pass});
    run_facts odd = station_run(2);
    // The port is part of the suite's name, which stands before the counts in the start tag: an
    // unescaped quote or '>' would hide them from a reader.
    odd.port = "/dev/odd\">&<'";
    odd.host = "bench>3";
    return {
        {"one port, every kind of pass", {sample_run(true)}, one},
        {"three sockets, their passes mixed",
         {station_run(1), station_run(2), station_run(3)},
         station_passes()},
        {"a name with markup in a start tag",
         {station_run(1), odd, station_run(3)},
         station_passes()},
    };
}

// Each append adds to the file in place (a hard link beside it sees every
// pass), whole and counted right after each; the end's write gives the
// bytes a single write of the same passes gives.
TEST_F(junit_output, each_pass_is_appended_in_place_and_the_end_is_written_whole)
{
    for (const pace_case &c : pace_cases()) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(junit_start(&junit, path, c.sockets, &why), 0) << why;
        const std::string link = (dir / "link.xml").string();
        // The previous case's link is still there, and create_hard_link fails on a name that
        // exists.
        fs::remove(link);
        // A second name for the same file. If an append put a new file in place of path, the link
        // would go on showing the old one.
        fs::create_hard_link(path, link);
        std::string before = text();
        for (const station_pass &s : c.passes) {
            junit_add_pass(&junit, s.socket, s.number, s.pass);
            ASSERT_EQ(junit_append(&junit, &why), 0) << why;
            std::stringstream seen;
            seen << std::ifstream(link, std::ios::binary).rdbuf();
            const std::string t = seen.str();
            // Equal only while link and path are still one file with the new pass in it.
            ASSERT_EQ(t, text()) << "pass " << s.number << " not written in place";
            ASSERT_EQ(counts_fault(t), "") << "after socket " << s.socket << " pass " << s.number;
            ASSERT_GT(t.size(), before.size());
            before = t;
        }
        // An error of the run and not of a pass; it too must be counted right when appended.
        junit_add_error(&junit, "no pass ran", "no pass ran");
        ASSERT_EQ(junit_append(&junit, &why), 0) << why;
        EXPECT_EQ(counts_fault(text()), "");

        // The same passes in a second file, written just once, give the bytes to compare with.
        junit_file whole;
        const std::string other = (dir / "whole.xml").string();
        ASSERT_EQ(junit_start(&whole, other, c.sockets, &why), 0) << why;
        // The two were started at different moments; with one timestamp, any difference left is a
        // real one.
        whole.timestamp = junit.timestamp;
        for (const station_pass &s : c.passes)
            junit_add_pass(&whole, s.socket, s.number, s.pass);
        junit_add_error(&whole, "no pass ran", "no pass ran");
        ASSERT_EQ(junit_write(&whole, &why), 0) << why;
        junit_end(&whole);
        std::stringstream expected;
        expected << std::ifstream(other, std::ios::binary).rdbuf();
        ASSERT_EQ(junit_write(&junit, &why), 0) << why;
        EXPECT_EQ(text(), expected.str());

        // A pass after the end's write: the file appended again, whole.
        junit_add_pass(&junit, c.passes.front().socket, 99, c.passes.front().pass);
        ASSERT_EQ(junit_append(&junit, &why), 0) << why;
        EXPECT_EQ(counts_fault(text()), "");
        EXPECT_EQ(count(text(), "<testcase "),
                  count(expected.str(), "<testcase ") + count(text(), ".pass99"));
        // Without this the comparison above would also hold if the late pass had been lost, as 0
        // added equals 0 found.
        EXPECT_GT(count(text(), ".pass99"), 0);
        // The next case starts the same junit_file again, so this one has to be ended first.
        junit_end(&junit);
        fs::remove(other);
    }
}

// A file removed or put in another's place while the run appends is
// written whole again at the next pass, every pass so far in it. (Windows
// lets no file be renamed over one kesta holds open.)
TEST_F(junit_output, a_file_removed_or_replaced_is_written_again_whole)
{
    const std::vector<sample_pass> samples = sample_passes();
    // Each returns whether it managed to disturb the file; where the system refuses, the loop
    // skips that case.
    const std::function<bool()> upsets[] = {
        [this] { return fs::remove(path); },
        [this] {
            std::ofstream(dir / "other.xml", std::ios::binary) << "<other/>\n";
            std::error_code ec;
            fs::rename(dir / "other.xml", path, ec);
            return !ec;
        },
    };
    for (const auto &upset : upsets) {
        ASSERT_EQ(junit_start(&junit, path, {sample_run(true)}, &why), 0) << why;
        junit_add_pass(&junit, 0, 1, samples[0].pass);
        ASSERT_EQ(junit_append(&junit, &why), 0) << why;
        if (!upset()) {
            junit_end(&junit);
            // The refused rename left this file behind.
            fs::remove(dir / "other.xml");
            continue;
        }
        junit_add_pass(&junit, 0, 2, samples[1].pass);
        ASSERT_EQ(junit_append(&junit, &why), 0) << why;
        const std::string t = text();
        EXPECT_EQ(counts_fault(t), "") << t;
        // 2 x 19: the first pass was in the file that is gone, so its cases can only come from
        // what the junit_file kept.
        EXPECT_EQ(count(t, "<testcase "), 38) << t;
        junit_end(&junit);
    }
}

// The sink's end writes the file whole; a file it cannot write there (a
// folder where its temporary goes) fails the end, said once, once in all
// with a pass's failed write (the file removed) before it.
TEST_F(junit_output, an_end_that_cannot_write_the_file_fails_said_once)
{
    struct end_case {
        const char *what;
        bool before_last_pass; // the file removed before the last pass
    };
    const end_case cases[] = {{"the end's write alone", false},
                              {"after a pass's failed write", true}};
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<pass_sink> sink = junit_sink(path, {});
        const run_facts run = sample_run(true);
        ASSERT_EQ(sink->start({run}), 0);
        testing::internal::CaptureStderr();
        // Appended while nothing is in the way yet; the trouble starts below.
        EXPECT_EQ(sink->add_pass(run, 1, sample_passes()[0].pass), 0);
        // Built from the same path and process number as the writer's own temporary, so the folder
        // made next stands exactly where the writer wants its file. If the naming changes in one
        // place only, the writes succeed and this test fails.
        const fs::path temporary =
            temporary_beside(path, "/\\:", static_cast<unsigned long>(getpid()));
        // The entry inside keeps the folder from being removed as an empty one, which would clear
        // the way.
        fs::create_directories(temporary / "held");
        if (c.before_last_pass)
            fs::remove(path);
        // Wine keeps an open file's name until it is closed: then the pass
        // is appended to it, and only the end fails.
        std::error_code ec;
        const bool gone = c.before_last_pass && !fs::exists(path, ec);
        // With the file gone an append is not enough: it must be written whole through the blocked
        // temporary, and this pass already fails. With the file still there the pass is appended
        // and returns 0.
        EXPECT_EQ(sink->add_pass(run, 2, sample_passes()[1].pass), gone ? -1 : 0);
        EXPECT_EQ(sink->end(), -1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("kesta: cannot write " + path + ": ", 0), 0u) << said;
        // One line in both cases: when the pass has already reported the failed write, the end
        // fails too but does not repeat it.
        EXPECT_EQ(count(said, "\n"), 1) << said;
        // Clears the way for the next case, which starts on the same path and needs the same
        // temporary name.
        fs::remove_all(temporary);
    }
}

} // namespace
