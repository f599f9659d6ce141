/*
 * Checks the ARM decoder in two ways. A seeded sweep of about a million words compares decode with
 * a mask table that picks the expected class member, and with a separate predicate for undefined
 * words. Since the expected Instr comes from the decoder's own members, the sweep proves routing
 * and shared fields but not operand values. The listed cases add those for single words.
 */
#include "armv4t/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace armv4t {
namespace {

using Member = Instr (*)(uint32_t, uint32_t);

// The ARM instruction classes as mask/value pairs in decoding order: an
// independent statement of which member each word belongs to.
struct ClassRow {
  uint32_t mask, value;
  Member member;
};
// Order matters because the first match wins. 0x012FFF10 also fits the PSR row, multiplies and
// swaps also fit the halfword row, and the software interrupt also fits the last undefined row.
// The final row has mask 0, so every word finds a member.
const ClassRow kClasses[] = {
    {0x0FFFFFF0, 0x012FFF10, ArmDecoder::decode_branch_exchange},
    {0x0E000000, 0x0A000000, ArmDecoder::decode_branch},
    {0x0F000000, 0x0F000000, ArmDecoder::decode_software_interrupt},
    {0x0E000000, 0x08000000, ArmDecoder::decode_block_data_transfer},
    {0x0E000010, 0x06000010, ArmDecoder::decode_undefined},
    {0x0C000000, 0x04000000, ArmDecoder::decode_single_data_transfer},
    {0x0C000000, 0x0C000000, ArmDecoder::decode_undefined},
    {0x0F8000F0, 0x00800090, ArmDecoder::decode_multiply_long},
    {0x0F8000F0, 0x00000090, ArmDecoder::decode_multiply},
    {0x0FB000F0, 0x01000090, ArmDecoder::decode_swap},
    {0x0E000090, 0x00000090, ArmDecoder::decode_halfword_transfer},
    {0x0D900000, 0x01000000, ArmDecoder::decode_psr_transfer},
    {0x00000000, 0x00000000, ArmDecoder::decode_data_processing},
};

// Halfword-transfer space words without a meaning: SH 00 (not a multiply
// or swap), or a store with a signed form.
bool halfword_space_undefined(uint32_t w) {
  if ((w & 0x0E000090) != 0x00000090) return false;
  if ((w & 0x0F8000F0) == 0x00800090 || (w & 0x0F8000F0) == 0x00000090 ||
      (w & 0x0FB000F0) == 0x01000090)
    return false;
  // SH is bits 6-5, and bit 20 marks a load. For 0xE00000D0, SH is 2 and bit 20 is clear, so the
  // word is undefined; with bit 20 set it would be a signed byte load.
  const unsigned sh = (w >> 5) & 3;
  return sh == 0 || (!(w & (1u << 20)) && sh != 1);
}

bool expect_undefined(uint32_t w) {
  if ((w & 0x0E000010) == 0x06000010) return true;                                   // media space
  if ((w & 0x0C000000) == 0x0C000000 && (w & 0x0F000000) != 0x0F000000) return true;  // coprocessor
  return halfword_space_undefined(w);
}

TEST(ArmDecoder, RandomWordSweep) {
  std::mt19937 rng(0x5EED1234u);
  char prefix[16];
  for (int i = 0; i < (1 << 20); ++i) {
    // Clears bits 27-25 and sets bits 7 and 4, leaving the condition, SH and register fields
    // random. Unforced words land here only once in 32.
    uint32_t w = rng();
    // Every fourth word is pushed into the crowded multiply/halfword space.
    if ((i & 3) == 0) w = (w & 0xF1FFFF6Fu) | 0x90u;
    const uint32_t pc = (rng() & 0x0FFFFFFCu);
    const Instr in = ArmDecoder::decode(w, pc);
    SCOPED_TRACE(::testing::Message() << "word 0x" << std::hex << w);
    ASSERT_FALSE(in.thumb);
    ASSERT_EQ(in.pc, pc);
    ASSERT_EQ(in.raw, w);
    ASSERT_EQ(static_cast<unsigned>(in.cond), w >> 28);
    ASSERT_EQ(in.undefined, expect_undefined(w));
    // The flag and the UND operation must agree, so code may test either one.
    ASSERT_EQ(in.undefined, in.op == IrOp::UND);
    ASSERT_LT(static_cast<unsigned>(in.op), kIrOpCount);
    // These three operations must not come out of an ARM word.
    ASSERT_NE(in.op, IrOp::BLX);
    ASSERT_NE(in.op, IrOp::BL_HI);
    ASSERT_NE(in.op, IrOp::BL_LO);
    for (const auto& row : kClasses) {
      if ((w & row.mask) == row.value) {
        ASSERT_EQ(in, row.member(w, pc));
        // Stopping at the first match gives the table its priority; later rows may match the same
        // word with a different member.
        break;
      }
    }
    std::snprintf(prefix, sizeof prefix, "%08x A ", pc);
    // rfind from position 0 can match only at the start, so this is a starts-with test.
    ASSERT_EQ(format_ir(in).rfind(prefix, 0), 0u);
  }
}

TEST(ArmDecoder, ListedEdgeCases) {
  const uint32_t pc = 0x08000000;
  {
    Instr in = ArmDecoder::decode(0xE12FFF1E, pc);
    EXPECT_EQ(in.op, IrOp::BX);
    EXPECT_EQ(in.rm, 14);
    // The target comes from r14, so the branch is indirect and a return, but not loaded from
    // memory.
    EXPECT_TRUE(in.is_return && in.exchange && in.writes_pc && in.indirect);
    EXPECT_FALSE(in.pc_from_data);
  }
  for (uint32_t w : {0xE8BD8000u, 0xE8900000u}) {  // ldmia sp!, {pc}; ldmia r0, {}
    Instr in = ArmDecoder::decode(w, pc);
    EXPECT_EQ(in.op, IrOp::LDM) << std::hex << w;
    EXPECT_TRUE(in.is_return && in.writes_pc && in.indirect && in.pc_from_data) << std::hex << w;
  }
  EXPECT_FALSE(ArmDecoder::decode(0xE8800000, pc).writes_pc);  // empty store list
  {
    // The rotate field counts in steps of two: 0x102 is 2 rotated right by 2, and the carry is bit
    // 31 of the result. A zero rotate field leaves the carry alone, while 0x201 is 1 rotated right
    // by 4, giving carry 0.
    Instr in = ArmDecoder::decode(0xE3A00102, pc);  // mov r0, #0x80000000
    EXPECT_EQ(in.op2.imm, 0x80000000u);
    EXPECT_EQ(in.op2.imm_carry, 1);
    EXPECT_EQ(ArmDecoder::decode(0xE3A00001, pc).op2.imm_carry, kCarryUnchanged);
    EXPECT_EQ(ArmDecoder::decode(0xE3A00201, pc).op2.imm_carry, 0);  // #0x10000000
  }
  {
    // An immediate ROR amount of 0 encodes RRX. Bit 4 set means the amount is in a register, so
    // 0xE1A00070 stays ROR. Load offsets follow the immediate rule too.
    Instr in = ArmDecoder::decode(0xE1A00060, pc);  // mov r0, r0, ror #0
    EXPECT_EQ(in.op2.shift, ShiftType::RRX);
    EXPECT_EQ(ArmDecoder::decode(0xE1A00070, pc).op2.shift, ShiftType::ROR);  // ror by r0
    EXPECT_EQ(ArmDecoder::decode(0xE7910060, pc).mem_offset_shift, ShiftType::RRX);
  }
  {
    Instr in = ArmDecoder::decode(0xE10F0000, pc);
    EXPECT_EQ(in.op, IrOp::MRS);
    EXPECT_FALSE(in.use_spsr);
    Instr msr = ArmDecoder::decode(0xE129F000, pc);
    EXPECT_EQ(msr.op, IrOp::MSR);
    EXPECT_EQ(msr.psr_mask, 9);
    EXPECT_TRUE(msr.op2.is_reg);
    EXPECT_EQ(msr.op2.rm, 0);
    // Sits beside the PSR encodings; the set S bit (bit 20) makes it a TST.
    EXPECT_EQ(ArmDecoder::decode(0xE1100000, pc).op, IrOp::TST);
  }
  EXPECT_EQ(ArmDecoder::decode(0xE1D000D0, pc).op, IrOp::LDRSB);
  EXPECT_TRUE(ArmDecoder::decode(0xE00000D0, pc).undefined);
  EXPECT_TRUE(ArmDecoder::decode(0xE6000010, pc).undefined);
  {
    Instr in = ArmDecoder::decode(0xE49DF004, pc);  // ldr pc, [sp], #4
    EXPECT_TRUE(in.writes_pc && in.indirect && in.pc_from_data);
    EXPECT_FALSE(in.mem_pre);
    // The W bit is clear in this word, so write-back has to follow from post-indexing alone.
    EXPECT_TRUE(in.mem_writeback);  // post-indexed always writes back
  }
  EXPECT_FALSE(ArmDecoder::decode(0xE1D0F0B0, pc).writes_pc);  // ldrh pc: no control-flow flags
  {
    // Bits 19-16 go to rd and bits 15-12 to rn, the reverse of the swp case below.
    Instr in = ArmDecoder::decode(0xE0F10392, pc);  // smlals r0, r1, r2, r3
    EXPECT_EQ(in.op, IrOp::SMLAL);
    EXPECT_EQ(in.rd, 1);  // RdHi
    EXPECT_EQ(in.rn, 0);  // RdLo
    EXPECT_EQ(in.rs, 3);
    EXPECT_EQ(in.rm, 2);
    EXPECT_TRUE(in.set_flags);
  }
  {
    Instr in = ArmDecoder::decode(0xE1020091, pc);  // swp r0, r1, [r2]
    EXPECT_EQ(in.op, IrOp::SWP);
    EXPECT_EQ(in.rn, 2);
    EXPECT_EQ(in.rd, 0);
    EXPECT_EQ(in.rm, 1);
  }
  {
    Instr in = ArmDecoder::decode(0xEAFFFFFE, pc);  // b .
    // The offset is -2 words and the base is pc + 8, so the branch lands on itself. In the next
    // case 8 - 0x2000000 wraps to 0xFE000008.
    EXPECT_EQ(in.target, pc);
    EXPECT_EQ(ArmDecoder::decode(0xEB800000, 0).target, 0xFE000008u);  // most negative offset wraps
  }
  EXPECT_EQ(ArmDecoder::decode(0xEF123456, pc).imm, 0x123456u);
}

}  // namespace
}  // namespace armv4t
