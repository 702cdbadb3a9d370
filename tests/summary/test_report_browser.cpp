// kesta --summary as a user runs it: the report page opened in headless
// Chromium, its rendered DOM read back and compared with --format json over
// the same records, a screenshot that is not blank, and not one message on
// the page's console; the same with markup and script in every text of the
// records. And stops that end a summary at once.
#include "processes.h"
#include "text_escape.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
// GCC 12 under AddressSanitizer takes a moved std::function inside <regex>
// for an uninitialised one: the warning is the compiler's, not the test's,
// and it comes where the templates are instantiated, so it stays off here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const std::string kesta = KESTA_PATH;
const std::string data_dir = KESTA_SUMMARY_DATA;
const char chromium[] = "/usr/bin/chromium";

// Runs a command to its end with empty standard input. The 60 second limit makes a hung browser or
// kesta a failed status instead of a stalled suite.
child_run run(const std::vector<std::string> &args)
{
    return run_child({args}, "", std::chrono::seconds(60));
}

// The bench PC's flags, with the page's console on standard error.
std::vector<std::string> browser(const fs::path &profile)
{
    // Callers pass a profile directory of their own for each launch, so one Chromium run never
    // meets the lock or the saved state of another.
    std::vector<std::string> args = chromium_args(chromium, profile);
    // Logging to standard error is what lets console_lines find the page's messages. The fixed
    // window size gives the blank page and the report screenshots of equal dimensions, so their
    // file sizes can be compared.
    args.insert(args.end(), {"--enable-logging=stderr", "--v=0", "--window-size=1000,2400"});
    return args;
}

// The page's console, as Chromium logs it: every message is a fault here
// (a script the policy refused, a load it blocked, an error).
std::string console_lines(const std::string &log)
{
    std::string found;
    std::size_t at = 0;
    while ((at = log.find(":CONSOLE", at)) != std::string::npos) {
        // When the match is on the first line, rfind gives npos, and adding 1 wraps it to 0, the
        // start of the log.
        const std::size_t start = log.rfind('\n', at) + 1;
        // On a last line without a line feed, end is npos: substr then takes the rest of the log,
        // and the next find from npos ends the loop.
        const std::size_t end = log.find('\n', at);
        found += log.substr(start, end - start) + "\n";
        // Going on from the line's end reports a line once even if it holds the marker twice.
        at = end;
    }
    // A few are enough to see why.
    return found.size() > 1500 ? found.substr(0, 1500) + "...\n" : found;
}

// Undoes the escaping of a dumped DOM in one pass from left to right. Replaced text is not looked
// at again, so "&amp;lt;" becomes "&lt;" and stops there, which is what the page's reader would
// see.
std::string unescape(const std::string &s)
{
    // Chromium writes a no-break space as &nbsp; when it serialises the DOM, so it goes back to
    // its two UTF-8 bytes. The order of the table does not matter, as no entity here is the start
    // of another.
    static const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"},  {"&gt;", ">"},          {"&quot;", "\""},
        {"&#39;", "'"}, {"&nbsp;", "\xc2\xa0"}, {"&amp;", "&"}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&')
            for (const auto &[entity, text] : entities)
                if (s.compare(i, std::strlen(entity), entity) == 0) {
                    out += text;
                    i += std::strlen(entity);
                    replaced = true;
                    break;
                }
        // An '&' that begins none of these entities is copied like any other character.
        if (!replaced)
            out += s[i++];
    }
    return out;
}

// Every match of pattern in dom, each as its groups, unescaped.
std::vector<std::vector<std::string>> all(const std::string &dom, const std::string &pattern)
{
    // Patterns are matched against the still escaped dump, so classes such as [^<]* and [^\"]* end
    // at real markup and not at a character from the records. Unescaping comes after, on the
    // captured groups. No match gives an empty list.
    std::vector<std::vector<std::string>> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), re); it != std::sregex_iterator();
         ++it) {
        std::vector<std::string> groups;
        // Group 0 is the whole match, so the first captured group ends up at index 0 of the
        // result.
        for (std::size_t g = 1; g < it->size(); ++g)
            groups.push_back(unescape((*it)[g].str()));
        found.push_back(groups);
    }
    return found;
}

// Formats a JSON number as the page is expected to show it: null as nothing, a float with one
// decimal, an integer as it is. So 66.67 gives "66.7", 100.0 gives "100.0" and 100 gives "100". A
// JSON string throws.
std::string figure(const json &j)
{
    if (j.is_null())
        return "";
    if (j.is_number_float()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", j.get<double>());
        return text;
    }
    return std::to_string(j.get<long long>());
}

// Gives a test a temporary directory for the page, the browser profiles and the screenshots, and
// takes the name of a records file as its parameter.
class report_browser : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the body can rely on dir.
        dir = make_temp_dir("kesta-report");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Takes the JSON summary as the reference, makes the page from the same records, and reads the
// page back through the browser. Expected lists are built in JSON order and compared whole, so a
// wrong order on the page fails as much as a wrong figure.
TEST_P(report_browser, the_page_shows_the_figures_of_the_json_summary)
{
    if (access(chromium, X_OK) != 0)
        GTEST_SKIP() << "no " << chromium << " (apt-get install chromium)";
    const std::string records = data_dir + "/" + GetParam();
    const fs::path page = dir / "report.html";

    const child_run as_json = run({kesta, "--summary", "--format", "json", records});
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    const json f = json::parse(as_json.out);
    // This one run gives both the page and the text summary on standard output, which the page's
    // <pre> is compared with further down.
    const child_run as_text = run({kesta, "--summary", records, "--report", page.string()});
    ASSERT_EQ(as_text.status, 0) << as_text.err;

    std::vector<std::string> dump = browser(dir / "profile-dom");
    // --dump-dom prints the tree after parsing, written out again with double-quoted attributes
    // and escaped text. The patterns below depend on that form and not on how kesta wrote the
    // file.
    dump.push_back("--dump-dom");
    dump.push_back("file://" + page.string());
    const child_run shown = run(dump);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(console_lines(shown.err), "");
    const std::string &dom = shown.out;

    // Nothing from the records became markup, and nothing ran.
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    // Text that was properly escaped appears as "&lt;img" in the dump and does not match. Only a
    // real element would.
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<b>"), std::string::npos);
    ASSERT_EQ(all(dom, "<title>([^<]*)</title>").front().front(), "kesta: pass summary");

    // The figures as text: exactly what --summary prints.
    // The figures as text come last, in a closed section.
    // Found by hand: std::regex recurses once a character, and the whole
    // summary's text is longer than a sanitized build's stack allows.
    const std::size_t details = dom.find("<details><summary>");
    ASSERT_NE(details, std::string::npos);
    const std::string open_pre = "<pre id=\"summary\">";
    const std::size_t from = dom.find(open_pre, details);
    ASSERT_NE(from, std::string::npos);
    // "</summary>" is 10 characters long, so the search starts just past it. The next '<' must be
    // that of the <pre>, which means no other element comes between.
    ASSERT_EQ(dom.find('<', dom.find("</summary>", details) + 10), from) << "the text right after";
    // The first "</pre>" after the start is the real end, because a '<' in the summary's text is
    // escaped in the dump.
    const std::size_t to = dom.find("</pre>", from);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(unescape(dom.substr(from + open_pre.size(), to - from - open_pre.size())),
              as_text.out);
    EXPECT_EQ(all(dom, "data-figure=\"yield\">([^<]*)<")[0][0],
              figure(f["yield"]["percent"]) + "%");
    EXPECT_EQ(all(dom, "data-figure=\"passes\">([^<]*)<")[0][0], figure(f["passes"]));

    // Passes per period, stacked by verdict.
    std::map<std::string, std::string> bars;
    // The key is the period's start and the verdict, as in "2026-12-14 pass", and the value is the
    // count. Using maps on both sides leaves the drawing order of the bars out of the comparison.
    for (const auto &g :
         all(dom, "data-start=\"([^\"]*)\" data-verdict=\"([^\"]*)\" data-count=\"([0-9]+)\""))
        bars[g[0] + " " + g[1]] = g[2];
    std::map<std::string, std::string> periods;
    // Verdicts with a count of zero are left out, so the page must not draw a bar for them.
    for (const json &row : f["periods"]["rows"])
        for (const char *v : {"pass", "fail", "not opened", "interrupted"})
            if (row[v] != 0)
                periods[row["start"].get<std::string>() + " " + v] = figure(row[v]);
    EXPECT_EQ(bars, periods);
    // Two empty maps would be equal, so this makes sure there was something to compare.
    EXPECT_FALSE(periods.empty());

    // The Pareto: bars most frequent first, and the cumulative line.
    const auto pareto = all(dom, "<rect[^>]*data-check=\"([^\"]*)\" data-count=\"([0-9]+)\"");
    const auto cumulative =
        all(dom, "<circle[^>]*data-check=\"([^\"]*)\" data-cumulative=\"([0-9.]+)\"");
    // Both sizes are asserted before the loop, which indexes the bars, the line's points and the
    // JSON checks with the same i.
    ASSERT_EQ(pareto.size(), f["checks"].size());
    ASSERT_EQ(cumulative.size(), f["checks"].size());
    for (std::size_t i = 0; i < pareto.size(); ++i) {
        const json &c = f["checks"][i];
        // The page carries names in the form shown_text gives them, so the raw JSON name has to go
        // through it before the comparison.
        EXPECT_EQ(pareto[i][0], shown_text(c["name"].get<std::string>()));
        EXPECT_EQ(pareto[i][1], figure(c["failures"]));
        EXPECT_EQ(cumulative[i][1], figure(c["cumulative_percent"]));
    }

    // The A0 histogram and its limits.
    std::vector<std::vector<std::string>> bins;
    // Bins without readings are skipped here, so a bar of count 0 on the page would make the lists
    // differ.
    for (const json &b : f["analogue_a0"]["histogram"])
        if (b["count"] != 0)
            bins.push_back({figure(b["from"]), figure(b["to"]), figure(b["count"])});
    EXPECT_EQ(all(dom, "data-from=\"(-?[0-9]+)\" data-to=\"(-?[0-9]+)\" data-count=\"([0-9]+)\""),
              bins);
    // The limits are matched by position: the low one has to come first in the page, then the high
    // one.
    const auto limits = all(dom, "data-limit=\"(low|high)\" data-value=\"(-?[0-9]+)\"");
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits[0][1], figure(f["analogue_a0"]["limits"]["low"]));
    EXPECT_EQ(limits[1][1], figure(f["analogue_a0"]["limits"]["high"]));

    // Units: first-pass yield, by the attempt that passed, and those still failing.
    const json &units = f["units"];
    EXPECT_EQ(all(dom, "data-figure=\"first_pass_yield\">([^<]*)<")[0][0],
              figure(units["first_pass_yield"]["percent"]) + "%");
    std::vector<std::vector<std::string>> attempts;
    // Builds one entry per number of attempts and closes with the units that never passed. Five
    // units passing at once, two at the second try and one still failing give {1, 5}, {2, 2},
    // {failing, 1}, in that order.
    for (const json &a : units["attempts_to_first_pass"])
        attempts.push_back({figure(a["attempts"]), figure(a["units"])});
    attempts.push_back({"failing", std::to_string(units["still_failing"].size())});
    EXPECT_EQ(all(dom, "data-attempts=\"([^\"]*)\" data-count=\"([0-9]+)\""), attempts);
    std::vector<std::vector<std::string>> failing;
    // A record may lack a station or an operator. get<std::string>() throws on null, so null
    // becomes the empty cell expected on the page.
    const auto text_of = [](const json &j) {
        return j.is_null() ? std::string() : shown_text(j.get<std::string>());
    };
    for (const json &u : units["still_failing"]) {
        std::string last;
        // Joins the names of the failed checks with ", ", the form of the table's last cell.
        for (const json &c : u["last_failures"])
            last += (last.empty() ? "" : ", ") + shown_text(c.get<std::string>());
        failing.push_back({shown_text(u["serial"].get<std::string>()), figure(u["attempts"]),
                           u["last_started"].get<std::string>(), text_of(u["station"]),
                           text_of(u["operator"]), last});
    }
    const std::size_t table = dom.find("<table id=\"units-failing\">");
    ASSERT_NE(table, std::string::npos);
    // Cuts the dump down to this one table, so that rows of the page's other tables cannot match
    // the pattern.
    const std::string rows = dom.substr(table, dom.find("</table>", table) - table);
    EXPECT_EQ(all(rows, "<tr><td>([^<]*)</td><td>([0-9]+)</td><td>([^<]*)</td><td>([^<]*)</td>"
                        "<td>([^<]*)</td><td>([^<]*)</td></tr>"),
              failing);

    // The latest passes, newest first.
    const std::size_t latest = dom.find("<table id=\"latest\">");
    ASSERT_NE(latest, std::string::npos);
    const auto started = all(dom.substr(latest), "<tr><td>([0-9T:.Z-]+)</td>");
    // The table holds at most 200 rows: 250 passes give 200, and 7 passes give 7.
    ASSERT_EQ(started.size(), std::min<std::size_t>(200, f["passes"].get<std::size_t>()));
    // The times share one fixed-width ISO 8601 form, so comparing them as text compares them in
    // time. Equal neighbours are allowed.
    for (std::size_t i = 1; i < started.size(); ++i)
        EXPECT_GE(started[i - 1][0], started[i][0]);

    // A screenshot with something drawn on it: far larger than a blank
    // page's of the same size, which compresses to almost nothing.
    const fs::path blank = dir / "blank.html";
    {
        std::FILE *b = std::fopen(blank.c_str(), "w");
        ASSERT_NE(b, nullptr);
        std::fputs("<!DOCTYPE html><title>blank</title>", b);
        std::fclose(b);
    }
    std::uintmax_t sizes[2] = {};
    int i = 0;
    // The blank page goes first, so sizes[0] is the baseline and sizes[1] the report. The counter
    // i also gives each shot its own file and profile.
    for (const fs::path &p : {blank, page}) {
        const fs::path shot = dir / ("shot" + std::to_string(i) + ".png");
        std::vector<std::string> args = browser(dir / ("profile-shot" + std::to_string(i)));
        args.push_back("--screenshot=" + shot.string());
        args.push_back("file://" + p.string());
        const child_run r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(console_lines(r.err), "");
        // fs::file_size throws for a file that does not exist, so this check comes first.
        ASSERT_TRUE(fs::exists(shot));
        sizes[i++] = fs::file_size(shot);
    }
    EXPECT_GT(sizes[1], 5 * sizes[0]) << "blank " << sizes[0] << " bytes, report " << sizes[1];
}

INSTANTIATE_TEST_SUITE_P(
    records, report_browser, ::testing::Values("records.jsonl", "hostile.jsonl"),
    [](const auto &info) {
        // GoogleTest allows no dot in a test name, so the extension is cut off: "records.jsonl"
        // becomes "records".
        return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

// A week of three stations, bench-3 degrading from the sixth day: port B
// stuck at 0 on two units in five, A0 drifting up. A unit that fails is
// tried again at bench-1 the next hour and passes there.
std::string degrading_week()
{
    std::string log;
    // The fixed seed makes the week the same on every run, which the thresholds in the test below
    // rely on.
    unsigned seed = 12345;
    const auto next = [&seed](unsigned n) {
        // A linear congruential step in unsigned arithmetic, where overflow wraps and is well
        // defined. The result is taken from the upper bits, because the low bits of such a
        // generator repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const char *const stations[] = {"bench-1", "bench-2", "bench-3"};
    const char *const people[] = {"Ana", "Bo", "Chen"};
    int serial = 0;
    // Appends one pass as a line of JSON. The texts are put in without escaping, so stations,
    // names and serial numbers must hold no quote or backslash.
    const auto record = [&log](const std::string &started, const std::string &ended,
                               const char *station, const char *person, const std::string &sn,
                               int a0, bool stuck, long long ms) {
        // The limits themselves are good readings: 480 and 540 pass, 479 and 541 fail. They must
        // agree with the a0_limits written into the record.
        const bool a0_bad = a0 < 480 || a0 > 540;
        const bool failed = stuck || a0_bad;
        std::string failures;
        std::string checks;
        if (stuck) {
            failures = "\"Error reading PORTB = 0. Should be 170\",\"Error reading PORTB = 0. "
                       "Should be 49\",\"Error reading PORTB = 0. Should be 85\"";
            // The trailing comma is right here, because the A0 check always follows and closes the
            // list.
            checks = "{\"name\":\"read B 170\",\"result\":\"fail\",\"expected\":170,\"got\":0},"
                     "{\"name\":\"read B 49\",\"result\":\"fail\",\"expected\":49,\"got\":0},"
                     "{\"name\":\"read B 85\",\"result\":\"fail\",\"expected\":85,\"got\":0},";
        }
        if (a0_bad) {
            // The comma is needed only when the stuck port's failures already stand before this
            // one.
            failures += std::string(failures.empty() ? "" : ",") +
                        "\"Analogue A0 = " + std::to_string(a0) +
                        " is outside the limits 480 to 540\"";
        }
        checks += std::string("{\"name\":\"analogue A0\",\"result\":\"") +
                  (a0_bad ? "fail" : "pass") +
                  "\",\"expected\":{\"low\":480,\"high\":540},\"got\":" + std::to_string(a0) + "}";
        log += std::string("{\"format\":\"kesta-pass/1\",\"kesta\":\"1.0.0\",\"host\":\"") +
               station + "\",\"run\":\"r-" + station +
               "\",\"pass\":1,\"port\":\"/dev/ttyUSB0\","
               "\"device\":\"/dev/ttyUSB0\",\"started\":\"" +
               started + "\",\"ended\":\"" + ended +
               "\",\"opened\":true,\"error\":null,\"module_id\":123,\"software_version\":12,"
               "\"directions\":{\"B\":true,\"C\":true},\"patterns\":[],\"analogue\":{\"A0\":" +
               std::to_string(a0) +
               "},\"led\":{\"on\":true,\"off\":true},\"answer\":null,"
               "\"failures\":[" +
               failures + "],\"verdict\":\"" + (failed ? "fail" : "pass") + "\",\"serial\":\"" +
               sn + "\",\"operator\":\"" + person + "\",\"station\":\"" + station +
               "\",\"a0_limits\":{\"low\":480,\"high\":540},\"duration_ms\":" + std::to_string(ms) +
               ",\"checks\":[" + checks + "]}\n";
    };
    // A time such as "2026-12-14T08:00:00.000Z" takes 24 characters and the closing null.
    char started[32];
    char ended[32];
    for (int day = 0; day < 7; ++day)
        for (int hour = 8; hour < 16; ++hour)
            for (int s = 0; s < 3; ++s)
                for (int k = 0; k < 5; ++k) {
                    // Spreads the stations over the hour: the first tests at minutes 0, 10 to 40,
                    // the second at 3 to 43, the third at 6 to 46, so no two first attempts start
                    // together. The loops make 7 x 8 x 3 x 5 = 840 units.
                    const int minute = s * 3 + k * 10;
                    std::snprintf(started, sizeof started, "2026-12-%02dT%02d:%02d:00.000Z",
                                  14 + day, hour, minute);
                    std::snprintf(ended, sizeof ended, "2026-12-%02dT%02d:%02d:03.000Z", 14 + day,
                                  hour, minute);
                    // Index 2 is bench-3, and days 5 and 6 are 19 and 20 December.
                    const bool late = s == 2 && day >= 5;
                    // Two in five on the late days, three in a hundred otherwise. Either branch
                    // draws one number.
                    const bool stuck = late ? next(5) < 2 : next(100) < 3;
                    // Normally 505 to 519, well inside the limits. On the late days 18 is added at
                    // 8 o'clock and 25 at 15, so the highest reading first passes 540 at noon: 519
                    // + 10 + 12 = 541.
                    const int a0 = 505 + static_cast<int>(next(15)) + (late ? 10 + hour : 0);
                    const std::string sn = "SN-" + std::to_string(10000 + serial++);
                    // The operators move on one station a day, so no operator's figures are those
                    // of a single bench. The third station also takes 300 ms longer, which sets
                    // its median duration apart.
                    record(started, ended, stations[s], people[(day + s) % 3], sn, a0, stuck,
                           2900 + static_cast<long long>(next(200)) + (s == 2 ? 300 : 0));
                    // A failure in the last hour, 15, gets no second try, so such units stay
                    // failing at the end of the week.
                    if ((stuck || a0 < 480 || a0 > 540) && hour < 15) {
                        // The retry keeps the serial number and the minute but starts at second
                        // 30, so it cannot coincide with a first attempt. It is written at once,
                        // ahead of the remaining units of the current hour, so the log is not in
                        // order of time.
                        std::snprintf(started, sizeof started, "2026-12-%02dT%02d:%02d:30.000Z",
                                      14 + day, hour + 1, minute);
                        std::snprintf(ended, sizeof ended, "2026-12-%02dT%02d:%02d:33.000Z",
                                      14 + day, hour + 1, minute);
                        record(started, ended, stations[0], people[day % 3], sn, 512, false, 2950);
                    }
                }
    return log;
}

// The line manager's reading of the week: the tiles, one first-pass yield
// line per station, the stations and operators, the failure modes, each read
// back from the page as the browser drew it and held to the JSON summary.
TEST(report_week, a_degrading_station_shows_on_the_page_as_in_the_figures)
{
    if (access(chromium, X_OK) != 0)
        GTEST_SKIP() << "no " << chromium << " (apt-get install chromium)";
    const fs::path dir = make_temp_dir("kesta-report-week");
    ASSERT_FALSE(dir.empty());
    const fs::path log = dir / "week.log";
    {
        std::FILE *f = std::fopen(log.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string week = degrading_week();
        std::fwrite(week.data(), 1, week.size(), f);
        std::fclose(f);
    }
    const fs::path page = dir / "week.html";
    const child_run as_json = run({kesta, "--summary", "--format", "json", log.string()});
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    const json f = json::parse(as_json.out);
    // The week begins on 14 December, so --since removes nothing and the figures still agree with
    // the unfiltered JSON. It is given so that the page has a filter to show.
    const child_run made =
        run({kesta, "--summary", log.string(), "--since", "2026-12-14", "--report", page.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::string> dump = browser(dir / "profile");
    dump.push_back("--dump-dom");
    dump.push_back("file://" + page.string());
    const child_run shown = run(dump);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(console_lines(shown.err), "");
    const std::string &dom = shown.out;

    // The header: period, files, filters; the tiles before the first chart.
    EXPECT_EQ(all(dom, "data-figure=\"from\">([^<]*)<")[0][0], f["from"].get<std::string>());
    EXPECT_EQ(all(dom, "<code data-file=\"\">([^<]*)<")[0][0], log.string());
    EXPECT_EQ(all(dom, "<code data-filter=\"\">([^<]*)<")[0][0], "--since 2026-12-14");
    const json &units = f["units"];
    // Finds a tile's value by its name. An absent tile gives "(none)", so the comparison fails
    // with a readable value instead of indexing an empty list.
    const auto tile = [&dom](const char *name) {
        const auto found = all(dom, std::string("data-tile=\"") + name + "\">([^<]*)<");
        return found.empty() ? std::string("(none)") : found[0][0];
    };
    EXPECT_EQ(tile("First-pass yield"), figure(units["first_pass_yield"]["percent"]) + "%");
    EXPECT_EQ(tile("Final yield"), figure(units["last_pass_yield"]["percent"]) + "%");
    EXPECT_EQ(tile("Units tested"), figure(units["seen"]));
    EXPECT_EQ(tile("Units still failing"), std::to_string(units["still_failing"].size()));
    const json &modes = f["failure_modes"]["modes"];
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(tile("Top failure"), "read B 170, read B 49, read B 85");
    EXPECT_EQ(modes[0]["mode"], "read B 170, read B 49, read B 85") << "a stuck port is one mode";
    // These two comparisons work together: without the chart, find gives npos, which passes here
    // but fails on the next line.
    EXPECT_LT(dom.find("data-tile="), dom.find("<svg id=\"chart-periods\""));
    EXPECT_LT(dom.find("<svg id=\"chart-periods\""), dom.find("<details>"));

    // One first-pass yield line per station, a point per day; bench-3's
    // last two days far below its first five.
    EXPECT_EQ(f["station_periods"]["per"], "day");
    // Joins each point's values into one text, such as "97.5 of 40" for the yield and the units,
    // under a key of station and day. Points can then be compared whichever way the page orders
    // them.
    std::map<std::string, std::string> points;
    for (const auto &g : all(dom, "data-station=\"([^\"]*)\" data-start=\"([^\"]*)\" "
                                  "data-fpy=\"([0-9.]*)\" data-units=\"([0-9]+)\""))
        points[g[0] + " " + g[1]] = g[2] + " of " + g[3];
    std::map<std::string, std::string> expected_points;
    for (const json &st : f["station_periods"]["stations"])
        for (const json &r : st["rows"])
            expected_points[st["station"].get<std::string>() + " " +
                            r["start"].get<std::string>()] =
                figure(r["first_pass_yield_percent"]) + " of " + figure(r["units"]);
    EXPECT_EQ(points, expected_points);
    // Three stations over seven days.
    EXPECT_EQ(points.size(), 21u);
    // Takes the yield from the text before the first space, so "97.5 of 40" gives 97.5. A key with
    // no point, or a point without a yield, makes std::stod throw and the test fail.
    const auto fpy = [&points](const std::string &key) {
        return std::stod(points[key].substr(0, points[key].find(' ')));
    };
    // About two units in five have a stuck port on this day, before any A0 failure is added, so
    // the yield falls well under 75. On 15 December only about three in a hundred do.
    EXPECT_LT(fpy("bench-3 2026-12-20"), 75.0);
    EXPECT_GT(fpy("bench-3 2026-12-15"), 90.0);

    // The stations and the operators, side by side.
    for (const char *key : {"station", "operator"}) {
        // The page uses one row layout for both tables, while the JSON calls them "station_table"
        // and "operators". The key also names the field that holds the row's label.
        std::vector<std::vector<std::string>> rows;
        for (const json &r : f[std::string(key) == "station" ? "station_table" : "operators"]) {
            long long passes = 0;
            // The page shows a single total, so it is summed here from the counts of the four
            // verdicts.
            for (const char *v : {"pass", "fail", "not opened", "interrupted"})
                passes += r[v].get<long long>();
            rows.push_back({r[key].get<std::string>(), std::to_string(passes),
                            figure(r["yield_percent"]), figure(r["first_pass_yield_percent"]),
                            figure(r["median_duration_ms"])});
        }
        EXPECT_EQ(all(dom, std::string("<tr data-") + key +
                               "=\"([^\"]*)\" data-passes=\"([0-9]+)\" data-yield=\"([0-9.]*)\" "
                               "data-fpy=\"([0-9.]*)\" data-median=\"([0-9]*)\""),
                  rows)
            << key;
        EXPECT_EQ(rows.size(), 3u) << key;
    }

    // Units by failure mode, most first, with the cumulative share.
    std::vector<std::vector<std::string>> bars;
    // Mode names are compared as they are, without shown_text, since this generated week holds
    // only plain check names.
    for (const json &m : modes)
        bars.push_back({m["mode"].get<std::string>(), figure(m["units"])});
    EXPECT_EQ(all(dom, "<rect[^>]*data-mode=\"([^\"]*)\" data-count=\"([0-9]+)\""), bars);
    const auto cumulative =
        all(dom, "<circle[^>]*data-mode=\"[^\"]*\" data-cumulative=\"([0-9.]+)\"");
    ASSERT_EQ(cumulative.size(), modes.size());
    // The last point has added up the shares of the modes before it and its own, so it must reach
    // the whole.
    EXPECT_EQ(cumulative.back()[0], "100.0");

    // Out-of-limit A0 readings are drawn apart from the good ones.
    EXPECT_FALSE(all(dom, "data-outside=\"yes\"").empty());
    EXPECT_FALSE(all(dom, "data-outside=\"no\"").empty());

    // The control charts: Cpk, Ppk and limits per station, and the rule
    // breaks marked, as the JSON has them; bench-3's drift breaks rules.
    std::vector<std::vector<std::string>> controls;
    std::vector<std::vector<std::string>> marked;
    std::size_t bench3_breaks = 0;
    for (const json &c : f["a0_control"]["stations"]) {
        // dump() gives the number exactly as JSON writes it, so these attributes must carry its
        // digits unrounded, and a null would have to read "null".
        controls.push_back({c["station"].get<std::string>(), c["cpk"].dump(), c["ppk"].dump(),
                            c["centre"].dump(), c["lcl"].dump(), c["ucl"].dump()});
        for (const json &b : c["rule_breaks"]) {
            std::string rules;
            // Several rules broken by one reading are joined with spaces, so rules 1 and 5 give "1
            // 5".
            for (const json &r : b["rules"])
                rules += (rules.empty() ? "" : " ") + r.dump();
            // Breaks are collected in one list across the stations, so the page must draw the
            // charts in the order of the JSON.
            marked.push_back({b["started"].get<std::string>(), figure(b["a0"]), rules});
        }
        if (c["station"] == "bench-3")
            bench3_breaks = c["rule_breaks"].size();
    }
    EXPECT_EQ(all(dom,
                  "<div class=\"control-station\" data-station=\"([^\"]*)\" data-cpk=\"([^\"]*)\" "
                  "data-ppk=\"([^\"]*)\" data-centre=\"([^\"]*)\" data-lcl=\"([^\"]*)\" "
                  "data-ucl=\"([^\"]*)\""),
              controls);
    EXPECT_EQ(all(dom, "<circle class=\"rule-break\"[^>]*data-started=\"([^\"]*)\" "
                       "data-a0=\"([0-9]+)\" data-rules=\"([0-9 ]+)\""),
              marked);
    // On its last two days bench-3 reads 523 to 544 after five days of 505 to 519, a shift that
    // marks far more than a few points.
    EXPECT_GT(bench3_breaks, 10u);

    // A unit's page: every attempt, where, by whom, the verdict and A0, as
    // the passes export gives them.
    const std::string unit = units["still_failing"].empty()
                                 ? std::string("SN-10000")
                                 : units["still_failing"][0]["serial"].get<std::string>();
    // The page and the export are made from the same log with the same --serial, so both cover the
    // attempts of this unit alone.
    const fs::path unit_page = dir / "unit.html";
    const child_run as_unit =
        run({kesta, "--summary", log.string(), "--serial", unit, "--report", unit_page.string()});
    ASSERT_EQ(as_unit.status, 0) << as_unit.err;
    const child_run exported =
        run({kesta, "--summary", log.string(), "--serial", unit, "--export", "passes"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::vector<std::vector<std::string>> expected_attempts;
    // Starting at a line feed skips the CSV header, which has none before it. The groups keep
    // columns 1, 2, 4, 7 and 8, which works while the first eight fields hold no comma. A match
    // ends at a comma, leaving the next line feed for the next row.
    for (const auto &g : all(exported.out, "\n([^,\n]*),([^,\n]*),[^,\n]*,([^,\n]*),[^,\n]*,"
                                           "[^,\n]*,([^,\n]*),([^,\n]*),"))
        expected_attempts.push_back(g);
    // If neither pattern matched, the two empty lists would be equal and prove nothing.
    ASSERT_FALSE(expected_attempts.empty());
    std::vector<std::string> unit_dump = browser(dir / "profile-unit");
    unit_dump.push_back("--dump-dom");
    unit_dump.push_back("file://" + unit_page.string());
    const child_run unit_shown = run(unit_dump);
    ASSERT_EQ(unit_shown.status, 0) << unit_shown.err;
    EXPECT_EQ(console_lines(unit_shown.err), "");
    EXPECT_EQ(all(unit_shown.out, "data-figure=\"unit\">([^<]*)<")[0][0], unit);
    // The fourth cell is known by its verdict class and the fifth is passed over, which leaves
    // five values in the order of the export's groups.
    EXPECT_EQ(all(unit_shown.out, "<tr><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td>"
                                  "<td class=\"verdict-[a-z-]+\">([^<]*)</td><td>[^<]*</td>"
                                  "<td>([0-9]*)</td>"),
              expected_attempts);

    // A screenshot at the width of an office screen, kept for a look.
    const fs::path shot = dir / "week.png";
    // Starts from chromium_args and not browser(), because this shot needs a window size of its
    // own.
    std::vector<std::string> args = chromium_args(chromium, dir / "profile-shot");
    args.insert(args.end(), {"--enable-logging=stderr", "--v=0", "--window-size=1280,2000",
                             "--screenshot=" + shot.string(), "file://" + page.string()});
    const child_run r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(console_lines(r.err), "");
    EXPECT_GT(fs::file_size(shot), 40000u);
    // When the variable names a file, the screenshot is copied there before the directory is
    // removed, replacing one from an earlier run.
    if (const char *keep = std::getenv("KESTA_KEEP_SHOT"))
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
    fs::remove_all(dir);
}

// A stop ends a summary whatever it waits on: a file that never ends, a
// FIFO that no writer opens.
TEST(summary_stop, a_stop_ends_the_summary_at_once)
{
    const fs::path dir = make_temp_dir("kesta-summary-stop");
    ASSERT_FALSE(dir.empty());
    const fs::path fifo = dir / "fifo";
    // Opening a FIFO to read blocks until some process opens it to write, and none does here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string file;
        int signal;
        // The exit status is 128 plus the signal's number, as shells report it: SIGINT is 2 and
        // gives 130, SIGTERM is 15 and gives 143.
        int status;
    } cases[] = {{"/dev/zero", SIGINT, 130}, {fifo.string(), SIGTERM, 143}};
    for (const auto &c : cases) {
        const int err = open_write(dir / "err");
        const pid_t pid =
            start_child({{kesta, "--summary", c.file, "--report", (dir / "page.html").string()},
                         {},
                         -1,
                         -1,
                         err});
        // The child has its own copy of the descriptor, so the parent's is closed at once.
        close(err);
        ASSERT_GT(pid, 0);
        // Gives kesta time to start and get stuck on its input. A signal sent sooner could arrive
        // before the state this test is about.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, c.signal);
        // The 20 seconds only keep the test from hanging. The real bound is the 5 seconds checked
        // next, measured from just before the signal was sent.
        EXPECT_EQ(wait_exit(pid, std::chrono::seconds(20)), c.status) << c.file;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5)) << c.file;
        EXPECT_EQ(read_file(dir / "err"), "") << c.file;
        // A stopped summary must not leave a page behind, not even a partial one.
        EXPECT_FALSE(fs::exists(dir / "page.html"));
    }
    fs::remove_all(dir);
}

} // namespace
