// ARMv4T interpreter: executes one decoded instruction on a CPUState over
// a Bus and computes its cycles. It keeps no state between steps, never
// enters exceptions on its own, never ticks devices and never yields.
// A hot loop whose bus class is final runs the same handlers through
// armv4t::execute (execute.h), with records from armv4t::DecodeCache
// (decode_cache.h).
#pragma once

#include <cstdint>

#include "armv4t/bus.h"
#include "armv4t/cpu_state.h"
#include "armv4t/instr.h"

namespace armv4t {

enum class StepResult : uint8_t {
  Next = 0,             // R[15] advanced past the instruction
  Branch = 1,           // the instruction wrote R[15]
  ExceptionReturn = 2,  // CPSR restored from the SPSR and R[15] written
  Swi = 3,              // nothing changed; R[15] still at the instruction
  Undefined = 4,        // the record is undefined
  NotImplemented = 5,   // blx, or an operation code outside 1 to 43
};

const char* step_result_text(StepResult result);

class Interpreter {
 public:
  // When `cycles` is not null it receives the instruction's cycle count.
  static StepResult step(CPUState& state, Bus& bus, const Instr& instr, uint32_t* cycles);

  // R[reg], or for r15 the instruction's pc + 4 (Thumb) or + 8 (ARM).
  static uint32_t read_reg(const CPUState& state, uint8_t reg, const Instr& instr);

  static bool cond_passes(Cond cond, const CPSR& cpsr);

  // IRQ entry; `pc` is the instruction to resume at (r14 = pc + 4).
  static void enter_irq(CPUState& state, uint32_t pc);
  // SWI entry; `return_address` is the instruction after the SWI. The flag
  // (the state the SWI came from) has no effect.
  static void enter_swi(CPUState& state, uint32_t return_address, bool from_thumb);
};

// The value a store-multiple writes for r15.
uint32_t stm_pc_store_value(const CPUState& state, const Instr& instr);

}  // namespace armv4t
