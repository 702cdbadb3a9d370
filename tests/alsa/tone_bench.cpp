// What the tones cost on this machine's ALSA default device: opening it,
// each tone call against its stated length, and the CPU a tone burns.
// Run it under the device to measure (HOME with an .asoundrc, or a desktop
// session). Figures only: no pass or fail.
#include "alsa_open.h"
#include "tones.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

using bench_clock = std::chrono::steady_clock;

double ms_since(bench_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(bench_clock::now() - t).count();
}

double cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Open and set up the device as the tones do, then close: what a tone would
// pay each time if the device were not kept open.
void open_cost(int rounds)
{
    double total = 0;
    double worst = 0;
    int opened = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t = bench_clock::now();
        snd_pcm_t *pcm = nullptr;
        unsigned rate = 48000;
        unsigned channels = 1;
        if (open_tone_device(&pcm, &rate, &channels) == 0) {
            ++opened;
        }
        const double took = ms_since(t);
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
        }
        total += took;
        worst = took > worst ? took : worst;
    }
    std::printf(
        "open + hw params + close of \"default\": %d/%d opened, mean %.3f ms, worst %.3f ms\n",
        opened, rounds, total / rounds, worst);
}

void tone_calls(unsigned frequency, unsigned length, int count)
{
    for (int i = 0; i < count; ++i) {
        const double cpu_before = cpu_ms();
        const auto t = bench_clock::now();
        beep(frequency, length);
        const double took = ms_since(t);
        std::printf("beep(%u, %u) #%d: %.3f ms (%+.3f), cpu %.3f ms\n", frequency, length, i + 1,
                    took, took - length, cpu_ms() - cpu_before);
    }
    const auto t = bench_clock::now();
    pause_ms(100);
    std::printf("pause_ms(100): %.3f ms\n", ms_since(t));
}

} // namespace

int main()
{
    // Tones first: the first call pays for loading ALSA's configuration and
    // opening the device, as kesta's first tone does.
    tone_calls(700, 200, 3);
    tone_calls(400, 1000, 2);
    open_cost(20);
    return 0;
}
