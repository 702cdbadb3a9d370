/*
 * Builds made-up passes by hand for tests to hand to the writers, with no link or module involved.
 * A variant starts from a healthy or stuck pass, or from an empty one, and has single facts
 * overwritten. The failure lines are plain text kept beside those facts, so the two have to be
 * changed together. The checks are derived last, from the finished facts; a fact changed after
 * that step would leave them stale. The station passes are copies of the same samples with batch
 * and serial set anew.
 */
#include "record_samples.h"

#include "checks.h"

#include <chrono>

namespace {

std::chrono::system_clock::time_point at_ms(long long ms)
{
    using namespace std::chrono;
    // The clock's tick differs between standard libraries, and one coarser than a millisecond
    // would not convert without the cast.
    return system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(ms)));
}

// A pass that ran to its end against a module that answers as asked, but
// with port B reading stuck_b (or as written when -1).
pass_facts ran(int stuck_b, const char *serial)
{
    pass_facts p;
    p.started = at_ms(1797964201123);
    p.ended = at_ms(1797964205830);
    p.waiting_ms = 1200;
    p.opened = true;
    p.module_id = 123;
    p.software_version = 12;
    p.directions = {true, true};
    // Port B comes first in each pair, port C second. With stuck_b 0, pattern 49 is stored as
    // written but read as {0, 49} and adds one failure line. A negative stuck_b adds none, so such
    // a pass ends with an empty failure list.
    for (int v : {170, 49, 85}) {
        p.patterns.push_back({v, {true, true}, {stuck_b < 0 ? v : stuck_b, v}});
        if (stuck_b >= 0)
            p.failures.push_back("Error reading PORTB = " + std::to_string(stuck_b) +
                                 ". Should be " + std::to_string(v));
    }
    p.analogue = 512;
    p.led_on = true;
    p.led_off = true;
    p.answered = true;
    p.answer = '\n';
    p.serial = serial;
    return p;
}

// Turns each reply of the healthy pass into its failed form: -1 for a reading, false for an
// acknowledgement. The port still opened and the operator still answered, so those facts stay. The
// failure list ends with 19 lines: 4 to begin with, 4 for each of 3 patterns, 1 for A0 and 2 for
// the LED.
pass_facts silent()
{
    pass_facts p = ran(-1, "SN4713");
    p.module_id = -1;
    p.software_version = -1;
    p.directions = {false, false};
    p.failures = {"Failed to read the module ID", "Failed to read the module software version",
                  "Failed to set I/O direction to PORTB", "Failed to set I/O direction to PORTC"};
    for (pattern_facts &pattern : p.patterns) {
        pattern.written = {false, false};
        pattern.read = {-1, -1};
        for (const char *port : {"B", "C"})
            p.failures.push_back("Failed to write " + std::to_string(pattern.value) + " to PORT" +
                                 port);
        for (const char *port : {"B", "C"})
            p.failures.push_back("Error reading PORT" + std::string(port) + " = -1. Should be " +
                                 std::to_string(pattern.value));
    }
    p.analogue = -1;
    p.failures.push_back("Failed to read analogue channel A0");
    p.led_on = false;
    p.led_off = false;
    p.failures.push_back("Failed to switch the red LED on");
    p.failures.push_back("Failed to switch the red LED off");
    return p;
}

} // namespace

run_facts sample_run(bool production)
{
    run_facts run;
    run.version = "1.0.0";
    run.host = "bench-3";
    run.run_id = "2026-12-22T18:30:00.000Z-4242";
    run.port = "/dev/ttyUSB0";
    run.device = "/dev/ttyUSB0";
    if (production) {
        run.operator_name = "Ada";
        run.station = "line 2, fixture 4";
        // The limits enclose the healthy A0 reading of 512 and leave out the 42 and the -1 that
        // other samples carry.
        run.a0_limited = true;
        run.a0_low = 100;
        run.a0_high = 900;
    }
    return run;
}

// The order is fixed, and both the cut made for the interrupted sample and the times below depend
// on it. A pass that did not open gives no checks. With three patterns and A0 limits there are 4 +
// 3 * 4 + 1 + 2 = 19; without limits the A0 check is left out and 18 remain.
std::vector<check_facts> checks_of(const run_facts &run, const pass_facts &pass)
{
    std::vector<check_facts> checks;
    if (!pass.opened)
        return checks;
    checks.push_back(identity_check(check_name::module_id, pass.module_id));
    checks.push_back(identity_check(check_name::software_version, pass.software_version));
    checks.push_back(ack_check(check_name::direction_b, pass.directions[0]));
    checks.push_back(ack_check(check_name::direction_c, pass.directions[1]));
    for (const pattern_facts &p : pass.patterns) {
        checks.push_back(ack_check(pattern_check_name(true, 'B', p.value), p.written[0]));
        checks.push_back(ack_check(pattern_check_name(true, 'C', p.value), p.written[1]));
        checks.push_back(value_check(pattern_check_name(false, 'B', p.value), p.value, p.read[0]));
        checks.push_back(value_check(pattern_check_name(false, 'C', p.value), p.value, p.read[1]));
    }
    if (run.a0_limited)
        checks.push_back(
            range_check(check_name::analogue_a0, run.a0_low, run.a0_high, pass.analogue));
    checks.push_back(ack_check(check_name::led_on, pass.led_on));
    checks.push_back(ack_check(check_name::led_off, pass.led_off));
    // The time follows from the position alone: indexes 0, 3, 6 and so on take 201 ms, the others
    // 2 ms. The module ID at index 0 is the one the JUnit tests expect as 0.201 seconds.
    for (std::size_t i = 0; i < checks.size(); ++i)
        checks[i].ms = static_cast<int>(i % 3 == 0 ? 201 : 2);
    return checks;
}

std::vector<sample_pass> sample_passes()
{
    std::vector<sample_pass> samples;
    samples.push_back({"healthy", true, ran(-1, "SN4711")});
    samples.push_back({"stuck_b", true, ran(0, "SN4712")});
    samples.push_back({"silent", true, silent()});

    pass_facts not_opened;
    not_opened.started = at_ms(1797964201123);
    not_opened.ended = at_ms(1797964201125);
    not_opened.error = "Device or resource busy";
    not_opened.serial = "SN4714";
    samples.push_back({"not_opened", true, not_opened});

    // Stopped after the first pattern: no A0, no LED, no answer.
    pass_facts cut = ran(-1, "SN4715");
    cut.patterns.resize(1);
    cut.analogue = -1;
    cut.led_on = false;
    cut.led_off = false;
    cut.answered = false;
    cut.interrupted = true;
    samples.push_back({"interrupted", true, cut});

    pass_facts low_a0 = ran(-1, "SN4716");
    low_a0.analogue = 42;
    samples.push_back({"a0_outside_limits", true, low_a0});

    // Unattended: no key was read.
    pass_facts unattended = ran(-1, "SN4717");
    unattended.asked = false;
    unattended.waiting_ms = 0;
    samples.push_back({"unattended", true, unattended});

    // As a run without the production options records it.
    samples.push_back({"without_production_facts", false, ran(0, "")});

    samples.push_back({"hostile_serial", true, ran(-1, "<&\"'>]]>&amp; \xc3\xa4")});

    // The adapter pulled out after the first pattern: every later exchange
    // failed, the station's fault.
    pass_facts gone = ran(-1, "SN4718");
    // Starting at 1 keeps pattern 170 good and fails only 49 and 85. That gives 11 failure lines:
    // 4 for each of the two patterns, 1 for A0 and 2 for the LED.
    for (std::size_t i = 1; i < gone.patterns.size(); ++i) {
        pattern_facts &pattern = gone.patterns[i];
        pattern.written = {false, false};
        pattern.read = {-1, -1};
        for (const char *port : {"B", "C"})
            gone.failures.push_back("Failed to write " + std::to_string(pattern.value) +
                                    " to PORT" + port);
        for (const char *port : {"B", "C"})
            gone.failures.push_back("Error reading PORT" + std::string(port) + " = -1. Should be " +
                                    std::to_string(pattern.value));
    }
    gone.analogue = -1;
    gone.failures.push_back("Failed to read analogue channel A0");
    gone.led_on = false;
    gone.led_off = false;
    gone.failures.push_back("Failed to switch the red LED on");
    gone.failures.push_back("Failed to switch the red LED off");
    gone.line_gone = "Input/output error";
    samples.push_back({"line_gone", true, gone});

    // A sample that is neither interrupted nor run with production facts keeps an empty check
    // list, a case the writers have to handle as well.
    for (sample_pass &s : samples) {
        if (s.pass.interrupted) {
            // checks_of does not look at the interruption. For one pattern it gives 4 + 4 + 1 + 2
            // = 11 checks, so the last three, A0 and the LED, are cut off again.
            s.pass.checks = checks_of(sample_run(s.production), s.pass);
            s.pass.checks.resize(4 + 4); // identity, directions, the first pattern
        } else if (s.production) {
            s.pass.checks = checks_of(sample_run(s.production), s.pass);
        }
    }
    return samples;
}

std::vector<sample_pass> reading_passes()
{
    std::vector<sample_pass> samples;
    for (const int reading : {-999, -50, 9999}) {
        pass_facts p = ran(reading, "SN4720");
        p.module_id = reading;
        p.software_version = reading < 0 ? -99 : 999;
        p.analogue = reading;
        p.checks = checks_of(sample_run(true), p);
        samples.push_back({"readings", true, p});
    }
    return samples;
}

run_facts station_run(int socket)
{
    run_facts run = sample_run(true);
    run.socket = socket;
    run.port = run.device = "/dev/ttyUSB" + std::to_string(socket - 1);
    return run;
}

std::vector<station_pass> station_passes()
{
    const std::vector<sample_pass> samples = sample_passes();
    // Returns a copy, which the loop below then changes. A name that is not found gives empty
    // facts and no error, so the names in the table must match those in sample_passes exactly.
    const auto sample = [&samples](const char *name) {
        for (const sample_pass &s : samples)
            if (std::string(s.name) == name)
                return s.pass;
        return pass_facts{};
    };
    const char *batches[2][3] = {{"healthy", "stuck_b", "healthy"},
                                 {"healthy", "not_opened", "interrupted"}};
    std::vector<station_pass> passes;
    // With the batch as the outer loop the sockets come interleaved: 1, 2, 3, then 1, 2, 3 again.
    // One number serves as the batch and as the socket's own count, since a socket has one pass in
    // each batch. Socket 2 in batch 2 gets the serial SN-22.
    for (int batch = 0; batch < 2; ++batch)
        for (int socket = 1; socket <= 3; ++socket) {
            pass_facts p = sample(batches[batch][socket - 1]);
            p.batch = sample_run(true).run_id + "/" + std::to_string(batch + 1);
            p.serial = "SN-" + std::to_string(batch + 1) + std::to_string(socket);
            passes.push_back({socket, batch + 1, p});
        }
    return passes;
}
