// Pauses on every POSIX build, whichever tones backend sounds the tones.
#include "tones.h"

#include "stop.h"

#include <chrono>

void pause_ms(unsigned duration_ms)
{
    // An absolute deadline on the monotonic clock: a clock change neither
    // shortens nor stretches the pause; only a stop asked of kesta ends it
    // early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms);
    stop_wait_until(deadline);
}
