/*
 * Turns one 16-bit Thumb opcode and its address into an Instr record, without reading any machine
 * state. decode picks a format from the top three bits and then from narrower masks, and the
 * format function fills a record that base has started. Thumb-only forms are expressed through
 * general operations: NEG becomes RSB, and a shift becomes MOV with a shifted operand. The two
 * halves of a long branch are decoded as separate records.
 */
#include "armv4t/decoder.h"

namespace armv4t {

namespace {

// Fields that a format does not set keep their Instr defaults. Only fmt16 replaces the AL
// condition.
inline Instr base(uint16_t h, uint32_t pc) {
  Instr in;
  in.pc = pc;
  in.thumb = true;
  in.raw = h;
  in.cond = Cond::AL;
  return in;
}

// The result is a uint8_t, so n must not exceed 8; wider fields are masked by hand.
inline uint8_t bits(uint32_t v, unsigned lo, unsigned n) {
  return static_cast<uint8_t>((v >> lo) & ((1u << n) - 1));
}

// Moves the field's top bit to bit 31 and shifts back arithmetically: sext(0xFE, 8) is -2. n must
// be 1 to 32, since a shift by 32 is undefined.
inline int32_t sext(uint32_t v, unsigned n) {
  return static_cast<int32_t>(v << (32 - n)) >> (32 - n);
}

inline void set_imm(Instr& in, uint32_t imm) {
  in.op2.is_reg = false;
  in.op2.imm = imm;
  in.op2.imm_carry = kCarryUnchanged;
}

inline void set_reg(Instr& in, uint8_t rm) {
  in.op2.is_reg = true;
  in.op2.rm = rm;
}

// The pre-indexed, added-offset addressing every Thumb single transfer uses.
inline void set_mem(Instr& in, uint8_t rd, uint8_t base_reg) {
  in.rd = rd;
  in.mem_base = base_reg;
  in.mem_pre = true;
  in.mem_up = true;
}

// Indexed by bits 6-9 of the opcode. The MOV entries at 2, 3, 4 and 7 are the shifts by register,
// and RSB at 9 is NEG.
constexpr IrOp kAluOps[16] = {IrOp::AND, IrOp::EOR, IrOp::MOV, IrOp::MOV, IrOp::MOV, IrOp::ADC,
                              IrOp::SBC, IrOp::MOV, IrOp::TST, IrOp::RSB, IrOp::CMP, IrOp::CMN,
                              IrOp::ORR, IrOp::MUL, IrOp::BIC, IrOp::MVN};

}  // namespace

Instr ThumbDecoder::fmt1_shift_imm(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = IrOp::MOV;
  in.set_flags = true;
  in.rd = bits(h, 0, 3);
  set_reg(in, bits(h, 3, 3));
  // The type can only be 0 to 2 here, because decode sends 3 to fmt2. The amount below is stored
  // raw, 0 included, which the architecture reads as 32 for LSR and ASR.
  in.op2.shift = static_cast<ShiftType>(bits(h, 11, 2));
  in.op2.shift_amount = bits(h, 6, 5);
  return in;
}

Instr ThumbDecoder::fmt2_add_sub(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = (h & 0x0200) ? IrOp::SUB : IrOp::ADD;
  in.set_flags = true;
  in.rd = bits(h, 0, 3);
  in.rn = bits(h, 3, 3);
  if (h & 0x0400)
    set_imm(in, bits(h, 6, 3));
  else
    set_reg(in, bits(h, 6, 3));
  return in;
}

Instr ThumbDecoder::fmt3_alu_imm(uint16_t h, uint32_t pc) {
  static constexpr IrOp kOps[4] = {IrOp::MOV, IrOp::CMP, IrOp::ADD, IrOp::SUB};
  Instr in = base(h, pc);
  in.op = kOps[bits(h, 11, 2)];
  in.set_flags = true;
  in.rd = in.rn = bits(h, 8, 3);
  set_imm(in, h & 0xFFu);
  return in;
}

Instr ThumbDecoder::fmt4_alu_reg(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  const unsigned k = bits(h, 6, 4);
  const uint8_t rd = bits(h, 0, 3);
  const uint8_t rs = bits(h, 3, 3);
  in.op = kAluOps[k];
  in.set_flags = true;
  in.rd = in.rn = rd;
  switch (k) {
    case 9:  // NEG: rsb rd, rs, #0
      // Replaces the default rn = rd, as the value negated is rs.
      in.rn = rs;
      set_imm(in, 0);
      break;
    case 13:  // MUL: rd = rs * rd; rm holds the multiplier operand
      in.rm = rd;
      in.rs = rs;
      break;
    case 2: case 3: case 4: case 7: {
      // Indexed by the opcode number k, so 7 gives ROR. The LSL entries at 0, 1, 5 and 6 just fill
      // the gaps and are not reached from these cases.
      static constexpr ShiftType kShift[8] = {ShiftType::LSL, ShiftType::LSL, ShiftType::LSL,
                                              ShiftType::LSR, ShiftType::ASR, ShiftType::LSL,
                                              ShiftType::LSL, ShiftType::ROR};
      set_reg(in, rd);
      in.op2.shift = kShift[k];
      // With this flag set, shift_amount holds a register number and not a count. rd is both the
      // value shifted and the destination.
      in.op2.shift_by_reg = true;
      in.op2.shift_amount = rs;
      break;
    }
    default:
      set_reg(in, rs);
      break;
  }
  return in;
}

Instr ThumbDecoder::fmt5_hi_reg(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  const unsigned sel = bits(h, 8, 2);
  const uint8_t rs = bits(h, 3, 4);
  if (sel == 3) {
    in.op = IrOp::BX;
    in.rm = rs;
    in.exchange = true;
    in.writes_pc = true;
    in.indirect = true;
    in.is_return = rs == 14;
    return in;
  }
  static constexpr IrOp kOps[3] = {IrOp::ADD, IrOp::CMP, IrOp::MOV};
  in.op = kOps[sel];
  // Of the three operations only CMP sets flags; ADD and MOV on high registers leave them alone.
  in.set_flags = sel == 1;
  // Bit 7 is the top bit of rd, apart from the other three. For 0x4685 it gives 8 + 5, so the
  // instruction is MOV r13, r0.
  in.rd = in.rn = static_cast<uint8_t>((bits(h, 7, 1) << 3) | bits(h, 0, 3));
  set_reg(in, rs);
  // CMP is left out because it writes no register, even when rd is 15.
  if (sel != 1 && in.rd == 15) {
    in.writes_pc = true;
    in.indirect = true;
    in.pc_from_data = true;
  }
  return in;
}

Instr ThumbDecoder::fmt6_pc_rel_load(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = IrOp::LDR;
  set_mem(in, bits(h, 8, 3), 15);
  in.mem_offset_imm = (h & 0xFFu) * 4;
  return in;
}

Instr ThumbDecoder::fmt7_ldst_reg(uint16_t h, uint32_t pc) {
  // Bit 11 means load and bit 10 means byte. In fmt9 the byte bit is the upper one, so the two
  // tables differ in order.
  static constexpr IrOp kOps[4] = {IrOp::STR, IrOp::STRB, IrOp::LDR, IrOp::LDRB};
  Instr in = base(h, pc);
  in.op = kOps[bits(h, 10, 2)];
  set_mem(in, bits(h, 0, 3), bits(h, 3, 3));
  in.mem_byte = (h & 0x0400) != 0;
  in.mem_offset_is_reg = true;
  in.mem_offset_rm = bits(h, 6, 3);
  return in;
}

Instr ThumbDecoder::fmt8_ldst_sext_reg(uint16_t h, uint32_t pc) {
  static constexpr IrOp kOps[4] = {IrOp::STRH, IrOp::LDRSB, IrOp::LDRH, IrOp::LDRSH};
  Instr in = base(h, pc);
  in.op = kOps[bits(h, 10, 2)];
  set_mem(in, bits(h, 0, 3), bits(h, 3, 3));
  in.mem_offset_is_reg = true;
  in.mem_offset_rm = bits(h, 6, 3);
  return in;
}

Instr ThumbDecoder::fmt9_ldst_imm(uint16_t h, uint32_t pc) {
  static constexpr IrOp kOps[4] = {IrOp::STR, IrOp::LDR, IrOp::STRB, IrOp::LDRB};
  Instr in = base(h, pc);
  const bool byte = (h & 0x1000) != 0;
  in.op = kOps[bits(h, 11, 2)];
  set_mem(in, bits(h, 0, 3), bits(h, 3, 3));
  // The offset counts transfer units: the largest field value, 31, gives 31 bytes for a byte
  // access and 124 for a word.
  in.mem_offset_imm = bits(h, 6, 5) * (byte ? 1u : 4u);
  return in;
}

Instr ThumbDecoder::fmt10_ldst_halfword_imm(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = (h & 0x0800) ? IrOp::LDRH : IrOp::STRH;
  set_mem(in, bits(h, 0, 3), bits(h, 3, 3));
  in.mem_offset_imm = bits(h, 6, 5) * 2u;
  return in;
}

Instr ThumbDecoder::fmt11_sp_rel(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = (h & 0x0800) ? IrOp::LDR : IrOp::STR;
  set_mem(in, bits(h, 8, 3), 13);
  in.mem_offset_imm = (h & 0xFFu) * 4;
  return in;
}

Instr ThumbDecoder::fmt12_load_address(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = IrOp::ADD;
  in.rd = bits(h, 8, 3);
  in.rn = (h & 0x0800) ? 13 : 15;
  set_imm(in, (h & 0xFFu) * 4);
  return in;
}

Instr ThumbDecoder::fmt13_add_sub_sp(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = (h & 0x0080) ? IrOp::SUB : IrOp::ADD;
  in.rd = in.rn = 13;
  // The offset is a magnitude of 7 bits with its sign in bit 7: 0xB082 subtracts 2 * 4 = 8 from
  // r13.
  set_imm(in, (h & 0x7Fu) * 4);
  return in;
}

Instr ThumbDecoder::fmt14_pushpop(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  const bool load = (h & 0x0800) != 0;
  in.op = load ? IrOp::LDM : IrOp::STM;
  in.block_base = 13;
  // Push decrements before each store and pop increments after each load, which gives a full
  // descending stack.
  in.block_pre = !load;
  in.block_up = load;
  in.block_writeback = true;
  in.block_load = load;
  in.reglist = h & 0xFFu;
  if (h & 0x0100) {
    // Bit 8 adds r14 to a push but r15 to a pop. For 0xB510 the list becomes 0x10 | 0x4000, that
    // is r4 and r14.
    in.reglist |= load ? 0x8000 : 0x4000;
    if (load) {
      in.writes_pc = true;
      in.is_return = true;
      in.indirect = true;
      in.pc_from_data = true;
    }
  }
  return in;
}

Instr ThumbDecoder::fmt15_multi_ldst(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  const bool load = (h & 0x0800) != 0;
  in.op = load ? IrOp::LDM : IrOp::STM;
  in.block_base = bits(h, 8, 3);
  in.block_up = true;
  in.block_writeback = true;
  in.block_load = load;
  in.reglist = h & 0xFFu;
  return in;
}

Instr ThumbDecoder::fmt16_cond_branch(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = IrOp::B;
  in.cond = static_cast<Cond>(bits(h, 8, 4));
  // The offset counts halfwords from pc + 4. 0xD0FE holds -2, so the target is pc + 4 - 4, the
  // branch itself.
  in.target = pc + 4 + static_cast<uint32_t>(sext(h & 0xFFu, 8) * 2);
  in.writes_pc = true;
  return in;
}

Instr ThumbDecoder::fmt17_swi(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = IrOp::SWI;
  in.imm = h & 0xFFu;
  return in;
}

Instr ThumbDecoder::fmt18_uncond_branch(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.op = IrOp::B;
  in.target = pc + 4 + static_cast<uint32_t>(sext(h & 0x7FFu, 11) * 2);
  in.writes_pc = true;
  return in;
}

Instr ThumbDecoder::fmt19_long_branch(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  // The high half adds its sign-extended offset, shifted by 12, to pc + 4; the low half carries
  // the rest in imm. At pc 0x1000, 0xF7FF gives target 0x4 and 0xFFFE gives imm 0xFFC, which add
  // up to 0x1000.
  if (h & 0x0800) {
    in.op = IrOp::BL_LO;
    in.imm = (h & 0x7FFu) * 2;
  } else {
    in.op = IrOp::BL_HI;
    in.target = pc + 4 + (static_cast<uint32_t>(sext(h & 0x7FFu, 11)) << 12);
  }
  in.link = true;
  in.writes_pc = true;
  in.is_call = true;
  return in;
}

Instr ThumbDecoder::undefined(uint16_t h, uint32_t pc) {
  Instr in = base(h, pc);
  in.undefined = true;
  return in;
}

Instr ThumbDecoder::decode(uint16_t h, uint32_t pc) {
  switch (h >> 13) {
    case 0:
      // Shift type 3 is not a shift in this group but marks the add and subtract format.
      return ((h >> 11) & 3) == 3 ? fmt2_add_sub(h, pc) : fmt1_shift_imm(h, pc);
    case 1:
      return fmt3_alu_imm(h, pc);
    case 2:
      // The three masks take 0x4000 to 0x4FFF; what remains is 0x5000 to 0x5FFF, where bit 9 marks
      // the halfword and sign-extending transfers.
      if ((h & 0xFC00) == 0x4000) return fmt4_alu_reg(h, pc);
      if ((h & 0xFC00) == 0x4400) return fmt5_hi_reg(h, pc);
      if ((h & 0xF800) == 0x4800) return fmt6_pc_rel_load(h, pc);
      return (h & 0x0200) ? fmt8_ldst_sext_reg(h, pc) : fmt7_ldst_reg(h, pc);
    case 3:
      return fmt9_ldst_imm(h, pc);
    case 4:
      return (h & 0x1000) ? fmt11_sp_rel(h, pc) : fmt10_ldst_halfword_imm(h, pc);
    case 5:
      if (!(h & 0x1000)) return fmt12_load_address(h, pc);
      if ((h & 0x0F00) == 0x0000) return fmt13_add_sub_sp(h, pc);
      // Matches the high bytes 0xB4, 0xB5, 0xBC and 0xBD. Bit 8 is left out of the mask because it
      // only adds r14 or r15 to the list.
      if ((h & 0x0600) == 0x0400) return fmt14_pushpop(h, pc);
      return undefined(h, pc);
    case 6:
      if (!(h & 0x1000)) return fmt15_multi_ldst(h, pc);
      return ((h >> 8) & 0xF) == 0xF ? fmt17_swi(h, pc) : fmt16_cond_branch(h, pc);
    default:
      switch ((h >> 11) & 3) {
        case 0: return fmt18_uncond_branch(h, pc);
        // 0xE800 to 0xEFFF became a BLX half in ARMv5 and is undefined in ARMv4T.
        case 1: return undefined(h, pc);
        default: return fmt19_long_branch(h, pc);
      }
  }
}

}  // namespace armv4t
