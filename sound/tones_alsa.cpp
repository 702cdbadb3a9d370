// Tones through ALSA's "default" device (on desktops that reaches PulseAudio
// or PipeWire): a sine with short fades, paced against the monotonic clock so
// that every call takes the tone's length whatever the device does with the
// samples. A sink that swallows samples at once still waits the full length;
// a device that plays late is cut off shortly after the deadline. Without a
// device the tone is a silent wait of its length. A stop asked of kesta
// silences the tone and ends it at once. Pauses live in pause_posix.cpp.
//
// Every ALSA call runs on one sound thread of its own: a sound server that
// accepts the connection and never answers, or a device that never drains,
// holds that thread and never the pass. A tone waits for the thread only
// until its deadline and the margin, then carries on silently; while the
// thread is still held, later tones are silent waits, and once it is free
// they sound again. The device is opened once, so a hung open is never
// started a second time.
#include "tones.h"

#include "stop.h"

#include "alsa_open.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace {

using tone_clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr double pi = 3.14159265358979323846;
constexpr unsigned wanted_rate = 48000;
constexpr unsigned fade_ms = 5;        // raised-cosine ramps, no clicks
constexpr double peak = 0.5 * 32767.0; // loud enough, far from clipping
constexpr unsigned chunk_ms = 10;      // samples made and handed over per step
// Samples go to the device at most this far ahead of the clock: enough to
// ride out scheduling jitter, little enough to end close to the deadline.
constexpr milliseconds lead{40};
// How long a device that plays late may go on past the tone's deadline
// before the rest is dropped; the call itself returns by the tone's deadline
// and call_margin, so the sound thread has a moment to hand the device back.
constexpr milliseconds late_margin{40};
constexpr milliseconds call_margin{50};
// At exit the file sink's WAV header is written on close; a device that
// will not close in this time is left to the end of the process.
constexpr milliseconds close_margin{200};
constexpr milliseconds cut_margin{20};

// The device and its state: the sound thread's alone once it has started.
snd_pcm_t *pcm = nullptr;
bool open_tried = false;
unsigned rate = wanted_rate;
unsigned channels = 1;
// Never destroyed: a sound thread still held in ALSA at exit may yet touch it.
std::vector<int16_t> &chunk = *new std::vector<int16_t>;

struct tone_job {
    unsigned frequency_hz = 0;
    unsigned duration_ms = 0;
    tone_clock::time_point start;
};

// Between the callers and the sound thread. Never destroyed either: the
// thread may be blocked in ALSA, or waiting here, when the process ends.
struct sound_thread {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool busy = false;    // a job handed over and not yet finished
    bool playing = false; // its tone has started on the device
    bool closing = false; // the process is ending: close the device
    bool cut = false;     // its caller was stopped: silence the tone now
    tone_job job;
};
sound_thread &sound = *new sound_thread;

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
        const auto sample = static_cast<int16_t>(
            std::lround(peak * envelope(k, total, fade) * std::sin(step * static_cast<double>(k))));
        std::fill_n(chunk.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, sample);
    }
}

// The sound thread's waits: until t, or -1 at once when the tone's caller
// was stopped.
int tone_wait_until(tone_clock::time_point t)
{
    std::unique_lock<std::mutex> held(sound.lock);
    return sound.changed.wait_until(held, t, [] { return sound.cut; }) ? -1 : 0;
}

bool tone_cut()
{
    std::lock_guard<std::mutex> held(sound.lock);
    return sound.cut;
}

// Waits on the device in short steps, so a cut tone is silenced at once.
int ms_until(tone_clock::time_point t)
{
    const auto left = std::chrono::duration_cast<milliseconds>(t - tone_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 5));
}

// Hands one chunk to the device, waiting for room no later than give_up.
// 0 when it went out, -1 when the tone has to stop.
int write_chunk(uint64_t frames, tone_clock::time_point give_up)
{
    uint64_t done = 0;
    while (done < frames) {
        const snd_pcm_sframes_t n =
            snd_pcm_writei(pcm, chunk.data() + done * channels, frames - done);
        if (n >= 0) {
            done += static_cast<uint64_t>(n);
            continue;
        }
        if (n == -EAGAIN) {
            if (tone_clock::now() >= give_up || tone_cut()) {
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
    if (tone_wait_until(std::clamp(played, deadline, give_up)) != 0) {
        snd_pcm_drop(pcm);
        return;
    }
    // The estimate was short: a few naps up to the margin, no more.
    while (queued_frames() > moment && tone_clock::now() < give_up) {
        if (tone_wait_until(std::min(tone_clock::now() + milliseconds(5), give_up)) != 0) {
            snd_pcm_drop(pcm);
            return;
        }
    }
    if (queued_frames() <= moment) {
        // Non-blocking: the device plays the rest on its own, and the file
        // sink writes out what it still holds.
        snd_pcm_drain(pcm);
        while (snd_pcm_state(pcm) == SND_PCM_STATE_DRAINING && tone_clock::now() < give_up) {
            if (tone_wait_until(std::min(tone_clock::now() + milliseconds(5), give_up)) != 0)
                break;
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
    const uint64_t fade =
        std::min<uint64_t>(static_cast<uint64_t>(fade_ms) * rate / 1000, total / 2);
    const double step = 2.0 * pi * frequency_hz / rate;
    const uint64_t per_chunk = chunk.size() / channels;

    for (uint64_t first = 0; first < total; first += per_chunk) {
        const uint64_t frames = std::min(per_chunk, total - first);
        fill_chunk(first, frames, total, fade, step);
        // A sink that takes samples faster than real time is held to it here.
        if (tone_wait_until(start + frames_to_time(first) - lead) != 0 ||
            write_chunk(frames, give_up) != 0) {
            if (pcm != nullptr) {
                snd_pcm_drop(pcm);
            }
            return;
        }
    }
    finish_tone(deadline, give_up);
}

// The sound thread: opens the device at its first job, plays each tone
// handed to it, and closes the device when the process ends.
void *run_sound_thread(void *)
{
    std::unique_lock<std::mutex> held(sound.lock);
    for (;;) {
        sound.changed.wait(held, [] { return sound.busy || sound.closing; });
        if (sound.closing) {
            close_device();
            sound.closing = false;
            sound.changed.notify_all();
            return nullptr;
        }
        const tone_job job = sound.job;
        held.unlock();
        if (!open_tried) {
            open_tried = true;
            open_device();
        }
        // A tone whose time has passed (the open took it) is not played
        // late: its caller has gone on without it.
        held.lock();
        const auto deadline = job.start + milliseconds(job.duration_ms);
        sound.playing = pcm != nullptr && job.duration_ms != 0 && job.frequency_hz != 0 &&
                        !sound.cut && tone_clock::now() < deadline;
        if (sound.playing) {
            held.unlock();
            play(job.frequency_hz, job.duration_ms, job.start);
            held.lock();
        }
        sound.busy = false;
        sound.playing = false;
        sound.changed.notify_all();
    }
}

// The file sink writes its WAV header's lengths on close: a free sound
// thread closes the device, a held one is left behind. A tone cut by a stop
// is dropped within a moment, so the thread is given that moment.
void close_at_exit()
{
    std::unique_lock<std::mutex> held(sound.lock);
    if (sound.busy && sound.cut)
        sound.changed.wait_for(held, cut_margin, [] { return !sound.busy; });
    if (!sound.started || sound.busy)
        return;
    sound.closing = true;
    sound.changed.notify_all();
    sound.changed.wait_for(held, close_margin, [] { return !sound.closing; });
}

// The thread (and the sound server's threads it starts) takes no signals:
// they belong to the main thread, whose waits they must interrupt.
bool start_sound_thread()
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread{};
    const bool started = pthread_create(&thread, nullptr, run_sound_thread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started) {
        pthread_detach(thread);
        std::atexit(close_at_exit);
    }
    return started;
}

// Hands the tone to the sound thread: false when it cannot take it (still
// held by an earlier call, or not started), and the tone is silent.
bool hand_over(const tone_job &job)
{
    std::lock_guard<std::mutex> held(sound.lock);
    if (sound.busy)
        return false;
    if (!sound.started) {
        if (!start_sound_thread())
            return false;
        sound.started = true;
    }
    sound.job = job;
    sound.busy = true;
    sound.cut = false;
    sound.changed.notify_all();
    return true;
}

// Past the tone's deadline, a device that plays late may finish until
// give_up; a thread still opening the device, or held, is left behind.
// A stop is looked for every millisecond of that margin.
void await_tone_end(tone_clock::time_point give_up)
{
    std::unique_lock<std::mutex> held(sound.lock);
    while (sound.busy && sound.playing && tone_clock::now() < give_up) {
        if (stop_cuts_waits()) {
            sound.cut = true;
            sound.changed.notify_all();
            return;
        }
        sound.changed.wait_until(held, std::min(tone_clock::now() + milliseconds(1), give_up),
                                 [] { return !sound.busy; });
    }
}

void cut_tone()
{
    std::lock_guard<std::mutex> held(sound.lock);
    if (sound.busy) {
        sound.cut = true;
        sound.changed.notify_all();
    }
}

} // namespace

void beep(unsigned frequency_hz, unsigned duration_ms)
{
    // The tone's length counts from the call, so the first call's open of
    // the device (ALSA loads its configuration then) is inside it, not added.
    const auto start = tone_clock::now();
    if (stop_cuts_waits())
        return;
    const auto deadline = start + milliseconds(duration_ms);
    const bool handed = hand_over({frequency_hz, duration_ms, start});
    // Whatever the device does, or without one, the tone takes its full
    // length; a stop silences it and ends it there.
    if (stop_wait_until(deadline) != 0) {
        if (handed)
            cut_tone();
        return;
    }
    if (handed)
        await_tone_end(deadline + call_margin);
}
