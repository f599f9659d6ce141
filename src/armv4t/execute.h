// The interpreter's instruction handlers, as templates over the bus type.
// Interpreter::step instantiates them for the abstract Bus; a caller whose
// bus class is final can call execute() with it instead, so every bus access
// and timing query becomes a direct (often inlined) call. Both give the same
// results, cycles and bus calls in the same order.
//
// One handler per operation: the table below picks it by `op`, so each
// handler knows its operation at compile time and does only its own work.
#pragma once

#include <cstdint>
#include <cstring>

#include "armv4t/cpu_state.h"
#include "armv4t/instr.h"
#include "armv4t/interpreter.h"

namespace armv4t {

namespace detail {

struct ShiftOut {
  uint32_t value;
  uint32_t carry;
};

struct AluOut {
  uint32_t value;
  uint32_t carry;
  uint32_t overflow;
};

inline uint32_t ror32(uint32_t v, unsigned r) {
  r &= 31;
  return r ? (v >> r) | (v << (32 - r)) : v;
}

// immediate_form: an encoded amount of 0 means 32 for LSR and ASR.
inline ShiftOut do_shift(uint32_t v, ShiftType type, uint32_t amount, bool immediate_form, uint32_t carry_in) {
  switch (type) {
    case ShiftType::LSL:
      if (amount == 0) return {v, carry_in};
      if (amount < 32) return {v << amount, (v >> (32 - amount)) & 1u};
      return {0, amount == 32 ? (v & 1u) : 0};
    case ShiftType::LSR:
      if (amount == 0) return immediate_form ? ShiftOut{0, v >> 31} : ShiftOut{v, carry_in};
      if (amount < 32) return {v >> amount, (v >> (amount - 1)) & 1u};
      return {0, amount == 32 ? (v >> 31) : 0};
    case ShiftType::ASR:
      if (amount == 0 && !immediate_form) return {v, carry_in};
      if (amount != 0 && amount < 32)
        return {static_cast<uint32_t>(static_cast<int32_t>(v) >> amount), (v >> (amount - 1)) & 1u};
      return {static_cast<uint32_t>(static_cast<int32_t>(v) >> 31), v >> 31};
    case ShiftType::ROR: {
      if (amount == 0) return {v, carry_in};
      const uint32_t r = ror32(v, amount);
      return {r, r >> 31};
    }
    case ShiftType::RRX:
    default:
      return {(carry_in << 31) | (v >> 1), v & 1u};
  }
}

inline AluOut add_with_carry(uint32_t a, uint32_t b, uint32_t carry_in) {
  const uint64_t sum = uint64_t{a} + b + carry_in;
  const uint32_t r = static_cast<uint32_t>(sum);
  return {r, static_cast<uint32_t>(sum >> 32), (~(a ^ b) & (a ^ r)) >> 31};
}

// a + NOT b + carry_in: C is "no borrow".
inline AluOut sub_with_carry(uint32_t a, uint32_t b, uint32_t carry_in) { return add_with_carry(a, ~b, carry_in); }

// The flag byte as one value (bit 0 N, 1 Z, 2 C, 3 V, 4 I, 5 F, 6 T), so
// several flags are read or written at once.
inline uint8_t flag_byte(const CPSR& p) {
  uint8_t b;
  std::memcpy(&b, &p, 1);
  return b;
}

inline void set_flag_byte(CPSR& p, uint32_t b) {
  const uint8_t v = static_cast<uint8_t>(b);
  std::memcpy(&p, &v, 1);
}

inline void set_nz(CPSR& p, uint32_t r) {
  set_flag_byte(p, (flag_byte(p) & ~3u) | (r >> 31) | (r == 0 ? 2u : 0u));
}

inline void set_nzcv(CPSR& p, const AluOut& o) {
  set_flag_byte(p, (flag_byte(p) & ~15u) | (o.value >> 31) | (o.value == 0 ? 2u : 0u) | (o.carry << 2) |
                       (o.overflow << 3));
}

// For each condition, bit f is set when it passes with the flag nibble f
// (N bit 0, Z bit 1, C bit 2, V bit 3).
constexpr uint16_t cond_mask(unsigned cond) {
  uint16_t mask = 0;
  for (unsigned f = 0; f < 16; ++f) {
    const bool n = f & 1, z = f & 2, c = f & 4, v = f & 8;
    const bool pass[16] = {z,      !z,      c,      !c,     n,            !n,          v,    !v,
                           c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
    if (pass[cond]) mask = static_cast<uint16_t>(mask | (1u << f));
  }
  return mask;
}

inline constexpr uint16_t kCondPass[16] = {
    cond_mask(0),  cond_mask(1),  cond_mask(2),  cond_mask(3),  cond_mask(4),  cond_mask(5),
    cond_mask(6),  cond_mask(7),  cond_mask(8),  cond_mask(9),  cond_mask(10), cond_mask(11),
    cond_mask(12), cond_mask(13), cond_mask(14), cond_mask(15)};

inline bool cond_passes(Cond cond, const CPSR& p) {
  const auto c = static_cast<unsigned>(cond);
  return c < 16 && ((kCondPass[c] >> (flag_byte(p) & 15u)) & 1u);
}

// The rare mode-changing paths stay out of line (interpreter.cpp).
uint32_t read_user_reg(const CPUState& s, unsigned i);
void write_user_reg(CPUState& s, unsigned i, uint32_t v);
// CPSR from the current mode's SPSR, with the bank switch; nothing in user
// and system mode.
void restore_cpsr_from_spsr(CPUState& s);
void exception_return(CPUState& s, uint32_t new_pc);
void write_psr(CPUState& s, const Instr& in, uint32_t value);

inline uint32_t insn_size(const Instr& in) { return in.thumb ? 2u : 4u; }

// r15 as an operand: the instruction's pc + 4 (Thumb) or + 8 (ARM).
inline uint32_t reg_value(const CPUState& s, const Instr& in, unsigned r) {
  return r == 15 ? in.pc + (in.thumb ? 4u : 8u) : s.R[r];
}

inline constexpr bool is_branch_op(IrOp op) {
  return op == IrOp::B || op == IrOp::BL || op == IrOp::BX || op == IrOp::BLX || op == IrOp::BL_HI ||
         op == IrOp::BL_LO;
}

// A write of r15 outside an exception return keeps the state's alignment.
inline void write_pc(CPUState& s, const Instr& in, uint32_t v) { s.R[15] = v & (in.thumb ? ~1u : ~3u); }

// How the instruction left r15.
enum class Flow : uint8_t { Next, Branch, ExceptionReturn };

// The end of every executed step: the fetch wait after the instruction,
// the pipeline refill when r15 was written, the prefetch corrections, and
// r15 advanced for `Next`. `cost` already holds the base cycles, the data
// accesses and the internal cycles.
template <class BusT>
[[gnu::always_inline]] inline StepResult finish(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles,
                                                uint32_t cost, int32_t prefetch, bool sequential, Flow flow) {
  if (cycles) {
    int64_t total = int64_t{cost} + bus.code_wait(in.pc, in.thumb, sequential);
    if (flow != Flow::Next) {
      const uint32_t target = s.R[15];
      total += bus.code_wait(target, s.thumb, false) + bus.code_wait(target, s.thumb, true);
    }
    total += prefetch;
    *cycles = total < 0 ? 0 : static_cast<uint32_t>(total);
  }
  switch (flow) {
    case Flow::Next:
      s.R[15] += insn_size(in);
      return StepResult::Next;
    case Flow::Branch:
      return StepResult::Branch;
    default:
      return StepResult::ExceptionReturn;
  }
}

// The common case: no r15 write, no prefetch correction.
template <class BusT>
[[gnu::always_inline]] inline StepResult advance(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles,
                                                 uint32_t cost, bool sequential) {
  if (cycles) *cycles = cost + bus.code_wait(in.pc, in.thumb, sequential);
  s.R[15] += insn_size(in);
  return StepResult::Next;
}

// The prefetch-buffer correction for m idle or data cycles.
template <class BusT>
inline int32_t prefetch_correction(BusT& bus, const Instr& in, uint32_t m) {
  return bus.prefetch_stall(static_cast<int>(m), in.pc, in.thumb) - static_cast<int32_t>(m);
}

// ---- Data processing ----

constexpr bool is_test_op(IrOp op) {
  return op == IrOp::TST || op == IrOp::TEQ || op == IrOp::CMP || op == IrOp::CMN;
}

constexpr bool is_logical_op(IrOp op) {
  return op == IrOp::AND || op == IrOp::EOR || op == IrOp::TST || op == IrOp::TEQ || op == IrOp::ORR ||
         op == IrOp::MOV || op == IrOp::BIC || op == IrOp::MVN;
}

template <IrOp OP>
[[gnu::always_inline]] inline AluOut alu(uint32_t a, uint32_t b, uint32_t shifter_carry, const CPSR& p) {
  if constexpr (is_logical_op(OP)) {
    uint32_t r;
    if constexpr (OP == IrOp::AND || OP == IrOp::TST) r = a & b;
    else if constexpr (OP == IrOp::EOR || OP == IrOp::TEQ) r = a ^ b;
    else if constexpr (OP == IrOp::ORR) r = a | b;
    else if constexpr (OP == IrOp::BIC) r = a & ~b;
    else if constexpr (OP == IrOp::MOV) r = b;
    else r = ~b;
    // Logical operations keep V and take C from the shifter.
    return {r, shifter_carry, p.v};
  } else if constexpr (OP == IrOp::SUB || OP == IrOp::CMP) {
    return sub_with_carry(a, b, 1);
  } else if constexpr (OP == IrOp::RSB) {
    return sub_with_carry(b, a, 1);
  } else if constexpr (OP == IrOp::ADD || OP == IrOp::CMN) {
    return add_with_carry(a, b, 0);
  } else if constexpr (OP == IrOp::ADC) {
    return add_with_carry(a, b, p.c);
  } else if constexpr (OP == IrOp::SBC) {
    return sub_with_carry(a, b, p.c);
  } else {
    static_assert(OP == IrOp::RSC);
    return sub_with_carry(b, a, p.c);
  }
}

// Rn = 15: Thumb's ADD Rd, PC, #imm reads the word-aligned pc + 4; ARM reads
// pc + 12 when the second operand is shifted by a register.
inline uint32_t dp_pc_operand(const Instr& in, bool reg_shift) {
  if (in.thumb) return in.op2.is_reg ? in.pc + 4 : (in.pc + 4) & ~3u;
  return reg_shift ? in.pc + 12 : in.pc + 8;
}

// A data-processing result for r15: an exception return with S outside
// user and system mode (ARM only; Thumb's CMP r15 names an operand), else a
// plain branch. Test and compare operations never write r15.
template <class BusT>
[[gnu::noinline]] StepResult dp_to_pc(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles,
                                      const AluOut& o, bool test_op, uint32_t cost) {
  if (in.set_flags && !in.thumb && !is_user_or_system(s.cpsr.mode)) {
    if (test_op) return advance(s, bus, in, cycles, cost, true);
    exception_return(s, o.value);
    return finish(s, bus, in, cycles, cost + 2, 0, true, Flow::ExceptionReturn);
  }
  if (in.set_flags) set_nzcv(s.cpsr, o);
  if (test_op) return advance(s, bus, in, cycles, cost, true);
  write_pc(s, in, o.value);
  return finish(s, bus, in, cycles, cost + 2, 0, true, Flow::Branch);
}

template <class BusT, IrOp OP>
StepResult exec_dp(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  const Op2& op2 = in.op2;
  const uint32_t c_in = s.cpsr.c;
  uint32_t b, shifter_carry;
  bool reg_shift = false;
  if (!op2.is_reg) {
    b = op2.imm;
    shifter_carry = op2.imm_carry == kCarryUnchanged ? c_in : op2.imm_carry;
  } else if (!op2.shift_by_reg) {
    const ShiftOut sh = do_shift(reg_value(s, in, op2.rm), op2.shift, op2.shift_amount, true, c_in);
    b = sh.value;
    shifter_carry = sh.carry;
  } else {
    reg_shift = true;
    // With a register-specified shift ARM reads r15 one word further on.
    const uint32_t rm = op2.rm == 15 ? (in.thumb ? in.pc + 4 : in.pc + 12) : s.R[op2.rm];
    const uint32_t rs =
        op2.shift_amount == 15 ? (in.thumb ? in.pc + 8 : in.pc + 12) : s.R[op2.shift_amount & 15];
    const ShiftOut sh = do_shift(rm, op2.shift, rs & 0xFFu, false, c_in);
    b = sh.value;
    shifter_carry = sh.carry;
  }

  uint32_t a = 0;
  if constexpr (OP != IrOp::MOV && OP != IrOp::MVN) a = in.rn != 15 ? s.R[in.rn] : dp_pc_operand(in, reg_shift);

  const AluOut o = alu<OP>(a, b, shifter_carry, s.cpsr);
  const uint32_t cost = 1u + (reg_shift ? 1u : 0u);
  if (in.rd == 15) [[unlikely]]
    return dp_to_pc(s, bus, in, cycles, o, is_test_op(OP), cost);
  if (in.set_flags) set_nzcv(s.cpsr, o);
  if constexpr (!is_test_op(OP)) s.R[in.rd] = o.value;
  return advance(s, bus, in, cycles, cost, true);
}

// ---- Branches ----

template <class BusT, IrOp OP>
StepResult exec_branch(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  if constexpr (OP == IrOp::B) {
    s.R[15] = in.target;
  } else if constexpr (OP == IrOp::BL) {
    s.R[14] = in.pc + (in.thumb ? 2 : 4);
    s.R[15] = in.target;
  } else if constexpr (OP == IrOp::BX) {
    const uint32_t v = reg_value(s, in, in.rm);
    s.cpsr.t = v & 1u;
    s.thumb = v & 1u;
    s.R[15] = v & ~1u;
  } else if constexpr (OP == IrOp::BL_HI) {
    s.R[14] = in.target;
    return advance(s, bus, in, cycles, instr_cycle_base(OP), true);
  } else {
    static_assert(OP == IrOp::BL_LO);
    const uint32_t t = s.R[14];
    s.R[14] = (in.pc | 1u) + 2;
    s.R[15] = (t + in.imm) & ~1u;
  }
  return finish(s, bus, in, cycles, instr_cycle_base(OP), 0, true, Flow::Branch);
}

// ---- Single transfers ----

constexpr bool is_load_op(IrOp op) {
  return op == IrOp::LDR || op == IrOp::LDRB || op == IrOp::LDRH || op == IrOp::LDRSB || op == IrOp::LDRSH;
}

constexpr uint8_t transfer_width(IrOp op) {
  switch (op) {
    case IrOp::LDR: case IrOp::STR: return 4;
    case IrOp::LDRH: case IrOp::STRH: case IrOp::LDRSH: return 2;
    default: return 1;
  }
}

template <class BusT, IrOp OP>
StepResult exec_transfer(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  constexpr bool kLoad = is_load_op(OP);
  constexpr uint8_t kWidth = transfer_width(OP);

  const uint32_t base = in.mem_base == 15 ? (in.thumb ? (in.pc & ~3u) + 4 : in.pc + 8) : s.R[in.mem_base];
  uint32_t offset = in.mem_offset_imm;
  if (in.mem_offset_is_reg) {
    const uint32_t amount = in.mem_offset_shift_amount;
    offset = do_shift(s.R[in.mem_offset_rm & 15], in.mem_offset_shift, amount, amount == 0, s.cpsr.c).value;
  }
  const uint32_t moved = in.mem_up ? base + offset : base - offset;
  const uint32_t address = in.mem_pre ? moved : base;

  uint32_t cost = instr_cycle_base(OP);
  int32_t prefetch = 0;
  if (cycles) {
    const uint32_t access = bus.access_cycles(address, kWidth, false);
    cost += access;
    if (address <= 0x07FFFFFFu) prefetch = prefetch_correction(bus, in, access + (kLoad ? 1 : 0));
  }

  uint32_t value = 0;
  if constexpr (OP == IrOp::LDR) {
    value = ror32(bus.read32(address & ~3u), 8 * (address & 3));
  } else if constexpr (OP == IrOp::LDRB) {
    value = bus.read8(address);
  } else if constexpr (OP == IrOp::LDRH) {
    value = (address & 1) ? ror32(bus.read16(address & ~1u), 8) : bus.read16(address);
  } else if constexpr (OP == IrOp::LDRSB) {
    value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bus.read8(address))));
  } else if constexpr (OP == IrOp::LDRSH) {
    value = (address & 1)
                ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bus.read8(address))))
                : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(bus.read16(address))));
  } else {
    const uint32_t data = in.rd == 15 ? in.pc + 12 : s.R[in.rd];
    if constexpr (OP == IrOp::STR) bus.write32(address & ~3u, data);
    else if constexpr (OP == IrOp::STRB) bus.write8(address, static_cast<uint8_t>(data));
    else bus.write16(address & ~1u, static_cast<uint16_t>(data));
  }

  if (in.mem_writeback && !(kLoad && in.mem_base == in.rd)) s.R[in.mem_base] = moved;
  if constexpr (kLoad) {
    if (in.rd == 15) [[unlikely]] {
      write_pc(s, in, value);
      return finish(s, bus, in, cycles, cost + 2, prefetch, false, Flow::Branch);
    }
    s.R[in.rd] = value;
  }
  return finish(s, bus, in, cycles, cost, prefetch, false, Flow::Next);
}

// ---- Block transfers ----

// The r15 load of a block transfer: an exception return with ^ outside user
// and system mode, else a plain branch that keeps bit 1.
inline Flow block_load_pc(CPUState& s, const Instr& in, uint32_t value) {
  if (in.block_psr && !is_user_or_system(s.cpsr.mode)) {
    exception_return(s, value & ~1u);
    return Flow::ExceptionReturn;
  }
  s.R[15] = value & ~1u;
  return Flow::Branch;
}

// An empty list transfers r15 alone and moves the base by 0x40.
template <class BusT, bool LOAD>
[[gnu::noinline]] StepResult block_empty(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  const unsigned base_reg = in.block_base & 15;
  const uint32_t b = s.R[base_reg];
  uint32_t address;
  if (in.block_up)
    address = in.block_pre ? b + 4 : b;
  else
    address = in.block_pre ? b - 64 : b - 60;
  uint32_t cost = instr_cycle_base(LOAD ? IrOp::LDM : IrOp::STM);
  int32_t prefetch = 0;
  if (cycles) {
    const uint32_t access = bus.access_cycles(address & ~3u, 4, false);
    cost += access;
    if (address <= 0x07FFFFFFu) prefetch = prefetch_correction(bus, in, access + (LOAD ? 1 : 0));
  }
  const uint32_t moved = in.block_up ? b + 0x40 : b - 0x40;
  if constexpr (LOAD) {
    const uint32_t value = bus.read32(address & ~3u);
    if (in.block_writeback) s.R[base_reg] = moved;
    const Flow flow = block_load_pc(s, in, value);
    return finish(s, bus, in, cycles, cost + 2, prefetch, false, flow);
  } else {
    bus.write32(address & ~3u, stm_pc_store_value(s, in));
    if (in.block_writeback) s.R[base_reg] = moved;
    return finish(s, bus, in, cycles, cost, prefetch, false, Flow::Next);
  }
}

template <class BusT, bool LOAD>
StepResult exec_block(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  if (in.reglist == 0) [[unlikely]]
    return block_empty<BusT, LOAD>(s, bus, in, cycles);
  const unsigned base_reg = in.block_base & 15;
  const uint32_t b = s.R[base_reg];
  const uint32_t n = static_cast<uint32_t>(__builtin_popcount(in.reglist));
  const uint32_t start = in.block_up ? (in.block_pre ? b + 4 : b) : (in.block_pre ? b - 4 * n : b - 4 * n + 4);
  const uint32_t final_base = in.block_up ? b + 4 * n : b - 4 * n;

  uint32_t access = 0;
  uint32_t address = start;
  bool sequential = false;
  Flow flow = Flow::Next;
  if constexpr (LOAD) {
    const bool pc_in_list = (in.reglist & 0x8000) != 0;
    const bool user_bank = in.block_psr && !pc_in_list;
    uint32_t pc_value = 0;
    for (uint32_t list = in.reglist; list; list &= list - 1) {
      const unsigned r = static_cast<unsigned>(__builtin_ctz(list));
      if (cycles) access += bus.access_cycles(address & ~3u, 4, sequential);
      const uint32_t v = bus.read32(address & ~3u);
      if (r == 15)
        pc_value = v;
      else if (user_bank) [[unlikely]]
        write_user_reg(s, r, v);
      else
        s.R[r] = v;
      address += 4;
      sequential = true;
    }
    if (in.block_writeback && !(in.reglist & (1u << base_reg))) s.R[base_reg] = final_base;
    if (pc_in_list) flow = block_load_pc(s, in, pc_value);
  } else {
    const unsigned lowest = static_cast<unsigned>(__builtin_ctz(in.reglist));
    for (uint32_t list = in.reglist; list; list &= list - 1) {
      const unsigned r = static_cast<unsigned>(__builtin_ctz(list));
      uint32_t v;
      if (r == 15)
        v = stm_pc_store_value(s, in);
      else if (r == base_reg && in.block_writeback && r != lowest)
        v = final_base;
      else if (in.block_psr) [[unlikely]]
        v = read_user_reg(s, r);
      else
        v = s.R[r];
      if (cycles) access += bus.access_cycles(address & ~3u, 4, sequential);
      bus.write32(address & ~3u, v);
      address += 4;
      sequential = true;
    }
    if (in.block_writeback) s.R[base_reg] = final_base;
  }
  int32_t prefetch = 0;
  if (cycles && start <= 0x07FFFFFFu) prefetch = prefetch_correction(bus, in, access + (LOAD ? 1 : 0));
  const uint32_t cost = instr_cycle_base(LOAD ? IrOp::LDM : IrOp::STM) + access + (flow != Flow::Next ? 2 : 0);
  return finish(s, bus, in, cycles, cost, prefetch, false, flow);
}

// ---- Swaps, multiplies, status registers ----

template <class BusT, bool BYTE>
StepResult exec_swap(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  const uint32_t address = reg_value(s, in, in.rn);
  const uint32_t source = reg_value(s, in, in.rm);
  uint32_t cost = instr_cycle_base(IrOp::SWP);
  int32_t prefetch = 0;
  if (cycles) {
    const uint32_t access = BYTE ? bus.access_cycles(address, 1, false) : bus.access_cycles(address & ~3u, 4, false);
    if (address <= 0x07FFFFFFu) {
      prefetch = prefetch_correction(bus, in, access + 1);
      prefetch += prefetch_correction(bus, in, access);
    }
    cost += 2 * access;
  }
  if constexpr (BYTE) {
    const uint32_t v = bus.read8(address);
    bus.write8(address, static_cast<uint8_t>(source));
    s.R[in.rd] = v;
  } else {
    const uint32_t v = bus.read32(address & ~3u);
    bus.write32(address & ~3u, source);
    s.R[in.rd] = ror32(v, 8 * (address & 3));
  }
  return finish(s, bus, in, cycles, cost, prefetch, true, Flow::Next);
}

template <class BusT, IrOp OP>
StepResult exec_multiply(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  const uint32_t rm = reg_value(s, in, in.rm), rs = reg_value(s, in, in.rs);
  uint32_t m;
  if constexpr (OP == IrOp::MUL) {
    // Thumb's multiplier operand is the one in rm.
    m = mul_wait_cycles(in.thumb ? rm : rs, true, 0);
    const uint32_t r = rm * rs;
    s.R[in.rd] = r;
    if (in.set_flags) set_nz(s.cpsr, r);
  } else if constexpr (OP == IrOp::MLA) {
    m = mul_wait_cycles(rs, true, 1);
    const uint32_t r = rm * rs + reg_value(s, in, in.rn);
    s.R[in.rd] = r;
    if (in.set_flags) set_nz(s.cpsr, r);
  } else {
    constexpr bool kSigned = OP == IrOp::SMULL || OP == IrOp::SMLAL;
    constexpr bool kAccumulate = OP == IrOp::UMLAL || OP == IrOp::SMLAL;
    m = mul_wait_cycles(rs, kSigned, kAccumulate ? 2 : 1);
    uint64_t r = kSigned ? static_cast<uint64_t>(int64_t{static_cast<int32_t>(rm)} * int64_t{static_cast<int32_t>(rs)})
                         : uint64_t{rm} * rs;
    if constexpr (kAccumulate) r += (uint64_t{s.R[in.rd]} << 32) | s.R[in.rn];
    s.R[in.rn] = static_cast<uint32_t>(r);
    s.R[in.rd] = static_cast<uint32_t>(r >> 32);
    // A word with the 64-bit result's sign and zeroness.
    if (in.set_flags) set_nz(s.cpsr, r == 0 ? 0u : static_cast<uint32_t>(r >> 32) | 1u);
  }
  int32_t prefetch = 0;
  if (cycles) prefetch = prefetch_correction(bus, in, m);
  return finish(s, bus, in, cycles, instr_cycle_base(OP) + m, prefetch, false, Flow::Next);
}

template <class BusT>
StepResult exec_mrs(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  s.R[in.rd] = in.use_spsr ? s.spsr[bank_slot(s.cpsr.mode)] : pack_cpsr(s.cpsr);
  return advance(s, bus, in, cycles, instr_cycle_base(IrOp::MRS), true);
}

template <class BusT>
StepResult exec_msr(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  write_psr(s, in, in.op2.is_reg ? reg_value(s, in, in.op2.rm) : in.op2.imm);
  return advance(s, bus, in, cycles, instr_cycle_base(IrOp::MSR) + (in.op2.is_reg && in.op2.shift_by_reg ? 1 : 0),
                 true);
}

// ---- Steps that execute nothing ----

// swi changes nothing: the caller enters the software interrupt.
template <class BusT>
StepResult exec_swi(CPUState&, BusT& bus, const Instr& in, uint32_t* cycles) {
  if (cycles) *cycles = instr_cycle_base(IrOp::SWI) + bus.code_wait(in.pc, in.thumb, true);
  return StepResult::Swi;
}

// blx and operation code 0 (without `undefined`).
template <class BusT>
StepResult not_implemented(CPUState&, BusT&, const Instr&, uint32_t* cycles) {
  if (cycles) *cycles = 1;
  return StepResult::NotImplemented;
}

template <class BusT>
[[gnu::noinline]] StepResult condition_failed(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  return advance(s, bus, in, cycles, 1, true);
}

template <class BusT>
using Handler = StepResult (*)(CPUState&, BusT&, const Instr&, uint32_t*);

// Indexed by operation code.
template <class BusT>
inline constexpr Handler<BusT> kHandlers[kIrOpCount] = {
    not_implemented<BusT>,
    exec_dp<BusT, IrOp::AND>, exec_dp<BusT, IrOp::EOR>, exec_dp<BusT, IrOp::SUB>, exec_dp<BusT, IrOp::RSB>,
    exec_dp<BusT, IrOp::ADD>, exec_dp<BusT, IrOp::ADC>, exec_dp<BusT, IrOp::SBC>, exec_dp<BusT, IrOp::RSC>,
    exec_dp<BusT, IrOp::TST>, exec_dp<BusT, IrOp::TEQ>, exec_dp<BusT, IrOp::CMP>, exec_dp<BusT, IrOp::CMN>,
    exec_dp<BusT, IrOp::ORR>, exec_dp<BusT, IrOp::MOV>, exec_dp<BusT, IrOp::BIC>, exec_dp<BusT, IrOp::MVN>,
    exec_branch<BusT, IrOp::B>, exec_branch<BusT, IrOp::BL>, exec_branch<BusT, IrOp::BX>, not_implemented<BusT>,
    exec_branch<BusT, IrOp::BL_HI>, exec_branch<BusT, IrOp::BL_LO>,
    exec_transfer<BusT, IrOp::LDR>, exec_transfer<BusT, IrOp::STR>, exec_transfer<BusT, IrOp::LDRB>,
    exec_transfer<BusT, IrOp::STRB>, exec_transfer<BusT, IrOp::LDRH>, exec_transfer<BusT, IrOp::STRH>,
    exec_transfer<BusT, IrOp::LDRSB>, exec_transfer<BusT, IrOp::LDRSH>,
    exec_block<BusT, true>, exec_block<BusT, false>,
    exec_swap<BusT, false>, exec_swap<BusT, true>,
    exec_multiply<BusT, IrOp::MUL>, exec_multiply<BusT, IrOp::MLA>, exec_multiply<BusT, IrOp::UMULL>,
    exec_multiply<BusT, IrOp::UMLAL>, exec_multiply<BusT, IrOp::SMULL>, exec_multiply<BusT, IrOp::SMLAL>,
    exec_swi<BusT>, exec_mrs<BusT>, exec_msr<BusT>,
};

}  // namespace detail

// Interpreter::step over a bus of known type.
template <class BusT>
[[gnu::always_inline]] inline StepResult execute(CPUState& state, BusT& bus, const Instr& in, uint32_t* cycles) {
  if (!detail::cond_passes(in.cond, state.cpsr)) return detail::condition_failed(state, bus, in, cycles);
  if (in.undefined) [[unlikely]] {
    if (cycles) *cycles = 1;
    return StepResult::Undefined;
  }
  const unsigned code = static_cast<unsigned>(in.op);
  if (code >= kIrOpCount) [[unlikely]]
    return detail::not_implemented(state, bus, in, cycles);
  return detail::kHandlers<BusT>[code](state, bus, in, cycles);
}

}  // namespace armv4t
