/*
 * Checks the Thumb decoder in two ways. The first test runs every 16-bit value through decode,
 * checks rules that hold for any result, and compares the whole Instr with what the member picked
 * from kFormats returns. That covers the routing but not the fields a member extracts, because the
 * expected value comes from the member itself. The second test pins such fields to literal values
 * for chosen encodings.
 */
#include "armv4t/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace armv4t {
namespace {

using Member = Instr (*)(uint16_t, uint32_t);

// The Thumb formats as mask/value pairs, first match wins: an independent
// statement of which member each halfword belongs to.
struct FormatRow {
  uint16_t mask, value;
  Member member;
};
// Order matters where masks overlap: 0x1800 fits both the fmt2 and the fmt1 row, so the narrower
// fmt2 row comes first. In the same way fmt17 precedes fmt16, and fmt13 and fmt14 precede the
// undefined row that takes the rest of 0xBxxx. Together the rows cover all 65536 halfwords, so the
// search in EveryHalfword always finds a match.
const FormatRow kFormats[] = {
    {0xF800, 0x1800, ThumbDecoder::fmt2_add_sub},
    {0xE000, 0x0000, ThumbDecoder::fmt1_shift_imm},
    {0xE000, 0x2000, ThumbDecoder::fmt3_alu_imm},
    {0xFC00, 0x4000, ThumbDecoder::fmt4_alu_reg},
    {0xFC00, 0x4400, ThumbDecoder::fmt5_hi_reg},
    {0xF800, 0x4800, ThumbDecoder::fmt6_pc_rel_load},
    {0xF200, 0x5000, ThumbDecoder::fmt7_ldst_reg},
    {0xF200, 0x5200, ThumbDecoder::fmt8_ldst_sext_reg},
    {0xE000, 0x6000, ThumbDecoder::fmt9_ldst_imm},
    {0xF000, 0x8000, ThumbDecoder::fmt10_ldst_halfword_imm},
    {0xF000, 0x9000, ThumbDecoder::fmt11_sp_rel},
    {0xF000, 0xA000, ThumbDecoder::fmt12_load_address},
    {0xFF00, 0xB000, ThumbDecoder::fmt13_add_sub_sp},
    {0xF600, 0xB400, ThumbDecoder::fmt14_pushpop},
    {0xF000, 0xB000, ThumbDecoder::undefined},
    {0xF000, 0xC000, ThumbDecoder::fmt15_multi_ldst},
    {0xFF00, 0xDF00, ThumbDecoder::fmt17_swi},
    {0xF000, 0xD000, ThumbDecoder::fmt16_cond_branch},
    {0xF800, 0xE000, ThumbDecoder::fmt18_uncond_branch},
    {0xF800, 0xE800, ThumbDecoder::undefined},
    {0xF000, 0xF000, ThumbDecoder::fmt19_long_branch},
};

bool in_undefined_range(uint32_t h) {
  return (h >= 0xB100 && h <= 0xB3FF) || (h >= 0xB600 && h <= 0xBBFF) ||
         (h >= 0xBE00 && h <= 0xBFFF) || (h >= 0xE800 && h <= 0xEFFF);
}

TEST(ThumbDecoder, EveryHalfword) {
  const uint32_t pc = 0x08001234;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08x T ", pc);
  unsigned undefined = 0;
  // The counter is wider than a halfword because a uint16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    const Instr in = ThumbDecoder::decode(static_cast<uint16_t>(h), pc);
    SCOPED_TRACE(::testing::Message() << "halfword 0x" << std::hex << h);
    ASSERT_TRUE(in.thumb);
    ASSERT_EQ(in.pc, pc);
    ASSERT_EQ(in.raw, h);
    ASSERT_EQ(in.undefined, in_undefined_range(h));
    ASSERT_EQ(in.undefined, in.op == IrOp::UND);
    // 0xDFxx is left out because it is SWI, which must be AL. 0xDExx counts as a conditional
    // branch here, so its AL condition is checked only in ListedEdgeCases.
    const bool cond_branch = (h & 0xF000) == 0xD000 && (h & 0x0F00) != 0x0F00;
    if (!cond_branch) ASSERT_EQ(in.cond, Cond::AL);
    ASSERT_NE(in.op, IrOp::BL);
    ASSERT_NE(in.op, IrOp::BLX);
    ASSERT_LT(static_cast<unsigned>(in.op), kIrOpCount);
    // As 16 is a power of two, the OR of the fields is below 16 exactly when each register number
    // is.
    ASSERT_LT(in.rd | in.rn | in.rs | in.rm | in.op2.rm | in.mem_base | in.mem_offset_rm |
                  in.block_base,
              16);
    for (const auto& row : kFormats) {
      if ((h & row.mask) == row.value) {
        ASSERT_EQ(in, row.member(static_cast<uint16_t>(h), pc));
        break;
      }
    }
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    ASSERT_EQ(format_ir(in).rfind(prefix, 0), 0u);
    undefined += in.undefined;
  }
  // 768 + 1536 + 512 + 2048, the sizes of the four ranges in in_undefined_range.
  EXPECT_EQ(undefined, 4864u);
}

TEST(ThumbDecoder, ListedEdgeCases) {
  const uint32_t pc = 0x08000000;
  {
    Instr in = ThumbDecoder::decode(0x0000, pc);
    EXPECT_EQ(in.op, IrOp::MOV);
    EXPECT_TRUE(in.set_flags);
    EXPECT_TRUE(in.op2.is_reg);
    EXPECT_EQ(in.op2.shift, ShiftType::LSL);
    EXPECT_EQ(in.op2.shift_amount, 0);
    EXPECT_EQ(format_ir(in), "08000000 T movs r0,r0");
  }
  {
    Instr in = ThumbDecoder::decode(0xDE00, pc);  // condition 14: plain branch
    EXPECT_EQ(in.op, IrOp::B);
    EXPECT_EQ(in.cond, Cond::AL);
    EXPECT_EQ(in.target, pc + 4);
    EXPECT_TRUE(in.writes_pc);
  }
  {
    Instr in = ThumbDecoder::decode(0xDF12, pc);
    EXPECT_EQ(in.op, IrOp::SWI);
    EXPECT_EQ(in.imm, 0x12u);
    EXPECT_EQ(in.cond, Cond::AL);
  }
  for (uint16_t h : {0xE800, 0xBE00}) {
    Instr in = ThumbDecoder::decode(h, pc);
    EXPECT_TRUE(in.undefined) << h;
    EXPECT_EQ(in.op, IrOp::UND);
  }
  EXPECT_EQ(format_ir(ThumbDecoder::decode(0xE800, pc)), "08000000 T UND raw=0x0000e800");
  {
    Instr in = ThumbDecoder::decode(0x4687, pc);  // mov pc, r0
    EXPECT_TRUE(in.writes_pc && in.indirect && in.pc_from_data);
    EXPECT_FALSE(in.is_return);
  }
  EXPECT_TRUE(ThumbDecoder::decode(0x4770, pc).is_return);  // bx lr
  {
    Instr in = ThumbDecoder::decode(0xBD00, pc);  // pop {pc}
    EXPECT_EQ(in.reglist, 0x8000);
    EXPECT_TRUE(in.is_return && in.writes_pc && in.indirect && in.pc_from_data);
    EXPECT_TRUE(in.block_load && in.block_up && in.block_writeback);
    EXPECT_FALSE(in.block_pre);
  }
  {
    Instr in = ThumbDecoder::decode(0xB500, pc);  // push {lr}
    EXPECT_EQ(in.reglist, 0x4000);
    EXPECT_TRUE(in.block_pre && in.block_writeback);
    EXPECT_FALSE(in.block_up || in.block_load || in.writes_pc);
  }
  {
    // The first half holds 0x7FF, which is -1 in 11 bits and moves the target by -0x1000. The
    // second half holds 0x7FE, doubled to 0xFFC, so the pair calls its own address.
    Instr hi = ThumbDecoder::decode(0xF7FF, pc);
    Instr lo = ThumbDecoder::decode(0xFFFE, pc + 2);
    EXPECT_EQ(hi.op, IrOp::BL_HI);
    EXPECT_EQ(hi.target, pc + 4 - 0x1000);
    EXPECT_EQ(lo.op, IrOp::BL_LO);
    EXPECT_EQ(lo.imm, 0xFFCu);
    EXPECT_TRUE(hi.link && hi.is_call && lo.link && lo.is_call);
  }
  {
    Instr in = ThumbDecoder::decode(0x4801, pc);  // ldr r0, [pc, #4]
    EXPECT_EQ(in.mem_base, 15);
    // The offset field holds 1 and counts words, hence 4.
    EXPECT_EQ(in.mem_offset_imm, 4u);
    EXPECT_TRUE(in.mem_pre && in.mem_up);
    EXPECT_FALSE(in.mem_writeback);
  }
  {
    Instr in = ThumbDecoder::decode(0x4348, pc);  // muls r0, r1: rm is the multiplier
    EXPECT_EQ(in.op, IrOp::MUL);
    EXPECT_EQ(in.rd, 0);
    EXPECT_EQ(in.rm, 0);
    EXPECT_EQ(in.rs, 1);
  }
  {
    Instr in = ThumbDecoder::decode(0x1DC8, pc);  // adds r0, r1, #7: Thumb immediates keep C
    EXPECT_FALSE(in.op2.is_reg);
    EXPECT_EQ(in.op2.imm, 7u);
    EXPECT_EQ(in.op2.imm_carry, kCarryUnchanged);
  }
  {
    Instr in = ThumbDecoder::decode(0x7FC8, pc);  // ldrb r0, [r1, #31]: offset not scaled
    EXPECT_EQ(in.op, IrOp::LDRB);
    EXPECT_EQ(in.mem_offset_imm, 31u);
    // The op alone carries the byte width.
    EXPECT_FALSE(in.mem_byte);
  }
}

}  // namespace
}  // namespace armv4t
