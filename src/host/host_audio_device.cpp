#include "host/host_audio_device.h"

#include <cstdio>

#include "host/host_audio.h"
#include "host/host_backend.h"
#include "runtime/env_switch.h"

namespace korvane {

void open_audio_device(HostWindow::Backend& b) {
  AudioState& a = b.audio;
  a.direct_queue = env::on_unless_zero("KORVANE_AUDIO_DIRECT");
  const char* name = env::value("KORVANE_AUDIO_DEVICE");
  if (name != nullptr && name[0] == '\0') name = nullptr;
  // Without the audio subsystem (its start failed in `open`) there is no device.
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;

  SDL_AudioSpec want{};
  want.freq = kConsoleSampleRate;
  want.format = AUDIO_S16LSB;
  want.channels = 1;
  want.samples = 1024;
  if (!a.direct_queue) {
    want.callback = gba_audio_callback;
    want.userdata = &b;
  }
  SDL_AudioSpec have{};
  // The queue takes whatever the hardware needs (SDL converts); the callback
  // gets 16-bit mono at whatever rate the device runs.
  a.device = SDL_OpenAudioDevice(name, 0, &want, &have, a.direct_queue ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (a.device == 0) return;  // silent: the game runs without sound
  a.output_rate = have.freq;

  if (a.direct_queue) {
    const char* driver = SDL_GetCurrentAudioDriver();
    std::fprintf(stderr, "host_window: audio=direct-queue driver=%s device=%s format=%dHz mono S16 quantum=%u\n",
                 driver != nullptr ? driver : "(unknown)", name != nullptr ? name : "(default)", have.freq,
                 static_cast<unsigned>(have.samples));
    if (env::on_unless_zero("KORVANE_AUDIO_PROBE")) {
      const int n = SDL_GetNumAudioDevices(0);
      for (int i = 0; i < n; ++i) {
        const char* dev = SDL_GetAudioDeviceName(i, 0);
        std::fprintf(stderr, "host_window: audio_device[%d]=%s\n", i, dev != nullptr ? dev : "");
      }
    }
    return;  // paused: the first pushes start it
  }

  a.mutex = SDL_CreateMutex();
  const RabConfig config = window_ring_config(a.output_rate);
  a.ring_ready = a.mutex != nullptr && rab_init(&a.ring, &config) == 0;
  // An unready ring plays silence.
  SDL_PauseAudioDevice(a.device, 0);
}

void close_audio_device(HostWindow::Backend& b) {
  AudioState& a = b.audio;
  // Closing the device stops SDL's audio thread before the ring goes.
  if (a.device != 0) SDL_CloseAudioDevice(a.device);
  a.device = 0;
  if (a.ring_ready) rab_free(&a.ring);
  a.ring_ready = false;
  if (a.mutex != nullptr) SDL_DestroyMutex(a.mutex);
  a.mutex = nullptr;
  a.queue_started = false;
}

void pause_audio_for_background(HostWindow::Backend& b) {
  if (b.audio.device != 0) SDL_PauseAudioDevice(b.audio.device, 1);
}

void resume_audio_after_background(HostWindow::Backend& b) {
  if (b.audio.device == 0) return;
  if (b.audio.direct_queue) {
    // The queue refills before it plays again.
    SDL_ClearQueuedAudio(b.audio.device);
    b.audio.queue_started = false;
  } else {
    SDL_PauseAudioDevice(b.audio.device, 0);
  }
}

}  // namespace korvane
