// The mods' mixer on one host-audio block of 2048 samples: with nothing to
// add (it returns at once), and with eight looping voices and a stream.
#include <benchmark/benchmark.h>

#include <vector>

#include "debug/mods.h"

namespace {

uint32_t fill(void*, int16_t* out, uint32_t capacity) {
  for (uint32_t i = 0; i < capacity; ++i) out[i] = static_cast<int16_t>(i * 37u);
  return capacity;
}

std::vector<int16_t> game_block() {
  std::vector<int16_t> b(2048);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(i * 911u);
  return b;
}

void BM_ModAudioMixNothing(benchmark::State& state) {
  gba_mod_audio_reset();
  std::vector<int16_t> block = game_block();
  for (auto _ : state) {
    // The block is not refilled between iterations: with nothing to add, the samples need no
    // restoring.
    gba_mod_audio_mix(block.data(), block.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ModAudioMixNothing);

void BM_ModAudioMixVoicesAndStream(benchmark::State& state) {
  gba_mod_audio_reset();
  // The benchmark library may enter this function several times while it settles the iteration
  // count. The static registers the clip on the first entry and later entries reuse its id.
  static const uint32_t clip = [] {
    std::vector<int16_t> s(3000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(i * 13u);
    return gba_mod_audio_register_pcm_s16_mono(s.data(), static_cast<uint32_t>(s.size()), 65536);
  }();
  gba_mod_audio_set_enabled(clip, 1);
  for (int v = 0; v < 8; ++v) gba_mod_audio_play(clip, 60 + v * 10, 1);
  korvane::mod_audio_engine_private::begin_stream_activation();
  const uint64_t h = gba_mod_audio_stream_register_s16_mono(fill, nullptr);
  korvane::mod_audio_engine_private::end_stream_activation();
  gba_mod_audio_stream_set_enabled(h, 1);
  gba_mod_audio_stream_play(h, 80);
  gba_mod_audio_stream_set_native_gain_percent(h, 70);
  // A zero handle counts as a failed registration. The skip makes the loop below run no
  // iterations, yet control still reaches the closing reset.
  if (h == 0) state.SkipWithError("no stream");
  std::vector<int16_t> block = game_block();
  const std::vector<int16_t> game = block;
  for (auto _ : state) {
    // The mix writes into the block it is given, so each iteration starts again from the untouched
    // game samples; otherwise the voices would pile up on the previous output. This copy is part
    // of the measured time.
    block = game;
    gba_mod_audio_mix(block.data(), block.size());
    benchmark::ClobberMemory();
  }
  gba_mod_audio_reset();
}
BENCHMARK(BM_ModAudioMixVoicesAndStream)->Unit(benchmark::kMicrosecond);

}  // namespace
