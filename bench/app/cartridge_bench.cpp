// Whole frames of our own cartridges through the console as the run driver
// builds it: every instruction dispatched, missed and run by the bridge, the
// picture and sound units and the timers running beside it. The figure to
// read is guest instructions per second (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "runtime/boot_console.h"
#include "runtime/miss_bridge.h"

namespace {

// As the program runs a cartridge (read once by the runtime).
const bool s_resumable_irq = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0) == 0;

constexpr uint64_t kFramesPerIteration = 60;

// CPU-bound: Thumb code in ROM mixing a table in work RAM, mode 3, no
// sprites, no sound; it never halts, so every cycle is an instruction.
void BM_CpuBoundFrames(benchmark::State& state) {
  benchmark::DoNotOptimize(s_resumable_irq);
  auto console = std::make_unique<korvane::test::Console>("cpu_bound", gba::BiosHleMode::Lle);
  // A bounded headless run presents in place and unwinds at its last frame:
  // here at the end of each iteration's frames (a new hook lets the guest
  // go on after the unwind).
  const auto run = [&](uint64_t frames) {
    const uint64_t end = g_runtime_vblank_starts + frames;
    runtime_set_frame_present_hook([end] { return g_runtime_vblank_starts >= end; });
    console->run_frames(frames);
  };
  if (!console->bios_ok) {
    state.SkipWithError("the stand-in BIOS did not load");
    return;
  }
  run(10);  // through the BIOS start-up
  const uint64_t start = g_interp_insns;
  for (auto _ : state) run(kFramesPerIteration);
  state.SetItemsProcessed(static_cast<int64_t>(g_interp_insns - start));
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFramesPerIteration), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuBoundFrames)->Unit(benchmark::kMillisecond);

}  // namespace
