// Yield points: before every translated instruction, whether it may run.
// This is where a frame is presented in place at the first instruction after
// a new VBlank, where resumable interrupts are taken, and where the break
// address, the instruction override and a halted CPU stop the guest.
#include "runtime/yield.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"
#include "runtime/exceptions.h"
#include "runtime/hang_watchdog.h"
#include "runtime/miss_bridge.h"
#include "runtime/multiplayer_slice.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/yield_fast.h"

namespace {

bool yield_on_vblank() {
  static const bool on = [] {
    const char* v = korvane::env::value("KORVANE_YIELD_ON_VBLANK");
    return v == nullptr || std::strcmp(v, "0") != 0;
  }();
  return on;
}

uint32_t read_depth_limit() {
  const char* v = korvane::env::value("KORVANE_PRESENT_IN_PLACE_CALL_DEPTH");
  if (v == nullptr || v[0] == '\0') return 512;
  const unsigned long n = std::strtoul(v, nullptr, 0);
  return n >= 1 && n <= 1023 ? static_cast<uint32_t>(n) : 512u;
}

inline bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint64_t s_forced_unwinds = 0;
uint64_t s_observed_vblank = 0;

inline bool interrupt_due(const gba::GbaBus* bus) {
  return bus != nullptr && bus->io.irq_line && (g_cpu.cpsr & CPSR_I_BIT) == 0;
}

// What the BIOS prefetcher holds while the BIOS executes r15: a later
// protected BIOS read returns it.
inline void latch_bios_prefetch(gba::GbaBus* bus) {
  const uint32_t pc = g_cpu.R[15];
  if (bus != nullptr && pc < 0x4000u) bus->bios_latch = bus->prefetch_word(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
}

[[gnu::noinline]] bool session_should_yield() {
  if (korvane::runtime_dispatch_suspended()) return true;
  gba::GbaBus* bus = korvane::g_active_bus;
  const bool safe = bus != nullptr && g_session_slice && korvane::multiplayer_slice_safe(*bus, g_cpu);
  if (g_session_instruction_started) {
    if (!g_session_slice || g_session_slice_stopped || !safe) return korvane::runtime_suspend_dispatch();
    if (g_runtime_cycles >= g_session_slice_deadline) return korvane::runtime_suspend_dispatch();
  }
  if (interrupt_due(bus)) {
    runtime_irq(g_cpu.R[15]);
    if (g_dispatch_suspended) return true;
  }
  // The first instruction of a step always runs; an unsafe one ends it.
  g_session_instruction_started = true;
  if (!safe) g_session_slice_stopped = true;
  if (korvane::runtime_dispatch_suspended()) return true;
  latch_bios_prefetch(bus);
  return false;
}

void trace_frame_yield() {
  if (g_runtime_vblank_starts == s_observed_vblank) return;
  s_observed_vblank = g_runtime_vblank_starts;
  std::fprintf(stderr, "frame_yield_trace: vblank=%llu yielded=%llu irq_depth=%u pc=0x%08X cpsr=0x%08X cycles=%llu\n",
               static_cast<unsigned long long>(s_observed_vblank),
               static_cast<unsigned long long>(g_runtime_yielded_vblank_start), g_irq_nest_depth, g_cpu.R[15],
               g_cpu.cpsr, static_cast<unsigned long long>(g_runtime_cycles));
}

// The frame is presented inside the guest's call stack; the guest goes on
// in place unless the run ends, the machine was replaced, or the host stack
// has grown too deep.
[[gnu::noinline]] bool vblank_yield() {
  g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
  if (!g_frame_present_hook) return korvane::runtime_suspend_dispatch();
  const uint64_t epoch = g_runtime_state_epoch;
  if (g_frame_present_hook()) {
    g_frame_present_quit = true;
    return true;
  }
  // A state loaded by the hook: no instruction of the old machine may run
  // on the new one, so every translated frame returns and the next slice
  // dispatches the loaded r15.
  if (g_runtime_state_epoch != epoch) return korvane::runtime_suspend_dispatch();
  const uint32_t depth = runtime_call_stack_depth();
  const uint32_t limit = present_in_place_call_depth_limit();
  if (depth < limit) return false;
  ++s_forced_unwinds;
  if (is_power_of_two(s_forced_unwinds))
    std::fprintf(stderr, "runtime: present-in-place call-depth unwind depth=%u limit=%u count=%llu pc=0x%08X\n", depth,
                 limit, static_cast<unsigned long long>(s_forced_unwinds), g_cpu.R[15]);
  return true;
}

inline bool vblank_yield_due(bool legacy) {
  if (g_runtime_vblank_starts == g_runtime_yielded_vblank_start) return false;
  if (g_irq_nest_depth != 0 && !legacy) return false;
  const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
  if (!legacy && mode != 0x10 && mode != 0x1F) return false;
  return yield_on_vblank();
}

// Every step of the check, in order.
[[gnu::noinline]] bool should_yield_in_full(gba::GbaBus* bus) {
  if (g_session_execution) return session_should_yield();
  if (g_dispatch_suspended) return korvane::runtime_dispatch_suspended();
  if (g_cpu.R[15] < 0x4000u) latch_bios_prefetch(bus);

  if (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_step_active == 0 &&
      g_runtime_force_interp_hook(g_cpu.R[15] & ~1u, (g_cpu.cpsr >> 5) & 1u))
    return true;
  if (g_frame_present_quit) return true;
  const bool halted = bus != nullptr && bus->io.halted;
  if (korvane::g_frame_yield_trace) trace_frame_yield();
  const bool legacy = g_legacy_irq_context_active;
  if (vblank_yield_due(legacy)) return vblank_yield();
  if (interrupt_due(bus) && korvane::runtime_resumable_cart_irq()) {
    runtime_irq(g_cpu.R[15]);
    if (g_dispatch_suspended) return true;
  }
  if (korvane::hang_watchdog_on()) korvane::hang_watchdog_check(halted);
  if (g_runtime_break_pc != 0 && g_runtime_break_pc == g_cpu.R[15]) return true;
  if (g_runtime_native_instruction_override != nullptr && !halted && g_runtime_shadow_tick == 0)
    return g_runtime_native_instruction_override(g_cpu.R[15]) != 0 ? korvane::runtime_suspend_dispatch() : false;
  return halted;
}

}  // namespace

extern "C" {

uint32_t g_runtime_break_pc = 0;
int (*g_runtime_native_instruction_override)(uint32_t pc) = nullptr;
RuntimeInstructionFilter g_runtime_native_instruction_filter = {};
uint64_t g_runtime_yielded_vblank_start = 0;
bool g_frame_present_quit = false;
bool (*g_runtime_after_dispatch_hook)(void) = nullptr;
const uint8_t* (*g_runtime_presentation_pixels)(uint32_t width, uint32_t height) = nullptr;

bool runtime_should_yield(void) {
  gba::GbaBus* bus = korvane::g_active_bus;
  // runtime_yield_is_quiet in one pass with the test of a break address or a
  // filtered override: most pcs are quiet for those too, and the full check
  // would only compare them.
  if (__builtin_expect(bus != nullptr && korvane::runtime_yield_unwatched(), 1)) {
    const uint32_t pc = g_cpu.R[15];
    if (__builtin_expect(pc >= 0x4000u && korvane::runtime_yield_unusual_but_pc_stops(*bus) == 0, 1)) {
      if (__builtin_expect((g_runtime_break_pc | reinterpret_cast<uintptr_t>(g_runtime_native_instruction_override)) == 0, 1))
        return false;
      if (korvane::runtime_yield_quiet_at_pc_stops(pc)) return false;
    }
  }
  return should_yield_in_full(bus);
}

}  // extern "C"

std::function<bool()> g_frame_present_hook;
std::function<void()> g_host_service_hook;
std::function<void()> g_frame_start_hook;
std::function<void()> g_vblank_input_hook;

void runtime_set_frame_present_hook(std::function<bool()> hook) {
  g_frame_present_hook = std::move(hook);
  g_frame_present_quit = false;
}

void runtime_set_host_service_hook(std::function<void()> hook) { g_host_service_hook = std::move(hook); }

void runtime_set_frame_start_hook(std::function<void()> hook) { g_frame_start_hook = std::move(hook); }

void runtime_set_vblank_input_hook(std::function<void()> hook) { g_vblank_input_hook = std::move(hook); }

namespace korvane {

const bool g_frame_yield_trace = [] {
  const char* v = env::value("KORVANE_FRAME_YIELD_TRACE");
  return v != nullptr && v[0] == '1';
}();

}  // namespace korvane

uint32_t present_in_place_call_depth_limit() {
  static const uint32_t limit = read_depth_limit();
  return limit;
}
