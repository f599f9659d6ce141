// The interpreter's instruction handlers, as templates over the bus type.
// Interpreter::step instantiates them for the abstract Bus; a caller whose
// bus class is final can call execute() with it instead, so every bus access
// and timing query becomes a direct (often inlined) call. Both give the same
// results, cycles and bus calls in the same order.
//
// A handler serves one operation in one state (ARM or Thumb). The common
// shapes of data processing (by second operand, with and without S), of
// single transfers (by addressing) and of block transfers (without ^) have
// handlers of their own that skip the tests the shape settles.
// handler_index() picks the handler and PreparedInstr keeps the pick with
// the record, so cached code pays for it once; execute() on a plain Instr
// runs the general handler of the operation.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "armv4t/alu.h"
#include "armv4t/cpu_state.h"
#include "armv4t/instr.h"
#include "armv4t/interpreter.h"

namespace armv4t {

namespace detail {

// The rare mode-changing paths stay out of line (interpreter.cpp).
uint32_t read_user_reg(const CPUState& s, unsigned i);
void write_user_reg(CPUState& s, unsigned i, uint32_t v);
// CPSR from the current mode's SPSR, with the bank switch; nothing in user
// and system mode.
void restore_cpsr_from_spsr(CPUState& s);
void exception_return(CPUState& s, uint32_t new_pc);
void write_psr(CPUState& s, const Instr& in, uint32_t value);

constexpr bool is_test_op(IrOp op) { return op == IrOp::TST || op == IrOp::TEQ || op == IrOp::CMP || op == IrOp::CMN; }

constexpr bool is_logical_op(IrOp op) {
  return op == IrOp::AND || op == IrOp::EOR || op == IrOp::TST || op == IrOp::TEQ || op == IrOp::ORR ||
         op == IrOp::MOV || op == IrOp::BIC || op == IrOp::MVN;
}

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

// Registers in a block-transfer list, by table: the baseline x86-64 target
// has no popcount instruction.
constexpr std::array<uint8_t, 256> make_bit_counts() {
  std::array<uint8_t, 256> counts{};
  for (unsigned b = 0; b < 256; ++b) counts[b] = static_cast<uint8_t>((b & 1) + counts[b >> 1]);
  return counts;
}
inline constexpr std::array<uint8_t, 256> kBitCounts = make_bit_counts();

inline uint32_t list_size(uint16_t list) { return kBitCounts[list & 0xFF] + kBitCounts[list >> 8]; }

// Data-processing forms with handlers of their own (one with S and one
// without): neither Rd nor a read Rn is r15, and the second operand is an
// immediate, or a register other than r15 unshifted (Reg) or shifted by an
// immediate amount of 1 to 31 (Lsl, Lsr, Asr). Any covers every record.
enum class Operand : uint8_t { Any, Imm, Reg, Lsl, Lsr, Asr };

inline Operand operand_form(const Instr& in) {
  const Op2& op2 = in.op2;
  if (in.rd == 15 || (in.rn == 15 && in.op != IrOp::MOV && in.op != IrOp::MVN)) return Operand::Any;
  if (!op2.is_reg) return Operand::Imm;
  if (op2.shift_by_reg || op2.rm == 15) return Operand::Any;
  if (op2.shift_amount == 0) return op2.shift == ShiftType::LSL ? Operand::Reg : Operand::Any;
  switch (op2.shift) {
    case ShiftType::LSL: return Operand::Lsl;
    case ShiftType::LSR: return Operand::Lsr;
    case ShiftType::ASR: return Operand::Asr;
    default: return Operand::Any;
  }
}

// Single-transfer addressing forms with a handler of their own: pre-indexed
// without write-back, with an immediate offset added (Imm) or taken away
// (Down) or an unshifted register offset added (Reg); and post-indexed with
// an immediate offset (Post: the base, neither r15 nor the loaded register,
// moved after the access). Any covers every form.
enum class Address : uint8_t { Any, Imm, Reg, Down, Post };

inline Address address_form(const Instr& in) {
  if (!in.mem_pre) {
    const bool plain_base = in.mem_base != 15 && !(is_load_op(in.op) && in.mem_base == in.rd);
    return in.mem_writeback && !in.mem_offset_is_reg && plain_base ? Address::Post : Address::Any;
  }
  if (in.mem_writeback) return Address::Any;
  if (!in.mem_offset_is_reg) return in.mem_up ? Address::Imm : Address::Down;
  if (!in.mem_up) return Address::Any;
  return in.mem_offset_shift == ShiftType::LSL && in.mem_offset_shift_amount == 0 ? Address::Reg : Address::Any;
}

// How the instruction left r15.
enum class Flow : uint8_t { Next, Branch, ExceptionReturn };

// The handlers of one state (THUMB) over one bus type. Each takes the CPU
// record, the bus, the instruction and the cycle pointer (null: no timing).
template <class BusT, bool THUMB>
struct Exec {
  static constexpr uint32_t kSize = THUMB ? 2 : 4;

  // r15 as an operand: the instruction's pc + 4 (Thumb) or + 8 (ARM).
  static uint32_t reg(const CPUState& s, const Instr& in, unsigned r) {
    return r == 15 ? in.pc + (THUMB ? 4 : 8) : s.R[r];
  }

  // A write of r15 outside an exception return keeps the state's alignment.
  static void write_pc(CPUState& s, uint32_t v) { s.R[15] = v & (THUMB ? ~1u : ~3u); }

  // The end of every executed step: the fetch wait after the instruction,
  // the pipeline refill when r15 was written, the prefetch corrections, and
  // r15 advanced for `Next`. `cost` already holds the base cycles, the data
  // accesses and the internal cycles.
  [[gnu::always_inline]] static StepResult finish(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles,
                                                  uint32_t cost, int32_t prefetch, bool sequential, Flow flow) {
    if (cycles) {
      int64_t total = int64_t{cost} + bus.code_wait(in.pc, THUMB, sequential);
      if (flow != Flow::Next) {
        const uint32_t target = s.R[15];
        total += bus.code_wait(target, s.thumb, false) + bus.code_wait(target, s.thumb, true);
      }
      total += prefetch;
      *cycles = total < 0 ? 0 : static_cast<uint32_t>(total);
    }
    switch (flow) {
      case Flow::Next:
        s.R[15] += kSize;
        return StepResult::Next;
      case Flow::Branch:
        return StepResult::Branch;
      default:
        return StepResult::ExceptionReturn;
    }
  }

  // The common case: no r15 write, no prefetch correction.
  [[gnu::always_inline]] static StepResult advance(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles,
                                                   uint32_t cost, bool sequential) {
    if (cycles) *cycles = cost + bus.code_wait(in.pc, THUMB, sequential);
    s.R[15] += kSize;
    return StepResult::Next;
  }

  // The prefetch-buffer correction for m idle or data cycles.
  static int32_t prefetch_correction(BusT& bus, const Instr& in, uint32_t m) {
    return bus.prefetch_stall(static_cast<int>(m), in.pc, THUMB) - static_cast<int32_t>(m);
  }

  // ---- Data processing ----

  // A data-processing result for r15: an exception return with S outside
  // user and system mode (ARM only; Thumb's CMP r15 names an operand), else
  // a plain branch. Test and compare operations never write r15; with S in a
  // privileged mode they set the flags and then restore the CPSR from the
  // SPSR (the old flag-restoring compares), as translated code does.
  [[gnu::noinline]] static StepResult dp_to_pc(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles, AluOut o,
                                               bool test_op, uint32_t cost) {
    if (in.set_flags && !THUMB && !is_user_or_system(s.cpsr.mode)) {
      if (test_op) {
        set_nzcv(s.cpsr, o);
        restore_cpsr_from_spsr(s);
        return advance(s, bus, in, cycles, cost, true);
      }
      exception_return(s, o.value);
      return finish(s, bus, in, cycles, cost + 2, 0, true, Flow::ExceptionReturn);
    }
    if (in.set_flags) set_nzcv(s.cpsr, o);
    if (test_op) return advance(s, bus, in, cycles, cost, true);
    write_pc(s, o.value);
    return finish(s, bus, in, cycles, cost + 2, 0, true, Flow::Branch);
  }

  // S: whether the flags are set, known for every form but Any.
  template <IrOp OP, Operand FORM, bool S = false>
  static StepResult dp(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    const Op2& op2 = in.op2;
    const uint32_t c_in = s.cpsr.c;
    uint32_t b, shifter_carry;
    bool reg_shift = false;
    if constexpr (FORM == Operand::Imm) {
      b = op2.imm;
      shifter_carry = op2.imm_carry == kCarryUnchanged ? c_in : op2.imm_carry;
    } else if constexpr (FORM == Operand::Reg) {
      b = s.R[op2.rm];
      shifter_carry = c_in;
    } else if constexpr (FORM == Operand::Lsl) {
      const uint32_t v = s.R[op2.rm];
      b = v << op2.shift_amount;
      shifter_carry = (v >> (32 - op2.shift_amount)) & 1u;
    } else if constexpr (FORM == Operand::Lsr) {
      const uint32_t v = s.R[op2.rm];
      b = v >> op2.shift_amount;
      shifter_carry = (v >> (op2.shift_amount - 1)) & 1u;
    } else if constexpr (FORM == Operand::Asr) {
      const uint32_t v = s.R[op2.rm];
      b = static_cast<uint32_t>(static_cast<int32_t>(v) >> op2.shift_amount);
      shifter_carry = (v >> (op2.shift_amount - 1)) & 1u;
    } else if (!op2.is_reg) {
      b = op2.imm;
      shifter_carry = op2.imm_carry == kCarryUnchanged ? c_in : op2.imm_carry;
    } else if (!op2.shift_by_reg) {
      const ShiftOut sh = do_shift(reg(s, in, op2.rm), op2.shift, op2.shift_amount, true, c_in);
      b = sh.value;
      shifter_carry = sh.carry;
    } else {
      reg_shift = true;
      // With a register-specified shift ARM reads r15 one word further on.
      const uint32_t rm = op2.rm == 15 ? in.pc + (THUMB ? 4 : 12) : s.R[op2.rm];
      const uint32_t rs = op2.shift_amount == 15 ? in.pc + (THUMB ? 8 : 12) : s.R[op2.shift_amount & 15];
      const ShiftOut sh = do_shift(rm, op2.shift, rs & 0xFFu, false, c_in);
      b = sh.value;
      shifter_carry = sh.carry;
    }

    uint32_t a = 0;
    if constexpr (OP != IrOp::MOV && OP != IrOp::MVN) {
      if (FORM != Operand::Any || in.rn != 15)
        a = s.R[in.rn];
      else if (THUMB)  // ADD Rd, PC, #imm reads the word-aligned pc + 4
        a = op2.is_reg ? in.pc + 4 : (in.pc + 4) & ~3u;
      else
        a = in.pc + (reg_shift ? 12 : 8);
    }

    const AluOut o = alu<OP>(a, b, shifter_carry, s.cpsr);
    const uint32_t cost = 1u + (reg_shift ? 1u : 0u);
    if constexpr (FORM == Operand::Any) {
      if (in.rd == 15) [[unlikely]]
        return dp_to_pc(s, bus, in, cycles, o, is_test_op(OP), cost);
      if (in.set_flags) set_nzcv(s.cpsr, o);
    } else if constexpr (S) {
      set_nzcv(s.cpsr, o);
    }
    if constexpr (!is_test_op(OP)) s.R[in.rd] = o.value;
    return advance(s, bus, in, cycles, cost, true);
  }

  // ---- Branches ----

  template <IrOp OP>
  static StepResult branch(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    if constexpr (OP == IrOp::B) {
      s.R[15] = in.target;
    } else if constexpr (OP == IrOp::BL) {
      s.R[14] = in.pc + (THUMB ? 2 : 4);
      s.R[15] = in.target;
    } else if constexpr (OP == IrOp::BX) {
      const uint32_t v = reg(s, in, in.rm);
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

  template <IrOp OP, Address FORM>
  static StepResult transfer(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    constexpr bool kLoad = is_load_op(OP);
    constexpr uint8_t kWidth = transfer_width(OP);

    // Thumb's pc-relative loads read the word-aligned pc + 4.
    const uint32_t base = FORM == Address::Post ? s.R[in.mem_base & 15]
                          : in.mem_base == 15   ? (THUMB ? (in.pc & ~3u) + 4 : in.pc + 8)
                                                : s.R[in.mem_base];
    uint32_t offset;
    if constexpr (FORM == Address::Reg) {
      offset = s.R[in.mem_offset_rm & 15];
    } else if constexpr (FORM != Address::Any) {
      offset = in.mem_offset_imm;
    } else {
      offset = in.mem_offset_imm;
      if (in.mem_offset_is_reg) {
        const uint32_t amount = in.mem_offset_shift_amount;
        offset = do_shift(s.R[in.mem_offset_rm & 15], in.mem_offset_shift, amount, amount == 0, s.cpsr.c).value;
      }
    }
    constexpr bool kKnownSign = FORM == Address::Imm || FORM == Address::Reg || FORM == Address::Down;
    const uint32_t moved = FORM == Address::Down           ? base - offset
                           : kKnownSign || in.mem_up      ? base + offset
                                                          : base - offset;
    const uint32_t address = FORM == Address::Post ? base : FORM != Address::Any || in.mem_pre ? moved : base;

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

    if constexpr (FORM == Address::Post) {
      s.R[in.mem_base & 15] = moved;
    } else if (FORM == Address::Any && in.mem_writeback && !(kLoad && in.mem_base == in.rd)) {
      s.R[in.mem_base] = moved;
    }
    if constexpr (kLoad) {
      if (in.rd == 15) [[unlikely]] {
        write_pc(s, value);
        return finish(s, bus, in, cycles, cost + 2, prefetch, false, Flow::Branch);
      }
      s.R[in.rd] = value;
    }
    return finish(s, bus, in, cycles, cost, prefetch, false, Flow::Next);
  }

  // ---- Block transfers ----

  // The r15 load of a block transfer: an exception return with ^ outside
  // user and system mode (the restored state may be Thumb, so only bit 0
  // goes), else a plain branch in the current state.
  static Flow block_load_pc(CPUState& s, const Instr& in, uint32_t value) {
    if (in.block_psr && !is_user_or_system(s.cpsr.mode)) {
      exception_return(s, value & ~1u);
      return Flow::ExceptionReturn;
    }
    write_pc(s, value);
    return Flow::Branch;
  }

  // The value a store-multiple writes for r15.
  static uint32_t stored_pc(const Instr& in) { return THUMB ? ((in.pc + 4) & ~2u) + 4 : in.pc + 12; }

  // An empty list transfers r15 alone and moves the base by 0x40.
  template <bool LOAD>
  [[gnu::noinline]] static StepResult block_empty(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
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
      bus.write32(address & ~3u, stored_pc(in));
      if (in.block_writeback) s.R[base_reg] = moved;
      return finish(s, bus, in, cycles, cost, prefetch, false, Flow::Next);
    }
  }

  // PLAIN: no ^ and a non-empty list, which handler_index checks; the
  // general handler takes every record.
  template <bool LOAD, bool PLAIN>
  static StepResult block(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    if constexpr (!PLAIN) {
      if (in.reglist == 0) [[unlikely]]
        return block_empty<LOAD>(s, bus, in, cycles);
    }
    const bool psr = !PLAIN && in.block_psr;
    const unsigned base_reg = in.block_base & 15;
    const uint32_t b = s.R[base_reg];
    const uint32_t n = list_size(in.reglist);
    const uint32_t start = in.block_up ? (in.block_pre ? b + 4 : b) : (in.block_pre ? b - 4 * n : b - 4 * n + 4);
    const uint32_t final_base = in.block_up ? b + 4 * n : b - 4 * n;

    uint32_t access = 0;
    uint32_t address = start;
    bool sequential = false;
    Flow flow = Flow::Next;
    if constexpr (LOAD) {
      const bool pc_in_list = (in.reglist & 0x8000) != 0;
      const bool user_bank = psr && !pc_in_list;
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
      if (pc_in_list) {
        if (psr) {
          flow = block_load_pc(s, in, pc_value);
        } else {
          write_pc(s, pc_value);
          flow = Flow::Branch;
        }
      }
    } else {
      const unsigned lowest = static_cast<unsigned>(__builtin_ctz(in.reglist));
      for (uint32_t list = in.reglist; list; list &= list - 1) {
        const unsigned r = static_cast<unsigned>(__builtin_ctz(list));
        uint32_t v;
        if (r == 15)
          v = stored_pc(in);
        else if (r == base_reg && in.block_writeback && r != lowest)
          v = final_base;
        else if (psr) [[unlikely]]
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

  // A block transfer of one register other than r15, without ^ (a push or
  // pop of one, a Thumb ldmia/stmia of one): the general handler's accesses,
  // cycles and write-back for a list of one. A loaded base keeps the loaded
  // value; a stored base is stored as it was (it is the lowest).
  template <bool LOAD>
  static StepResult block_one(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    const unsigned base_reg = in.block_base & 15;
    const unsigned r = static_cast<unsigned>(__builtin_ctz(in.reglist));
    const uint32_t b = s.R[base_reg];
    const uint32_t address = in.block_up ? (in.block_pre ? b + 4 : b) : (in.block_pre ? b - 4 : b);
    const uint32_t final_base = in.block_up ? b + 4 : b - 4;
    uint32_t access = 0;
    if (cycles) access = bus.access_cycles(address & ~3u, 4, false);
    if constexpr (LOAD) {
      s.R[r] = bus.read32(address & ~3u);
      if (in.block_writeback && r != base_reg) s.R[base_reg] = final_base;
    } else {
      bus.write32(address & ~3u, s.R[r]);
      if (in.block_writeback) s.R[base_reg] = final_base;
    }
    int32_t prefetch = 0;
    if (cycles && address <= 0x07FFFFFFu) prefetch = prefetch_correction(bus, in, access + (LOAD ? 1 : 0));
    const uint32_t cost = instr_cycle_base(LOAD ? IrOp::LDM : IrOp::STM) + access;
    return finish(s, bus, in, cycles, cost, prefetch, false, Flow::Next);
  }

  // ---- Swaps, multiplies, status registers ----

  template <bool BYTE>
  static StepResult swap(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    const uint32_t address = reg(s, in, in.rn);
    const uint32_t source = reg(s, in, in.rm);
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

  template <IrOp OP>
  static StepResult multiply(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    const uint32_t rm = reg(s, in, in.rm), rs = reg(s, in, in.rs);
    uint32_t m;
    if constexpr (OP == IrOp::MUL) {
      // Thumb's multiplier operand is the one in rm.
      m = mul_wait_cycles(THUMB ? rm : rs, true, 0);
      const uint32_t r = rm * rs;
      s.R[in.rd] = r;
      if (in.set_flags) set_nz(s.cpsr, r);
    } else if constexpr (OP == IrOp::MLA) {
      m = mul_wait_cycles(rs, true, 1);
      const uint32_t r = rm * rs + reg(s, in, in.rn);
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

  static StepResult mrs(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    s.R[in.rd] = in.use_spsr ? s.spsr[bank_slot(s.cpsr.mode)] : pack_cpsr(s.cpsr);
    return advance(s, bus, in, cycles, instr_cycle_base(IrOp::MRS), true);
  }

  static StepResult msr(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
    write_psr(s, in, in.op2.is_reg ? reg(s, in, in.op2.rm) : in.op2.imm);
    const uint32_t reg_shift = in.op2.is_reg && in.op2.shift_by_reg ? 1 : 0;
    return advance(s, bus, in, cycles, instr_cycle_base(IrOp::MSR) + reg_shift, true);
  }

  // ---- Steps that execute nothing ----

  // swi changes nothing: the caller enters the software interrupt.
  static StepResult swi(CPUState&, BusT& bus, const Instr& in, uint32_t* cycles) {
    if (cycles) *cycles = instr_cycle_base(IrOp::SWI) + bus.code_wait(in.pc, THUMB, true);
    return StepResult::Swi;
  }

  // blx and operation code 0 (without `undefined`).
  static StepResult not_implemented(CPUState&, BusT&, const Instr&, uint32_t* cycles) {
    if (cycles) *cycles = 1;
    return StepResult::NotImplemented;
  }

  static StepResult undefined(CPUState&, BusT&, const Instr&, uint32_t* cycles) {
    if (cycles) *cycles = 1;
    return StepResult::Undefined;
  }
};

template <class BusT>
using Handler = StepResult (*)(CPUState&, BusT&, const Instr&, uint32_t*);

// Handler numbers within one state: the operation code for the general
// handler of each operation; then, per second-operand form after Any,
// without S and with S, the sixteen data-processing operations; then, per
// addressing form after Any, the eight single transfers; then ldm and stm
// without ^ and with a non-empty list; then ldm and stm of one register
// other than r15 without ^; then undefined records. The Thumb handlers
// follow the ARM ones.
constexpr unsigned kOperandForms = 6;
constexpr unsigned kAddressForms = 5;
constexpr unsigned kDpHandlers = kIrOpCount;
constexpr unsigned kTransferHandlers = kDpHandlers + 2 * 16 * (kOperandForms - 1);
constexpr unsigned kPlainBlockHandlers = kTransferHandlers + 8 * (kAddressForms - 1);  // ldm, stm
constexpr unsigned kSingleBlockHandlers = kPlainBlockHandlers + 2;  // ldm, stm of one
constexpr unsigned kUndefinedHandler = kSingleBlockHandlers + 2;
constexpr unsigned kHandlersPerState = kUndefinedHandler + 1;

constexpr unsigned dp_handler_number(Operand form, bool set_flags, unsigned code) {
  return kDpHandlers + 16 * (2 * (static_cast<unsigned>(form) - 1) + (set_flags ? 1 : 0)) + code - 1;
}

constexpr unsigned transfer_handler_number(Address form, unsigned code) {
  return kTransferHandlers + 8 * (static_cast<unsigned>(form) - 1) + code - static_cast<unsigned>(IrOp::LDR);
}

constexpr bool is_transfer_code(unsigned code) {
  return code >= static_cast<unsigned>(IrOp::LDR) && code <= static_cast<unsigned>(IrOp::LDRSH);
}

template <class BusT, bool THUMB, Operand FORM, bool S = false>
constexpr Handler<BusT> dp_handler(unsigned code) {
  using E = Exec<BusT, THUMB>;
  constexpr Handler<BusT> kDp[16] = {
      E::template dp<IrOp::AND, FORM, S>, E::template dp<IrOp::EOR, FORM, S>, E::template dp<IrOp::SUB, FORM, S>,
      E::template dp<IrOp::RSB, FORM, S>, E::template dp<IrOp::ADD, FORM, S>, E::template dp<IrOp::ADC, FORM, S>,
      E::template dp<IrOp::SBC, FORM, S>, E::template dp<IrOp::RSC, FORM, S>, E::template dp<IrOp::TST, FORM, S>,
      E::template dp<IrOp::TEQ, FORM, S>, E::template dp<IrOp::CMP, FORM, S>, E::template dp<IrOp::CMN, FORM, S>,
      E::template dp<IrOp::ORR, FORM, S>, E::template dp<IrOp::MOV, FORM, S>, E::template dp<IrOp::BIC, FORM, S>,
      E::template dp<IrOp::MVN, FORM, S>};
  return kDp[code - 1];
}

template <class BusT, bool THUMB, Operand FORM>
constexpr Handler<BusT> dp_handler(bool set_flags, unsigned code) {
  return set_flags ? dp_handler<BusT, THUMB, FORM, true>(code) : dp_handler<BusT, THUMB, FORM, false>(code);
}

template <class BusT, bool THUMB, Address FORM>
constexpr Handler<BusT> transfer_handler(IrOp op) {
  using E = Exec<BusT, THUMB>;
  switch (op) {
    case IrOp::LDR: return E::template transfer<IrOp::LDR, FORM>;
    case IrOp::STR: return E::template transfer<IrOp::STR, FORM>;
    case IrOp::LDRB: return E::template transfer<IrOp::LDRB, FORM>;
    case IrOp::STRB: return E::template transfer<IrOp::STRB, FORM>;
    case IrOp::LDRH: return E::template transfer<IrOp::LDRH, FORM>;
    case IrOp::STRH: return E::template transfer<IrOp::STRH, FORM>;
    case IrOp::LDRSB: return E::template transfer<IrOp::LDRSB, FORM>;
    default: return E::template transfer<IrOp::LDRSH, FORM>;
  }
}

template <class BusT, bool THUMB>
constexpr Handler<BusT> handler_at(unsigned index) {
  using E = Exec<BusT, THUMB>;
  if (index >= kUndefinedHandler) return E::undefined;
  if (index >= kSingleBlockHandlers)
    return index == kSingleBlockHandlers ? E::template block_one<true> : E::template block_one<false>;
  if (index >= kPlainBlockHandlers)
    return index == kPlainBlockHandlers ? E::template block<true, true> : E::template block<false, true>;
  if (index >= kTransferHandlers) {
    const auto op = static_cast<IrOp>((index - kTransferHandlers) % 8 + static_cast<unsigned>(IrOp::LDR));
    switch (static_cast<Address>((index - kTransferHandlers) / 8 + 1)) {
      case Address::Imm: return transfer_handler<BusT, THUMB, Address::Imm>(op);
      case Address::Reg: return transfer_handler<BusT, THUMB, Address::Reg>(op);
      case Address::Down: return transfer_handler<BusT, THUMB, Address::Down>(op);
      default: return transfer_handler<BusT, THUMB, Address::Post>(op);
    }
  }
  if (index >= kDpHandlers) {
    const unsigned code = (index - kDpHandlers) % 16 + 1, group = (index - kDpHandlers) / 16;
    const bool set_flags = group % 2;
    switch (static_cast<Operand>(group / 2 + 1)) {
      case Operand::Imm: return dp_handler<BusT, THUMB, Operand::Imm>(set_flags, code);
      case Operand::Reg: return dp_handler<BusT, THUMB, Operand::Reg>(set_flags, code);
      case Operand::Lsl: return dp_handler<BusT, THUMB, Operand::Lsl>(set_flags, code);
      case Operand::Lsr: return dp_handler<BusT, THUMB, Operand::Lsr>(set_flags, code);
      default: return dp_handler<BusT, THUMB, Operand::Asr>(set_flags, code);
    }
  }
  switch (static_cast<IrOp>(index)) {
    case IrOp::B: return E::template branch<IrOp::B>;
    case IrOp::BL: return E::template branch<IrOp::BL>;
    case IrOp::BX: return E::template branch<IrOp::BX>;
    case IrOp::BL_HI: return E::template branch<IrOp::BL_HI>;
    case IrOp::BL_LO: return E::template branch<IrOp::BL_LO>;
    case IrOp::LDR: case IrOp::STR: case IrOp::LDRB: case IrOp::STRB: case IrOp::LDRH: case IrOp::STRH:
    case IrOp::LDRSB: case IrOp::LDRSH:
      return transfer_handler<BusT, THUMB, Address::Any>(static_cast<IrOp>(index));
    case IrOp::LDM: return E::template block<true, false>;
    case IrOp::STM: return E::template block<false, false>;
    case IrOp::SWP: return E::template swap<false>;
    case IrOp::SWPB: return E::template swap<true>;
    case IrOp::MUL: return E::template multiply<IrOp::MUL>;
    case IrOp::MLA: return E::template multiply<IrOp::MLA>;
    case IrOp::UMULL: return E::template multiply<IrOp::UMULL>;
    case IrOp::UMLAL: return E::template multiply<IrOp::UMLAL>;
    case IrOp::SMULL: return E::template multiply<IrOp::SMULL>;
    case IrOp::SMLAL: return E::template multiply<IrOp::SMLAL>;
    case IrOp::SWI: return E::swi;
    case IrOp::MRS: return E::mrs;
    case IrOp::MSR: return E::msr;
    default:
      if (index >= 1 && index <= 16) return dp_handler<BusT, THUMB, Operand::Any>(index);
      return E::not_implemented;  // code 0 and blx
  }
}

template <class BusT, unsigned... I>
constexpr auto make_handler_table(std::integer_sequence<unsigned, I...>) {
  return std::array<Handler<BusT>, 2 * sizeof...(I)>{handler_at<BusT, false>(I)..., handler_at<BusT, true>(I)...};
}

template <class BusT>
inline constexpr auto kHandlers = make_handler_table<BusT>(std::make_integer_sequence<unsigned, kHandlersPerState>{});

}  // namespace detail

namespace detail {

// The general handler of the operation, which takes every record of it.
inline unsigned general_handler_index(const Instr& in) {
  const unsigned state = in.thumb ? kHandlersPerState : 0;
  if (in.undefined) return state + kUndefinedHandler;
  const unsigned code = static_cast<unsigned>(in.op);
  return state + (code < kIrOpCount ? code : 0);  // 0: not implemented
}

}  // namespace detail

// The handler that runs `in` (everything but its condition).
inline uint16_t handler_index(const Instr& in) {
  const unsigned state = in.thumb ? detail::kHandlersPerState : 0;
  if (in.undefined) return static_cast<uint16_t>(state + detail::kUndefinedHandler);
  const unsigned code = static_cast<unsigned>(in.op);
  if (code >= kIrOpCount) return static_cast<uint16_t>(state);  // not implemented
  if (code >= 1 && code <= 16) {
    const detail::Operand form = detail::operand_form(in);
    if (form != detail::Operand::Any)
      return static_cast<uint16_t>(state + detail::dp_handler_number(form, in.set_flags, code));
  } else if (detail::is_transfer_code(code)) {
    const detail::Address form = detail::address_form(in);
    if (form != detail::Address::Any)
      return static_cast<uint16_t>(state + detail::transfer_handler_number(form, code));
  } else if ((in.op == IrOp::LDM || in.op == IrOp::STM) && !in.block_psr && in.reglist != 0) {
    const bool one = (in.reglist & (in.reglist - 1u)) == 0 && in.reglist != 0x8000u;
    return static_cast<uint16_t>(state + (one ? detail::kSingleBlockHandlers : detail::kPlainBlockHandlers) +
                                 (in.op == IrOp::LDM ? 0 : 1));
  }
  return static_cast<uint16_t>(state + code);
}

// Whether the instruction may change a banked register or an SPSR other
// than by an exception return: msr, and ldm with ^.
inline bool changes_banks(const Instr& in) { return in.op == IrOp::MSR || (in.op == IrOp::LDM && in.block_psr); }

// Whether a taken branch of the instruction is a point where the flow may
// reach other compiled code: a call, a return, a computed jump, or a direct
// B back to or before itself (a loop's back edge).
inline bool flow_point(const Instr& in) {
  return in.is_call || in.is_return || in.indirect || (in.op == IrOp::B && in.target <= in.pc);
}

// A decoded instruction with the number of its handler, worked out once.
struct PreparedInstr {
  Instr instr;
  uint16_t handler = 0;
  bool banks = false;  // changes_banks(instr)
  bool flow = false;   // flow_point(instr)

  PreparedInstr() = default;
  explicit PreparedInstr(const Instr& in)
      : instr(in), handler(handler_index(in)), banks(changes_banks(in)), flow(flow_point(in)) {}
};
// The flow flag sits in what was padding: the decode cache keeps its size.
struct PreparedInstrWithoutFlow {
  Instr instr;
  uint16_t handler;
  bool banks;
};
static_assert(sizeof(PreparedInstr) == sizeof(PreparedInstrWithoutFlow));

namespace detail {

// A failing condition costs the fetch wait + 1 and moves on.
template <class BusT>
[[gnu::noinline]] StepResult condition_failed(CPUState& s, BusT& bus, const Instr& in, uint32_t* cycles) {
  return in.thumb ? Exec<BusT, true>::advance(s, bus, in, cycles, 1, true)
                  : Exec<BusT, false>::advance(s, bus, in, cycles, 1, true);
}

}  // namespace detail

template <class BusT>
[[gnu::always_inline]] inline StepResult execute(CPUState& state, BusT& bus, const PreparedInstr& p,
                                                 uint32_t* cycles) {
  if (p.instr.cond != Cond::AL && !detail::cond_passes(p.instr.cond, state.cpsr))
    return detail::condition_failed(state, bus, p.instr, cycles);
  return detail::kHandlers<BusT>[p.handler](state, bus, p.instr, cycles);
}

// Interpreter::step over a bus of known type. Without a prepared record the
// general handler of the operation runs: working out a specialised one
// costs about what it saves.
template <class BusT>
[[gnu::always_inline]] inline StepResult execute(CPUState& state, BusT& bus, const Instr& in, uint32_t* cycles) {
  if (in.cond != Cond::AL && !detail::cond_passes(in.cond, state.cpsr))
    return detail::condition_failed(state, bus, in, cycles);
  return detail::kHandlers<BusT>[detail::general_handler_index(in)](state, bus, in, cycles);
}

}  // namespace armv4t
