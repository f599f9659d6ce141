// Save-state images of the savestate cartridge (SRAM, no mods): one save,
// one load, and one rewind capture a frame as the run driver takes them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>

#include "debug/save_state.h"
#include "runtime/boot_console.h"

namespace {

// The cartridge's interrupts in the resumable style, as the program runs them.
const int kResumable = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);

struct Machine : korvane::test::Console {
  Machine() : Console("savestate", gba::BiosHleMode::Lle) {
    bus.save.configure_sram(32768);
    ctx.bus = &bus;
    ctx.ppu = &ppu;
    ctx.rom_sha1_hex = "0123456789abcdef0123456789abcdef01234567";
    ctx.counter_a = &a;
    ctx.counter_b = &b;
    ctx.counter_c = &c;
    while (ppu.frame_count() < 60) slice();
  }
  korvane::debug::SnapshotContext ctx;
  uint64_t a = 1, b = 2, c = 3;
};

void BM_SaveStateBytes(benchmark::State& state) {
  Machine m;
  std::vector<uint8_t> image;
  for (auto _ : state) {
    korvane::debug::save_state_bytes(&image, m.ctx, nullptr);
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["image_bytes"] = static_cast<double>(image.size());
  state.counters["us_per_save"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SaveStateBytes)->Unit(benchmark::kMicrosecond);

void BM_LoadStateBytes(benchmark::State& state) {
  Machine m;
  std::vector<uint8_t> image;
  korvane::debug::save_state_bytes(&image, m.ctx, nullptr);
  for (auto _ : state) {
    if (!korvane::debug::load_state_bytes(image.data(), image.size(), m.ctx, nullptr)) state.SkipWithError("load");
  }
  state.counters["image_bytes"] = static_cast<double>(image.size());
  state.counters["us_per_load"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadStateBytes)->Unit(benchmark::kMicrosecond);

// rewind_seconds 2, rewind_interval 1: 121 entries, a capture every frame;
// once full, the oldest entry's buffer takes the next image. Reported per
// frame of guest time and as a share of a 60 Hz frame.
void BM_RewindCapturePerFrame(benchmark::State& state) {
  Machine m;
  std::deque<std::vector<uint8_t>> history;
  const size_t capacity = 2 * 60 / 1 + 1;
  for (auto _ : state) {
    std::vector<uint8_t> image;
    if (history.size() >= capacity) {
      image = std::move(history.front());
      history.pop_front();
    }
    korvane::debug::save_state_bytes(&image, m.ctx, nullptr);
    history.push_back(std::move(image));
  }
  state.counters["us_per_capture"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["pct_of_60hz_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * (1.0 / 60.0 / 100.0),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RewindCapturePerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
