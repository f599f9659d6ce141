// The mods' audio: clips played on eight voices and one stream, mixed into
// the game's samples just before they go to the host, with the game's own
// share turned down while a stream asks for it. No locks: the mixer runs on
// the emulation thread and mods call the rest there too.
#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "debug/mods.h"

namespace {

constexpr uint32_t kClipSlots = 64;
constexpr uint32_t kVoices = 8;
constexpr uint32_t kRetiredHandles = 64;
// The mixer works in rounds of at most this many samples, so its two stack buffers have a fixed
// size and a stream callback is asked for at most 1024 samples at a time.
constexpr uint32_t kBlock = 1024;
// Clips are mixed sample for sample without resampling, so registration refuses a clip at another
// rate.
constexpr uint32_t kClipRate = 65536;
constexpr uint32_t kMaxVolume = 200;
constexpr uint64_t kMinHandle = 65536;
constexpr int kMaxDraws = 32;

struct Clip {
  std::vector<int16_t> samples;  // empty: a free slot
  bool enabled = false;
};

struct Voice {
  uint32_t clip = 0;  // 0: idle
  uint32_t position = 0;
  uint32_t volume = 100;
  bool loop = false;
};

struct Stream {
  uint64_t handle = 0;
  GbaModAudioStreamCallback callback = nullptr;
  void* user_data = nullptr;
  uint32_t generation = 0;
  uint32_t volume = 100;
  bool enabled = false;
  bool playing = false;
};

struct Engine {
  Clip clips[kClipSlots];
  Voice voices[kVoices];
  uint32_t steal = 0;
  Stream stream;
  uint32_t activations = 0;
  uint32_t generation = 0;
  // Ring of the last 64 handles given up by a reset; the 65th overwrites the first. Unused entries
  // are 0, which is no valid handle.
  uint64_t retired[kRetiredHandles] = {};
  uint32_t retired_next = 0;
  uint32_t native_gain = 100;
};

Engine& engine() {
  // Constant-initialised, so a call from another file's static initialiser already finds it ready.
  static constinit Engine e;
  return e;
}

bool random_device_draw(uint32_t* out) {
  try {
    // If the constructor throws, the static stays unbuilt and the next call tries again. An
    // exception ends as false, which makes stream registration return 0.
    static std::random_device source;
    *out = source();
    return true;
  } catch (...) {
    return false;
  }
}

korvane::mod_audio_engine_private::RandomDraw g_draw = random_device_draw;

uint32_t clamp_volume(int32_t volume) { return static_cast<uint32_t>(std::clamp<int32_t>(volume, 0, kMaxVolume)); }

// Wrapping skips 0, the value in a stream nobody registered: 4294967295 is followed by 2.
uint32_t next_generation(uint32_t g) { return g + 1 == 0 ? 2 : g + 1; }

// The clip behind an id, or null for an id outside 1 to 64 or a free slot.
Clip* clip_of(uint32_t id) {
  if (id == 0 || id > kClipSlots) return nullptr;
  Clip& c = engine().clips[id - 1];
  return c.samples.empty() ? nullptr : &c;
}

void idle(Voice& v) { v = Voice{}; }

// The stream behind a handle, or null for 0, a handle given up or replaced,
// and a stream without callback.
Stream* stream_of(uint64_t handle) {
  Stream& s = engine().stream;
  if (handle == 0 || handle != s.handle || s.callback == nullptr) return nullptr;
  return &s;
}

bool retired(const Engine& e, uint64_t handle) {
  for (uint64_t r : e.retired) {
    if (r == handle) return true;
  }
  return false;
}

// Adds one voice to acc[0..n), moving it along its clip.
void mix_voice(Engine& e, Voice& v, int32_t* acc, uint32_t n) {
  // The caller passes only voices with a nonzero clip; 0 would wrap the index below.
  const Clip* c = v.clip <= kClipSlots ? &e.clips[v.clip - 1] : nullptr;
  if (c == nullptr || c->samples.empty() || !c->enabled || v.position >= c->samples.size()) {
    idle(v);
    return;
  }
  const int16_t* samples = c->samples.data();
  const uint32_t length = static_cast<uint32_t>(c->samples.size());
  const int32_t volume = static_cast<int32_t>(v.volume);
  uint32_t j = 0;
  while (j < n) {
    // A run ends with the block or with the clip, whichever comes first. A looping clip of 3
    // samples, started at 0 with n = 8, gives runs of 3, 3 and 2 and leaves the position at 2. The
    // position is below the length here, so a run is at least 1 and the loop ends.
    const uint32_t run = std::min(n - j, length - v.position);
    const int16_t* s = samples + v.position;
    for (uint32_t k = 0; k < run; ++k) acc[j + k] += volume * s[k] / 100;
    j += run;
    v.position += run;
    // Tested even when the block is full, so a one-shot clip that ends exactly with the block
    // frees its voice at once and a looping one stores position 0.
    if (v.position == length) {
      if (!v.loop) {
        idle(v);
        return;
      }
      v.position = 0;
    }
  }
}

bool anything_to_mix(const Engine& e) {
  if (e.native_gain != 100) return true;
  if (e.stream.callback != nullptr && e.stream.enabled && e.stream.playing) return true;
  for (const Voice& v : e.voices) {
    if (v.clip != 0) return true;
  }
  return false;
}

}  // namespace

namespace korvane::mod_audio_engine_private {

void begin_stream_activation() {
  Engine& e = engine();
  // Only the outermost activation starts a new generation; nested ones share it, so registrations
  // inside them reach the same stream.
  if (e.activations == 0) e.generation = next_generation(e.generation);
  ++e.activations;
}

void end_stream_activation() {
  Engine& e = engine();
  // A reset sets the count to 0 even within an activation, so the end that follows must not take
  // it below 0.
  if (e.activations > 0) --e.activations;
}

RandomDraw set_random_draw(RandomDraw draw) {
  const RandomDraw before = g_draw;
  g_draw = draw != nullptr ? draw : random_device_draw;
  return before;
}

}  // namespace korvane::mod_audio_engine_private

extern "C" {

uint32_t gba_mod_audio_register_pcm_s16_mono(const int16_t* samples, uint32_t count, uint32_t sample_rate) {
  if (samples == nullptr || count == 0 || sample_rate != kClipRate) return 0;
  Engine& e = engine();
  for (uint32_t i = 0; i < kClipSlots; ++i) {
    Clip& c = e.clips[i];
    // Takes the lowest free slot. The id is the index plus one, which leaves 0 to mean failure.
    if (!c.samples.empty()) continue;
    try {
      c.samples.assign(samples, samples + count);
    } catch (const std::bad_alloc&) {
      c.samples = {};
      return 0;
    }
    c.enabled = false;
    return i + 1;
  }
  return 0;
}

int gba_mod_audio_set_enabled(uint32_t clip_id, int enabled) {
  Clip* c = clip_of(clip_id);
  if (c == nullptr) return 0;
  c->enabled = enabled != 0;
  // Frees the clip's voices now, so enabling it again does not resume them.
  if (!c->enabled) gba_mod_audio_stop(clip_id);
  return 1;
}

int gba_mod_audio_play(uint32_t clip_id, int32_t volume_percent, int loop) {
  const Clip* c = clip_of(clip_id);
  if (c == nullptr || !c->enabled) return 0;
  Engine& e = engine();
  Voice* voice = nullptr;
  for (Voice& v : e.voices) {
    if (v.clip == 0) {
      voice = &v;
      break;
    }
  }
  if (voice == nullptr) {
    // With all eight voices busy they are taken over in turn, 0 to 7 and round again, whatever
    // they are playing.
    voice = &e.voices[e.steal];
    e.steal = (e.steal + 1) % kVoices;
  }
  voice->clip = clip_id;
  voice->position = 0;
  voice->volume = clamp_volume(volume_percent);
  voice->loop = loop != 0;
  return 1;
}

void gba_mod_audio_stop(uint32_t clip_id) {
  for (Voice& v : engine().voices) {
    if (v.clip == clip_id) idle(v);
  }
}

void gba_mod_audio_stop_all(void) {
  Engine& e = engine();
  for (Voice& v : e.voices) idle(v);
  e.stream.playing = false;
  e.steal = 0;
}

// Sound stops and the game's share returns to 100, but clips stay enabled and the stream keeps its
// handle, callback and enabled flag, so a mod can play again without registering.
void gba_mod_audio_on_savestate_load(void) {
  gba_mod_audio_stop_all();
  engine().native_gain = 100;
}

void gba_mod_audio_reset(void) {
  gba_mod_audio_stop_all();
  Engine& e = engine();
  // The samples stay, so clip ids remain valid but must be enabled again before they play.
  for (Clip& c : e.clips) c.enabled = false;
  if (e.stream.handle != 0) {
    // Remembered so that a new stream does not draw this handle while it is in the ring, and a mod
    // still holding it cannot reach that stream.
    e.retired[e.retired_next] = e.stream.handle;
    e.retired_next = (e.retired_next + 1) % kRetiredHandles;
  }
  e.stream = Stream{};
  e.native_gain = 100;
  e.activations = 0;
  e.generation = next_generation(e.generation);
}

uint64_t gba_mod_audio_stream_register_s16_mono(GbaModAudioStreamCallback callback, void* user_data) {
  Engine& e = engine();
  if (callback == nullptr || e.activations == 0) return 0;
  Stream& s = e.stream;
  // Registering again in the same generation keeps the handle and swaps the callback, leaving the
  // stream disabled at volume 100. In a later generation it is refused until a reset has cleared
  // the stream.
  if (s.handle != 0) {
    if (s.generation != e.generation) return 0;
    s.callback = callback;
    s.user_data = user_data;
    s.enabled = false;
    s.playing = false;
    s.volume = 100;
    return s.handle;
  }
  s = Stream{};
  e.native_gain = 100;
  for (int i = 0; i < kMaxDraws; ++i) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (!g_draw(&high) || !g_draw(&low)) return 0;
    const uint64_t handle = static_cast<uint64_t>(high) << 32 | low;
    // A value below 65536, that is high = 0 with a small low, or a retired handle uses up one of
    // the 32 tries.
    if (handle < kMinHandle || handle == s.handle || retired(e, handle)) continue;
    s.handle = handle;
    s.generation = e.generation;
    s.callback = callback;
    s.user_data = user_data;
    return handle;
  }
  return 0;
}

int gba_mod_audio_stream_set_enabled(uint64_t handle, int enabled) {
  Stream* s = stream_of(handle);
  if (s == nullptr) return 0;
  s->enabled = enabled != 0;
  if (!s->enabled) s->playing = false;
  return 1;
}

int gba_mod_audio_stream_play(uint64_t handle, int32_t volume_percent) {
  Stream* s = stream_of(handle);
  if (s == nullptr || !s->enabled) return 0;
  s->volume = clamp_volume(volume_percent);
  s->playing = true;
  return 1;
}

int gba_mod_audio_stream_stop(uint64_t handle) {
  Stream* s = stream_of(handle);
  if (s == nullptr) return 0;
  s->playing = false;
  return 1;
}

int gba_mod_audio_stream_set_native_gain_percent(uint64_t handle, uint32_t gain_percent) {
  if (stream_of(handle) == nullptr || gain_percent > 100) return 0;
  engine().native_gain = gain_percent;
  return 1;
}

void gba_mod_audio_mix(int16_t* samples, size_t count) {
  if (samples == nullptr || count == 0) return;
  Engine& e = engine();
  if (!anything_to_mix(e)) return;
  int16_t stream[kBlock];
  int32_t acc[kBlock];
  for (size_t a = 0; a < count;) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, count - a));
    int16_t* block = samples + a;
    uint32_t streamed = 0;
    Stream& s = e.stream;
    if (s.callback != nullptr && s.enabled && s.playing) {
      // Zeroed each round, so samples the callback counts but does not write are silent.
      std::memset(stream, 0, sizeof stream);
      streamed = s.callback(s.user_data, stream, n);
      if (streamed > n) {
        s.playing = false;
        streamed = 0;
      } else if (streamed < n) {
        // What came is used; the stream has run dry.
        s.playing = false;
      }
    }
    // This gain and the stream volume below are read after the callback, so a change it makes
    // already counts for this block.
    const int32_t gain = static_cast<int32_t>(e.native_gain);
    for (uint32_t j = 0; j < n; ++j) acc[j] = gain * block[j] / 100;
    for (Voice& v : e.voices) {
      if (v.clip != 0) mix_voice(e, v, acc, n);
    }
    const int32_t volume = static_cast<int32_t>(s.volume);
    for (uint32_t j = 0; j < streamed; ++j) acc[j] += volume * stream[j] / 100;
    // Limiting waits until everything is added, so loud parts can still cancel out. The largest
    // sum, 32768 for the game, 8 * 65536 for voices at 200 percent and 65536 for the stream, is
    // 622592 and fits the 32-bit accumulator.
    for (uint32_t j = 0; j < n; ++j) block[j] = static_cast<int16_t>(std::clamp<int32_t>(acc[j], -32768, 32767));
    a += n;
  }
}

}  // extern "C"
