// Tones and pauses recorded on standard output instead of sounded, so a
// captured console shows each tone exactly where it falls among the messages.
#include "pass_model.h"
#include "tones.h"

#include <cstdio>

void beep(unsigned frequency_hz, unsigned duration_ms)
{
    std::fputs(beep_mark(frequency_hz, duration_ms).c_str(), stdout);
    std::fflush(stdout);
}

void pause_ms(unsigned duration_ms)
{
    std::fputs(pause_mark(duration_ms).c_str(), stdout);
    std::fflush(stdout);
}
