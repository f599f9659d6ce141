// The whole bridge on the block road against the careful road, with the
// devices busy: timers, HBlank and VCount interrupts and an HBlank DMA fall
// due while the code runs long straight stretches (cartridge busy_events),
// and other cartridges of ours and the demo (busy_events, bios_irq and the
// demo run ROM code with the prefetch buffer on). A bus observer that only lets writes through
// keeps the bridge off the calm loop, so every instruction takes the careful
// turn (charged, tested and delivered one at a time): the reference. Both
// runs take every interrupt at the same instruction and cycle, in the same
// mode, end at the same cycle with the same registers, instruction count and
// memory, and show the same picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot_console.h"
#include "runtime/miss_bridge.h"
#include "runtime/trace.h"

namespace {

using korvane::test::Console;

class PassThrough final : public gba::BusObserver {
 public:
  bool on_write(uint8_t, uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) override { return false; }
  void on_io_read(uint32_t) override {}
};

struct Trace {
  std::vector<RuntimeIrqLogEntry> irqs;
  uint64_t cycles = 0, instructions = 0;
  ArmCpuState cpu{};
  std::vector<uint8_t> iwram, ewram, vram, frame;
};

struct TraceCase {
  const char* cartridge;
  uint32_t frames;
};

// Run-time translation stays off: code it compiled in one run could be
// loaded from its cache in the other.
struct NoTranslation {
  NoTranslation() { setenv("KORVANE_SELFHEAL_RECOMPILE", "0", 1); }
  ~NoTranslation() { unsetenv("KORVANE_SELFHEAL_RECOMPILE"); }
};

Trace run(const TraceCase& c, bool careful) {
  Trace t;
  PassThrough observer;
  const NoTranslation no_translation;
  Console console(c.cartridge, gba::BiosHleMode::Lle);
  EXPECT_TRUE(console.bios_ok);
  if (careful) console.bus.observer = &observer;
  const uint32_t before = runtime_irq_log_count();
  const uint64_t insns_before = g_interp_insns;
  const uint64_t cycles_before = g_runtime_cycles;
  console.run_frames(c.frames);
  console.bus.observer = nullptr;
  const uint32_t n = runtime_irq_log_count() - before;
  t.irqs.resize(n);
  t.irqs.resize(runtime_irq_log_copy_recent(t.irqs.data(), n));
  for (RuntimeIrqLogEntry& e : t.irqs) e.cycle -= cycles_before;
  t.cycles = g_runtime_cycles - cycles_before;
  t.instructions = g_interp_insns - insns_before;
  t.cpu = g_cpu;
  t.iwram.assign(console.bus.iwram, console.bus.iwram + gba::GbaBus::kIwramSize);
  t.ewram.assign(console.bus.ewram, console.bus.ewram + gba::GbaBus::kEwramSize);
  t.vram.assign(console.bus.vram, console.bus.vram + gba::GbaBus::kVramSize);
  t.frame = console.frame();
  return t;
}

class BlockTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(BlockTrace, EveryEventAtTheSameInstructionAndCycleAsTheCarefulRoad) {
  const Trace reference = run(GetParam(), true);
  const Trace blocks = run(GetParam(), false);
  ASSERT_GT(reference.instructions, 0u);
  for (size_t i = 0; i < std::min(reference.irqs.size(), blocks.irqs.size()); ++i) {
    const RuntimeIrqLogEntry& r = reference.irqs[i];
    const RuntimeIrqLogEntry& b = blocks.irqs[i];
    ASSERT_TRUE(r.cycle == b.cycle && r.return_pc == b.return_pc && r.source == b.source && r.cpsr == b.cpsr &&
                r.from_halt == b.from_halt)
        << "interrupt " << i << " cycle " << r.cycle << "/" << b.cycle << std::hex << " pc 0x" << r.return_pc
        << "/0x" << b.return_pc << " source 0x" << r.source << "/0x" << b.source;
  }
  EXPECT_EQ(reference.irqs.size(), blocks.irqs.size());
  EXPECT_EQ(reference.cycles, blocks.cycles);
  EXPECT_EQ(reference.instructions, blocks.instructions);
  EXPECT_EQ(0, std::memcmp(reference.cpu.R, blocks.cpu.R, sizeof reference.cpu.R));
  EXPECT_EQ(reference.cpu.cpsr, blocks.cpu.cpsr);
  EXPECT_TRUE(reference.iwram == blocks.iwram);
  EXPECT_TRUE(reference.ewram == blocks.ewram);
  EXPECT_TRUE(reference.vram == blocks.vram);
  EXPECT_TRUE(reference.frame == blocks.frame);
}

std::string trace_name(const testing::TestParamInfo<TraceCase>& info) { return info.param.cartridge; }

INSTANTIATE_TEST_SUITE_P(Cartridges, BlockTrace,
                         testing::Values(TraceCase{"busy_events", 40}, TraceCase{"dma", 60}, TraceCase{"timers", 60},
                                         TraceCase{"bios_irq", 60}, TraceCase{"smc", 30}, TraceCase{"cpu_bound", 20},
                                         TraceCase{"demo", 120}),
                         trace_name);

}  // namespace
