// The dispatch-miss bridge: guest code without a translated function runs on
// the ARMv4T interpreter, and the single-step entry of the force-interpret
// mode. runtime_unimplemented_op is in runtime_arm.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/runtime_arm.h"

extern "C" {

// Called by the dispatcher with the target as passed; non-zero = handled.
int runtime_dispatch_miss(uint32_t pc);
// Interprets from pc until a stop; 1 = a stop was reached, 0 = the limit ran out.
int runtime_bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t max_insns);
// Interprets exactly one instruction at r15.
void runtime_force_interp_step(void);
// Non-zero while the single-step interpreter asks whether it may run its
// instruction: the force-interpret hook is then not consulted.
extern int g_runtime_force_interp_step_active;

// Instructions the bridge has run since the last self_heal_reset.
extern uint64_t g_interp_insns;

// The mods' function-entry hook as the bridge offers every interpreted
// instruction to it (gba_mod_function_entry's contract). The mods install it
// at their first registration, which may come while the guest runs, so it is
// stored and read atomically (runtime_mod_function_entry_hook); null = no mod
// hook, nothing is offered.
extern bool (*g_runtime_mod_function_entry)(uint32_t pc, uint32_t thumb, ArmCpuState* cpu);

}  // extern "C"

namespace korvane {

// What the miss bridge and its reports ask of run-time translation, which
// sits above the runtime and installs these. A null entry answers "nothing":
// no compile ran, nothing is installed, every counter is 0, never enabled.
struct RuntimeSelfHealHooks {
  bool (*request_compile)(uint32_t pc, bool thumb) = nullptr;
  bool (*query)(uint32_t pc, bool thumb, uint64_t* native_calls) = nullptr;
  void (*counters)(uint64_t* healed_native, uint64_t* native_calls, uint64_t* inflight, uint64_t* failed) = nullptr;
  bool (*was_enabled)() = nullptr;
};
extern RuntimeSelfHealHooks g_runtime_self_heal_hooks;

// g_runtime_mod_function_entry as it stands (one plain load on x86-64).
inline auto runtime_mod_function_entry_hook() {
  return std::atomic_ref(g_runtime_mod_function_entry).load(std::memory_order_relaxed);
}

// Bridged runs in progress, each inside the one before (0 outside the bridge).
uint32_t runtime_bridge_nesting();

// True (the default): with a break address or a filtered instruction
// override installed, the bridge's calm loop stays on and hands the pcs they
// may stop or act at to careful turns; false takes a careful turn at every pc
// while either is installed (the older road, for tests and the bench).
extern bool g_runtime_calm_at_pc_stops;

}  // namespace korvane
