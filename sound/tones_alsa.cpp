// Tones through ALSA's "default" device (on desktops that reaches PulseAudio
// or PipeWire): a sine with short fades, paced against the monotonic clock so
// that every call takes the tone's length whatever the device does with the
// samples. A sink that swallows samples at once still waits the full length;
// a device that plays late is cut off shortly after the deadline. Without a
// device the tone is a silent wait of its length. A stop asked of kesta
// silences the tone and ends it at once. Pauses live in pause_posix.cpp.
#include "tones.h"

#include "stop.h"

#include "alsa_open.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using tone_clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::microseconds;

constexpr double pi = 3.14159265358979323846;
constexpr unsigned wanted_rate = 48000;
constexpr unsigned fade_ms = 5;          // raised-cosine ramps, no clicks
constexpr double peak = 0.5 * 32767.0;   // loud enough, far from clipping
constexpr unsigned chunk_ms = 10;        // samples made and handed over per step
// Samples go to the device at most this far ahead of the clock: enough to
// ride out scheduling jitter, little enough to end close to the deadline.
constexpr milliseconds lead{40};
// How long a device that plays late may go on past the tone's deadline
// before the rest is dropped.
constexpr milliseconds late_margin{50};

snd_pcm_t *pcm = nullptr;
bool open_tried = false;
unsigned rate = wanted_rate;
unsigned channels = 1;
std::vector<int16_t> chunk;

void close_device()
{
    if (pcm != nullptr) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
}

// Opened once, at the first tone, and kept for the process: the first open
// loads ALSA's configuration (1 to 8 ms) and every open through a sound
// server costs a few ms more, which would stretch each tone and each gap
// between two tones. Kept open, a tone starts at once.
void open_device()
{
    if (open_tone_device(&pcm, &rate, &channels) != 0) {
        return;
    }
    chunk.resize(static_cast<size_t>(rate) * chunk_ms / 1000 * channels);
    // The file sink writes its WAV header's lengths on close.
    std::atexit(close_device);
}

tone_clock::duration frames_to_time(uint64_t frames)
{
    return std::chrono::duration_cast<tone_clock::duration>(microseconds(frames * 1000000 / rate));
}

double envelope(uint64_t frame, uint64_t total, uint64_t fade)
{
    const uint64_t from_edge = std::min(frame, total - 1 - frame);
    if (from_edge >= fade) {
        return 1.0;
    }
    return 0.5 - 0.5 * std::cos(pi * static_cast<double>(from_edge) / static_cast<double>(fade));
}

void fill_chunk(uint64_t first, uint64_t frames, uint64_t total, uint64_t fade, double step)
{
    for (uint64_t i = 0; i < frames; ++i) {
        const uint64_t k = first + i;
        const auto sample = static_cast<int16_t>(std::lround(peak * envelope(k, total, fade) * std::sin(step * static_cast<double>(k))));
        std::fill_n(chunk.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, sample);
    }
}

int ms_until(tone_clock::time_point t)
{
    const auto left = std::chrono::duration_cast<milliseconds>(t - tone_clock::now()).count();
    return static_cast<int>(std::max<long long>(left + 1, 0));
}

// Hands one chunk to the device, waiting for room no later than give_up.
// 0 when it went out, -1 when the tone has to stop.
int write_chunk(uint64_t frames, tone_clock::time_point give_up)
{
    uint64_t done = 0;
    while (done < frames) {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm, chunk.data() + done * channels, frames - done);
        if (n >= 0) {
            done += static_cast<uint64_t>(n);
            continue;
        }
        if (n == -EAGAIN) {
            if (tone_clock::now() >= give_up || stop_cuts_waits()) {
                return -1;
            }
            const int waited = snd_pcm_wait(pcm, ms_until(give_up));
            if (waited >= 0) {
                continue;
            }
            if (snd_pcm_recover(pcm, waited, 1) < 0) {
                close_device();
                return -1;
            }
            continue;
        }
        // An underrun restarts the stream on the next write; anything the
        // device cannot recover from ends sound for the process.
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
            close_device();
            return -1;
        }
    }
    return 0;
}

uint64_t queued_frames()
{
    snd_pcm_sframes_t queued = 0;
    if (snd_pcm_delay(pcm, &queued) < 0 || queued < 0) {
        return 0;
    }
    return static_cast<uint64_t>(queued);
}

// Lets the device play out what it holds, but not past give_up: a device
// still holding more than a moment's worth then is stopped short. Drain is
// only asked of a device that is nearly done, so it cannot hold us either.
void finish_tone(tone_clock::time_point deadline, tone_clock::time_point give_up)
{
    const uint64_t moment = chunk.size() / channels;
    const auto played = tone_clock::now() + frames_to_time(queued_frames());
    if (stop_wait_until(std::clamp(played, deadline, give_up)) != 0) {
        snd_pcm_drop(pcm);
        return;
    }
    // The estimate was short: a few naps up to the margin, no more.
    while (queued_frames() > moment && tone_clock::now() < give_up && !stop_cuts_waits()) {
        std::this_thread::sleep_until(std::min(tone_clock::now() + milliseconds(5), give_up));
    }
    if (queued_frames() <= moment) {
        // Non-blocking: the device plays the rest on its own, and the file
        // sink writes out what it still holds.
        snd_pcm_drain(pcm);
        while (snd_pcm_state(pcm) == SND_PCM_STATE_DRAINING && tone_clock::now() < give_up
               && !stop_cuts_waits()) {
            std::this_thread::sleep_until(std::min(tone_clock::now() + milliseconds(5), give_up));
        }
    }
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_DRAINING || state == SND_PCM_STATE_RUNNING) {
        snd_pcm_drop(pcm);
    }
}

void play(unsigned frequency_hz, unsigned duration_ms, tone_clock::time_point start)
{
    const auto deadline = start + milliseconds(duration_ms);
    const auto give_up = deadline + late_margin;
    if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED) {
        snd_pcm_drop(pcm);
        if (snd_pcm_prepare(pcm) < 0) {
            close_device();
            return;
        }
    }
    const uint64_t total = static_cast<uint64_t>(duration_ms) * rate / 1000;
    const uint64_t fade = std::min<uint64_t>(static_cast<uint64_t>(fade_ms) * rate / 1000, total / 2);
    const double step = 2.0 * pi * frequency_hz / rate;
    const uint64_t per_chunk = chunk.size() / channels;

    for (uint64_t first = 0; first < total; first += per_chunk) {
        const uint64_t frames = std::min(per_chunk, total - first);
        fill_chunk(first, frames, total, fade, step);
        // A sink that takes samples faster than real time is held to it here.
        if (stop_wait_until(start + frames_to_time(first) - lead) != 0
            || write_chunk(frames, give_up) != 0) {
            if (pcm != nullptr) {
                snd_pcm_drop(pcm);
            }
            return;
        }
    }
    finish_tone(deadline, give_up);
}

} // namespace

void beep(unsigned frequency_hz, unsigned duration_ms)
{
    // The tone's length counts from the call, so the first call's open of
    // the device (ALSA loads its configuration then) is inside it, not added.
    const auto start = tone_clock::now();
    if (stop_cuts_waits())
        return;
    if (!open_tried) {
        open_tried = true;
        open_device();
    }
    if (pcm != nullptr && duration_ms != 0 && frequency_hz != 0)
        play(frequency_hz, duration_ms, start);
    // Whatever the device did, or without one, the tone takes its full length.
    stop_wait_until(start + milliseconds(duration_ms));
}
