// Opening ALSA's "default" playback device as the tones play on it; for the
// ALSA backend and for measuring what an open costs.
//
//   open_tone_device(&pcm, &rate, &channels)
//         0 with pcm open and set up: non-blocking (a stalled device can
//         never hold the pass), interleaved signed 16-bit samples, rate and
//         channels set to the device's nearest to the values passed in, a
//         short buffer where the device allows one. -1 when any step fails,
//         with pcm nullptr and nothing held. ALSA's own messages are
//         silenced first: standard error belongs to the usage text alone.
//
// ALSA builds only; the rest of kesta sees tones.h.
#ifndef KESTA_ALSA_OPEN_H
#define KESTA_ALSA_OPEN_H

#include <alsa/asoundlib.h>

int open_tone_device(snd_pcm_t **pcm, unsigned *rate, unsigned *channels);

#endif
