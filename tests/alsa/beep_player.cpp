// Plays a script of tones and pauses through the tones backend and prints
// how long each call took, one line per call: "beep 700 200 200.412" or
// "pause 100 100.061" (milliseconds). Steps: FREQ:MS for a tone, pMS for a
// pause. Each line goes out as soon as its call returns. SIGINT and the
// other stop signals cut the calls short as they do kesta's, and the player
// then exits with the stop's status.
#include "stop.h"
#include "tones.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char *argv[])
{
    stop_watch();
    for (int i = 1; i < argc; ++i) {
        const std::string_view step = argv[i];
        const auto before = std::chrono::steady_clock::now();
        unsigned frequency = 0;
        unsigned length = 0;
        if (step.size() > 1 && step[0] == 'p') {
            length = static_cast<unsigned>(std::strtoul(argv[i] + 1, nullptr, 10));
            pause_ms(length);
        } else if (std::sscanf(argv[i], "%u:%u", &frequency, &length) == 2) {
            beep(frequency, length);
        } else {
            std::fprintf(stderr, "usage: %s [FREQ:MS | pMS]...\n", argv[0]);
            return 2;
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - before;
        if (frequency == 0) {
            std::printf("pause %u %.3f\n", length, took.count());
        } else {
            std::printf("beep %u %u %.3f\n", frequency, length, took.count());
        }
        // Line by line, so a test can act between the steps.
        std::fflush(stdout);
    }
    return stop_status();
}
