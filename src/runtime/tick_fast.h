// runtime_tick as an inline charge for a caller on the interpreter's road:
// the common case (nothing unusual, no device event reached, no DMA steal,
// no wake line) adds the cycles here; everything else goes the way
// runtime_tick goes, with the same result.
#pragma once

#include <cstdint>

#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace korvane {

inline void runtime_tick_inline(uint32_t cycles) {
  gba::GbaBus* bus = g_active_bus;
  gba::GbaPpu* ppu = g_active_ppu;
  const uintptr_t unusual = static_cast<uintptr_t>(g_session_execution) |
                            static_cast<uintptr_t>(g_runtime_shadow_tick != 0) |
                            reinterpret_cast<uintptr_t>(g_runtime_tick_adjust) |
                            static_cast<uintptr_t>(g_cycle_probe_on) | static_cast<uintptr_t>(cycles == 0) |
                            static_cast<uintptr_t>(bus == nullptr) | static_cast<uintptr_t>(ppu == nullptr);
  if (__builtin_expect(unusual != 0, 0)) return runtime_tick(cycles);
  if (static_cast<bool>(g_host_service_hook)) {
    // The charge that is due a host-service check takes the full way.
    if (__builtin_expect(((g_host_service_divider + 1) & 0x3FFFu) == 0, 0)) return runtime_tick(cycles);
    ++g_host_service_divider;
  }
  g_runtime_cycles += cycles;
  g_pending_cycles += cycles;
  g_event_budget -= cycles;
  const gba::GbaIo& io = bus->io;
  if (__builtin_expect((g_event_budget <= 0) | (io.dma_steal != 0) | io.wake_line, 0)) runtime_tick_settle(*bus, *ppu);
}

}  // namespace korvane
