// The dispatch-miss bridge: guest code without a translated function.
#pragma once

#include <cstdint>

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

}  // extern "C"
