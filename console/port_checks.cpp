#include "console.h"

#include "protocol.h"
#include "tones.h"

#include <array>

namespace {

constexpr std::array<int, 3> patterns{170, 49, 85};
constexpr std::array<char, 2> ports{'B', 'C'};

// The last pattern's mismatches are also sounded, so the operator at the
// bench hears a port that reads wrong without looking at the screen.
constexpr int sounded_pattern = 85;

void settle_pause()
{
    pause_ms(200);
}

} // namespace

// Each exchange goes out, and its result is reported, only while the pass
// is not halted.
void check_pattern(int value)
{
    pattern_facts &seen = current_pass().patterns.emplace_back();
    seen.value = value;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted())
            return;
        seen.written[i] = write_port(port, value) == 0;
        if (pass_halted())
            return;
        if (!seen.written[i])
            say_failure("\nFailed to write %d to PORT%c\n", value, port);
        settle_pause();
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted())
            return;
        const int read_back = read_port(port);
        if (pass_halted())
            return;
        seen.read[i] = read_back;
        if (read_back != value) {
            say_failure("\nError reading PORT%c = %d. Should be %d\n", port, read_back, value);
            if (value == sounded_pattern)
                beep(400, 1000);
        }
    }
}

void run_port_checks()
{
    pass_facts &facts = current_pass();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char port = ports[i];
        if (pass_halted())
            return;
        const bool direction_set = set_port_direction(port, 0) == 0;
        if (pass_halted())
            return;
        facts.directions[i] = direction_set;
        if (direction_set)
            say("Setting PORT%c I/O direction as all outputs\n", port);
        else
            say_failure("Failed to set I/O direction to PORT%c\n", port);
    }
    for (int value : patterns)
        check_pattern(value);
    if (pass_halted())
        return;
    settle_pause();
    if (pass_halted())
        return;
    const int analogue = read_analogue(0);
    if (pass_halted())
        return;
    facts.analogue = analogue;
    if (analogue == -1)
        keep_failure("Failed to read analogue channel A0");
    say("\nAnalogue Channel A0 = %d\n", analogue);
}
