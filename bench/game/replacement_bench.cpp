// The host time of one ground-window update and one rectangle of the scene
// cartridge at zoom 3 (extended ground, both native switches on): the
// native replacement, and the guest routine run by the interpreter. Each
// iteration starts from a saved entry of one of the first passes (the load
// is not timed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "game/game_settings.h"
#include "game/hooks/native_ground_cache.h"
#include "scene_cartridge_machine.h"

namespace {

using velt::test::SceneCartridgeMachine;

// The saved starts of `count` calls of the routine at entry, and their machine.
struct Starts {
  SceneCartridgeMachine machine;
  std::vector<std::vector<uint8_t>> states;
  Starts(uint32_t entry, int count) {
    for (int k = 0; k < count && machine.run_to(entry); ++k) {
      states.push_back(machine.save());
      machine.slice();
    }
  }
};

// As main runs the game, with both replacements on (read once, so set first).
const int kSwitches = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0) + setenv("VELT_NATIVE_RECT_RASTER", "1", 0);

void replacement(benchmark::State& state, uint32_t entry, uint32_t resume) {
  selected_camera_zoom = 3;
  const bool native = state.range(0) != 0;
  Starts starts(entry, 32);
  if (starts.states.empty()) {
    state.SkipWithError("the scene cartridge never reached the routine");
    return;
  }
  size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    starts.machine.load(starts.states[k++ % starts.states.size()]);
    state.ResumeTiming();
    if (native) {
      benchmark::DoNotOptimize(native_ground_cache(entry));
    } else {
      benchmark::DoNotOptimize(starts.machine.run_to(resume, 40));
    }
  }
  state.SetLabel(native ? "native" : "guest routine, interpreted");
  selected_camera_zoom = 0;
}

void BM_SceneGroundWindow(benchmark::State& state) {
  replacement(state, velt::test::kGroundEntry, velt::test::kGroundResume);
}
void BM_SceneRectangle(benchmark::State& state) {
  replacement(state, velt::test::kRectEntry, velt::test::kRectResume);
}

}  // namespace

BENCHMARK(BM_SceneGroundWindow)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneRectangle)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

namespace {

// The hook's common road: a pc none of its steps acts on.
void BM_SceneHookUnlistedPc(benchmark::State& state) {
  uint32_t pc = 0x08000100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(native_ground_cache(pc));
    pc ^= 2;
  }
}

}  // namespace

BENCHMARK(BM_SceneHookUnlistedPc);
