// Tones where kesta has no sound device of its own: a tone is a silent wait
// of its length, so a pass takes the same time on every machine. Pauses live
// in pause_posix.cpp.
#include "tones.h"

void beep(unsigned, unsigned duration_ms)
{
    pause_ms(duration_ms);
}
