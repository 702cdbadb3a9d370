// Pauses on every POSIX build, whichever tones backend sounds the tones.
#include "tones.h"

#include <chrono>
#include <thread>

void pause_ms(unsigned duration_ms)
{
    // An absolute deadline on the monotonic clock: a signal or a clock change
    // neither shortens nor stretches the pause.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms);
    std::this_thread::sleep_until(deadline);
}
