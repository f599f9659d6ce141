/*
 * Checks the condition evaluator, the flag setters and the register shifts of the ARM runtime
 * against hand-written tables and a 64-bit arithmetic model. The tests write g_cpu.cpsr, call a
 * helper, then compare what it returns or what it leaves in cpsr. Because g_cpu is global state
 * shared with the helpers, the fixture saves it before a test and puts it back afterwards. The
 * tables pin the edge values, and the random operands cover the ground between them.
 */
#include "runtime/runtime_arm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

constexpr uint32_t N = CPSR_N_BIT, Z = CPSR_Z_BIT, C = CPSR_C_BIT, V = CPSR_V_BIT;
constexpr uint32_t kFlags = N | Z | C | V;
// Bits outside the flags that every helper must leave alone.
constexpr uint32_t kOther = 0x0FFFFFFFu;

class ArmFlags : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = g_cpu; }
  // Runs even when an ASSERT leaves the test body early, so a failing test does not pass its flags
  // on to the next one.
  void TearDown() override { g_cpu = saved_; }
  ArmCpuState saved_{};
};

TEST_F(ArmFlags, ConditionTableOverEveryFlagCombination) {
  for (uint32_t f = 0; f < 16; ++f) {
    // Bits 3 to 0 of f stand in the same order as cpsr bits 31 to 28. With f = 6, z and c are
    // true, so code 8 (c && !z) must fail and code 9 must pass.
    const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
    const bool expect[16] = {z,  !z, c,      !c,      n,      !n,         v,    !v,
                             c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
    g_cpu.cpsr = (f << 28) | 0x1F;
    for (uint32_t cond = 0; cond < 16; ++cond) {
      EXPECT_EQ(arm_cond_passes(cond), expect[cond]) << "cond " << cond << " flags " << f;
      // Only the low four bits of the code count.
      EXPECT_EQ(arm_cond_passes(cond + 16), expect[cond]) << "cond " << cond + 16;
    }
  }
  g_cpu.cpsr = 0;
  // 30 & 15 is 14, which passes with no flag set.
  EXPECT_TRUE(arm_cond_passes(30));
  EXPECT_FALSE(arm_cond_passes(15));
}

// The lambdas capture nothing, so they convert to plain function pointers. Each one passes the
// result already computed, since the setters take it as an argument.
struct FlagCase {
  const char* what;
  void (*apply)();
  uint32_t start;   // flags before
  uint32_t expect;  // flags after
};

// Many rows start with the opposite of the expected flags, so a setter that leaves a flag
// untouched is caught. The carry of 7 in the first logic row shows that any non-zero value counts
// as set, and V survives there because that setter does not write it.
const FlagCase kFlagCases[] = {
    {"add 0xFFFFFFFF+1", [] { arm_set_nzcv_add(0xFFFFFFFF, 1, 0); }, N | V, Z | C},
    {"add signed overflow", [] { arm_set_nzcv_add(0x7FFFFFFF, 1, 0x80000000); }, Z | C, N | V},
    {"sub 0-1", [] { arm_set_nzcv_sub(0, 1, 0xFFFFFFFF); }, Z | C | V, N},
    {"sub 5-5", [] { arm_set_nzcv_sub(5, 5, 0); }, N | V, Z | C},
    {"sub signed overflow", [] { arm_set_nzcv_sub(0x80000000, 1, 0x7FFFFFFF); }, N | Z, C | V},
    {"adc carry out to zero", [] { arm_set_nzcv_adc(0xFFFFFFFF, 0, 1, 0); }, 0, Z | C},
    {"adc no carry in", [] { arm_set_nzcv_adc(0xFFFFFFFF, 0, 0, 0xFFFFFFFF); }, Z | C, N},
    {"adc signed overflow", [] { arm_set_nzcv_adc(0x7FFFFFFF, 0, 1, 0x80000000); }, 0, N | V},
    {"sbc borrow", [] { arm_set_nzcv_sbc(0, 0, 0, 0xFFFFFFFF); }, Z | C, N},
    {"sbc no borrow", [] { arm_set_nzcv_sbc(0, 0, 1, 0); }, N, Z | C},
    {"sbc signed overflow", [] { arm_set_nzcv_sbc(0x80000000, 0, 0, 0x7FFFFFFF); }, 0, C | V},
    {"logic zero with carry", [] { arm_set_nzc_logic(0, 7); }, V | N, Z | C | V},
    {"logic negative no carry", [] { arm_set_nzc_logic(0x80000000, 0); }, Z | C, N},
    {"nz keeps C and V", [] { arm_set_nz(0); }, N | C | V, Z | C | V},
    {"nz negative", [] { arm_set_nz(0x80000001); }, Z, N},
};

TEST_F(ArmFlags, SettersWriteOnlyTheirFlags) {
  for (const auto& c : kFlagCases) {
    // The 28 lower bits start as ones, so clearing any of them shows up in the last check.
    g_cpu.cpsr = c.start | kOther;
    c.apply();
    EXPECT_EQ(g_cpu.cpsr & kFlags, c.expect) << c.what;
    EXPECT_EQ(g_cpu.cpsr & ~kFlags, kOther) << c.what;
  }
}

// The add and subtract setters against a 64-bit model on random operands,
// with the results the callers compute.
TEST_F(ArmFlags, ArithmeticSettersMatchWideModel) {
  // The fixed seed gives the same operands on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  auto nz = [](uint32_t r) { return (r & N) | (r == 0 ? Z : 0); };
  for (int i = 0; i < 20000; ++i) {
    uint32_t a = rng(), b = rng(), cin = rng() & 1;
    if (i % 4 == 0) b = a;  // equal operands hit the borrow edge
    {
      const uint32_t r = a + b + cin;
      const uint64_t u = uint64_t{a} + b + cin;
      const int64_t s = int64_t{int32_t(a)} + int32_t(b) + cin;
      // Carry is bit 32 of the unsigned sum; overflow is a signed sum that r cannot hold. For
      // 0x7FFFFFFF + 0 + 1, s is 2147483648 but int32_t(r) is -2147483648, so V is set and C is
      // clear.
      const uint32_t want = nz(r) | (u >> 32 ? C : 0) | (s != int32_t(r) ? V : 0);
      g_cpu.cpsr = 0;
      arm_set_nzcv_adc(a, b, cin, r);
      ASSERT_EQ(g_cpu.cpsr, want) << std::hex << a << " + " << b << " + " << cin;
      // Without a carry in, adc and add must agree, so the same expected flags serve both.
      if (cin == 0) {
        g_cpu.cpsr = 0;
        arm_set_nzcv_add(a, b, r);
        ASSERT_EQ(g_cpu.cpsr, want);
      }
    }
    {
      const uint32_t r = a - b - (1 - cin);
      const int64_t s = int64_t{int32_t(a)} - int32_t(b) - (1 - cin);
      // The sum is widened first: b = 0xFFFFFFFF plus a borrow of 1 would wrap to 0 in 32 bits and
      // hide the borrow.
      const bool no_borrow = uint64_t{a} >= uint64_t{b} + (1 - cin);
      const uint32_t want = nz(r) | (no_borrow ? C : 0) | (s != int32_t(r) ? V : 0);
      g_cpu.cpsr = 0;
      arm_set_nzcv_sbc(a, b, cin, r);
      ASSERT_EQ(g_cpu.cpsr, want) << std::hex << a << " - " << b << " carry " << cin;
      // A carry of 1 means no borrow comes in, which makes sbc equal to sub.
      if (cin == 1) {
        g_cpu.cpsr = 0;
        arm_set_nzcv_sub(a, b, r);
        ASSERT_EQ(g_cpu.cpsr, want);
      }
    }
  }
}

// The values index fns and names below, so the three orders must stay the same.
enum Kind { LSL, LSR, ASR, ROR };

struct ShiftCase {
  Kind kind;
  uint32_t value, amount;
  uint32_t result;
  int carry;  // -1: C unchanged
};

// An amount of 0 keeps both value and C. At 32, LSL takes C from bit 0 and LSR from bit 31, and
// beyond that both give 0 with C clear. ASR keeps filling with the sign, while ROR by 33 acts as
// ROR by 1.
const ShiftCase kShiftCases[] = {
    {LSL, 0x80000001, 0, 0x80000001, -1},
    {LSL, 0x80000001, 1, 0x00000002, 1},
    {LSL, 0x00000003, 31, 0x80000000, 1},
    {LSL, 0x00000001, 31, 0x80000000, 0},
    {LSL, 1, 32, 0, 1},
    {LSL, 2, 32, 0, 0},
    {LSL, 1, 33, 0, 0},
    {LSL, 0xFFFFFFFF, 256, 0, 0},
    {LSR, 0x80000001, 0, 0x80000001, -1},
    {LSR, 0x80000001, 1, 0x40000000, 1},
    {LSR, 0x80000000, 31, 0x00000001, 0},
    {LSR, 0x40000000, 31, 0x00000000, 1},
    {LSR, 0x80000000, 32, 0, 1},
    {LSR, 0x7FFFFFFF, 32, 0, 0},
    {LSR, 0xFFFFFFFF, 33, 0, 0},
    {LSR, 0xFFFFFFFF, 256, 0, 0},
    {ASR, 0x80000001, 0, 0x80000001, -1},
    {ASR, 0x80000001, 1, 0xC0000000, 1},
    {ASR, 0x80000000, 31, 0xFFFFFFFF, 0},
    {ASR, 0x40000000, 31, 0x00000000, 1},
    {ASR, 0x80000000, 32, 0xFFFFFFFF, 1},
    {ASR, 0x7FFFFFFF, 32, 0x00000000, 0},
    {ASR, 0x80000000, 33, 0xFFFFFFFF, 1},
    {ASR, 0x80000000, 256, 0xFFFFFFFF, 1},
    {ROR, 0x80000001, 0, 0x80000001, -1},
    {ROR, 0x00000001, 1, 0x80000000, 1},
    {ROR, 0x00000002, 1, 0x00000001, 0},
    {ROR, 0x00000001, 31, 0x00000002, 0},
    {ROR, 0x80000001, 32, 0x80000001, 1},
    {ROR, 0x7FFFFFFF, 32, 0x7FFFFFFF, 0},
    {ROR, 0x00000001, 33, 0x80000000, 1},
    {ROR, 0x00000001, 256, 0x00000001, 0},
};

TEST_F(ArmFlags, RegisterShiftsAtEdgeAmounts) {
  using Fn = uint32_t (*)(uint32_t, uint32_t, bool);
  const Fn fns[] = {arm_shift_lsl, arm_shift_lsr, arm_shift_asr, arm_shift_ror};
  const char* names[] = {"lsl", "lsr", "asr", "ror"};
  for (const auto& c : kShiftCases) {
    // Running with C clear and set tells a shift that keeps C from one that writes it.
    for (uint32_t start_c : {0u, C}) {
      const uint32_t start = start_c | N | V | 0x1F;
      g_cpu.cpsr = start;
      EXPECT_EQ(fns[c.kind](c.value, c.amount, true), c.result) << names[c.kind] << " " << c.amount;
      const uint32_t want_c = c.carry < 0 ? start_c : (c.carry ? C : 0);
      EXPECT_EQ(g_cpu.cpsr, (start & ~C) | want_c) << names[c.kind] << " " << std::hex << c.value
                                                   << " by " << std::dec << c.amount;
      // Without set_carry nothing in cpsr moves.
      g_cpu.cpsr = start;
      EXPECT_EQ(fns[c.kind](c.value, c.amount, false), c.result);
      EXPECT_EQ(g_cpu.cpsr, start);
    }
  }
}

}  // namespace
