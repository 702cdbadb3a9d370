// Tones through the PC speaker and pauses on the clock; both block until
// done. A stop asked of kesta ends a pause at once and skips the tones still
// to come; Beep itself cannot be cut short, so a tone under way ends first.
#include "tones.h"

#include "stop.h"

#include <chrono>

#include <windows.h>

void beep(unsigned frequency_hz, unsigned duration_ms)
{
    if (stop_cuts_waits())
        return;
    Beep(frequency_hz, duration_ms);
}

void pause_ms(unsigned duration_ms)
{
    stop_wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms));
}
