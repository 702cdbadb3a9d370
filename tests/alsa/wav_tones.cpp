/*
 * Turns a WAV file into samples, and samples into a list of tones. read_wav walks the file's
 * chunks and fills a wav_data, which find_tones then works on in stages: a loudness curve, runs
 * above a threshold, edges moved outwards sample by sample, and a pitch measured between those
 * edges. The thresholds are fractions of the loudest point, so above a small floor the recording
 * level does not matter. Call find_tones only after read_wav has returned 0, since a refused file
 * can leave the rate and channels changed beside old samples.
 */
#include "wav_tones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// The top byte is widened before its shift because a promoted int could not hold 0x80 or more
// shifted by 24. The bytes 44 AC 00 00 give 44100.
uint32_t le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

unsigned le16(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}

// Rising zero crossings between first and last, at sub-sample positions.
double pitch(const std::vector<double> &x, size_t first, size_t last, unsigned rate)
{
    double first_crossing = -1;
    double last_crossing = -1;
    int crossings = 0;
    // Starts at 1 at the earliest because each step looks at the sample before it.
    for (size_t i = std::max<size_t>(first, 1); i <= last; ++i) {
        // Strict on one side only, so a sample of exactly 0 counts once and a signal rising out of
        // digital silence does not count. It also keeps the divisor below from being 0.
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Straight line between the two samples: -0.1 at 9 and 0.3 at 10 cross at 9.25.
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (crossings == 0) {
                first_crossing = at;
            }
            last_crossing = at;
            ++crossings;
        }
    }
    // One crossing spans no period, so the pitch is given as 0.
    if (crossings < 2) {
        return 0;
    }
    // n crossings enclose n - 1 periods: crossings at 10, 130 and 250 at 48000 give 2 * 48000 /
    // 240 = 400 Hz.
    return (crossings - 1) * static_cast<double>(rate) / (last_crossing - first_crossing);
}

} // namespace

int read_wav(const std::string &path, wav_data *wav)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return -1;
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
        return -1;
    }
    bool have_format = false;
    unsigned bits = 0;
    size_t at = 12;
    // Each pass moves on by at least the 8 header bytes, so even chunks of length 0 cannot stall
    // the walk.
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        size_t size = le32(&bytes[at + 4]);
        const size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            if (le16(&bytes[body]) != 1) {
                return -1; // not integer PCM
            }
            wav->channels = le16(&bytes[body + 2]);
            wav->rate = le32(&bytes[body + 4]);
            bits = le16(&bytes[body + 14]);
            have_format = true;
        } else if (id == "data") {
            // The format chunk has to come before the data. Zero channels would make the frame
            // size 0, and the loop below would never advance.
            if (!have_format || bits != 16 || wav->channels == 0) {
                return -1;
            }
            if (size == 0 || body + size > bytes.size()) {
                // Cannot wrap: the loop condition guarantees that body is not past the end.
                size = bytes.size() - body;
            }
            const size_t frame_bytes = size_t{2} * wav->channels;
            wav->samples.clear();
            // Steps by whole frames and reads only the first channel. An incomplete last frame is
            // dropped: 10 bytes of stereo give 2 frames.
            for (size_t p = body; p + frame_bytes <= body + size; p += frame_bytes) {
                const auto v = static_cast<int16_t>(le16(&bytes[p]));
                wav->samples.push_back(v / 32768.0);
            }
            return 0;
        }
        // Chunks are padded to an even length, and the pad byte is not in the size.
        at = body + size + (size & 1);
    }
    return -1;
}

std::vector<found_tone> find_tones(const wav_data &wav)
{
    const std::vector<double> &x = wav.samples;
    std::vector<found_tone> tones;
    if (wav.rate == 0 || x.empty()) {
        return tones;
    }
    // Loudness: RMS over a 1 ms window around each sample. Inside a tone it
    // stays near peak/sqrt(2) through every zero crossing; where one tone
    // fades out into the next it drops close to nothing.
    const size_t half = std::max<size_t>(wav.rate / 2000, 1);
    // Running sum of squares: energy[i] covers the samples before i, so any window's sum is one
    // subtraction, however wide the window.
    std::vector<double> energy(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        energy[i + 1] = energy[i] + x[i] * x[i];
    }
    std::vector<double> loud(x.size());
    double loudest = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        // The window is clipped at both ends of the signal, and the mean below divides by the
        // samples really in it. At 48000 it holds 49 samples, but 25 at the very start.
        const size_t lo = i >= half ? i - half : 0;
        const size_t hi = std::min(x.size(), i + half + 1);
        loud[i] = std::sqrt((energy[hi] - energy[lo]) / static_cast<double>(hi - lo));
        loudest = std::max(loudest, loud[i]);
    }
    // About 33 steps of a 16-bit sample. The later thresholds are relative, so without this floor
    // faint noise alone would be cut into tones.
    if (loudest < 1e-3) {
        return tones;
    }
    // First and last index of each run, both inclusive.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < x.size();) {
        // A sound that stays at or below a tenth of the loudest point makes no tone of its own.
        if (loud[i] <= 0.1 * loudest) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end + 1 < x.size() && loud[end + 1] > 0.1 * loudest) {
            ++end;
        }
        runs.emplace_back(i, end);
        i = end + 1;
    }
    // The loudness threshold cuts into each fade; move each edge out to the
    // first (last) sample that is more than just quiet, but never past the
    // middle of the gap to the neighbouring tone.
    const double quiet = 0.01 * loudest * std::sqrt(2.0);
    for (size_t r = 0; r < runs.size(); ++r) {
        const size_t reach = wav.rate / 100; // no fade is longer than 10 ms
        // The gap is shared without overlap: for runs ending at 9500 and starting at 9700, the
        // earlier one may grow to 9600 and the later one back to 9601.
        size_t floor = r == 0 ? 0 : (runs[r - 1].second + runs[r].first) / 2 + 1;
        size_t ceiling =
            r + 1 == runs.size() ? x.size() - 1 : (runs[r].second + runs[r + 1].first) / 2;
        // The comparison comes first because the unsigned subtraction would wrap for a tone near
        // the start of the file.
        floor = std::max(floor, runs[r].first > reach ? runs[r].first - reach : 0);
        ceiling = std::min(ceiling, runs[r].second + reach);
        size_t first = runs[r].first;
        // Scans from the far limit inwards, so it stops at the outermost sample above quiet and
        // zero crossings inside the fade do not end it early. If there is none, the run's own edge
        // stands.
        for (size_t i = floor; i < first; ++i) {
            if (std::fabs(x[i]) > quiet) {
                first = i;
                break;
            }
        }
        size_t last = runs[r].second;
        for (size_t i = ceiling; i > last; --i) {
            if (std::fabs(x[i]) > quiet) {
                last = i;
                break;
            }
        }
        const double ms_per_sample = 1000.0 / wav.rate;
        // Both ends belong to the tone, hence the + 1: samples 2400 to 11999 at 48000 start at 50
        // ms and last 200 ms.
        tones.push_back({static_cast<double>(first) * ms_per_sample,
                         static_cast<double>(last - first + 1) * ms_per_sample,
                         pitch(x, first, last, wav.rate)});
    }
    return tones;
}

std::string describe(const std::vector<found_tone> &tones)
{
    std::string text;
    for (const found_tone &t : tones) {
        // snprintf cuts an entry that would not fit instead of writing past the buffer.
        char line[80];
        std::snprintf(line, sizeof line, "%s%.1f Hz %.1f ms at %.1f ms", text.empty() ? "" : ", ",
                      t.frequency_hz, t.length_ms, t.start_ms);
        text += line;
    }
    return text.empty() ? "no tones" : text;
}
