// The memory bridge: the one active bus and picture unit every bridged guest
// access and the scheduler use, the read override, and the records the idle
// detector reads. The access entry points translated code calls are in
// runtime_arm.h.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace korvane {

// Borrowed; the owner keeps them alive while they are active.
extern gba::GbaBus* g_active_bus;
extern gba::GbaPpu* g_active_ppu;

// A bus binds its wait-control writes to g_runtime_waits; null unbinds the
// bus owning the table and puts the table back to power-on values.
void set_active_bus(gba::GbaBus* bus);
void set_active_ppu(gba::GbaPpu* ppu);
gba::GbaBus* active_bus();
gba::GbaPpu* active_ppu();

// Hands the active bus the CPU context of g_cpu (in_bios, cpu_pc,
// cpu_thumb) and returns it; null without a bus.
gba::GbaBus* sync_bios_access();

bool should_trace_unmapped_read(uint32_t addr);
void trace_unmapped_read(uint32_t addr, uint32_t value, uint32_t width);

}  // namespace korvane

extern "C" {

// The most recent read in the I/O region: guest pc, address, width in bytes
// (0 = none recorded).
extern uint32_t g_last_mmio_read_pc;
extern uint32_t g_last_mmio_read_addr;
extern uint32_t g_last_mmio_read_width;

// Bumped by every memory event that can change what a polling loop sees.
extern uint64_t g_idle_disturb_epoch;

// Replaces the value of a bridged read: (pc, address, width, value, out
// preset to value); non-zero makes *out, cut to the width, the result.
extern int (*g_runtime_bus_read_override)(uint32_t pc, uint32_t addr, uint32_t width, uint32_t value,
                                          uint32_t* out);

// The words (address & ~3) whose reads the override is offered; with none
// named it is offered every read. Set together with the override.
struct RuntimeReadFilter {
  uint32_t words[4];
  uint32_t count;
};
extern RuntimeReadFilter g_runtime_bus_read_filter;

}  // extern "C"

namespace korvane {

inline bool read_override_wants(uint32_t addr) {
  const RuntimeReadFilter& f = g_runtime_bus_read_filter;
  if (f.count == 0) return true;
  const uint32_t word = addr & ~3u;
  for (uint32_t i = 0; i < f.count && i < 4; ++i)
    if (f.words[i] == word) return true;
  return false;
}

// The calm loop's direct work-RAM road leaves the camera word to the
// bridge, so an override offered that word alone keeps the loop calm.
inline bool read_override_leaves_calm() {
  return g_runtime_bus_read_override == nullptr ||
         (g_runtime_bus_read_filter.count == 1 && g_runtime_bus_read_filter.words[0] == 0x0300001Cu);
}

}  // namespace korvane
