// Native dispatch of installed functions: overlay_try_dispatch of a ROM
// overlay (one hash lookup and an indirect call), the same reached through
// runtime_dispatch, the answer when nothing is installed, the drain when
// nothing is ready, and a RAM overlay checked against its live bytes. The
// installed "function" is an empty one of this file, so the figures are the
// dispatch's own; BM_BaselineEmptyCall is the call alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "gba/bus.h"
#include "gba/crc32.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "selfheal/overlay_dispatch.h"
#include "selfheal/overlay_loader.h"

namespace {

constexpr uint32_t kRomFn = 0x08000100u;
constexpr uint32_t kRamFn = 0x03000100u;
constexpr uint32_t kRamLength = 64;

[[gnu::noinline]] void empty_function() { benchmark::ClobberMemory(); }

struct Installed {
  Installed() : bus(std::make_unique<gba::GbaBus>()), rom(0x10000, 0x11) {
    bus->set_rom(rom.data(), rom.size());
    korvane::set_active_bus(bus.get());
    runtime_init(bus.get());
    char tmpl[] = "/tmp/overlay-dispatch-bench-XXXXXX";
    base = mkdtemp(tmpl);
    std::fflush(stdout);
    korvane::overlay_loader_init(base, "bench", nullptr);
    korvane::OverlayCompiled rom_fn{kRomFn, false, 0, kRomFn + 16, nullptr, empty_function};
    korvane::overlay_install_healed(uint64_t{kRomFn} * 2, rom_fn);
    std::memset(bus->iwram + (kRamFn & 0x7FFFu), 0x22, kRamLength);
    korvane::OverlayCompiled ram_fn{kRamFn, true, gba::crc32(bus->iwram + (kRamFn & 0x7FFFu), kRamLength),
                                    kRamFn + kRamLength, nullptr, empty_function};
    korvane::overlay_install_healed(uint64_t{kRamFn} * 2 + 1, ram_fn);
    korvane::runtime_set_return_yield(true);
    g_cpu.cpsr = 0x1F;
  }
  ~Installed() {
    korvane::runtime_set_return_yield(false);
    korvane::overlay_loader_shutdown();
    runtime_shutdown();
    korvane::set_active_bus(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  std::unique_ptr<gba::GbaBus> bus;
  std::vector<uint8_t> rom;
  std::string base;
};

void (*volatile g_empty)() = empty_function;

void BM_BaselineEmptyCall(benchmark::State& state) {
  for (auto _ : state) g_empty();
}
BENCHMARK(BM_BaselineEmptyCall);

void BM_TryDispatchInstalledRom(benchmark::State& state) {
  Installed in;
  for (auto _ : state) benchmark::DoNotOptimize(overlay_try_dispatch(kRomFn, 0));
}
BENCHMARK(BM_TryDispatchInstalledRom);

void BM_RuntimeDispatchToInstalledRom(benchmark::State& state) {
  Installed in;
  for (auto _ : state) runtime_dispatch(kRomFn);
}
BENCHMARK(BM_RuntimeDispatchToInstalledRom);

void BM_TryDispatchNothingInstalled(benchmark::State& state) {
  Installed in;
  for (auto _ : state) benchmark::DoNotOptimize(overlay_try_dispatch(kRomFn + 0x40, 0));
}
BENCHMARK(BM_TryDispatchNothingInstalled);

void BM_DrainNothingReady(benchmark::State& state) {
  Installed in;
  for (auto _ : state) korvane::overlay_drain_ready();
}
BENCHMARK(BM_DrainNothingReady);

// The RAM switch and the checksum of the function's live bytes, every call.
void BM_TryDispatchInstalledRam(benchmark::State& state) {
  Installed in;
  setenv("KORVANE_RAM_OVERLAY_HEAL", "1", 1);
  for (auto _ : state) benchmark::DoNotOptimize(overlay_try_dispatch(kRamFn, 1));
  unsetenv("KORVANE_RAM_OVERLAY_HEAL");
  state.counters["bytes"] = kRamLength;
}
BENCHMARK(BM_TryDispatchInstalledRam);

// A flow point whose key was answered before (outside the image, failed at
// once): the probe of the cache.
void BM_FlowTargetAnsweredBefore(benchmark::State& state) {
  Installed in;
  overlay_flow_target(0x09F00000u, 0);
  for (auto _ : state) benchmark::DoNotOptimize(overlay_flow_target(0x09F00000u, 0));
}
BENCHMARK(BM_FlowTargetAnsweredBefore);

}  // namespace
