// Bus reads and writes per region, through the interpreter's interface (the
// memory bridge calls the same functions).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "gba/bus.h"

namespace {

struct Region {
  const char* name;
  uint32_t base;
  uint32_t span;  // bytes walked, a power of two
};

constexpr Region kRegions[] = {
    {"EWRAM", 0x02000000, 0x40000}, {"IWRAM", 0x03000000, 0x8000}, {"PAL", 0x05000000, 0x400},
    {"VRAM", 0x06000000, 0x20000},  {"OAM", 0x07000000, 0x400},    {"ROM", 0x08000000, 0x100000},
    {"IO", 0x04000000, 0x100},      {"BIOS", 0x00000000, 0x4000},  {"OPENBUS", 0x10000000, 0x1000},
};

struct Machine {
  Machine() : bus(std::make_unique<gba::GbaBus>()), rom(0x100000, 0x5A) { bus->set_rom(rom.data(), rom.size()); }
  std::unique_ptr<gba::GbaBus> bus;
  std::vector<uint8_t> rom;
};

template <int Width>
void BM_Read(benchmark::State& state) {
  const Region& r = kRegions[state.range(0)];
  Machine m;
  armv4t::Bus& bus = *m.bus;
  uint32_t off = 0;
  uint32_t sum = 0;
  for (auto _ : state) {
    uint32_t a = r.base + off;
    if constexpr (Width == 1) sum += bus.read8(a);
    if constexpr (Width == 2) sum += bus.read16(a);
    if constexpr (Width == 4) sum += bus.read32(a);
    off = (off + 4 * 33) & (r.span - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetLabel(r.name);
  state.SetItemsProcessed(state.iterations());
}

template <int Width>
void BM_Write(benchmark::State& state) {
  const Region& r = kRegions[state.range(0)];
  Machine m;
  armv4t::Bus& bus = *m.bus;
  uint32_t off = 0;
  uint32_t v = 0;
  for (auto _ : state) {
    uint32_t a = r.base + off;
    if constexpr (Width == 1) bus.write8(a, static_cast<uint8_t>(v));
    if constexpr (Width == 2) bus.write16(a, static_cast<uint16_t>(v));
    if constexpr (Width == 4) bus.write32(a, v);
    ++v;
    off = (off + 4 * 33) & (r.span - 1);
  }
  benchmark::DoNotOptimize(m.bus->ewram[0]);
  state.SetLabel(r.name);
  state.SetItemsProcessed(state.iterations());
}

// Writes exclude the I/O block (its side effects are the I/O unit's) and
// the open-bus region (each one is logged).
BENCHMARK(BM_Read<1>)->DenseRange(0, 8);
BENCHMARK(BM_Read<2>)->DenseRange(0, 8);
BENCHMARK(BM_Read<4>)->DenseRange(0, 8);
BENCHMARK(BM_Write<1>)->DenseRange(0, 5);
BENCHMARK(BM_Write<2>)->DenseRange(0, 4);
BENCHMARK(BM_Write<4>)->DenseRange(0, 4);

}  // namespace
