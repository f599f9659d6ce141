// HD sprites: every output row of a 4K picture with 64 priority-3 actors of
// 32x32 over the screen, half of them affine (rotated), sampled into a sink
// that only counts, run by run as the picture unit takes them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "game/sprites/sprite_presentation.h"

namespace {

using namespace velt;

struct Counter : gba::GbaPpu::PresentationObjectSink {
  uint64_t n = 0;
  void sample(uint32_t, uint32_t, uint32_t, bool) override { ++n; }
  // Runs as the picture unit takes them.
  void samples(uint32_t, uint32_t count, uint32_t, const uint8_t* indices, bool) override {
    for (uint32_t k = 0; k < count; ++k) n += indices[k] != 0;
  }
};

void BM_SpriteRows(benchmark::State& state) {
  std::vector<uint8_t> vram(98304), oam(1024, 0);
  std::mt19937 rng(4);
  for (size_t i = 0x10000; i < vram.size(); ++i) vram[i] = uint8_t(rng() | 1);
  for (size_t i = 0; i < 128; ++i) oam[8 * i + 1] = 0x02;  // hidden
  for (int g = 0; g < 32; ++g) {  // about 30 degrees
    const int16_t m[4] = {222, -128, 128, 222};
    for (int k = 0; k < 4; ++k) {
      oam[32 * size_t(g) + 6 + 8 * size_t(k)] = uint8_t(uint16_t(m[k]));
      oam[32 * size_t(g) + 7 + 8 * size_t(k)] = uint8_t(uint16_t(m[k]) >> 8);
    }
  }
  for (size_t i = 0; i < 64; ++i) {
    const bool affine = i % 2 == 1;
    const uint32_t a0 = uint32_t(rng() % 140) | (affine ? 0x100u : 0u);             // square, 16 colours
    const uint32_t a1 = uint32_t(rng() % 220) | (2u << 14) | (affine ? (uint32_t(i % 32) << 9) : 0u);  // 32x32
    const uint32_t a2 = uint32_t(16 * i) | (3u << 10);
    for (int k = 0; k < 2; ++k) {
      oam[8 * i + size_t(k)] = uint8_t(a0 >> (8 * k));
      oam[8 * i + 2 + size_t(k)] = uint8_t(a1 >> (8 * k));
      oam[8 * i + 4 + size_t(k)] = uint8_t(a2 >> (8 * k));
    }
  }
  SpritePresentation sprites(vram, oam, 0x1041);
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  Counter sink;
  sprites.prepare(w, h);  // as the picture unit does before a picture's rows
  for (auto _ : state) {
    for (uint32_t y = 0; y < h; ++y) sprites.row(y, w, h, sink);
  }
  state.counters["samples"] = double(sink.n) / double(state.iterations());
  state.counters["ns_per_sample"] =
      benchmark::Counter(double(sink.n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SpriteRows)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);

}  // namespace
