// The runtime register file to and from the interpreter's CPU record.
#include "runtime/interp_state.h"

#include <gtest/gtest.h>

namespace {

// Gives each word its own value, so a register copied to the wrong place shows up. The CPSR is set
// last because the fill loop runs over it too.
ArmCpuState numbered_cpu(uint32_t cpsr) {
  ArmCpuState cpu{};
  uint32_t* words = &cpu.R[0];
  for (uint32_t i = 0; i < sizeof(ArmCpuState) / 4; ++i) words[i] = 0x1000 + i;
  cpu.cpsr = cpsr;
  return cpu;
}

TEST(InterpState, LoadUnpacksCpsrAndCopiesEveryRegister) {
  const ArmCpuState cpu = numbered_cpu(0xA0FFFFBFu);  // N, C, I, T, mode 0x1F and stray bits
  armv4t::CPUState s{};
  korvane::load_arm_cpu_into_interp(cpu, s);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.R[i], cpu.R[i]);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(s.r13_bank[i], cpu.r13_bank[i]);
    EXPECT_EQ(s.r14_bank[i], cpu.r14_bank[i]);
    EXPECT_EQ(s.spsr[i], cpu.spsr[i]);
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s.usr_r8_r12[i], cpu.usr_r8_r12[i]);
    EXPECT_EQ(s.fiq_r8_r12[i], cpu.fiq_r8_r12[i]);
  }
  EXPECT_TRUE(s.cpsr.n && s.cpsr.c && s.cpsr.t && s.cpsr.i);
  EXPECT_FALSE(s.cpsr.z || s.cpsr.v);
  EXPECT_EQ(s.cpsr.mode, 0x1F);
  EXPECT_TRUE(s.thumb);
}

TEST(InterpState, StorePacksWithOtherBitsClear) {
  ArmCpuState cpu = numbered_cpu(0xA0FFFFBFu);
  armv4t::CPUState s{};
  korvane::load_arm_cpu_into_interp(cpu, s);
  // These edits come after the load, so the store has to pick up the interpreter's current values.
  s.R[15] = 0x08000123;
  s.spsr[2] = 0xDEADBEEF;
  s.fiq_r8_r12[4] = 0x4444;
  s.cpsr.t = 0;
  s.thumb = false;
  ArmCpuState out{};
  korvane::store_interp_into_arm_cpu(s, out);
  EXPECT_EQ(out.cpsr, 0xA000009Fu);
  EXPECT_EQ(out.R[15], 0x08000123u);
  EXPECT_EQ(out.spsr[2], 0xDEADBEEFu);
  EXPECT_EQ(out.fiq_r8_r12[4], 0x4444u);
  EXPECT_EQ(out.usr_r8_r12[0], cpu.usr_r8_r12[0]);
  EXPECT_EQ(out.r13_bank[5], cpu.r13_bank[5]);
}

}  // namespace
