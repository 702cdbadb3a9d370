// A HOME of the test's own whose ALSA default device is ALSA's file sink:
// everything played lands in a WAV there, at once, with no sound card.
//
//   capture_home()             the directory, with .asoundrc written.
//   home_with(asoundrc)        a HOME with an .asoundrc of the caller's.
//   capture_env(home)          the environment for a child that plays there.
//   captured_wav(home)         where the samples land.
//   compare_tones(found, wanted)
//                              empty when the tones match in number, order,
//                              pitch (within 1%) and length (within 2%);
//                              otherwise what differs.
#ifndef KESTA_ALSA_CAPTURE_H
#define KESTA_ALSA_CAPTURE_H

#include "wav_tones.h"

#include <string>
#include <vector>

struct wanted_tone {
    unsigned frequency_hz;
    unsigned length_ms;
};

std::string capture_home();
std::string home_with(const std::string &asoundrc);
std::vector<std::string> capture_env(const std::string &home);
std::string captured_wav(const std::string &home);
void remove_home(const std::string &home);

std::string compare_tones(const std::vector<found_tone> &found,
                          const std::vector<wanted_tone> &wanted);

#endif
