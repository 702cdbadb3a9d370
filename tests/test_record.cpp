// The pass record as JSON: every member, in every kind of pass, and texts
// whatever bytes they hold.
#include "record.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point at_ms(long long ms)
{
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(milliseconds(ms)));
}

struct utc_case {
    long long ms;
    const char *text;
};

TEST(record, utc_text_is_iso_8601_with_milliseconds)
{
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

run_facts bench_run()
{
    run_facts run;
    run.version = "1.0.0";
    run.host = "bench-3";
    run.run_id = "2026-12-22T18:30:00.000Z-4242";
    run.port = "/dev/serial/by-id/usb-FTDI-if00-port0";
    run.device = "/dev/ttyUSB0";
    return run;
}

pass_facts stuck_b_pass()
{
    pass_facts p;
    p.started = at_ms(1797964201123);
    p.ended = at_ms(1797964204030);
    p.opened = true;
    p.module_id = 123;
    p.software_version = 12;
    p.directions = {true, false};
    for (int v : {170, 49, 85})
        p.patterns.push_back({v, {true, v != 49}, {0, v}});
    p.analogue = 512;
    p.led_on = true;
    p.led_off = false;
    p.answered = true;
    p.answer = 'q';
    p.failures = {"Failed to set I/O direction to PORTC", "Error reading PORTB = 0. Should be 170"};
    return p;
}

json parsed(const std::string &line)
{
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
    return json::parse(line, nullptr, false);
}

TEST(record, a_pass_that_ran_keeps_every_member_in_order)
{
    const json r = parsed(record_line(bench_run(), 3, stuck_b_pass()));
    ASSERT_FALSE(r.is_discarded());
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
        "format", "kesta", "host", "run", "pass", "port", "device", "started", "ended",
        "opened", "error", "module_id", "software_version", "directions", "patterns",
        "analogue", "led", "answer", "failures", "verdict"};
    const std::string line = record_line(bench_run(), 3, stuck_b_pass());
    std::size_t at = 0;
    for (const std::string &name : order) {
        const std::size_t found = line.find("\"" + name + "\":", at);
        ASSERT_NE(found, std::string::npos) << name << " out of order in " << line;
        at = found;
    }
}

TEST(record, a_port_that_did_not_open_says_why)
{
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
    pass_facts clean = stuck_b_pass();
    clean.failures.clear();
    pass_facts failed = stuck_b_pass();
    pass_facts interrupted = clean;
    interrupted.interrupted = true;
    pass_facts not_opened = failed;
    not_opened.opened = false;
    EXPECT_STREQ(verdict_of(clean), "pass");
    EXPECT_STREQ(verdict_of(failed), "fail");
    EXPECT_STREQ(verdict_of(interrupted), "interrupted");
    EXPECT_STREQ(verdict_of(not_opened), "not opened");
}

TEST(record, answer_is_the_key_or_null_at_the_end_of_input)
{
    pass_facts p = stuck_b_pass();
    for (const char key : {'\n', 'y', 'Y', 'x'}) {
        p.answer = static_cast<unsigned char>(key);
        EXPECT_EQ(parsed(record_line(bench_run(), 1, p))["answer"], std::string(1, key));
    }
    p.answered = false;
    EXPECT_EQ(parsed(record_line(bench_run(), 1, p))["answer"], nullptr);
}

TEST(record, texts_of_any_bytes_stay_valid_json_on_one_line)
{
    run_facts run = bench_run();
    static const char odd_name[] = "/dev/tty\xff\xfe\"\\\n\t\x01USB"; // bytes no UTF-8 holds
    run.port = std::string(odd_name, sizeof odd_name - 1);
    run.host = "b\xc3\xa4nk";                                          // UTF-8 kept as it is
    pass_facts p = stuck_b_pass();
    p.answer = 0xff;
    const json r = parsed(record_line(run, 1, p));
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["port"], "/dev/tty\xef\xbf\xbd\xef\xbf\xbd\"\\\n\t\x01USB");
    EXPECT_EQ(r["host"], "b\xc3\xa4nk");
    EXPECT_EQ(r["answer"], "\xef\xbf\xbd");
}

} // namespace
