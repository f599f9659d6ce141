// The presentation of the busy world with the rotated sprites' rows taking
// their columns from each box's columns clamped (on) or searching for them
// (off), alternating in one process (form_alternation.h; A/A with the
// second argument 0, both the clamp). And the decode of the same world's
// sprite textures alone.
#include <benchmark/benchmark.h>

#include "busy_world.h"
#include "form_alternation.h"
#include "game/sprites/sprite_presentation.h"

namespace {

using namespace velt;

void BM_PresentationBoxColumns(benchmark::State& state) {
  bench::presentations_with_and_without(state, use_sprite_box_columns);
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
