// Tones through the PC speaker and pauses through Sleep; both block until done.
#include "tones.h"

#include <windows.h>

void beep(unsigned frequency_hz, unsigned duration_ms)
{
    Beep(frequency_hz, duration_ms);
}

void pause_ms(unsigned duration_ms)
{
    Sleep(duration_ms);
}
