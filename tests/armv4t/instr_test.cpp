/*
 * Pins the tables and text helpers around the decoded instruction record: opcode names, base
 * cycles, the kind of fetch that follows, condition suffixes, multiplier wait cycles and the
 * rendered listing line. The functions are called directly with opcodes, operands or hand-filled
 * records, so no bus or CPU state is involved. Values outside the enums are passed on purpose,
 * because the lookups must answer those with a fallback.
 */
#include "armv4t/instr.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace armv4t {
namespace {

TEST(IrTables, NamesCyclesAndFetchKind) {
  std::set<std::string> names;
  for (unsigned code = 0; code < kIrOpCount; ++code) {
    const auto op = static_cast<IrOp>(code);
    names.insert(ir_op_name(op));
    uint32_t base = 1;
    switch (op) {
      case IrOp::B: case IrOp::BL: case IrOp::BX: case IrOp::BLX: case IrOp::BL_LO: case IrOp::SWI:
        base = 3;
        break;
      case IrOp::LDR: case IrOp::LDRB: case IrOp::LDRH: case IrOp::LDRSB: case IrOp::LDRSH:
      case IrOp::LDM: case IrOp::SWP: case IrOp::SWPB:
        base = 2;
        break;
      default:
        break;
    }
    EXPECT_EQ(instr_cycle_base(op), base) << ir_op_name(op);
    // The expected set is written as numeric ranges, so inserting or reordering an IrOp shifts it;
    // codes 33 and 34 lie between the ranges and keep a sequential fetch.
    EXPECT_EQ(next_fetch_nonsequential(op), (code >= 23 && code <= 32) || (code >= 35 && code <= 40))
        << ir_op_name(op);
  }
  EXPECT_EQ(names.size(), kIrOpCount);  // no name typed twice
  EXPECT_STREQ(ir_op_name(IrOp::UND), "UND");
  EXPECT_STREQ(ir_op_name(IrOp::MVN), "mvn");
  EXPECT_STREQ(ir_op_name(IrOp::BL_HI), "bl.hi");
  EXPECT_STREQ(ir_op_name(IrOp::MSR), "msr");
  EXPECT_STREQ(ir_op_name(static_cast<IrOp>(44)), "?");
  EXPECT_EQ(instr_cycle_base(static_cast<IrOp>(44)), 1u);
  EXPECT_FALSE(next_fetch_nonsequential(static_cast<IrOp>(0xFFFF)));
  // Data-processing codes follow the ARM opcode order.
  EXPECT_EQ(static_cast<unsigned>(IrOp::AND), 0 + 1u);
  EXPECT_EQ(static_cast<unsigned>(IrOp::MVN), 15 + 1u);
}

TEST(IrTables, ConditionTexts) {
  const char* expect[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                          "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
  for (unsigned c = 0; c < 16; ++c) EXPECT_STREQ(cond_text(static_cast<Cond>(c)), expect[c]);
  EXPECT_STREQ(cond_text(static_cast<Cond>(16)), "??");
  EXPECT_STREQ(cond_text(static_cast<Cond>(255)), "??");
}

TEST(MulWaitCycles, SignificantMultiplierBytes) {
  struct Case {
    uint32_t rs;
    uint32_t is_signed, unsigned_m;
  };
  // The signed count also drops leading bytes of ones: 0xFFFFFF00 has 24 equal top bits and costs
  // 1, while the unsigned count sees four significant bytes and costs 4.
  const Case cases[] = {
      {0x00000000, 1, 1}, {0x000000FF, 1, 1}, {0x00000100, 2, 2}, {0x0000FFFF, 2, 2},
      {0x00010000, 3, 3}, {0x00FFFFFF, 3, 3}, {0x01000000, 4, 4}, {0x7FFFFFFF, 4, 4},
      {0xFFFFFFFF, 1, 4}, {0xFFFFFF80, 1, 4}, {0xFFFFFF00, 1, 4}, {0xFFFFFEFF, 2, 4},
      {0xFFFF0000, 2, 4}, {0xFFFEFFFF, 3, 4}, {0xFF000000, 3, 4}, {0xFEFFFFFF, 4, 4},
      {0x80000000, 4, 4}, {0x00000080, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mul_wait_cycles(c.rs, true, 0), c.is_signed) << std::hex << c.rs;
    EXPECT_EQ(mul_wait_cycles(c.rs, false, 0), c.unsigned_m) << std::hex << c.rs;
    // The last argument is a plain addend, as the long and accumulating multiplies need.
    EXPECT_EQ(mul_wait_cycles(c.rs, true, 2), c.is_signed + 2) << std::hex << c.rs;
  }
}

// Records no decoder makes, to pin the renderer's own rules.
TEST(FormatIr, HandMadeRecords) {
  Instr in;
  in.pc = 0x03000010;
  in.op = IrOp::MSR;
  in.cond = Cond::AL;
  in.use_spsr = true;
  in.psr_mask = 0xF;
  in.op2.imm = 0x10;
  EXPECT_EQ(format_ir(in), "03000010 A msr spsr_cxsf,#0x10");

  Instr blx;
  blx.op = IrOp::BLX;
  blx.cond = Cond::AL;
  blx.rm = 3;
  blx.thumb = true;
  EXPECT_EQ(format_ir(blx), "00000000 T blx r3");

  // With an unknown opcode the line falls back to the raw word, and the equally invalid condition
  // leaves no trace in the text.
  Instr odd;
  odd.op = static_cast<IrOp>(50);
  odd.cond = static_cast<Cond>(20);
  odd.raw = 0x1234;
  EXPECT_EQ(format_ir(odd), "00000000 A ??? raw=0x00001234");
}

}  // namespace
}  // namespace armv4t
