/*
 * Turns one ARM word and its address into an Instr by testing bit patterns from the most specific
 * to the most general. decode picks the format and hands the word to that format's member. Nearly
 * every member starts from base for the common fields and then fills in what its format encodes;
 * anything it leaves alone keeps the Instr default. No state is kept between calls, so the result
 * depends on the word and pc alone.
 */
#include "armv4t/decoder.h"

namespace armv4t {

namespace {

// raw must stay the unmodified word, because DecodeCache compares it and pc to decide whether a
// slot still matches.
inline Instr base(uint32_t w, uint32_t pc) {
  Instr in;
  in.pc = pc;
  in.raw = w;
  in.cond = static_cast<Cond>(w >> 28);
  return in;
}

inline uint8_t reg(uint32_t w, unsigned lo) { return static_cast<uint8_t>((w >> lo) & 0xF); }

inline bool bit(uint32_t w, unsigned n) { return (w >> n) & 1u; }

// Marks a write of r15 whose value comes from a register result or from memory. The destination is
// unknown at decode time, so target is not set.
inline void set_pc_from_data(Instr& in) {
  in.writes_pc = true;
  in.indirect = true;
  in.pc_from_data = true;
}

// P, U and W of single and halfword transfers; post-indexing always writes back.
inline void set_addressing(Instr& in, uint32_t w) {
  in.rd = reg(w, 12);
  in.mem_base = reg(w, 16);
  in.mem_pre = bit(w, 24);
  in.mem_up = bit(w, 23);
  in.mem_writeback = bit(w, 21) || !in.mem_pre;
}

}  // namespace

// With shift_by_reg set, shift_amount holds the number of the register that supplies the amount,
// not the amount itself.
Op2 ArmDecoder::decode_op2(uint32_t w) {
  Op2 op2;
  if (bit(w, 25)) {
    const unsigned rot = ((w >> 8) & 0xF) * 2;
    const uint32_t v = w & 0xFFu;
    // The 4-bit rotate field counts in steps of two: a field of 4 rotates 0xFF right by 8, giving
    // 0xFF000000 and a carry of 1. Rotation 0 is split off because a shift by 32 is undefined in
    // C++, and it also leaves C as it was.
    op2.imm = rot ? (v >> rot) | (v << (32 - rot)) : v;
    op2.imm_carry = rot ? static_cast<uint8_t>(op2.imm >> 31) : kCarryUnchanged;
    return op2;
  }
  op2.is_reg = true;
  op2.rm = reg(w, 0);
  op2.shift = static_cast<ShiftType>((w >> 5) & 3);
  if (bit(w, 4)) {
    op2.shift_by_reg = true;
    op2.shift_amount = reg(w, 8);
  } else {
    op2.shift_amount = static_cast<uint8_t>((w >> 7) & 0x1F);
    // ROR by an immediate 0 is the encoding of RRX, a one-bit rotate through carry.
    if (op2.shift == ShiftType::ROR && op2.shift_amount == 0) op2.shift = ShiftType::RRX;
  }
  return op2;
}

Instr ArmDecoder::decode_data_processing(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  const unsigned opcode = (w >> 21) & 0xF;
  // Relies on IrOp numbering the sixteen operations from 1 in opcode order, AND to MVN; the
  // handler tables in execute.h index by the same order.
  in.op = static_cast<IrOp>(opcode + 1);
  in.set_flags = bit(w, 20);
  in.rn = reg(w, 16);
  in.rd = reg(w, 12);
  in.op2 = decode_op2(w);
  // TST, TEQ, CMP and CMN produce no result, so an Rd field of 15 in them is not a branch.
  const bool compare = opcode >= 8 && opcode <= 11;
  if (!compare && in.rd == 15) set_pc_from_data(in);
  return in;
}

Instr ArmDecoder::decode_branch(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  const bool link = bit(w, 24);
  in.op = link ? IrOp::BL : IrOp::B;
  in.link = link;
  in.is_call = link;
  // Shifting up by 8 drops the condition and opcode bits, and the arithmetic shift back extends
  // the sign of the 24-bit word offset. For 0xEAFFFFFE the offset is -2, so the target is pc + 8 -
  // 8, the branch itself.
  const int32_t offset = static_cast<int32_t>(w << 8) >> 8;
  in.target = pc + 8 + static_cast<uint32_t>(offset) * 4;
  in.writes_pc = true;
  return in;
}

Instr ArmDecoder::decode_branch_exchange(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  in.op = IrOp::BX;
  in.rm = reg(w, 0);
  in.exchange = true;
  in.writes_pc = true;
  in.indirect = true;
  // A jump through r14, the link register, counts as a return.
  in.is_return = in.rm == 14;
  return in;
}

Instr ArmDecoder::decode_single_data_transfer(uint32_t w, uint32_t pc) {
  static constexpr IrOp kOps[4] = {IrOp::STR, IrOp::LDR, IrOp::STRB, IrOp::LDRB};
  Instr in = base(w, pc);
  const bool load = bit(w, 20);
  const bool byte = bit(w, 22);
  in.op = kOps[(byte ? 2 : 0) + (load ? 1 : 0)];
  set_addressing(in, w);
  in.mem_byte = byte;
  in.mem_offset_is_reg = bit(w, 25);
  if (in.mem_offset_is_reg) {
    in.mem_offset_rm = reg(w, 0);
    in.mem_offset_shift = static_cast<ShiftType>((w >> 5) & 3);
    in.mem_offset_shift_amount = static_cast<uint8_t>((w >> 7) & 0x1F);
    if (in.mem_offset_shift == ShiftType::ROR && in.mem_offset_shift_amount == 0)
      in.mem_offset_shift = ShiftType::RRX;
  } else {
    in.mem_offset_imm = w & 0xFFFu;
  }
  if (load && in.rd == 15) set_pc_from_data(in);
  return in;
}

Instr ArmDecoder::decode_halfword_transfer(uint32_t w, uint32_t pc) {
  const unsigned sh = (w >> 5) & 3;
  const bool load = bit(w, 20);
  IrOp op;
  if (load) {
    static constexpr IrOp kLoads[4] = {IrOp::UND, IrOp::LDRH, IrOp::LDRSB, IrOp::LDRSH};
    op = kLoads[sh];
  } else {
    op = sh == 1 ? IrOp::STRH : IrOp::UND;
  }
  // The multiply and swap patterns that decode did not accept arrive here with sh 0 and end up
  // undefined, as do stores with sh 2 or 3.
  if (op == IrOp::UND) return decode_undefined(w, pc);
  Instr in = base(w, pc);
  in.op = op;
  set_addressing(in, w);
  if (bit(w, 22)) {
    // The 8-bit offset is split around the sh field: low bits of 0x1B4 give 0x10 | 0x4 = 20.
    in.mem_offset_imm = ((w >> 4) & 0xF0u) | (w & 0xFu);
  } else {
    in.mem_offset_is_reg = true;
    in.mem_offset_rm = reg(w, 0);
  }
  return in;
}

Instr ArmDecoder::decode_block_data_transfer(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  const bool load = bit(w, 20);
  in.op = load ? IrOp::LDM : IrOp::STM;
  in.block_base = reg(w, 16);
  in.block_pre = bit(w, 24);
  in.block_up = bit(w, 23);
  in.block_psr = bit(w, 22);
  in.block_writeback = bit(w, 21);
  in.block_load = load;
  in.reglist = static_cast<uint16_t>(w & 0xFFFFu);
  // An empty list transfers r15.
  if (load && (in.reglist == 0 || (in.reglist & 0x8000))) {
    set_pc_from_data(in);
    in.is_return = true;
  }
  return in;
}

Instr ArmDecoder::decode_swap(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  in.op = bit(w, 22) ? IrOp::SWPB : IrOp::SWP;
  in.rn = reg(w, 16);
  in.rd = reg(w, 12);
  in.rm = reg(w, 0);
  return in;
}

Instr ArmDecoder::decode_multiply(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  in.op = bit(w, 21) ? IrOp::MLA : IrOp::MUL;
  in.set_flags = bit(w, 20);
  // Rd and Rn sit in swapped positions compared with data processing: Rd is in bits 16-19 here.
  in.rd = reg(w, 16);
  in.rn = reg(w, 12);
  in.rs = reg(w, 8);
  in.rm = reg(w, 0);
  return in;
}

Instr ArmDecoder::decode_multiply_long(uint32_t w, uint32_t pc) {
  Instr in = decode_multiply(w, pc);
  // Bit 22 selects signed and bit 21 accumulate, so UMULL, UMLAL, SMULL and SMLAL must be
  // consecutive in IrOp. The registers come from decode_multiply: rd receives the high word and rn
  // the low word.
  in.op = static_cast<IrOp>(static_cast<unsigned>(IrOp::UMULL) + ((w >> 21) & 3));
  return in;
}

Instr ArmDecoder::decode_psr_transfer(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  in.use_spsr = bit(w, 22);
  if (!bit(w, 21)) {
    in.op = IrOp::MRS;
    in.rd = reg(w, 12);
    return in;
  }
  in.op = IrOp::MSR;
  in.psr_mask = reg(w, 16);
  in.op2 = decode_op2(w);
  if (in.op2.is_reg) {
    // Only the register itself: bits 4-11 carry no shift in MSR.
    in.op2 = Op2{};
    in.op2.is_reg = true;
    in.op2.rm = reg(w, 0);
    in.rm = in.op2.rm;
  }
  return in;
}

Instr ArmDecoder::decode_software_interrupt(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  in.op = IrOp::SWI;
  in.imm = w & 0xFFFFFFu;
  return in;
}

Instr ArmDecoder::decode_undefined(uint32_t w, uint32_t pc) {
  Instr in = base(w, pc);
  // op is left alone, since handler selection tests this flag first. The condition still counts:
  // when it fails, the word is skipped like any other.
  in.undefined = true;
  return in;
}

Instr ArmDecoder::decode(uint32_t w, uint32_t pc) {
  // Must come first: with S clear and opcode 9, this pattern would otherwise pass for a PSR
  // transfer.
  if ((w & 0x0FFFFFF0u) == 0x012FFF10u) return decode_branch_exchange(w, pc);
  const unsigned b25_27 = (w >> 25) & 7;
  if (b25_27 == 5) return decode_branch(w, pc);
  if (((w >> 24) & 0xF) == 0xF) return decode_software_interrupt(w, pc);
  if (b25_27 == 4) return decode_block_data_transfer(w, pc);
  const unsigned b26_27 = (w >> 26) & 3;
  // Only 1 and 3 can remain here, as the tests above took both patterns with 2. The 3s are
  // coprocessor encodings and become undefined.
  if (b26_27 != 0) {
    if (b26_27 == 1 && !(bit(w, 25) && bit(w, 4))) return decode_single_data_transfer(w, pc);
    return decode_undefined(w, pc);
  }
  if (!bit(w, 25)) {
    // Multiplies and swaps also have bits 4 and 7 set, so they must be picked out before the
    // halfword test.
    if ((w & 0xF0u) == 0x90u) {
      const unsigned b23_27 = (w >> 23) & 0x1F;
      if (b23_27 == 1) return decode_multiply_long(w, pc);
      if (b23_27 == 0) return decode_multiply(w, pc);
      if (b23_27 == 2 && ((w >> 20) & 3) == 0) return decode_swap(w, pc);
    }
    if (bit(w, 4) && bit(w, 7)) return decode_halfword_transfer(w, pc);
  }
  const unsigned opcode = (w >> 21) & 0xF;
  // A compare without S would have no effect, and that space encodes MRS and MSR. 0xE10F0000 has
  // opcode 8 with S clear and decodes as MRS.
  if (!bit(w, 20) && opcode >= 8 && opcode <= 11) return decode_psr_transfer(w, pc);
  return decode_data_processing(w, pc);
}

}  // namespace armv4t
