#include "console.h"

#include "checks.h"
#include "protocol.h"
#include "tones.h"

#include <array>
#include <chrono>
#include <utility>

namespace {

constexpr std::array<int, 3> patterns{170, 49, 85};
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
void check_pattern(port_link &link, int value)
{
    pattern_facts &seen = current_pass().patterns.emplace_back();
    seen.value = value;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted())
            return;
        const steady::time_point since = steady::now();
        seen.written[i] = write_port(link, port, value) == 0;
        if (pass_halted())
            return;
        keep_check(ack_check(pattern_check_name(true, port, value), seen.written[i]), since);
        if (!seen.written[i])
            say_failure("\nFailed to write %d to PORT%c\n", value, port);
        settle_pause();
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted())
            return;
        const steady::time_point since = steady::now();
        const int read_back = read_port(link, port);
        if (pass_halted())
            return;
        seen.read[i] = read_back;
        keep_check(value_check(pattern_check_name(false, port, value), value, read_back), since);
        if (read_back != value) {
            say_failure("\nError reading PORT%c = %d. Should be %d\n", port, read_back, value);
            if (value == sounded_pattern)
                beep(400, 1000);
        }
    }
}

void run_port_checks(port_link &link)
{
    pass_facts &facts = current_pass();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted())
            return;
        const steady::time_point since = steady::now();
        const bool direction_set = set_port_direction(link, port, 0) == 0;
        if (pass_halted())
            return;
        facts.directions[i] = direction_set;
        keep_check(ack_check(port == 'B' ? check_name::direction_b : check_name::direction_c,
                             direction_set),
                   since);
        if (direction_set)
            say("Setting PORT%c I/O direction as all outputs\n", port);
        else
            say_failure("Failed to set I/O direction to PORT%c\n", port);
    }
    for (int value : patterns)
        check_pattern(link, value);
    if (pass_halted())
        return;
    settle_pause();
    if (pass_halted())
        return;
    const steady::time_point since = steady::now();
    const int analogue = read_analogue(link, 0);
    if (pass_halted())
        return;
    facts.analogue = analogue;
    if (analogue == -1)
        keep_failure("Failed to read analogue channel A0");
    // With limits the reading is a check of its own; without, only a
    // missing one is a failure.
    const pass_setup &setup = pass_settings();
    bool within = true;
    if (setup.a0_limited) {
        check_facts a0 =
            range_check(check_name::analogue_a0, setup.a0_low, setup.a0_high, analogue);
        within = a0.passed;
        keep_check(std::move(a0), since);
    }
    say("\nAnalogue Channel A0 = %d\n", analogue);
    if (!within)
        say_failure("\nAnalogue Channel A0 = %d is outside its limits %d:%d\n", analogue,
                    setup.a0_low, setup.a0_high);
}
