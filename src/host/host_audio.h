// The window's sound path: the ring configuration, the SDL callback, the
// volume scaling and the direct-queue machine, split out of the window so
// each is tested on its own. The direct-queue path reaches SDL's queue only
// through `AudioQueueCalls`, which tests replace.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/audio_ring.h"

namespace korvane {

struct AudioState;

// SDL's queue calls as the direct-queue path uses them.
struct AudioQueueCalls {
  Uint32 (*queued_bytes)(SDL_AudioDeviceID device);
  int (*queue)(SDL_AudioDeviceID device, const void* data, Uint32 bytes);
  void (*pause)(SDL_AudioDeviceID device, int paused);
};
extern const AudioQueueCalls kSdlAudioQueue;

// The device starts once this much sound is queued: 8192 samples, 125 ms.
constexpr Uint32 kDirectQueueStartBytes = 16384;
// Console samples per second, which the sound unit always mixes.
constexpr int32_t kConsoleSampleRate = 65536;

// The ring as the window fills it: mono, the console's rate in, the
// device's rate out, 60 ms target, 250 ms pre-fill.
RabConfig window_ring_config(int32_t out_rate);

// SDL's audio callback in callback mode; userdata is the window's Backend.
// Silence until the ring is ready.
void SDLCALL gba_audio_callback(void* userdata, Uint8* stream, int length);

// The block at the window's volume: the samples themselves at 100, else a
// copy in `scratch` (reused) with each sample volume x s / 100, truncated.
const int16_t* scale_volume(const int16_t* samples, size_t count, int32_t volume, std::vector<int16_t>& scratch);

// One push in direct-queue mode: starts the device at 16384 queued bytes,
// counts an under-run and pauses it when a push finds the queue empty, and
// prints a probe line every 120 pushes when `probe` is on.
void direct_queue_push(AudioState& audio, const int16_t* block, size_t count, bool probe);

// The emulation thread's total compile time in nanoseconds for the probe
// line; installed by the run driver (null: 0).
extern uint64_t (*g_host_compile_ns)();

}  // namespace korvane
