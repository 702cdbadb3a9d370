// Reading back what a capture sink recorded and finding the tones in it.
//
//   read_wav(path, &wav)     16-bit PCM WAV into wav (first channel, scaled
//                            to -1..1); 0, or -1 when the file is missing or
//                            not such a WAV. A data length of 0 or past the
//                            end (a sink that was never closed) reads to EOF.
//   find_tones(wav)          the tones in order: runs of sound split wherever
//                            the signal stays near silence for a while, so
//                            tones written back to back still come apart at
//                            their fades. Each with start, length and pitch
//                            (from the spacing of its rising zero crossings).
#ifndef KESTA_WAV_TONES_H
#define KESTA_WAV_TONES_H

#include <string>
#include <vector>

struct wav_data {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<double> samples;
};

struct found_tone {
    double start_ms = 0;
    double length_ms = 0;
    double frequency_hz = 0;
};

int read_wav(const std::string &path, wav_data *wav);
std::vector<found_tone> find_tones(const wav_data &wav);

// "700 Hz 200.0 ms, 400 Hz 1000.0 ms" for failure messages.
std::string describe(const std::vector<found_tone> &tones);

#endif
