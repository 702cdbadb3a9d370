/*
 * Builds temporary HOME directories whose .asoundrc decides ALSA's default device, and judges the
 * tones found in what was captured. A test makes a home, gives capture_env's list to the child
 * that plays, reads the WAV at captured_wav once the child has exited, and calls remove_home last.
 * An empty home string means the directory could not be made.
 */
#include "alsa_capture.h"
#include "processes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

std::string home_with(const std::string &asoundrc)
{
    std::string home = make_temp_dir("kesta-alsa");
    if (!home.empty()) {
        std::ofstream(home + "/.asoundrc") << asoundrc;
    }
    return home;
}

std::string capture_home()
{
    // The directory has to exist before its configuration can be written, because the file sink's
    // path lies inside it. The second stream truncates the empty .asoundrc that home_with left.
    std::string home = home_with("");
    if (!home.empty()) {
        // The null device under the file sink takes samples as fast as they
        // come, like a sink that runs ahead of real time.
        std::ofstream(home + "/.asoundrc") << "pcm.!default {\n"
                                              "  type file\n"
                                              "  slave { pcm { type null } }\n"
                                              "  file \""
                                           << captured_wav(home)
                                           << "\"\n"
                                              "  format \"wav\"\n"
                                              "}\n";
    }
    return home;
}

std::vector<std::string> capture_env(const std::string &home)
{
    // Only the test's .asoundrc speaks: nothing from the caller's own ALSA
    // or desktop setup.
    return {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "ALSA_CONFIG_PATH", "ALSA_CARD",
            "ALSA_PCM_CARD"};
}

std::string captured_wav(const std::string &home)
{
    return home + "/captured.wav";
}

void remove_home(const std::string &home)
{
    if (!home.empty()) {
        std::system(("rm -rf '" + home + "'").c_str());
    }
}

std::string compare_tones(const std::vector<found_tone> &found,
                          const std::vector<wanted_tone> &wanted)
{
    std::string wrong;
    if (found.size() != wanted.size()) {
        wrong = "found " + std::to_string(found.size()) + " tones, wanted " +
                std::to_string(wanted.size());
    }
    // Tones are paired by index up to the shorter list, so a wrong count still reports which tones
    // differ. For a wanted 700 Hz and 200 ms, 693 to 707 Hz and 196 to 204 ms pass.
    for (size_t i = 0; i < std::min(found.size(), wanted.size()); ++i) {
        const double f = wanted[i].frequency_hz;
        const double l = wanted[i].length_ms;
        if (std::fabs(found[i].frequency_hz - f) > 0.01 * f ||
            std::fabs(found[i].length_ms - l) > 0.02 * l) {
            char line[120];
            std::snprintf(line, sizeof line, "%stone %zu is not %u Hz %u ms",
                          wrong.empty() ? "" : "; ", i, wanted[i].frequency_hz,
                          wanted[i].length_ms);
            wrong += line;
        }
    }
    return wrong.empty() ? wrong : wrong + " (found: " + describe(found) + ")";
}
