// The pass record as JSON: every member, in every kind of pass, and texts
// whatever bytes they hold.
#include "checks.h"
#include "record.h"
#include "record_format.h"
#include "record_read.h"
#include "record_samples.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Builds the clock value for a count of milliseconds from 1970-01-01 UTC; a negative count lies
// before it. Tests state times as plain numbers, so expected texts and durations can be worked out
// by hand.
system_clock::time_point at_ms(long long ms)
{
    // The clock's own tick need not be a millisecond, so the count is cast to the clock's duration
    // before it becomes a time point.
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(milliseconds(ms)));
}

struct utc_case {
    long long ms;
    const char *text;
};

TEST(record, utc_text_is_iso_8601_with_milliseconds)
{
    // The last three digits of a count are the milliseconds: 1797964201123 gives .123. For -1 the
    // split must round down, to second -1 plus 999 ms. Rounding towards zero would give second 0
    // and a negative remainder.
    const utc_case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797964201123, "2026-12-22T18:30:01.123Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"}, // leap day, last millisecond
        {951868800000, "2000-03-01T00:00:00.000Z"},  // the day after a 400-year leap day
        {4107499200500, "2100-02-28T12:00:00.500Z"}, // 2100 is no leap year
        {-1, "1969-12-31T23:59:59.999Z"},            // before the epoch
    };
    for (const utc_case &c : cases)
        EXPECT_EQ(utc_text(at_ms(c.ms)), c.text) << c.ms;
}

// The sample run, its port named by its stable link.
run_facts bench_run()
{
    // With false the sample run carries no operator, station or A0 limits, which the tests of null
    // members rely on; sample_run(true) sets all three.
    run_facts run = sample_run(false);
    run.port = "/dev/serial/by-id/usb-FTDI-if00-port0";
    return run;
}

// A pass that opened, ran to its end and failed: port B reads 0 whatever was written to it, while
// port C reads back right. Most tests here start from a copy and change one or two members. Its
// checks stay empty, so the verdict "fail" rests on the failures list alone.
pass_facts stuck_b_pass()
{
    pass_facts p;
    p.started = at_ms(1797964201123);
    // The end is 2907 ms after the start (204030 less 201123 in the last six digits), the figure
    // the duration tests work from.
    p.ended = at_ms(1797964204030);
    p.opened = true;
    p.module_id = 123;
    p.software_version = 12;
    // Pairs hold port B first, then port C: B's direction was acknowledged, C's was not.
    p.directions = {true, false};
    // Each entry is the value, whether B and C took the write, and what B and C read back. Only
    // the write of 49 to C goes unacknowledged, so both states of that flag reach the JSON.
    for (int v : {170, 49, 85})
        p.patterns.push_back({v, {true, v != 49}, {0, v}});
    p.analogue = 512;
    p.led_on = true;
    p.led_off = false;
    p.answered = true;
    p.answer = 'q';
    // The list is sample text and is not derived from the patterns above: three patterns read back
    // 0 on B, yet one such failure is listed. Tests that need a pass without failures must clear
    // it.
    p.failures = {"Failed to set I/O direction to PORTC", "Error reading PORTB = 0. Should be 170"};
    return p;
}

// Checks the framing of a record, then parses it. The first newline must be the last byte, so a
// newline inside a text has to be escaped. Parsing is asked not to throw: bad JSON comes back as a
// discarded value, which callers can test with is_discarded().
json parsed(const std::string &line)
{
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
    return json::parse(line, nullptr, false);
}

TEST(record, a_pass_that_ran_keeps_every_member_in_order)
{
    // An id is set because the member is written only when there is one; without it the erase of
    // "id" below would count 0.
    pass_facts keyed = stuck_b_pass();
    keyed.id = "0190f1a2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";
    json r = parsed(record_line(bench_run(), 3, keyed));
    ASSERT_FALSE(r.is_discarded());
    // The production line's members come after these, checked below.
    for (const char *added : {"serial", "operator", "station", "a0_limits", "duration_ms", "checks",
                              "socket", "batch", "id"})
        EXPECT_EQ(r.erase(added), 1u) << added;
    // This comparison is blind to order, since the JSON library keeps an object's members sorted
    // by name. The order is therefore checked on the raw line afterwards.
    const json expected = json::parse(R"({
        "format": "kesta-pass/1", "kesta": "1.0.0", "host": "bench-3",
        "run": "2026-12-22T18:30:00.000Z-4242", "pass": 3,
        "port": "/dev/serial/by-id/usb-FTDI-if00-port0", "device": "/dev/ttyUSB0",
        "started": "2026-12-22T18:30:01.123Z", "ended": "2026-12-22T18:30:04.030Z",
        "opened": true, "error": null, "module_id": 123, "software_version": 12,
        "directions": {"B": true, "C": false},
        "patterns": [
            {"value": 170, "written": {"B": true, "C": true}, "read": {"B": 0, "C": 170}},
            {"value": 49, "written": {"B": true, "C": false}, "read": {"B": 0, "C": 49}},
            {"value": 85, "written": {"B": true, "C": true}, "read": {"B": 0, "C": 85}}],
        "analogue": {"A0": 512}, "led": {"on": true, "off": false}, "answer": "q",
        "failures": ["Failed to set I/O direction to PORTC",
                     "Error reading PORTB = 0. Should be 170"],
        "verdict": "fail"})");
    EXPECT_EQ(r, expected) << r.dump(2);

    // Members come in the order a reader of the raw line expects.
    const std::vector<std::string> order = {
        "format",           "kesta",      "host",     "run",      "pass",    "port",
        "device",           "started",    "ended",    "opened",   "error",   "module_id",
        "software_version", "directions", "patterns", "analogue", "led",     "answer",
        "failures",         "verdict",    "serial",   "operator", "station", "a0_limits",
        "duration_ms",      "checks",     "socket",   "batch",    "id"};
    const std::string line = record_line(bench_run(), 3, keyed);
    std::size_t at = 0;
    for (const std::string &name : order) {
        // Each search starts where the last name was found, so a member written too early is not
        // found again and the test stops. The quotes and colon in the pattern keep "id" from
        // matching inside "module_id".
        const std::size_t found = line.find("\"" + name + "\":", at);
        ASSERT_NE(found, std::string::npos) << name << " out of order in " << line;
        at = found;
    }
}

TEST(record, a_port_that_did_not_open_says_why)
{
    // Apart from the error, the defaults are what is tested: not opened, no patterns or failures,
    // and -1 for readings never taken. The lists must come out as empty arrays, not null.
    pass_facts p;
    p.error = "Device or resource busy";
    const json r = parsed(record_line(bench_run(), 1, p));
    EXPECT_EQ(r["opened"], false);
    EXPECT_EQ(r["error"], "Device or resource busy");
    EXPECT_EQ(r["verdict"], "not opened");
    EXPECT_EQ(r["patterns"], json::array());
    EXPECT_EQ(r["failures"], json::array());
    EXPECT_EQ(r["answer"], nullptr);
    EXPECT_EQ(r["module_id"], -1);
    EXPECT_EQ(r["analogue"]["A0"], -1);
}

TEST(record, verdict_follows_the_pass)
{
    // The passes are built by copying so that several conditions hold at once and the order of
    // precedence shows. Not opened outranks failures, a lost line outranks failures, and an
    // interruption outranks a lost line.
    pass_facts clean = stuck_b_pass();
    clean.failures.clear();
    pass_facts failed = stuck_b_pass();
    pass_facts interrupted = clean;
    interrupted.interrupted = true;
    pass_facts not_opened = failed;
    not_opened.opened = false;
    // The line went away: what failed after it is the station's, not the unit's.
    pass_facts gone = failed;
    gone.line_gone = "Input/output error";
    pass_facts gone_then_stopped = gone;
    gone_then_stopped.interrupted = true;
    EXPECT_STREQ(verdict_of(clean), "pass");
    EXPECT_STREQ(verdict_of(failed), "fail");
    EXPECT_STREQ(verdict_of(interrupted), "interrupted");
    EXPECT_STREQ(verdict_of(not_opened), "not opened");
    EXPECT_STREQ(verdict_of(gone), "error");
    EXPECT_STREQ(verdict_of(gone_then_stopped), "interrupted");

    const json r = parsed(record_line(bench_run(), 1, gone));
    EXPECT_EQ(r["verdict"], "error");
    EXPECT_EQ(r["opened"], true);
    // The one "error" member serves two cases: why the port did not open, and why an opened line
    // was lost. The failures noted are still written in the second case, though they no longer
    // decide the verdict.
    EXPECT_EQ(r["error"], "Input/output error") << "why the line went away";
    EXPECT_EQ(r["failures"].size(), failed.failures.size());
    EXPECT_EQ(parsed(record_line(bench_run(), 1, failed))["error"], nullptr);
}

TEST(record, answer_is_the_key_or_null_at_the_end_of_input)
{
    pass_facts p = stuck_b_pass();
    for (const char key : {'\n', 'y', 'Y', 'x'}) {
        p.answer = static_cast<unsigned char>(key);
        EXPECT_EQ(parsed(record_line(bench_run(), 1, p))["answer"], std::string(1, key));
    }
    // The answer still holds 'x' from the loop here, so null must come from the flag and not from
    // the key's value.
    p.answered = false;
    EXPECT_EQ(parsed(record_line(bench_run(), 1, p))["answer"], nullptr);
}

TEST(record, texts_of_any_bytes_stay_valid_json_on_one_line)
{
    run_facts run = bench_run();
    static const char odd_name[] = "/dev/tty\xff\xfe\"\\\n\t\x01USB"; // bytes no UTF-8 holds
    // The length is passed without the terminating zero, so the string holds exactly the bytes of
    // the literal.
    run.port = std::string(odd_name, sizeof odd_name - 1);
    run.host = "b\xc3\xa4nk"; // UTF-8 kept as it is
    pass_facts p = stuck_b_pass();
    p.answer = 0xff;
    const json r = parsed(record_line(run, 1, p));
    ASSERT_FALSE(r.is_discarded());
    // Each byte that is not valid UTF-8 becomes one replacement character, EF BF BD: two bad bytes
    // give two of them. The quote, backslash, newline, tab and control byte come back unchanged,
    // because they were only escaped.
    EXPECT_EQ(r["port"], "/dev/tty\xef\xbf\xbd\xef\xbf\xbd\"\\\n\t\x01USB");
    EXPECT_EQ(r["host"], "b\xc3\xa4nk");
    EXPECT_EQ(r["answer"], "\xef\xbf\xbd");
}

TEST(record, production_members_are_null_or_absent_facts_when_not_given)
{
    const json r = parsed(record_line(bench_run(), 3, stuck_b_pass()));
    EXPECT_EQ(r["serial"], nullptr);
    EXPECT_EQ(r["operator"], nullptr);
    EXPECT_EQ(r["station"], nullptr);
    EXPECT_EQ(r["a0_limits"], nullptr);
    EXPECT_EQ(r["checks"], json::array());
    // With no waiting time set, the duration is the whole span from start to end.
    EXPECT_EQ(r["duration_ms"], 2907);
}

TEST(record, production_members_carry_the_run_and_the_checks)
{
    const run_facts run = sample_run(true);
    pass_facts p = stuck_b_pass();
    p.serial = "SN4711";
    p.waiting_ms = 907;
    // The four checks give the four forms of "expected": null for an identity, "ack" for an
    // acknowledgement, a number for a read-back, and an object with both limits for a range.
    p.checks = {identity_check(check_name::module_id, 123),
                ack_check(check_name::direction_c, false),
                value_check(pattern_check_name(false, 'B', 170), 170, 0),
                range_check(check_name::analogue_a0, 100, 900, 512)};
    p.checks[2].ms = 401; // a read-back that waited out its reply
    const json r = parsed(record_line(run, 1, p));
    EXPECT_EQ(r["serial"], "SN4711");
    EXPECT_EQ(r["operator"], "Ada");
    EXPECT_EQ(r["station"], "line 2, fixture 4");
    EXPECT_EQ(r["a0_limits"], json::parse(R"({"low": 100, "high": 900})"));
    // 2907 ms from start to end, less the 907 ms spent waiting for the operator, leaves 2000. The
    // 401 ms of the third check is reported with that check and does not change the total.
    EXPECT_EQ(r["duration_ms"], 2000) << "the operator's 907 ms left out";
    EXPECT_EQ(r["checks"], json::parse(R"([
        {"name": "module id", "result": "pass", "expected": null, "got": 123, "ms": 0},
        {"name": "direction C", "result": "fail", "expected": "ack", "got": null, "ms": 0},
        {"name": "read B 170", "result": "fail", "expected": 170, "got": 0, "ms": 401},
        {"name": "analogue A0", "result": "pass", "expected": {"low": 100, "high": 900},
         "got": 512, "ms": 0}])"))
        << r["checks"].dump(2);

    // Waiting longer than the clock says (a clock set back) is no negative time.
    p.waiting_ms = 10000;
    EXPECT_EQ(parsed(record_line(run, 1, p))["duration_ms"], 0);
}

// The expected and got members are JSON texts, not bare values, so an acknowledgement is the word
// with its quotes, and null and numbers stand without them.
struct check_case {
    const char *what;
    check_facts check;
    bool passed;
    const char *expected;
    const char *got;
};

TEST(record, checks_pass_and_fail_as_documented)
{
    // Both limits belong to the range: 100 and 900 pass, 99 and 901 fail. A value of -1 means no
    // reading and fails even where the limits -5 to 5 would include it. An identity of 0 is a
    // valid reading and passes.
    const check_case cases[] = {
        {"acknowledged", ack_check("LED on", true), true, "\"ack\"", "\"ack\""},
        {"no acknowledgement", ack_check("LED off", false), false, "\"ack\"", "null"},
        {"read back as written", value_check("read C 49", 49, 49), true, "49", "49"},
        {"read back wrong", value_check("read C 49", 49, 48), false, "49", "48"},
        {"no reading", value_check("read C 49", 49, -1), false, "49", "-1"},
        {"an identity", identity_check("module id", 0), true, "null", "0"},
        {"no identity", identity_check("software version", -1), false, "null", "-1"},
        {"A0 at the low limit", range_check("analogue A0", 100, 900, 100), true,
         "{\"low\":100,\"high\":900}", "100"},
        {"A0 at the high limit", range_check("analogue A0", 100, 900, 900), true,
         "{\"low\":100,\"high\":900}", "900"},
        {"A0 above", range_check("analogue A0", 100, 900, 901), false, "{\"low\":100,\"high\":900}",
         "901"},
        {"A0 below", range_check("analogue A0", 100, 900, 99), false, "{\"low\":100,\"high\":900}",
         "99"},
        {"no A0 reading, whatever the limits", range_check("analogue A0", -5, 5, -1), false,
         "{\"low\":-5,\"high\":5}", "-1"},
    };
    for (const check_case &c : cases) {
        EXPECT_EQ(c.check.passed, c.passed) << c.what;
        EXPECT_EQ(c.check.expected, c.expected) << c.what;
        EXPECT_EQ(c.check.got, c.got) << c.what;
    }
    EXPECT_EQ(pattern_check_name(true, 'B', 170), "write B 170");
    EXPECT_EQ(pattern_check_name(false, 'C', 85), "read C 85");
}

// The console prints a failure from the same table an older record's text
// is counted by: each text leads back to its check, whatever was read.
TEST(record, every_failure_text_leads_back_to_its_check)
{
    // The text is an owned string because the pattern and limit texts are built for each call from
    // their numbers. The reading may be -999, 9999 or -50 without changing which check is found;
    // only the port and the value written matter.
    const struct {
        std::string text;
        const char *check;
    } cases[] = {
        {failure_text(check_name::module_id), "module id"},
        {failure_text(check_name::software_version), "software version"},
        {failure_text(check_name::direction_b), "direction B"},
        {failure_text(check_name::direction_c), "direction C"},
        {failure_text(check_name::analogue_a0), "analogue A0"},
        {failure_text(check_name::led_on), "LED on"},
        {failure_text(check_name::led_off), "LED off"},
        {write_failure_text('B', 170), "write B 170"},
        {write_failure_text('C', 49), "write C 49"},
        {read_failure_text('B', 0, 170), "read B 170"},
        {read_failure_text('C', -999, 85), "read C 85"},
        {read_failure_text('B', 9999, 49), "read B 49"},
        {a0_outside_text(-50, 100, 900), "analogue A0"},
        // Texts of no check stand for themselves.
        {"The line hung up: Connection reset by peer",
         "The line hung up: Connection reset by peer"},
        {"Error reading PORTD = 0. Should be 170", "Error reading PORTD = 0. Should be 170"},
        {"Failed to write 170 to PORTB ", "Failed to write 170 to PORTB "},
        {"Failed to write 1234567 to PORTB", "Failed to write 1234567 to PORTB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(check_of_failure(c.text), c.check) << c.text;
    // The console's words, byte for byte.
    EXPECT_STREQ(failure_text(check_name::module_id), "Failed to read the module ID");
    // For a failed read-back the arguments are the port, the value read and the value wanted, in
    // that order; swapping the two numbers would name the wrong check.
    EXPECT_EQ(write_failure_text('C', 85), "Failed to write 85 to PORTC");
    EXPECT_EQ(read_failure_text('B', -1, 170), "Error reading PORTB = -1. Should be 170");
    EXPECT_EQ(a0_outside_text(12, 100, 200),
              "Analogue Channel A0 = 12 is outside its limits 100:200");
    // Pattern checks have no fixed text, since theirs depends on port and value, so asking for one
    // by name gives an empty string rather than a null pointer.
    EXPECT_STREQ(failure_text("read B 170"), "");
}

TEST(record, a_failed_check_fails_the_pass_and_no_question_means_no_answer)
{
    pass_facts p = stuck_b_pass();
    p.failures.clear();
    p.checks = {ack_check("LED on", true)};
    EXPECT_STREQ(verdict_of(p), "pass");
    // 512 lies below the low limit of 600, so this check fails while the failures list is still
    // empty. The verdict has to look at both lists.
    p.checks.push_back(range_check("analogue A0", 600, 900, 512));
    EXPECT_STREQ(verdict_of(p), "fail") << "a check can fail where the console notes no failure";
    EXPECT_EQ(parsed(record_line(bench_run(), 1, p))["verdict"], "fail");

    // The pass still says it was answered with 'q', so the flag for having asked must override
    // both.
    p.asked = false; // unattended: whatever the key variable holds is no answer
    EXPECT_EQ(parsed(record_line(bench_run(), 1, p))["answer"], nullptr);
}

TEST(record, a_hostile_serial_number_stays_one_valid_line)
{
    pass_facts p = stuck_b_pass();
    p.serial = "<&\"'\x01\n\xff";
    const std::string line = record_line(bench_run(), 1, p);
    const json r = parsed(line);
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["serial"], "<&\"'\x01\n\xef\xbf\xbd");
    // The raw line is searched as well, because parsing would hide how the text was escaped. The
    // angle bracket, ampersand and apostrophe stay as they are; the quote and the control bytes
    // are escaped.
    EXPECT_NE(line.find(R"("serial":"<&\"'\u0001\n)"), std::string::npos) << line;
}

// A check's value that is not JSON text is kept, as a string.
TEST(record, check_values_that_are_not_json_are_kept_as_text)
{
    pass_facts p = stuck_b_pass();
    check_facts odd = ack_check("LED on", false);
    // A check's value normally goes into the record as JSON, so "49" becomes the number 49. This
    // text cannot be parsed, and writing it unchanged would break the whole line.
    odd.got = "no \"reply";
    p.checks = {odd};
    EXPECT_EQ(parsed(record_line(bench_run(), 1, p))["checks"][0]["got"], "no \"reply");
}

// A socket's record read back by both readers: the scan of a line as kesta
// writes it, and the full check of one it does not take (a text that is not
// ASCII leaves it to the parse).
// The facts are views into the line and into read: both kept here.
struct read_back {
    std::string line;
    bool scanned = false;
    record_read read;
    std::string why;
    int status = 0;
};

// The line is copied into the result first and read from there, because callers pass temporaries
// and the facts would otherwise point at freed text. The scan's own facts are dropped: only
// whether it accepted the line is kept. The status is 0 when the record was read, or -1 with the
// reason in why.
void both_ways(const std::string &line, read_back *r)
{
    r->line = line;
    record_facts scanned;
    r->scanned = scan_record(r->line, &scanned);
    r->status = read_record(r->line, &r->read, &r->why);
}

TEST(record, socket_and_batch_are_written_and_read_back_by_both_readers)
{
    run_facts run = bench_run();
    run.socket = 3;
    pass_facts p = stuck_b_pass();
    p.batch = "2026-12-22T18:30:00.000Z-4242/7";
    const std::string plain = record_line(run, 2, p);
    const json r = parsed(plain);
    EXPECT_EQ(r["socket"], 3);
    EXPECT_EQ(r["batch"], "2026-12-22T18:30:00.000Z-4242/7");
    // The line ends straight after the batch, which shows that a record without an id leaves that
    // member out instead of writing null.
    const std::string tail = R"(,"socket":3,"batch":"2026-12-22T18:30:00.000Z-4242/7"})"
                             "\n";
    EXPECT_EQ(plain.substr(plain.size() - tail.size()), tail) << "added after every older member";

    // One letter outside ASCII makes the scan decline the line, so the same facts are then read by
    // the full parse.
    run.host = "b\xc3\xa4nk";
    const std::string parsed_whole = record_line(run, 2, p);
    for (const bool plain_form : {true, false}) {
        const std::string &line = plain_form ? plain : parsed_whole;
        read_back b;
        // The readers take a line without its newline.
        both_ways(line.substr(0, line.size() - 1), &b);
        SCOPED_TRACE(line);
        EXPECT_EQ(b.scanned, plain_form) << "each reader is taken";
        ASSERT_EQ(b.status, 0) << b.why;
        const record_facts &f = b.read.facts;
        EXPECT_TRUE(f.has_socket);
        EXPECT_EQ(f.socket, 3);
        EXPECT_TRUE(f.has_batch);
        EXPECT_EQ(f.batch, "2026-12-22T18:30:00.000Z-4242/7");
        EXPECT_EQ(f.run, "2026-12-22T18:30:00.000Z-4242");
    }
}

// The scan takes a text's bytes several at a time: a byte it must leave to
// the full parse (an escape, DEL, UTF-8) or refuse (a control byte as it
// is, which JSON does not allow) is seen at every place in a word and in
// the bytes after the last whole word, and the text still reads back whole.
TEST(record, a_text_the_scan_does_not_take_is_seen_wherever_its_odd_byte_falls)
{
    const struct {
        const char *odd;
        bool unescaped; // the control byte written as it is, not as \u001f
    } cases[] = {{"", false},    {"\"", false},   {"\\", false},      {"\x1f", false},
                 {"\x1f", true}, {"\x7f", false}, {"\xc3\xa4", false}};
    // Working on the parsed object lets each round replace the host and dump again. The dump sorts
    // members by name, so the plain case also shows that the scan does not depend on the order in
    // which records are written.
    json r = parsed(record_line(bench_run(), 1, stuck_b_pass()));
    for (const auto &c : cases) {
        // With words of eight bytes, 0 to 18 leading letters put the odd byte at every place in
        // two words and at three places beyond them. The "-3" after it shows that the text is not
        // cut there.
        for (std::size_t before = 0; before < 19; ++before) {
            const std::string host = std::string(before, 'h') + c.odd + "-3";
            r["host"] = host;
            std::string line = r.dump();
            // The dump always escapes this control byte as six characters, so the bare byte has to
            // be put into the finished line by hand.
            if (c.unescaped)
                line.replace(line.find("\\u001f"), 6, "\x1f");
            read_back b;
            both_ways(line, &b);
            SCOPED_TRACE(line);
            EXPECT_EQ(b.scanned, *c.odd == '\0');
            // A refused line gives no facts to compare, so the loop moves on after checking the
            // status.
            if (c.unescaped) {
                EXPECT_EQ(b.status, -1);
                continue;
            }
            ASSERT_EQ(b.status, 0) << b.why;
            EXPECT_EQ(b.read.facts.host, host);
        }
    }
}

// One reader kept from line to line, as the summary keeps it, with the
// texts of each line kept apart: a line without a member gives none, not
// the last line's (whose texts the next keep_texts replaces).
TEST(record, a_member_the_next_line_lacks_is_not_the_last_lines)
{
    pass_facts p = stuck_b_pass();
    p.serial = "SN-1";
    p.batch = "b/1";
    run_facts run = bench_run();
    run.operator_name = "Ana";
    run.station = "bench-1";
    run.host = "b\xc3\xa4nk"; // not ASCII: each line is parsed in full
    json newer = parsed(record_line(run, 1, p));
    newer["id"] = "0190f5a4-7c3e-7d2a-9b1e-3f2a6c8d4e10";
    // Both records come from one object and differ only in the members erased, so anything extra
    // found in the second reading must be left over from the first.
    json older = newer;
    for (const char *member : {"station", "serial", "operator", "batch", "socket", "id"})
        older.erase(member);
    record_read read;
    std::string kept;
    std::string why;
    ASSERT_EQ(read_record(newer.dump(), &read, &why), 0) << why;
    keep_texts(&read.facts, &kept);
    // Without this the later checks could pass for the wrong reason: a reader that never found the
    // members would not show them in the next line either.
    ASSERT_TRUE(read.facts.has_station && read.facts.has_id);
    const std::string line = older.dump();
    ASSERT_EQ(read_record(line, &read, &why), 0) << why;
    const record_facts &f = read.facts;
    EXPECT_FALSE(f.has_station || f.has_serial || f.has_operator || f.has_batch || f.has_id);
    // The texts must be empty too, not just the flags false, or code that skips the flag would
    // show the previous record's station or serial number.
    for (const std::string_view text : {f.station, f.serial, f.operator_name, f.batch, f.id})
        EXPECT_EQ(text, "");
    keep_texts(&read.facts, &kept);
    EXPECT_EQ(read.facts.host, "b\xc3\xa4nk");
    EXPECT_EQ(read.facts.port, older["port"].get<std::string>());
}

TEST(record, a_run_of_one_port_and_an_older_record_have_no_socket_and_no_batch)
{
    const std::string line = record_line(bench_run(), 1, stuck_b_pass());
    const json r = parsed(line);
    EXPECT_EQ(r["socket"], nullptr);
    EXPECT_EQ(r["batch"], nullptr);
    json older = r;
    older.erase("socket");
    older.erase("batch");
    json odd_older = older;
    odd_older["host"] = "b\xc3\xa4nk";
    // Three forms must give the same facts: null members as written now, members absent from a
    // plain record, and members absent from a record that needs the full parse.
    for (const std::string &text :
         {line.substr(0, line.size() - 1), older.dump(), odd_older.dump()}) {
        SCOPED_TRACE(text);
        read_back b;
        both_ways(text, &b);
        ASSERT_EQ(b.status, 0) << b.why;
        EXPECT_FALSE(b.read.facts.has_socket);
        EXPECT_FALSE(b.read.facts.has_batch);
    }
}

TEST(record, a_socket_or_batch_no_record_holds_is_named_by_either_reader)
{
    const struct {
        const char *socket;
        const char *batch;
        const char *why;
    } cases[] = {
        {"0", "null", "member \"socket\" is out of range"},
        {"-2", "null", "member \"socket\" is out of range"},
        {"\"2\"", "null", "member \"socket\" is not what a record holds"},
        {"2.5", "null", "member \"socket\" is not what a record holds"},
        {"2", "7", "member \"batch\" is not what a record holds"},
        {"2", "[\"b\"]", "member \"batch\" is not what a record holds"},
    };
    json r = parsed(record_line(bench_run(), 1, stuck_b_pass()));
    for (const auto &c : cases) {
        // The second host forces the full parse for another reason than the bad member, and the
        // message must be the same either way.
        for (const char *host : {"bench-3", "b\xc3\xa4nk"}) {
            r["host"] = host;
            r["socket"] = json::parse(c.socket);
            r["batch"] = json::parse(c.batch);
            read_back b;
            both_ways(r.dump(), &b);
            EXPECT_FALSE(b.scanned) << c.why;
            EXPECT_EQ(b.status, -1) << c.why;
            EXPECT_EQ(b.why, c.why);
        }
    }
}

} // namespace

namespace {

// The JSON types a schema node allows, through $ref, oneOf, const and enum.
std::set<std::string> types_allowed(const json &schema, const json &node)
{
    std::set<std::string> types;
    // A const or enum shows its type only through its values. Objects and arrays become "other",
    // which no shape lists, so such a constant fails the comparison.
    const auto type_of = [](const json &value) {
        return value.is_string()    ? "string"
               : value.is_boolean() ? "boolean"
               : value.is_null()    ? "null"
               : value.is_number()  ? "integer"
                                    : "other";
    };
    if (node.contains("$ref")) {
        // The part after the last slash is the name looked up under $defs. Keywords beside a $ref
        // are not considered, because the function returns here.
        const std::string ref = node["$ref"];
        return types_allowed(schema, schema["$defs"][ref.substr(ref.rfind('/') + 1)]);
    }
    if (node.contains("type")) {
        // The type keyword may be one name or a list of names; a single name is wrapped in an
        // array so that one loop handles both.
        for (const json &t : node["type"].is_array() ? node["type"] : json::array({node["type"]}))
            types.insert(t.get<std::string>());
    }
    if (node.contains("oneOf"))
        for (const json &branch : node["oneOf"])
            for (const std::string &t : types_allowed(schema, branch))
                types.insert(t);
    if (node.contains("const"))
        types.insert(type_of(node["const"]));
    if (node.contains("enum"))
        for (const json &value : node["enum"])
            types.insert(type_of(value));
    return types;
}

// Gives the JSON types a member of this shape may have, in the form types_allowed returns, so the
// two sets compare directly. A new shape needs a case here: it would otherwise reach the empty set
// at the end and match no schema node that names a type.
std::set<std::string> types_of(record_format::record_shape shape)
{
    using record_format::record_shape;
    switch (shape) {
    case record_shape::tag:
    case record_shape::text:
    case record_shape::time:
    case record_shape::verdict:
        return {"string"};
    case record_shape::count:
    case record_shape::int32:
    case record_shape::whole:
        return {"integer"};
    case record_shape::boolean:
        return {"boolean"};
    case record_shape::text_or_null:
        return {"string", "null"};
    case record_shape::count_or_null:
        return {"integer", "null"};
    case record_shape::object:
    case record_shape::analogue:
        return {"object"};
    case record_shape::limits:
        return {"object", "null"};
    case record_shape::array:
    case record_shape::texts:
    case record_shape::checks:
        return {"array"};
    }
    return {};
}

// The schema names the members the list has, no more, requires those of
// the first records, and gives each the JSON types of its shape.
TEST(record_format, the_schema_holds_the_members_of_the_list)
{
    std::ifstream in(std::string(KESTA_SOURCE_DIR) + "/record/kesta-pass.schema.json");
    // A missing or malformed schema file gives a discarded value instead of an exception, and the
    // check for an object then ends the test.
    const json schema = json::parse(in, nullptr, false);
    ASSERT_TRUE(schema.is_object());
    std::set<std::string> listed;
    std::set<std::string> first;
    for (const record_format::member_name &m : record_format::members) {
        SCOPED_TRACE(m.name);
        listed.insert(m.name);
        // Members marked newer may be absent from older records, so the schema must not require
        // them; the rest make up its required list.
        if (!m.newer)
            first.insert(m.name);
        // This must stop the test when it fails, because the next line indexes a constant object,
        // where a missing key is undefined behaviour.
        ASSERT_TRUE(schema["properties"].contains(m.name));
        EXPECT_EQ(types_allowed(schema, schema["properties"][m.name]), types_of(m.shape));
    }
    std::set<std::string> in_schema;
    for (const auto &property : schema["properties"].items())
        in_schema.insert(property.key());
    // Comparing whole sets catches both directions: a member missing from the schema, and one the
    // schema has but the list does not.
    EXPECT_EQ(in_schema, listed);
    EXPECT_EQ(schema["required"].get<std::set<std::string>>(), first);
}

} // namespace
