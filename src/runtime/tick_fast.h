// The common case of runtime_tick as an inline charge for a caller on the
// interpreter's road: nothing unusual, no host-service check due, no device
// event reached, no DMA steal and no wake line. Anything else is left to
// runtime_tick, which then does exactly what it would have done alone.
#pragma once

#include <cstdint>

#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace korvane {

// True: the charge is done. False: nothing was charged and the caller
// calls runtime_tick(cycles).
inline bool runtime_tick_quick(uint32_t cycles) {
  gba::GbaBus* bus = g_active_bus;
  const uintptr_t unusual = static_cast<uintptr_t>(g_session_execution) |
                            static_cast<uintptr_t>(g_runtime_shadow_tick != 0) |
                            reinterpret_cast<uintptr_t>(g_runtime_tick_adjust) |
                            static_cast<uintptr_t>(g_cycle_probe_on) | static_cast<uintptr_t>(cycles == 0) |
                            static_cast<uintptr_t>(bus == nullptr) | static_cast<uintptr_t>(g_active_ppu == nullptr);
  if (__builtin_expect(unusual != 0, 0)) return false;
  const gba::GbaIo& io = bus->io;
  const bool service = static_cast<bool>(g_host_service_hook);
  // runtime_tick counts the charge towards the host service and checks at
  // every 16384th.
  const bool settle = (g_event_budget <= static_cast<int64_t>(cycles)) | (io.dma_steal != 0) | io.wake_line |
                      (service && ((g_host_service_divider + 1) & 0x3FFFu) == 0);
  if (__builtin_expect(settle, 0)) return false;
  g_host_service_divider += service ? 1u : 0u;
  g_runtime_cycles += cycles;
  g_pending_cycles += cycles;
  g_event_budget -= cycles;
  return true;
}

}  // namespace korvane
