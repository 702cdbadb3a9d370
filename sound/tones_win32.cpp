// Tones through the PC speaker and pauses on the clock; both block until
// done. Beep blocks its caller, and calls from several threads may queue on
// the one speaker, so the tone is sounded on a thread of its own and the
// caller waits out the tone's length on its own clock: a station's sockets
// never wait for each other's tones. The speaker is one: a tone asked while
// another still sounds is not sounded again (kesta's tones are all alike,
// so the one sounding stands for both), and its caller waits all the same.
// A stop ends a pause or a tone's wait at once and skips the tones still to
// come; a tone under way sounds to its end on its own thread.
#include "tones.h"

#include "stop.h"

#include <chrono>

#include <windows.h>

namespace {

// The speaker: 1 while a tone thread sounds it.
volatile LONG sounding = 0;

struct tone {
    DWORD frequency_hz;
    DWORD duration_ms;
};

DWORD WINAPI sound_tone(LPVOID arg)
{
    const tone t = *static_cast<tone *>(arg);
    delete static_cast<tone *>(arg);
    Beep(t.frequency_hz, t.duration_ms);
    InterlockedExchange(&sounding, 0);
    return 0;
}

void start_tone(unsigned frequency_hz, unsigned duration_ms)
{
    if (InterlockedCompareExchange(&sounding, 1, 0) != 0)
        return;
    tone *t = new tone{frequency_hz, duration_ms};
    HANDLE thread = CreateThread(nullptr, 0, sound_tone, t, 0, nullptr);
    if (thread == nullptr) {
        delete t;
        InterlockedExchange(&sounding, 0);
        return;
    }
    CloseHandle(thread);
}

} // namespace

void beep(unsigned frequency_hz, unsigned duration_ms)
{
    if (stop_cuts_waits())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms);
    start_tone(frequency_hz, duration_ms);
    stop_wait_until(deadline);
}

void pause_ms(unsigned duration_ms)
{
    stop_wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms));
}
