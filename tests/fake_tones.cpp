// Tones and pauses recorded on standard output instead of sounded, so a
// captured console shows each tone exactly where it falls among the messages.
#include "tones.h"

#include <cstdio>

void beep(unsigned frequency_hz, unsigned duration_ms)
{
    std::printf("<beep %u Hz %u ms>", frequency_hz, duration_ms);
    std::fflush(stdout);
}

void pause_ms(unsigned duration_ms)
{
    std::printf("<pause %u ms>", duration_ms);
    std::fflush(stdout);
}
