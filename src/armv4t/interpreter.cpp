/*
 * Handles the mode changes around the executor: MSR, exception return, and IRQ and SWI entry,
 * while step only hands the instruction to execute. The live registers are in R, and the bank
 * arrays keep the copies of modes that are not running. A mode change therefore saves the old r13
 * and r14 before it loads the new ones, and sets cpsr and s.thumb together so that both name the
 * same instruction set.
 */
#include "armv4t/interpreter.h"

#include "armv4t/execute.h"

namespace armv4t {

namespace detail {

// Outside FIQ mode the live r8-r12 are already the user copies, and slot 0 holds the user r13 and
// r14. In IRQ mode, for example, register 13 comes from r13_bank[0] but register 10 from R[10].
uint32_t read_user_reg(const CPUState& s, unsigned i) {
  if (i >= 8 && i <= 12) return s.cpsr.mode == kModeFiq ? s.usr_r8_r12[i - 8] : s.R[i];
  if ((i == 13 || i == 14) && !is_user_or_system(s.cpsr.mode)) return i == 13 ? s.r13_bank[0] : s.r14_bank[0];
  return s.R[i];
}

void write_user_reg(CPUState& s, unsigned i, uint32_t v) {
  if (i >= 8 && i <= 12) {
    (s.cpsr.mode == kModeFiq ? s.usr_r8_r12[i - 8] : s.R[i]) = v;
  } else if ((i == 13 || i == 14) && !is_user_or_system(s.cpsr.mode)) {
    (i == 13 ? s.r13_bank[0] : s.r14_bank[0]) = v;
  } else {
    s.R[i] = v;
  }
}

namespace {

// Moves the live r13/r14 and r8-r12 out for `old_mode` and in for
// `new_mode`. Callers decide whether equal slots skip the move.
void swap_banks(CPUState& s, unsigned old_mode, unsigned new_mode) {
  const unsigned a = bank_slot(old_mode), b = bank_slot(new_mode);
  s.r13_bank[a] = s.R[13];
  s.r14_bank[a] = s.R[14];
  // Only FIQ has its own r8-r12. Between two other modes the five values go out to usr_r8_r12 and
  // come back unchanged.
  uint32_t* out = old_mode == kModeFiq ? s.fiq_r8_r12 : s.usr_r8_r12;
  for (unsigned k = 0; k < 5; ++k) out[k] = s.R[8 + k];
  s.R[13] = s.r13_bank[b];
  s.R[14] = s.r14_bank[b];
  const uint32_t* in = new_mode == kModeFiq ? s.fiq_r8_r12 : s.usr_r8_r12;
  for (unsigned k = 0; k < 5; ++k) s.R[8 + k] = in[k];
}

}  // namespace

void restore_cpsr_from_spsr(CPUState& s) {
  const unsigned old_mode = s.cpsr.mode;
  if (is_user_or_system(old_mode)) return;
  const CPSR restored = unpack_cpsr(s.spsr[bank_slot(old_mode)]);
  swap_banks(s, old_mode, restored.mode);
  s.cpsr = restored;
  s.thumb = restored.t;
}

// The PC is written even in user or system mode, where the restore does nothing.
void exception_return(CPUState& s, uint32_t new_pc) {
  restore_cpsr_from_spsr(s);
  s.R[15] = new_pc;
}

// MSR: the masked bytes of `value` into the SPSR or the CPSR.
void write_psr(CPUState& s, const Instr& in, uint32_t value) {
  uint32_t mask = 0;
  if (in.psr_mask & 1) mask |= 0x000000FFu;
  if (in.psr_mask & 2) mask |= 0x0000FF00u;
  if (in.psr_mask & 4) mask |= 0x00FF0000u;
  if (in.psr_mask & 8) mask |= 0xFF000000u;
  const unsigned old_mode = s.cpsr.mode;
  if (in.use_spsr) {
    // User and system mode have no SPSR: the write is lost, as in
    // translated code, so a later MRS SPSR agrees on both paths.
    const unsigned slot = bank_slot(old_mode);
    if (slot == 0) return;
    // Bits 8-27, which the CPU lacks, are dropped as from the CPSR.
    s.spsr[slot] = ((value & mask) | (s.spsr[slot] & ~mask)) & 0xF00000FFu;
    return;
  }
  // User mode may change just the flag byte, so it cannot switch mode or T.
  if (old_mode == kModeUser) mask &= 0xFF000000u;
  const CPSR next = unpack_cpsr((pack_cpsr(s.cpsr) & ~mask) | (value & mask));
  if (bank_slot(old_mode) != bank_slot(next.mode)) swap_banks(s, old_mode, next.mode);
  s.cpsr = next;
  s.thumb = next.t;
}

}  // namespace detail

const char* step_result_text(StepResult result) {
  switch (result) {
    case StepResult::Next: return "Next";
    case StepResult::Branch: return "Branch";
    case StepResult::ExceptionReturn: return "ExceptionReturn";
    case StepResult::Swi: return "Swi";
    case StepResult::Undefined: return "Undefined";
    case StepResult::NotImplemented: return "NotImplemented";
  }
  return "?";
}

bool Interpreter::cond_passes(Cond cond, const CPSR& p) { return detail::cond_passes(cond, p); }

uint32_t Interpreter::read_reg(const CPUState& state, uint8_t reg, const Instr& instr) {
  if ((reg & 15) == 15) return instr.pc + (instr.thumb ? 4u : 8u);
  return state.R[reg & 15];
}

uint32_t stm_pc_store_value(const CPUState&, const Instr& instr) {
  // A Thumb pc of 0x102 gives 0x106, aligned to 0x104, then 0x108; an ARM pc of 0x100 gives 0x10C.
  return instr.thumb ? ((instr.pc + 4) & ~2u) + 4 : instr.pc + 12;
}

void Interpreter::enter_irq(CPUState& s, uint32_t pc) {
  // Packed before any bit changes, so the SPSR keeps the interrupted mode and T bit for the
  // return.
  const uint32_t old = pack_cpsr(s.cpsr);
  const unsigned slot = bank_slot(s.cpsr.mode);
  s.r13_bank[slot] = s.R[13];
  s.r14_bank[slot] = s.R[14];
  s.spsr[2] = old;
  s.cpsr.mode = kModeIrq;
  s.R[13] = s.r13_bank[2];
  // The same offset serves ARM and Thumb, so a handler returns with SUBS PC, LR, #4.
  s.R[14] = pc + 4;
  s.cpsr.i = 1;
  s.cpsr.t = 0;
  s.thumb = false;
  s.R[15] = 0x18;
}

void Interpreter::enter_swi(CPUState& s, uint32_t return_address, bool) {
  const uint32_t old = pack_cpsr(s.cpsr);
  const unsigned slot = bank_slot(s.cpsr.mode);
  s.r13_bank[slot] = s.R[13];
  s.r14_bank[slot] = s.R[14];
  s.spsr[3] = old;
  s.cpsr.mode = kModeSvc;
  s.R[13] = s.r13_bank[3];
  // Stored without an offset, unlike IRQ entry, so MOVS PC, LR returns to it.
  s.R[14] = return_address;
  s.cpsr.i = 1;
  s.cpsr.t = 0;
  s.thumb = false;
  s.R[15] = 0x08;
}

StepResult Interpreter::step(CPUState& state, Bus& bus, const Instr& in, uint32_t* cycles) {
  return execute(state, bus, in, cycles);
}

}  // namespace armv4t
