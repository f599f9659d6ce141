// Yield points. Only the suspension, the break address and the instruction
// override are answered yet; frames, interrupts and halts come with the
// scheduler.
#include "runtime/yield.h"

#include "runtime/dispatch.h"
#include "runtime/runtime_arm.h"

extern "C" {

uint32_t g_runtime_break_pc = 0;
int (*g_runtime_native_instruction_override)(uint32_t pc) = nullptr;

bool runtime_should_yield(void) {
  if (korvane::runtime_dispatch_suspended()) return true;
  if (g_runtime_break_pc != 0 && g_runtime_break_pc == g_cpu.R[15]) return true;
  if (g_runtime_native_instruction_override != nullptr && g_runtime_native_instruction_override(g_cpu.R[15]))
    return korvane::runtime_suspend_dispatch();
  return false;
}

}  // extern "C"
