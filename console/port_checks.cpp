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

void check_pattern(int value)
{
    for (char port : ports) {
        if (write_port(port, value) != 0)
            say("\nFailed to write %d to PORT%c\n", value, port);
        settle_pause();
    }
    for (char port : ports) {
        int read_back = read_port(port);
        if (read_back != value) {
            say("\nError reading PORT%c = %d. Should be %d\n", port, read_back, value);
            if (value == sounded_pattern)
                beep(400, 1000);
        }
    }
}

void run_port_checks()
{
    for (char port : ports) {
        if (set_port_direction(port, 0) == 0)
            say("Setting PORT%c I/O direction as all outputs\n", port);
        else
            say("Failed to set I/O direction to PORT%c\n", port);
    }
    for (int value : patterns)
        check_pattern(value);
    settle_pause();
    say("\nAnalogue Channel A0 = %d\n", read_analogue(0));
}
