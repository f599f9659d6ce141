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

// The part of the test fixed at start-up: no watchdog, no frame trace. A
// loop may test it once and then only runtime_yield_is_quiet_now.
inline bool runtime_yield_unwatched() { return !hang_watchdog_on() && !g_frame_yield_trace; }

// Non-zero when anything but the break address and the instruction
// override makes the check run in full.
inline uintptr_t runtime_yield_unusual_but_pc_stops(const gba::GbaBus& bus) {
  return static_cast<uintptr_t>(g_session_execution) | static_cast<uintptr_t>(g_dispatch_suspended) |
         static_cast<uintptr_t>(g_frame_present_quit) | reinterpret_cast<uintptr_t>(g_runtime_force_interp_hook) |
         static_cast<uintptr_t>(g_runtime_vblank_starts != g_runtime_yielded_vblank_start) |
         static_cast<uintptr_t>(bus.io.halted) | static_cast<uintptr_t>(bus.io.irq_line);
}

// The part that may change at any instruction but the pc: it changes only
// when the runtime, a device or a hook runs, never inside an interpreted
// instruction that touches nothing but memory.
inline bool runtime_yield_is_quiet_apart_from_pc(const gba::GbaBus& bus) {
  const uintptr_t unusual = runtime_yield_unusual_but_pc_stops(bus) | static_cast<uintptr_t>(g_runtime_break_pc) |
                            reinterpret_cast<uintptr_t>(g_runtime_native_instruction_override);
  return __builtin_expect(unusual == 0, 1);
}

// Whether the installed instruction override may act at pc.
[[gnu::always_inline]] inline bool native_instruction_override_may_act(uint32_t pc) {
  const RuntimeInstructionFilter& f = g_runtime_native_instruction_filter;
  if (f.owner != g_runtime_native_instruction_override || f.all) return true;
  const uint32_t bit = (pc >> 1) & 255u;
  return ((f.bits[bit >> 6] >> (bit & 63u)) & 1u) != 0;
}

// With the rest of the check quiet: neither the break address nor the
// override stops or acts at pc, so the full check would answer false and
// change nothing.
[[gnu::always_inline]] inline bool runtime_yield_quiet_at_pc_stops(uint32_t pc) {
  if (g_runtime_break_pc != 0 && g_runtime_break_pc == pc) return false;
  return g_runtime_native_instruction_override == nullptr || g_runtime_shadow_tick != 0 ||
         !native_instruction_override_may_act(pc);
}

// The part that may change at any instruction; pc is g_cpu's r15. In the
// BIOS the check always runs (it latches the BIOS prefetch).
inline bool runtime_yield_is_quiet_now(const gba::GbaBus& bus, uint32_t pc) {
  return pc >= 0x4000u && runtime_yield_is_quiet_apart_from_pc(bus);
}

inline bool runtime_yield_is_quiet(const gba::GbaBus* bus) {
  return bus != nullptr && runtime_yield_unwatched() && runtime_yield_is_quiet_now(*bus, g_cpu.R[15]);
}

}  // namespace korvane
