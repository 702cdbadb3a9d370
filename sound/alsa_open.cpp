#include "alsa_open.h"

namespace {

void quiet_alsa(const char *, int, const char *, int, const char *, ...) {}

} // namespace

int open_tone_device(snd_pcm_t **pcm, unsigned *rate, unsigned *channels)
{
    snd_lib_error_set_handler(quiet_alsa);
    if (snd_pcm_open(pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        *pcm = nullptr;
        return -1;
    }
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(*pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(*pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(*pcm, hw, SND_PCM_FORMAT_S16) < 0 ||
        snd_pcm_hw_params_set_channels_near(*pcm, hw, channels) < 0 ||
        snd_pcm_hw_params_set_rate_near(*pcm, hw, rate, nullptr) < 0) {
        snd_pcm_close(*pcm);
        *pcm = nullptr;
        return -1;
    }
    // A short buffer keeps the device's latency, and so the tail, short;
    // devices that refuse these keep their own and the tones' margin copes.
    unsigned buffer_us = 100000;
    unsigned period_us = 10000;
    snd_pcm_hw_params_set_buffer_time_near(*pcm, hw, &buffer_us, nullptr);
    snd_pcm_hw_params_set_period_time_near(*pcm, hw, &period_us, nullptr);
    if (snd_pcm_hw_params(*pcm, hw) < 0) {
        snd_pcm_close(*pcm);
        *pcm = nullptr;
        return -1;
    }
    return 0;
}
