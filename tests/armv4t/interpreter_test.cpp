/*
 * Executes single hand-encoded ARM and Thumb instructions and compares the resulting registers,
 * flags, memory, cycle count and StepResult with known values. The helpers run_arm and run_thumb
 * place the pc, decode a word passed as an argument and call Interpreter::step, so the cartridge
 * region can stay empty. State starts from system_state() or from the InterpreterModes fixture,
 * which marks the bank slots so that mode switches can be traced. Several tests chain steps on one
 * CPUState, so the order of their lines matters: later checks build on registers left by earlier
 * steps.
 */
#include "armv4t/interpreter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "armv4t/decoder.h"
#include "test_bus.h"

namespace armv4t {
namespace {

using armv4t_test::TestBus;

constexpr uint32_t kRom = 0x08000000;
constexpr uint32_t kIwram = 0x03000000;
constexpr uint32_t kEwram = 0x02000000;

// System mode is privileged yet uses the user registers, so these tests can run without any bank
// switching.
CPUState system_state() {
  CPUState s{};
  s.cpsr.mode = kModeSystem;
  return s;
}

// The CPSR is compared in packed form, and thumb separately, because the record holds the Thumb
// state both there and in cpsr.t.
bool same_state(const CPUState& a, const CPUState& b) {
  return std::memcmp(a.R, b.R, sizeof a.R) == 0 && pack_cpsr(a.cpsr) == pack_cpsr(b.cpsr) &&
         std::memcmp(a.r13_bank, b.r13_bank, sizeof a.r13_bank) == 0 &&
         std::memcmp(a.r14_bank, b.r14_bank, sizeof a.r14_bank) == 0 &&
         std::memcmp(a.spsr, b.spsr, sizeof a.spsr) == 0 &&
         std::memcmp(a.usr_r8_r12, b.usr_r8_r12, sizeof a.usr_r8_r12) == 0 &&
         std::memcmp(a.fiq_r8_r12, b.fiq_r8_r12, sizeof a.fiq_r8_r12) == 0 && a.thumb == b.thumb;
}

// Runs one instruction at `pc` (which also becomes R[15]).
StepResult run_arm(CPUState& s, Bus& bus, uint32_t word, uint32_t pc = kRom, uint32_t* cycles = nullptr) {
  // R[15] holds the address of the instruction itself; the pipeline offset is added when an
  // operand reads r15.
  s.R[15] = pc;
  return Interpreter::step(s, bus, ArmDecoder::decode(word, pc), cycles);
}

StepResult run_thumb(CPUState& s, Bus& bus, uint16_t half, uint32_t pc = kRom, uint32_t* cycles = nullptr) {
  s.R[15] = pc;
  return Interpreter::step(s, bus, ThumbDecoder::decode(half, pc), cycles);
}

// Distinct wait states per region so each term of a cycle count shows.
TestBus timed_bus() {
  // IWRAM keeps zero waits, so an access there costs 1. EWRAM costs 1 + 5 = 6 for a word and 1 + 2
  // = 3 for a halfword.
  TestBus bus;
  bus.n32[8] = 4, bus.s32[8] = 2, bus.n16[8] = 3, bus.s16[8] = 1;
  bus.n32[2] = 5, bus.s32[2] = 5, bus.n16[2] = 2, bus.s16[2] = 2;
  return bus;
}

struct CycleCase {
  const char* what;
  bool thumb;
  uint32_t code;
  uint32_t r1, r2;
  // Written in the table as base, then data or internal cycles, then fetches. The ldm of three
  // EWRAM words is 2 + 6 * 3 + 4 = 24, its last term being a nonsequential fetch; a taken branch
  // adds an N + S refill at the target in the target's instruction width.
  uint32_t cycles;
  StepResult result;
};

// ROM code: ARM fetch N 4 / S 2, Thumb N 3 / S 1. Data access = 1 + waits:
// IWRAM 1, EWRAM word 6.
const CycleCase kCycleCases[] = {
    {"mov r0, r1", false, 0xE1A00001, 0, 0, 1 + 2, StepResult::Next},
    {"movne r0, r1 (fails)", false, 0x11A00001, 0, 0, 2 + 1, StepResult::Next},
    {"mov r0, r1, lsl r2", false, 0xE1A00211, 0, 0, 1 + 1 + 2, StepResult::Next},
    {"ldr r0, [r1] iwram", false, 0xE5910000, kIwram, 0, 2 + 1 + 4, StepResult::Next},
    {"str r0, [r1] ewram", false, 0xE5810000, kEwram, 0, 1 + 6 + 4, StepResult::Next},
    {"ldrh r0, [r1] ewram", false, 0xE1D100B0, kEwram, 0, 2 + 3 + 4, StepResult::Next},
    {"ldm r1, {r0, r2, r3} ewram", false, 0xE891000D, kEwram, 0, 2 + 6 * 3 + 4, StepResult::Next},
    {"stm r1, {r0, r2} iwram", false, 0xE8810005, kIwram, 0, 1 + 1 + 1 + 4, StepResult::Next},
    {"b .+8", false, 0xEA000000, 0, 0, 3 + 2 + (4 + 2), StepResult::Branch},
    {"mov pc, r1", false, 0xE1A0F001, kRom + 0x100, 0, 1 + 2 + 2 + (4 + 2), StepResult::Branch},
    {"bx r1 to Thumb", false, 0xE12FFF11, kRom + 0x101, 0, 3 + 2 + (3 + 1), StepResult::Branch},
    {"ldr pc, [r1] iwram", false, 0xE591F000, kIwram, 0, 2 + 1 + 2 + 4 + (4 + 2), StepResult::Branch},
    {"mul r0, r1, r2 (r2 = 0x100)", false, 0xE0000291, 0, 0x100, 1 + 2 + 4, StepResult::Next},
    {"umull r0, r3, r1, r2 (r2 = 0x100)", false, 0xE0830291, 0, 0x100, 1 + 3 + 4, StepResult::Next},
    {"smlal r0, r3, r1, r2 (r2 = -1)", false, 0xE0E30291, 0, 0xFFFFFFFF, 1 + 3 + 4, StepResult::Next},
    {"swp r0, r2, [r1] iwram", false, 0xE1010092, kIwram, 0, 2 + 1 + 1 + 2, StepResult::Next},
    {"swi", false, 0xEF000000, 0, 0, 3 + 2, StepResult::Swi},
    {"undefined", false, 0xE6000010, 0, 0, 1, StepResult::Undefined},
    {"Thumb movs r0, r1", true, 0x0008, 0, 0, 1 + 1, StepResult::Next},
    {"Thumb ldr r0, [r1] iwram", true, 0x6808, kIwram, 0, 2 + 1 + 3, StepResult::Next},
    {"Thumb lsls r0, r1", true, 0x4088, 0, 0, 1 + 1 + 1, StepResult::Next},
    {"Thumb muls r0, r1 (r0 = 0)", true, 0x4348, 0, 0, 1 + 1 + 3, StepResult::Next},
    {"Thumb b .+4", true, 0xE000, 0, 0, 3 + 1 + (3 + 1), StepResult::Branch},
    {"Thumb bl.hi", true, 0xF000, 0, 0, 1 + 1, StepResult::Next},
    {"Thumb pop {pc} iwram", true, 0xBD00, 0, 0, 2 + 1 + 2 + 3 + (3 + 1), StepResult::Branch},
};

TEST(InterpreterCycles, PerInstructionFamily) {
  for (const auto& c : kCycleCases) {
    TestBus bus = timed_bus();
    CPUState s = system_state();
    // Z set makes the movne row fail its condition; the other rows do not depend on it.
    s.cpsr.z = 1;
    s.R[1] = c.r1;
    s.R[2] = c.r2;
    s.R[13] = kIwram + 0x100;
    // These two words are the branch targets for ldr pc through r1 and for the Thumb pop through
    // r13. The other IWRAM loads simply read the first one as data.
    bus.write32(kIwram, kRom + 0x40);
    bus.write32(kIwram + 0x100, kRom + 0x41);
    // Both copies of the Thumb state must agree before a step.
    s.thumb = s.cpsr.t = c.thumb;
    uint32_t cycles = 1;
    const StepResult r = c.thumb ? run_thumb(s, bus, static_cast<uint16_t>(c.code), kRom, &cycles)
                                 : run_arm(s, bus, c.code, kRom, &cycles);
    EXPECT_EQ(cycles, c.cycles) << c.what;
    EXPECT_EQ(r, c.result) << c.what;
  }
}

TEST(InterpreterCycles, PrefetchCorrectionOnlyBelowTheCartridge) {
  TestBus bus = timed_bus();
  // Each call to the prefetch model takes one cycle off, so the total and the call counter both
  // show how often it was consulted.
  bus.prefetch_delta = -1;
  CPUState s = system_state();
  uint32_t cycles = 0;
  s.R[1] = kIwram;
  run_arm(s, bus, 0xE5910000, kRom, &cycles);  // ldr r0, [r1]
  EXPECT_EQ(cycles, 2u + 1 + 4 - 1);
  EXPECT_EQ(bus.prefetch_calls, 1);
  s.R[1] = kRom + 0x100;  // data in the cartridge: no correction
  run_arm(s, bus, 0xE5910000, kRom, &cycles);
  EXPECT_EQ(bus.prefetch_calls, 1);
  s.R[1] = 5;
  // A multiplier of 0x100 has two significant bytes, which gives the 2 in the sum below.
  s.R[2] = 0x100;
  run_arm(s, bus, 0xE0000291, kRom, &cycles);  // mul: always fed to the prefetch model
  EXPECT_EQ(cycles, 1u + 2 + 4 - 1);
  EXPECT_EQ(bus.prefetch_calls, 2);
  s.R[1] = kIwram;
  run_arm(s, bus, 0xE1010092, kRom, &cycles);  // swp feeds it twice
  // Base 2, one cycle each for the IWRAM read and write, a sequential fetch of 2, less one for
  // each of the two prefetch calls: 4.
  EXPECT_EQ(cycles, 2u + 2 + 2 - 2);
  EXPECT_EQ(bus.prefetch_calls, 4);
  // Without a cycle pointer the bus's timing side is not consulted.
  run_arm(s, bus, 0xE5910000, kRom, nullptr);
  EXPECT_EQ(bus.prefetch_calls, 4);
}

struct ShiftCase {
  uint32_t word;  // movs r0, r1, <shift> r2
  uint32_t rs;
  uint32_t result;
  int carry;  // -1: kept
};

TEST(InterpreterShifter, RegisterAmountsUseTheLowByte) {
  // An amount of 256 has a low byte of 0, so value and carry stay as they were, while 288 has a
  // low byte of 32 and shifts everything out. For the rotate, 0xFFFFFF24 means 36, which acts like
  // 4 and turns 0x80000001 into 0x18000000.
  const ShiftCase cases[] = {
      {0xE1B00211, 0, 0x80000001, -1},   {0xE1B00211, 1, 0x00000002, 1},
      {0xE1B00211, 32, 0, 1},            {0xE1B00211, 33, 0, 0},
      {0xE1B00211, 256, 0x80000001, -1}, {0xE1B00211, 288, 0, 1},
      {0xE1B00231, 0, 0x80000001, -1},   {0xE1B00231, 32, 0, 1},
      {0xE1B00231, 0x121, 0, 0},         {0xE1B00251, 31, 0xFFFFFFFF, 0},
      {0xE1B00251, 200, 0xFFFFFFFF, 1},  {0xE1B00251, 256, 0x80000001, -1},
      {0xE1B00271, 4, 0x18000000, 0},    {0xE1B00271, 32, 0x80000001, 1},
      {0xE1B00271, 0x100, 0x80000001, -1}, {0xE1B00271, 0xFFFFFF24, 0x18000000, 0},
  };
  for (const auto& c : cases) {
    // Both incoming carries are tried, since a kept carry could otherwise pass by matching a
    // constant.
    for (uint8_t carry_in : {0, 1}) {
      TestBus bus;
      CPUState s = system_state();
      s.cpsr.c = carry_in;
      // Bits set at both ends make a shift by exactly 32 carry out a 1 in either direction, which
      // sets it apart from a shift by 33.
      s.R[1] = 0x80000001;
      s.R[2] = c.rs;
      run_arm(s, bus, c.word);
      EXPECT_EQ(s.R[0], c.result) << std::hex << c.word << " by " << c.rs;
      EXPECT_EQ(s.cpsr.c, c.carry < 0 ? carry_in : c.carry) << std::hex << c.word << " by " << c.rs;
    }
  }
}

TEST(InterpreterRegisters, PcReadsAndStoreValues) {
  TestBus bus;
  CPUState s = system_state();
  const Instr arm = ArmDecoder::decode(0xE1A00000, 0x08000010);
  const Instr thumb = ThumbDecoder::decode(0x0000, 0x08000012);
  // R[15] is still zero here, so the expected value comes from the record's pc: plus 8 for ARM,
  // plus 4 for Thumb.
  EXPECT_EQ(Interpreter::read_reg(s, 15, arm), 0x08000018u);
  EXPECT_EQ(Interpreter::read_reg(s, 15, thumb), 0x08000016u);
  // A stored r15 is one instruction further on than a read one: pc + 12 in ARM and pc + 6 in
  // Thumb.
  EXPECT_EQ(stm_pc_store_value(s, arm), 0x0800001Cu);
  EXPECT_EQ(stm_pc_store_value(s, thumb), 0x08000014u + 4);
  s.R[3] = 77;
  EXPECT_EQ(Interpreter::read_reg(s, 3, arm), 77u);

  run_thumb(s, bus, 0xA001, 0x08000002);  // add r0, pc, #4: the pc is word aligned
  EXPECT_EQ(s.R[0], 0x08000008u);
  run_arm(s, bus, 0xE08F0000 | 0x0210 | 1, 0x08000000);  // add r0, pc, r1, lsl r2: pc + 12
  // r1 and r2 are still zero, so the sum is just the pc, read 12 ahead because the shift amount
  // comes from a register.
  EXPECT_EQ(s.R[0], 0x0800000Cu + (s.R[1] << s.R[2]));
}

TEST(InterpreterBranches, ExchangeAndLongBranch) {
  TestBus bus;
  CPUState s = system_state();
  s.R[0] = 0x08000101;
  EXPECT_EQ(run_arm(s, bus, 0xE12FFF10), StepResult::Branch);  // bx r0
  EXPECT_TRUE(s.thumb);
  EXPECT_TRUE(s.cpsr.t);
  EXPECT_EQ(s.R[15], 0x08000100u);

  // bl.hi / bl.lo at 0x08000000 / 0x08000002 to 0x08001000.
  EXPECT_EQ(run_thumb(s, bus, 0xF000, 0x08000000), StepResult::Next);
  EXPECT_EQ(s.R[15], 0x08000002u);
  // The first half leaves 0x08000000 + 4 in r14; this one adds 0x7FE * 2 = 0xFFC to reach
  // 0x08001000. The link value then gets bit 0 set so that a bx returns to Thumb.
  EXPECT_EQ(run_thumb(s, bus, 0xFFFE, 0x08000002), StepResult::Branch);
  EXPECT_EQ(s.R[14], 0x08000005u);
  EXPECT_EQ(s.R[15], 0x08001000u);

  CPUState a = system_state();
  EXPECT_EQ(run_arm(a, bus, 0xEB000010, 0x08000000), StepResult::Branch);  // bl
  EXPECT_EQ(a.R[14], 0x08000004u);
  // The offset counts words from pc + 8: 0x08000000 + 8 + 0x10 * 4.
  EXPECT_EQ(a.R[15], 0x08000048u);
}

TEST(InterpreterBranches, DataWritesToPcAlignByState) {
  TestBus bus;
  CPUState s = system_state();
  s.R[1] = 0x08000107;
  EXPECT_EQ(run_arm(s, bus, 0xE1A0F001), StepResult::Branch);  // mov pc, r1
  // Unlike bx, a mov to r15 does not change state: bit 0 of 0x08000107 is dropped along with bit 1
  // in ARM, and alone in Thumb.
  EXPECT_EQ(s.R[15], 0x08000104u);
  s.thumb = s.cpsr.t = 1;
  EXPECT_EQ(run_thumb(s, bus, 0x468F), StepResult::Branch);  // mov pc, r1
  EXPECT_EQ(s.R[15], 0x08000106u);
  EXPECT_TRUE(s.thumb);
}

// Marks each r13 and r14 slot with its index, so a register value tells which slot it was loaded
// from: 0x13000002 is the IRQ stack pointer. The mode is left at zero, which is no ARM mode, so a
// test has to set one before it steps.
class InterpreterModes : public ::testing::Test {
 protected:
  void SetUp() override {
    s = CPUState{};
    for (uint32_t i = 0; i < 6; ++i) {
      s.r13_bank[i] = 0x13000000 + i;
      s.r14_bank[i] = 0x14000000 + i;
    }
  }
  CPUState s;
  TestBus bus;
};

TEST_F(InterpreterModes, MsrSwitchesBanksBetweenSlots) {
  s.cpsr.mode = kModeSvc;
  s.R[13] = 0xAAAA0013;
  s.R[14] = 0xBBBB0013;
  run_arm(s, bus, 0xE321F012);  // msr cpsr_c, #0x12
  EXPECT_EQ(s.cpsr.mode, kModeIrq);
  // The outgoing pair must be saved to the supervisor slot before the IRQ pair is loaded, or these
  // values would be lost.
  EXPECT_EQ(s.r13_bank[3], 0xAAAA0013u);
  EXPECT_EQ(s.r14_bank[3], 0xBBBB0013u);
  EXPECT_EQ(s.R[13], 0x13000002u);
  EXPECT_EQ(s.R[14], 0x14000002u);
  EXPECT_FALSE(s.cpsr.i);  // the control byte was written whole

  // Assigning the field moves no banks, so R[13] still has the IRQ value; the snapshot below takes
  // that as its reference.
  s.cpsr.mode = kModeSystem;
  CPUState before = s;
  run_arm(s, bus, 0xE321F010);  // system -> user: same slot, nothing moves
  EXPECT_EQ(s.cpsr.mode, kModeUser);
  EXPECT_EQ(s.R[13], before.R[13]);
  EXPECT_EQ(s.r13_bank[0], before.r13_bank[0]);

  before = s;
  run_arm(s, bus, 0xE321F01F);  // user: only the flags byte is writable
  // The ignored write still counts as an executed instruction, so the pc is the one expected
  // difference.
  before.R[15] = kRom + 4;
  EXPECT_TRUE(same_state(s, before));
  run_arm(s, bus, 0xE328F20F);  // msr cpsr_f, #0xF0000000 works in user mode
  EXPECT_TRUE(s.cpsr.n && s.cpsr.z && s.cpsr.c && s.cpsr.v);
}

TEST_F(InterpreterModes, FiqBanksHighRegisters) {
  s.cpsr.mode = kModeSystem;
  for (uint32_t i = 8; i <= 12; ++i) s.R[i] = 0x100 + i;
  for (uint32_t i = 0; i < 5; ++i) s.fiq_r8_r12[i] = 0xF00 + i;
  run_arm(s, bus, 0xE321F011);  // msr cpsr_c, #0x11
  EXPECT_EQ(s.R[8], 0xF00u);
  EXPECT_EQ(s.R[12], 0xF04u);
  EXPECT_EQ(s.usr_r8_r12[0], 0x108u);
  // Changing a FIQ register shows that the way back saves the FIQ set as well as reloading the
  // user one.
  s.R[9] = 0x999;
  run_arm(s, bus, 0xE321F01F);  // back to system
  EXPECT_EQ(s.R[9], 0x109u);
  EXPECT_EQ(s.fiq_r8_r12[1], 0x999u);
}

TEST_F(InterpreterModes, MsrSpsrWithoutSpsrChangesNothing) {
  for (uint8_t mode : {kModeUser, kModeSystem}) {
    s.cpsr.mode = mode;
    s.spsr[0] = 0x1234;
    s.R[0] = 0xFFFFFFFF;
    CPUState before = s;
    run_arm(s, bus, 0xE16FF000);  // msr spsr_fsxc, r0
    // User and system mode have no SPSR, so the write is dropped and just the pc moves on.
    before.R[15] = kRom + 4;
    EXPECT_TRUE(same_state(s, before)) << int{mode};
    run_arm(s, bus, 0xE14F1000);  // mrs r1, spsr: slot 0
    EXPECT_EQ(s.R[1], 0x1234u);
  }
  s.cpsr.mode = kModeIrq;
  s.spsr[2] = 0x0000001F;
  s.R[0] = 0xF00000D3;
  run_arm(s, bus, 0xE168F000);  // msr spsr_f, r0
  // The field mask selects the top byte alone: 0xF0 comes from r0, while the 0x1F stays and the
  // 0xD3 in r0 is ignored.
  EXPECT_EQ(s.spsr[2], 0xF000001Fu);
}

TEST_F(InterpreterModes, MovsPcLrReturnsFromIrq) {
  s.cpsr.mode = kModeIrq;
  s.cpsr.i = 1;
  s.R[13] = 0x03007FA0;
  s.R[14] = 0x08000102;  // returned to as is
  s.spsr[2] = 0x6000003F;  // system, Thumb, Z and C
  uint32_t cycles = 0;
  EXPECT_EQ(run_arm(s, bus, 0xE1B0F00E, kRom, &cycles), StepResult::ExceptionReturn);
  EXPECT_EQ(s.cpsr.mode, kModeSystem);
  EXPECT_TRUE(s.thumb && s.cpsr.t && s.cpsr.z && s.cpsr.c);
  EXPECT_FALSE(s.cpsr.n || s.cpsr.i);
  // Alignment follows the restored Thumb state; clearing two bits as for ARM would give 0x08000100
  // and return to the wrong halfword.
  EXPECT_EQ(s.R[15], 0x08000102u);
  EXPECT_EQ(s.R[13], 0x13000000u);
  EXPECT_EQ(s.r13_bank[2], 0x03007FA0u);

  // In user mode the same instruction is a branch with flags.
  CPUState u{};
  u.cpsr.mode = kModeUser;
  u.R[14] = 0x08000102;
  EXPECT_EQ(run_arm(u, bus, 0xE1B0F00E), StepResult::Branch);
  EXPECT_EQ(u.R[15], 0x08000100u);
  EXPECT_EQ(u.cpsr.mode, kModeUser);
  // The flags come from the moved value, 0x08000102, which is neither zero nor negative.
  EXPECT_FALSE(u.cpsr.z || u.cpsr.n);
}

TEST_F(InterpreterModes, SubsPcLrFromSupervisor) {
  s.cpsr.mode = kModeSvc;
  s.R[14] = 0x08000204;
  s.spsr[3] = 0x8000001F;
  s.spsr[2] = 0x00000010;  // another slot's SPSR must not be used
  EXPECT_EQ(run_arm(s, bus, 0xE25EF004), StepResult::ExceptionReturn);  // subs pc, lr, #4
  EXPECT_EQ(s.R[15], 0x08000200u);
  EXPECT_EQ(s.cpsr.mode, kModeSystem);
  // N comes from the SPSR, as the subtraction's own result, 0x08000200, is positive.
  EXPECT_TRUE(s.cpsr.n);
}

TEST_F(InterpreterModes, LdmWithPcAndCaret) {
  bus.write32(kIwram + 0x10, 0x55);
  bus.write32(kIwram + 0x14, 0x08000303);
  s.cpsr.mode = kModeIrq;
  s.R[13] = kIwram + 0x10;
  s.spsr[2] = 0x0000001F;
  EXPECT_EQ(run_arm(s, bus, 0xE8FD8001), StepResult::ExceptionReturn);  // ldmfd sp!, {r0, pc}^
  EXPECT_EQ(s.R[0], 0x55u);
  EXPECT_EQ(s.R[15], 0x08000302u);
  EXPECT_EQ(s.cpsr.mode, kModeSystem);
  EXPECT_EQ(s.r13_bank[2], kIwram + 0x18);  // written back before the switch

  // User mode has no SPSR to restore, so the caret has no effect on the mode and the load is an
  // ordinary branch.
  CPUState u{};
  u.cpsr.mode = kModeUser;
  u.R[13] = kIwram + 0x10;
  EXPECT_EQ(run_arm(u, bus, 0xE8FD8001), StepResult::Branch);
  EXPECT_EQ(u.R[15], 0x08000300u);  // a plain ARM load of r15 drops bits 0 and 1
  EXPECT_EQ(u.cpsr.mode, kModeUser);
  EXPECT_EQ(u.R[13], kIwram + 0x18);
}

TEST_F(InterpreterModes, UserBankTransfers) {
  // FIQ banks r8 as well as r13, so one transfer covers both places where user registers are kept.
  s.cpsr.mode = kModeFiq;
  s.R[8] = 0xF8;
  s.usr_r8_r12[0] = 0x88;
  s.R[13] = 0xF13;
  s.r13_bank[0] = 0x1313;
  s.R[0] = kIwram;
  run_arm(s, bus, 0xE8C02100);  // stmia r0, {r8, r13}^
  EXPECT_EQ(bus.read32(kIwram), 0x88u);
  EXPECT_EQ(bus.read32(kIwram + 4), 0x1313u);
  // New values in memory make sure the load is not confirmed by what the store left in the bank.
  bus.write32(kIwram, 0xA8);
  bus.write32(kIwram + 4, 0xA13);
  run_arm(s, bus, 0xE8D02100);  // ldmia r0, {r8, r13}^
  EXPECT_EQ(s.usr_r8_r12[0], 0xA8u);
  EXPECT_EQ(s.r13_bank[0], 0xA13u);
  EXPECT_EQ(s.R[8], 0xF8u);
  EXPECT_EQ(s.R[13], 0xF13u);
}

TEST_F(InterpreterModes, ExceptionEntries) {
  s.cpsr.mode = kModeSystem;
  s.cpsr.t = 1;
  s.thumb = true;
  s.cpsr.c = 1;
  s.cpsr.f = 1;
  s.R[13] = 0x1D00;
  s.R[14] = 0x1E00;
  s.R[8] = 0x88;
  Interpreter::enter_irq(s, 0x08000010);
  EXPECT_EQ(s.cpsr.mode, kModeIrq);
  EXPECT_TRUE(s.cpsr.i && s.cpsr.f && s.cpsr.c);
  EXPECT_FALSE(s.cpsr.t || s.thumb);
  // The old CPSR in full: C gives 0x20000000, F 0x40, T 0x20 and system mode 0x1F.
  EXPECT_EQ(s.spsr[2], 0x2000007Fu);
  // The link is the given address plus 4, which the usual subs pc, lr, #4 undoes on return.
  EXPECT_EQ(s.R[14], 0x08000014u);
  EXPECT_EQ(s.R[13], 0x13000002u);
  EXPECT_EQ(s.R[15], 0x18u);
  EXPECT_EQ(s.r13_bank[0], 0x1D00u);
  EXPECT_EQ(s.R[8], 0x88u);

  Interpreter::enter_swi(s, 0x100, true);
  EXPECT_EQ(s.cpsr.mode, kModeSvc);
  EXPECT_EQ(s.spsr[3], 0x200000D2u);
  // Here the address is stored unchanged, so the caller passes the one after the swi, as the
  // harness does.
  EXPECT_EQ(s.R[14], 0x100u);
  EXPECT_EQ(s.R[15], 0x08u);
  EXPECT_EQ(s.r14_bank[2], 0x08000014u);

  // Entering IRQ from IRQ mode keeps r13.
  CPUState q{};
  q.cpsr.mode = kModeIrq;
  q.R[13] = 0x3FA0;
  Interpreter::enter_irq(q, 0x200);
  // The bank slot of this fresh state is zero, so reloading it without first saving the live value
  // would show.
  EXPECT_EQ(q.R[13], 0x3FA0u);
}

TEST_F(InterpreterModes, ThumbCompareWithPcSetsFlagsInAnyMode) {
  s.cpsr.mode = kModeSvc;
  s.thumb = s.cpsr.t = 1;
  s.R[0] = 0x08000004;
  EXPECT_EQ(run_thumb(s, bus, 0x4587), StepResult::Next);  // cmp pc, r0: pc reads + 4
  EXPECT_TRUE(s.cpsr.z && s.cpsr.c);
  // A restore from the SPSR would show here, since slot 3 is zero in this fixture.
  EXPECT_EQ(s.cpsr.mode, kModeSvc);
}

// The old flag-restoring compare: the flags, then the CPSR from the SPSR.
TEST_F(InterpreterModes, ArmCompareWithPcDestinationInPrivilegedModeRestoresTheCpsr) {
  s.cpsr.mode = kModeSvc;
  s.spsr[3] = 0x1F;
  s.R[13] = 0x1111u;
  s.r13_bank[0] = 0x2222u;
  EXPECT_EQ(run_arm(s, bus, 0xE15FF000), StepResult::Next);  // cmp pc, r0 with Rd = 15
  // The compare itself sets C, as 0x08000008 - 0 does not borrow, but the SPSR is copied
  // afterwards and wipes it.
  EXPECT_EQ(pack_cpsr(s.cpsr), 0x1Fu);
  EXPECT_EQ(s.R[13], 0x2222u);
  EXPECT_EQ(s.r13_bank[3], 0x1111u);
  // The result is not written to r15 despite the Rd field, so execution goes on with the next
  // instruction.
  EXPECT_EQ(s.R[15], kRom + 4);

  CPUState u = s;  // in system mode only the flags change
  u.R[0] = kRom + 8;
  EXPECT_EQ(run_arm(u, bus, 0xE15FF000), StepResult::Next);
  EXPECT_EQ(u.cpsr.mode, kModeSystem);
  EXPECT_EQ(u.cpsr.z, 1u);
}

TEST(InterpreterMemory, MisalignedLoads) {
  TestBus bus;
  CPUState s = system_state();
  bus.write32(kIwram, 0x11223344);
  // From +4 the bytes are 80 7F 01 80, so the odd halfword loads at +5 and +7 meet one positive
  // and one negative byte.
  bus.write32(kIwram + 4, 0x80017F80);
  struct Case {
    uint32_t word, address, expect;
  } cases[] = {
      {0xE5910000, kIwram + 2, 0x33441122},  // ldr: rotated right by 16
      {0xE1D100B0, kIwram + 1, 0x44000033},  // ldrh odd: rotated by 8
      {0xE1D100F0, kIwram + 5, 0x0000007F},  // ldrsh odd: the sign-extended byte
      {0xE1D100F0, kIwram + 7, 0xFFFFFF80},
      {0xE1D100F0, kIwram + 6, 0xFFFF8001},
      {0xE1D100D0, kIwram + 4, 0xFFFFFF80},  // ldrsb
  };
  for (const auto& c : cases) {
    s.R[1] = c.address;
    // TestBus does not align addresses, so the interpreter has to mask them before reading and
    // rotate the result itself.
    run_arm(s, bus, c.word);
    EXPECT_EQ(s.R[0], c.expect) << std::hex << c.word << " at " << c.address;
  }
}

TEST(InterpreterMemory, WriteBackRules) {
  TestBus bus;
  CPUState s = system_state();
  bus.write32(kIwram, 0xABCD);
  s.R[1] = kIwram;
  run_arm(s, bus, 0xE4911004);  // ldr r1, [r1], #4: the load wins
  EXPECT_EQ(s.R[1], 0xABCDu);
  s.R[1] = kIwram + 8;
  run_arm(s, bus, 0xE4811004);  // str r1, [r1], #4: old value stored, base written back
  EXPECT_EQ(bus.read32(kIwram + 8), kIwram + 8);
  EXPECT_EQ(s.R[1], kIwram + 12);

  s.R[0] = kIwram + 0x20;
  s.R[1] = 0x11;
  // The base is the lowest register in the list, so it is stored before write-back takes effect.
  run_arm(s, bus, 0xE8A00003);  // stmia r0!, {r0, r1}: original base stored
  EXPECT_EQ(bus.read32(kIwram + 0x20), kIwram + 0x20);
  s.R[1] = kIwram + 0x30;
  s.R[0] = 0x22;
  run_arm(s, bus, 0xE8A10003);  // stmia r1!, {r0, r1}: final base stored
  // With r0 stored first, the base comes second and is already updated: 0x30 + 2 * 4 = 0x38.
  EXPECT_EQ(bus.read32(kIwram + 0x34), kIwram + 0x38);

  bus.write32(kIwram + 0x40, 0x08000500);
  s.R[0] = kIwram + 0x40;
  EXPECT_EQ(run_arm(s, bus, 0xE8B00000), StepResult::Branch);  // ldmia r0!, {}
  EXPECT_EQ(s.R[15], 0x08000500u);
  // An empty list transfers r15 alone, yet moves the base by 0x40, as if sixteen registers had
  // been named.
  EXPECT_EQ(s.R[0], kIwram + 0x80);
  s.R[0] = kIwram + 0x80;
  EXPECT_EQ(run_arm(s, bus, 0xE9200000, 0x08000010), StepResult::Next);  // stmdb r0!, {}
  // Going down, the single word lands at the lowest address of the 64-byte block and holds pc +
  // 12.
  EXPECT_EQ(bus.read32(kIwram + 0x80 - 64), 0x0800001Cu);
  EXPECT_EQ(s.R[0], kIwram + 0x40);
}

TEST(InterpreterResults, RefusedInstructionsChangeNothing) {
  TestBus bus;
  CPUState s = system_state();
  s.R[15] = kRom;
  s.R[3] = 9;
  const CPUState before = s;
  // A starting value no step would return shows that the count is overwritten, not added to.
  uint32_t cycles = 77;
  EXPECT_EQ(Interpreter::step(s, bus, ArmDecoder::decode(0xE6000010, kRom), &cycles), StepResult::Undefined);
  EXPECT_EQ(cycles, 1u);
  Instr blx = ArmDecoder::decode(0xE12FFF13, kRom);
  // The decoded word is a bx; the opcode is swapped by hand because ARMv4T has no blx.
  blx.op = IrOp::BLX;
  EXPECT_EQ(Interpreter::step(s, bus, blx, &cycles), StepResult::NotImplemented);
  Instr bad = blx;
  bad.op = static_cast<IrOp>(60);
  EXPECT_EQ(Interpreter::step(s, bus, bad, nullptr), StepResult::NotImplemented);
  EXPECT_EQ(Interpreter::step(s, bus, ArmDecoder::decode(0xEF000005, kRom), &cycles), StepResult::Swi);
  // This covers the swi too: step just reports it and leaves the pc alone, and the caller performs
  // the exception entry.
  EXPECT_TRUE(same_state(s, before));
  EXPECT_STREQ(step_result_text(StepResult::Undefined), "Undefined");
  EXPECT_STREQ(step_result_text(StepResult::NotImplemented), "NotImplemented");
}

TEST(InterpreterLayout, CpsrBytesAsTheDebuggerReadsThem) {
  CPSR p{};
  p.n = 1;
  p.v = 1;
  p.t = 1;
  p.mode = 0x13;
  uint8_t bytes[2];
  std::memcpy(bytes, &p, 2);
  EXPECT_EQ(bytes[0], 0x49);  // N bit 0, V bit 3, T bit 6
  EXPECT_EQ(bytes[1], 0x13);
  p = unpack_cpsr(0xFFFFFFFF);
  std::memcpy(bytes, &p, 2);
  EXPECT_EQ(bytes[0], 0x7F);
  EXPECT_EQ(bytes[1], 0x1F);
  // Bits 8 to 27 have no field in the record, so they come back as zero.
  EXPECT_EQ(pack_cpsr(p), 0xF00000FFu);
}

}  // namespace
}  // namespace armv4t
