/*
 * Runs the wired part of a pass: it sets the direction of ports B and C, writes and reads back
 * each bit pattern, then reads analogue channel 0. Each exchange is timed from just before it goes
 * out, and its result goes into the pass's facts and its list of checks. A failed check is
 * reported and the rest still run; only a halted pass ends them early.
 */
#include "port_checks.h"

#include "checks.h"
#include "protocol.h"
#include "tones.h"

#include <array>
#include <chrono>
#include <utility>

namespace {

// 170 (10101010) and 85 (01010101) are complements, so between them every bit is written both as 1
// and as 0.
constexpr std::array<int, 3> patterns{170, 49, 85};
// The position here is also the index into directions, written and read in the facts, so
// reordering the ports changes what those entries mean.
constexpr std::array<char, 2> ports{'B', 'C'};

// The last pattern's mismatches are also sounded, so the operator at the
// bench hears a port that reads wrong without looking at the screen.
constexpr int sounded_pattern = 85;

using steady = std::chrono::steady_clock;

void settle_pause()
{
    pause_ms(200);
}

} // namespace

// Each exchange goes out, and its result is reported, only while the pass
// is not halted.
void check_pattern(pass &p, int value)
{
    // Added before the first halt test, so once a pass is halted each remaining pattern still gets
    // an entry, holding its value but no results.
    pattern_facts &seen = p.facts.patterns.emplace_back();
    seen.value = value;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted(p))
            return;
        const steady::time_point since = steady::now();
        seen.written[i] = write_port(p.link, port, value) == 0;
        // A halt during the exchange makes its result meaningless, so it is neither kept as a
        // check nor reported as a failure.
        if (pass_halted(p))
            return;
        keep_check(p, ack_check(pattern_check_name(true, port, value), seen.written[i]), since);
        if (!seen.written[i])
            say_failure(p, "\n%s\n", write_failure_text(port, value).c_str());
        settle_pause();
    }
    // Reading starts only after both ports are written, so a write to C that disturbs B shows up
    // in B's value.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted(p))
            return;
        const steady::time_point since = steady::now();
        const int read_back = read_port(p.link, port);
        if (pass_halted(p))
            return;
        seen.read[i] = read_back;
        keep_check(p, value_check(pattern_check_name(false, port, value), value, read_back), since);
        if (read_back != value) {
            say_failure(p, "\n%s\n", read_failure_text(port, read_back, value).c_str());
            if (value == sounded_pattern)
                beep(400, 1000);
        }
    }
}

void run_port_checks(pass &p)
{
    pass_facts &facts = p.facts;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted(p))
            return;
        const steady::time_point since = steady::now();
        const bool direction_set = set_port_direction(p.link, port, 0) == 0;
        if (pass_halted(p))
            return;
        facts.directions[i] = direction_set;
        const char *name = port == 'B' ? check_name::direction_b : check_name::direction_c;
        keep_check(p, ack_check(name, direction_set), since);
        if (direction_set)
            say(*p.out, "Setting PORT%c I/O direction as all outputs\n", port);
        else
            say_failure(p, "%s\n", failure_text(name));
    }
    for (int value : patterns)
        check_pattern(p, value);
    if (pass_halted(p))
        return;
    settle_pause();
    if (pass_halted(p))
        return;
    const steady::time_point since = steady::now();
    const int analogue = read_analogue(p.link, 0);
    if (pass_halted(p))
        return;
    facts.analogue = analogue;
    if (analogue == -1)
        keep_failure(p, failure_text(check_name::analogue_a0));
    // With limits the reading is a check of its own; without, only a
    // missing one is a failure.
    const pass_setup &setup = p.setup;
    bool within = true;
    if (setup.a0_limited) {
        check_facts a0 =
            range_check(check_name::analogue_a0, setup.a0_low, setup.a0_high, analogue);
        // Taken before a0 is moved into the record; the failure text waits until the reading
        // itself has been shown.
        within = a0.passed;
        keep_check(p, std::move(a0), since);
    }
    say(*p.out, "\nAnalogue Channel A0 = %d\n", analogue);
    if (!within)
        say_failure(p, "\n%s\n", a0_outside_text(analogue, setup.a0_low, setup.a0_high).c_str());
}
