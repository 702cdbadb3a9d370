// Tones and pauses for the operator at the bench.
//
//   beep(frequency_hz, duration_ms)  sounds a tone and returns when it has
//                                    sounded for its full length; where no
//                                    sound can be made, waits that long.
//   pause_ms(duration_ms)            waits exactly that long.
//
// Both block: the pass keeps its timing whatever the sound hardware does.
// One backend per platform sits beside this header (tones_alsa.cpp,
// tones_posix.cpp for a silent timed wait, tones_win32.cpp; pauses on POSIX
// in pause_posix.cpp); tests link a recording fake in their place.
#ifndef KESTA_TONES_H
#define KESTA_TONES_H

void beep(unsigned frequency_hz, unsigned duration_ms);
void pause_ms(unsigned duration_ms);

#endif
