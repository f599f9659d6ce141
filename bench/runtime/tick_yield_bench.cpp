// The pair every translated instruction pays: the yield check before it and
// the cycle charge after it. Read against the baseline of two empty
// out-of-line calls on the same machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace {

struct Console {
  Console() : bus(std::make_unique<gba::GbaBus>()), ppu(std::make_unique<gba::GbaPpu>()), rom(0x10000, 0) {
    bus->set_rom(rom.data(), rom.size());
    bus->io.ppu = ppu.get();
    bus->io.bus = bus.get();
    korvane::set_active_bus(bus.get());
    korvane::set_active_ppu(ppu.get());
    runtime_init(bus.get());
    // A VBlank the charges reach presents in place, as in a windowed run;
    // without a hook the yield would unwind a dispatch there is none of.
    runtime_set_frame_present_hook([] { return false; });
    g_event_budget = 0;
    g_pending_cycles = 0;
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000100u;
  }
  ~Console() {
    runtime_set_frame_present_hook({});
    runtime_shutdown();
  }
  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
  std::vector<uint8_t> rom;
};

constexpr int kInstructions = 1024;
// A typical ROM instruction with the power-on wait states.
constexpr uint32_t kCyclesPerInstruction = 3;

[[gnu::noinline]] bool empty_check() {
  benchmark::ClobberMemory();
  return false;
}
[[gnu::noinline]] void empty_charge(uint32_t cycles) { benchmark::DoNotOptimize(cycles); }

void BM_BaselineTwoCalls(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kInstructions; ++i) {
      if (empty_check()) break;
      empty_charge(kCyclesPerInstruction);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_BaselineTwoCalls);

// Nothing due: no device event within reach, no interrupt line, no DMA.
void BM_YieldAndTickNothingDue(benchmark::State& state) {
  Console console;
  runtime_tick(1);
  for (auto _ : state) {
    g_event_budget = INT64_C(1) << 40;
    g_pending_cycles = 0;
    for (int i = 0; i < kInstructions; ++i) {
      if (runtime_should_yield()) break;
      runtime_tick(kCyclesPerInstruction);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_YieldAndTickNothingDue);

// The whole schedule of a running guest: device steps at their events, a
// frame presented in place at every VBlank.
void BM_YieldAndTickWithDevices(benchmark::State& state) {
  Console console;
  uint64_t frames = 0;
  runtime_set_frame_present_hook([&] {
    ++frames;
    return false;
  });
  for (auto _ : state) {
    for (int i = 0; i < kInstructions; ++i) {
      if (runtime_should_yield()) break;
      runtime_tick(kCyclesPerInstruction);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_YieldAndTickWithDevices);

// An interrupt enabled by IE but masked by IME keeps the wake line up: the
// charge then takes its slower branch every time.
void BM_YieldAndTickWakeLineUp(benchmark::State& state) {
  Console console;
  console.bus->io.write16(0x200, 0x0008);
  console.bus->io.request_irq(0x0008);
  runtime_tick(1);
  for (auto _ : state) {
    g_event_budget = INT64_C(1) << 40;
    g_pending_cycles = 0;
    for (int i = 0; i < kInstructions; ++i) {
      if (runtime_should_yield()) break;
      runtime_tick(kCyclesPerInstruction);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_YieldAndTickWakeLineUp);

}  // namespace
