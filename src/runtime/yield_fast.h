// The common case of runtime_should_yield, as an inline test: nothing
// suspended, stopped, due or watched, outside the BIOS, with a bus whose CPU
// neither halts nor has an interrupt line up. The check then answers false
// and does nothing else, so a caller that tests this first may skip the call.
#pragma once

#include <cstdint>

#include "gba/bus.h"
#include "runtime/dispatch.h"
#include "runtime/hang_watchdog.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace korvane {

// KORVANE_FRAME_YIELD_TRACE, read at start-up.
extern const bool g_frame_yield_trace;

inline bool runtime_yield_is_quiet(const gba::GbaBus* bus) {
  const uintptr_t unusual =
      static_cast<uintptr_t>(g_session_execution) | static_cast<uintptr_t>(g_dispatch_suspended) |
      static_cast<uintptr_t>(g_frame_present_quit) | reinterpret_cast<uintptr_t>(g_runtime_force_interp_hook) |
      static_cast<uintptr_t>(g_runtime_vblank_starts != g_runtime_yielded_vblank_start) |
      static_cast<uintptr_t>(g_cpu.R[15] < 0x4000u) | static_cast<uintptr_t>(hang_watchdog_on()) |
      static_cast<uintptr_t>(g_frame_yield_trace) | static_cast<uintptr_t>(g_runtime_break_pc) |
      reinterpret_cast<uintptr_t>(g_runtime_native_instruction_override) | static_cast<uintptr_t>(bus == nullptr);
  if (__builtin_expect(unusual != 0, 0)) return false;
  return (static_cast<unsigned>(bus->io.halted) | static_cast<unsigned>(bus->io.irq_line)) == 0;
}

}  // namespace korvane
