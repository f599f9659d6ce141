// The HD ground: the cache's picture at the 1080p and 4K outputs for an
// unrotated and a rotated camera inside the cache (and one zoomed far out),
// a picture that rebuilds the cache, and the uncached picture sampled from
// the map.
#include <benchmark/benchmark.h>

#include "game/ground/ground_map.h"
#include "ground_world.h"

namespace {

using namespace velt;

const test::GroundWorld& world() {
  static const test::GroundWorld w(64, 64, 6);  // 2560x2560 texels
  return w;
}

GroundCamera camera(bool rotated) {
  // Zoomed in twice over the middle of the world; rotated by about 30 degrees.
  return rotated ? GroundCamera{256 * 1200, 256 * 1200, 111, -64, 64, 111}
                 : GroundCamera{256 * 1200, 256 * 1200, 128, 0, 0, 128};
}

// The scene cartridge's camera at zoom 3: about 4.6 texels a native pixel,
// turned by about 56 degrees, so the cache spans some 1,600 texels square.
constexpr GroundCamera kZoomedOut{256 * 900, 256 * 900, 661, -992, 991, 661};

void ground(benchmark::State& state, bool rotated, int mode, const GroundCamera* given = nullptr) {
  const GroundMap map = world().map();
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  GroundSurfaceCache cache;
  GroundCamera c = given ? *given : camera(rotated);
  cache.render(map, c, w, h);
  int32_t step = 0;
  for (auto _ : state) {
    if (mode == 1) {  // every picture jumps past the cached margin
      step ^= 1;
      c.x = 256 * (1200 + 400 * step);
    }
    GroundSurface s = mode == 2 ? render_ground_surface(map, c, w, h) : cache.render(map, c, w, h);
    benchmark::DoNotOptimize(s.pixels.data());
  }
  state.counters["ns_per_px"] =
      benchmark::Counter(double(w) * h * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rebuilds"] = double(cache.rebuilds);
}

void BM_GroundUnrotatedHit(benchmark::State& s) { ground(s, false, 0); }
void BM_GroundRotatedHit(benchmark::State& s) { ground(s, true, 0); }
void BM_GroundZoomedOutHit(benchmark::State& s) { ground(s, true, 0, &kZoomedOut); }
void BM_GroundRebuild(benchmark::State& s) { ground(s, true, 1); }
void BM_GroundUncached(benchmark::State& s) { ground(s, true, 2); }

BENCHMARK(BM_GroundUnrotatedHit)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundRotatedHit)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundZoomedOutHit)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundRebuild)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundUncached)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);

}  // namespace
