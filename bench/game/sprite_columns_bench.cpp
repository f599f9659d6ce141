// The presentation of the busy world with the rotated sprites' rows taking
// their columns from each box's columns clamped (on) or searching for them
// (off), alternating in one process and the same minutes: groups of four of
// each form (the first of a group untimed). Counters are the medians of
// single presentations, in ms, and new over old; with the second argument
// 0 both forms are the clamp (A/A, the noise floor). And the decode of the
// same world's sprite textures alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "busy_world.h"
#include "game/sprites/sprite_presentation.h"

namespace {

using namespace velt;
using Clock = std::chrono::steady_clock;

double median(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_PresentationBoxColumns(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  const bool compare = state.range(1) != 0;
  bench::BusyWorld world(w, h);
  const auto snapshot = bench::frozen(world);
  const bench::HeldLayers held(*snapshot, w, h);
  const auto& layers = held.layers;
  std::vector<double> t[2];
  for (auto _ : state) {
    for (int group = 0; group < 2 * int(state.range(2)); ++group) {
      const int form = group % 2;
      use_sprite_box_columns(form == 1 || !compare);
      for (int k = 0; k < 4; ++k) {
        const auto a = Clock::now();
        benchmark::DoNotOptimize(snapshot->presentation.render(nullptr, &layers).data());
        if (k) t[form].push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
      }
    }
  }
  use_sprite_box_columns(true);
  const double old_ms = median(t[0]), new_ms = median(t[1]);
  state.counters["old"] = old_ms;
  state.counters["new"] = new_ms;
  state.counters["new_over_old"] = new_ms / old_ms;
}

// The busy world's sprite textures decoded again, as every presentation
// of it begins (64 actors of 16 colours).
void BM_SpriteTexturesOfTheBusyWorld(benchmark::State& state) {
  bench::BusyWorld world(1620, 1080);
  const auto snapshot = bench::frozen(world);
  const PresentationSnapshot& p = snapshot->presentation;
  SpritePresentation sprites(p.vram, p.oam, p.dispcnt());
  for (auto _ : state) {
    sprites.raster.prepare_textures(sprites.replaced.data());
    benchmark::DoNotOptimize(sprites.raster.textures.data());
  }
  state.counters["bytes"] = double(sprites.raster.textures.size());
}

BENCHMARK(BM_SpriteTexturesOfTheBusyWorld)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentationBoxColumns)->Args({1620, 1, 60})->Args({1620, 0, 60})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
