// ARMv4T decoders: one Thumb halfword or ARM word into one Instr. They never
// fail; an encoding without a meaning yields a record with `undefined` set.
// Each member produces the record of one format; decode picks the member.
#pragma once

#include <cstdint>

#include "armv4t/instr.h"

namespace armv4t {

// Stateless, like ArmDecoder: a record is built from the halfword and its address alone, which is
// what lets DecodeCache reuse it while both still match.
struct ThumbDecoder {
  // pc is the address of the instruction itself; the handlers add the 4 bytes of pipeline offset
  // when r15 is read as an operand.
  static Instr decode(uint16_t h, uint32_t pc);

  static Instr fmt1_shift_imm(uint16_t h, uint32_t pc);
  static Instr fmt2_add_sub(uint16_t h, uint32_t pc);
  static Instr fmt3_alu_imm(uint16_t h, uint32_t pc);
  static Instr fmt4_alu_reg(uint16_t h, uint32_t pc);
  static Instr fmt5_hi_reg(uint16_t h, uint32_t pc);
  static Instr fmt6_pc_rel_load(uint16_t h, uint32_t pc);
  static Instr fmt7_ldst_reg(uint16_t h, uint32_t pc);
  static Instr fmt8_ldst_sext_reg(uint16_t h, uint32_t pc);
  static Instr fmt9_ldst_imm(uint16_t h, uint32_t pc);
  static Instr fmt10_ldst_halfword_imm(uint16_t h, uint32_t pc);
  static Instr fmt11_sp_rel(uint16_t h, uint32_t pc);
  static Instr fmt12_load_address(uint16_t h, uint32_t pc);
  static Instr fmt13_add_sub_sp(uint16_t h, uint32_t pc);
  static Instr fmt14_pushpop(uint16_t h, uint32_t pc);
  static Instr fmt15_multi_ldst(uint16_t h, uint32_t pc);
  static Instr fmt16_cond_branch(uint16_t h, uint32_t pc);
  static Instr fmt17_swi(uint16_t h, uint32_t pc);
  static Instr fmt18_uncond_branch(uint16_t h, uint32_t pc);
  // The long branch with link spans two halfwords, yet each one is decoded alone. The handlers
  // pass the partial address from the first to the second in r14.
  static Instr fmt19_long_branch(uint16_t h, uint32_t pc);
  static Instr undefined(uint16_t h, uint32_t pc);
};

// Call decode unless the format is already known: the members mostly read their fields without
// checking that the word belongs to them.
struct ArmDecoder {
  static Instr decode(uint32_t w, uint32_t pc);

  static Instr decode_data_processing(uint32_t w, uint32_t pc);
  static Instr decode_branch(uint32_t w, uint32_t pc);
  static Instr decode_branch_exchange(uint32_t w, uint32_t pc);
  static Instr decode_single_data_transfer(uint32_t w, uint32_t pc);
  static Instr decode_halfword_transfer(uint32_t w, uint32_t pc);
  static Instr decode_block_data_transfer(uint32_t w, uint32_t pc);
  static Instr decode_swap(uint32_t w, uint32_t pc);
  static Instr decode_multiply(uint32_t w, uint32_t pc);
  static Instr decode_multiply_long(uint32_t w, uint32_t pc);
  static Instr decode_psr_transfer(uint32_t w, uint32_t pc);
  static Instr decode_software_interrupt(uint32_t w, uint32_t pc);
  static Instr decode_undefined(uint32_t w, uint32_t pc);
  // Shared by data processing and MSR; MSR keeps only the register number when the operand is a
  // register.
  static Op2 decode_op2(uint32_t w);
};

}  // namespace armv4t
