// The capture tests are only as good as the analysis: here it reads signals
// whose tones are known to the sample.
#include "case_name.h"
#include "processes.h"
#include "wav_tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>

namespace {

// One stretch of a test signal. Pieces follow each other without a gap, so a tone's expected start
// is the sum of the lengths before it. The fade applies at both ends and lies inside length_ms.
struct piece {
    unsigned frequency_hz; // 0: silence
    unsigned length_ms;
    unsigned fade_ms;
};

// Renders the pieces as interleaved 16-bit frames. Lengths are cut to whole frames: 200 ms at
// 48000 gives 9600 frames, and a 3 ms fade at 44100 gives 132.
std::vector<int16_t> synth(const std::vector<piece> &pieces, unsigned rate, unsigned channels)
{
    std::vector<int16_t> out;
    for (const piece &p : pieces) {
        const size_t frames = static_cast<size_t>(p.length_ms) * rate / 1000;
        const size_t fade = static_cast<size_t>(p.fade_ms) * rate / 1000;
        for (size_t k = 0; k < frames; ++k) {
            // Distance to the nearer end of the piece, 0 at both the first and the last frame, so
            // one formula serves fade-in and fade-out.
            const size_t edge = std::min(k, frames - 1 - k);
            // Raised cosine: with a 240-frame fade the level is 0 at edge 0, 0.5 at edge 120 and 1
            // from edge 240 on. A fade of 0 takes the first branch at every frame, so the division
            // by fade is not reached.
            const double env = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge / fade);
            // k restarts with each piece, so every tone begins at phase zero whatever came before
            // it.
            const double v = p.frequency_hz == 0
                                 ? 0.0
                                 : 16000.0 * env * std::sin(2 * M_PI * p.frequency_hz * k / rate);
            // The other channels carry the signal inverted at half level, so they are not copies
            // of the first, which is the one read_wav keeps.
            for (unsigned c = 0; c < channels; ++c) {
                out.push_back(static_cast<int16_t>(std::lround(c == 0 ? v : -v / 2)));
            }
        }
    }
    return out;
}

// Low byte first, as RIFF wants it, whatever the byte order of the host: 16 goes out as 10 00 00
// 00 in hex.
void put32(std::ofstream &f, uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    f.write(b, 4);
}

void put16(std::ofstream &f, unsigned v)
{
    const char b[2] = {char(v), char(v >> 8)};
    f.write(b, 2);
}

// lengths_known false: both RIFF lengths 0, as a sink leaves them when it is
// never closed.
void write_wav(const std::string &path, unsigned rate, unsigned channels, unsigned bits,
               const std::vector<int16_t> &samples, bool lengths_known)
{
    // The stream is closed when the function returns, so a caller can read the file back at once.
    std::ofstream f(path, std::ios::binary);
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    put32(f, lengths_known ? 36 + data_bytes : 0);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * channels * bits / 8);
    put16(f, channels * bits / 8);
    put16(f, bits);
    f.write("LIST", 4); // a chunk readers must step over
    // The odd length is deliberate: three bytes are followed by a pad byte that the length does
    // not count. The chunk's body starts at offset 44, so the next header is at 44 + 3 + 1 = 48.
    put32(f, 3);
    f.write("abc\0", 4);
    f.write("data", 4);
    put32(f, lengths_known ? data_bytes : 0);
    for (int16_t s : samples) {
        // The cast keeps the two's complement bits: -1 becomes 65535 and is written as FF FF.
        put16(f, static_cast<uint16_t>(s));
    }
}

// What find_tones should report for one tone, with times counted from the start of the file.
struct expected_tone {
    unsigned frequency_hz;
    double start_ms;
    double length_ms;
};

struct analysis_case {
    const char *name;
    unsigned rate;
    unsigned channels;
    std::vector<piece> signal;
    std::vector<expected_tone> tones;
};

class wav_analysis : public testing::TestWithParam<analysis_case> {
protected:
    void SetUp() override
    {
        dir = make_temp_dir("kesta-alsa");
        // A fatal failure here keeps the test body from running, which would otherwise write to
        // /signal.wav.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_P(wav_analysis, finds_each_tone_with_its_pitch_start_and_length)
{
    const analysis_case &c = GetParam();
    const std::string path = dir + "/signal.wav";
    // Mono cases get true lengths and the stereo case gets zeros, so that case also exercises
    // reading to the end of the file.
    write_wav(path, c.rate, c.channels, 16, synth(c.signal, c.rate, c.channels), c.channels == 1);
    wav_data wav;
    ASSERT_EQ(read_wav(path, &wav), 0);
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_EQ(wav.channels, c.channels);
    const std::vector<found_tone> found = find_tones(wav);
    // Has to be fatal: the loop below indexes the expected tones by the position of the found
    // ones.
    ASSERT_EQ(found.size(), c.tones.size()) << describe(found);
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(describe(found));
        // A tenth of a percent, so 0.7 Hz at 700 Hz.
        EXPECT_NEAR(found[i].frequency_hz, c.tones[i].frequency_hz, 0.001 * c.tones[i].frequency_hz)
            << "tone " << i;
        // Up to a period is lost where a fade meets silence: far inside the
        // 2% the capture tests allow.
        EXPECT_NEAR(found[i].start_ms, c.tones[i].start_ms, 1.5) << "tone " << i;
        EXPECT_NEAR(found[i].length_ms, c.tones[i].length_ms, 1.5) << "tone " << i;
    }
}

// Equal pitches back to back can be separated only by their fades. The silent case expects an
// empty list rather than a tone of 0 Hz.
INSTANTIATE_TEST_SUITE_P(
    signals, wav_analysis,
    testing::Values(
        analysis_case{"faded_tone_in_silence",
                      48000,
                      1,
                      {{0, 50, 0}, {700, 200, 5}, {0, 50, 0}},
                      {{700, 50, 200}}},
        analysis_case{"faded_tones_back_to_back",
                      48000,
                      1,
                      {{700, 200, 5}, {700, 200, 5}, {400, 1000, 5}},
                      {{700, 0, 200}, {700, 200, 200}, {400, 400, 1000}}},
        analysis_case{"different_pitches_back_to_back",
                      44100,
                      1,
                      {{400, 300, 3}, {700, 300, 3}},
                      {{400, 0, 300}, {700, 300, 300}}},
        analysis_case{
            "hard_edges", 48000, 1, {{0, 20, 0}, {400, 300, 0}, {0, 20, 0}}, {{400, 20, 300}}},
        analysis_case{"tones_either_side_of_a_gap",
                      48000,
                      1,
                      {{1000, 100, 5}, {0, 100, 0}, {1000, 100, 5}},
                      {{1000, 0, 100}, {1000, 200, 100}}},
        analysis_case{"first_channel_of_stereo_unclosed_file",
                      48000,
                      2,
                      {{0, 10, 0}, {700, 200, 5}},
                      {{700, 10, 200}}},
        analysis_case{"silence_only", 48000, 1, {{0, 500, 0}}, {}}),
    case_name{});

TEST(wav_reading, refuses_what_is_not_a_16_bit_pcm_wav)
{
    const std::string dir = make_temp_dir("kesta-alsa");
    ASSERT_FALSE(dir.empty());
    wav_data wav;
    EXPECT_EQ(read_wav(dir + "/missing.wav", &wav), -1);

    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // read.
    std::ofstream(dir + "/text.wav") << "not a wave file at all, just text";
    EXPECT_EQ(read_wav(dir + "/text.wav", &wav), -1);

    // Only the bit depth in the header is at fault here. The samples are still written as 16 bits,
    // which does not matter because read_wav refuses the file before it reads a sample.
    write_wav(dir + "/eight_bit.wav", 8000, 1, 8, {1, 2, 3}, true);
    EXPECT_EQ(read_wav(dir + "/eight_bit.wav", &wav), -1);
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
