// Yield points: whether translated code may run its next instruction.
#pragma once

#include <cstdint>

extern "C" {

// Guest address at which to stop, 0 = off.
extern uint32_t g_runtime_break_pc;
// Asked before each instruction with r15; non-zero suspends the dispatch.
extern int (*g_runtime_native_instruction_override)(uint32_t pc);

}  // extern "C"
