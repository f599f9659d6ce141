#include "host/host_audio_device.h"

#include "host/host_backend.h"

namespace korvane {

void open_audio_device(HostWindow::Backend&) {}

void close_audio_device(HostWindow::Backend& b) {
  if (b.audio.device != 0) SDL_CloseAudioDevice(b.audio.device);
  b.audio.device = 0;
  if (b.audio.mutex != nullptr) SDL_DestroyMutex(b.audio.mutex);
  b.audio.mutex = nullptr;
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
