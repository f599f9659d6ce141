#include "runtime/miss_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;
using korvane::test::stubs;

// Free ROM: no fixture row at or after 0x08003000.
constexpr uint32_t kCode = 0x08003000u;
constexpr uint32_t kAway = 0x08003100u;
// 0x08000200 is a fixture function entry.
constexpr uint32_t kStaticEntry = 0x08000200u;

constexpr uint32_t kNop = 0xE1A00000u;      // mov r0, r0
constexpr uint32_t kBxLr = 0xE12FFF1Eu;     // bx lr
constexpr uint32_t kSubsPcLr4 = 0xE25EF004u;
constexpr uint32_t kUndefined = 0xE7F000F0u;

uint32_t arm_b(uint32_t from, uint32_t to) { return 0xEA000000u | (((to - from - 8u) >> 2) & 0x00FFFFFFu); }

void put_arm(Machine& m, uint32_t address, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    std::memcpy(m.rom.data() + (address & 0x01FFFFFFu), &w, 4);
    address += 4;
  }
}

void put_thumb(Machine& m, uint32_t address, std::initializer_list<uint16_t> halves) {
  for (uint16_t h : halves) {
    std::memcpy(m.rom.data() + (address & 0x01FFFFFFu), &h, 2);
    address += 2;
  }
}

class MissBridge : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    m = make_machine();
    stubs().try_dispatch_answer = 0;  // nothing compiled: misses reach the bridge
  }
  void TearDown() override {
    m.reset();
    RuntimeTest::TearDown();
  }
  std::unique_ptr<Machine> m;
};

TEST_F(MissBridge, TopLevelRunStopsAtLr) {
  put_arm(*m, kCode, {0xE3A00005u /* mov r0, #5 */, 0xE2800001u /* add r0, r0, #1 */, kBxLr});
  g_cpu.R[14] = kAway;
  runtime_dispatch(kCode);
  EXPECT_EQ(g_cpu.R[0], 6u);
  EXPECT_EQ(g_cpu.R[15], kAway);
  EXPECT_EQ(g_interp_insns, 3u);
  EXPECT_EQ(korvane::self_heal_record(kCode).count, 1u);
  EXPECT_TRUE(korvane::self_heal_record(kCode).top_level_logged);
}

// A branch to a fixture function entry: a run at the top level hands it
// back to dispatch; below a translated caller it runs on to the caller's
// return address, whose entry it pops as the return would have.
TEST_F(MissBridge, StopsAtAStaticEntryOnlyAtTheTopLevel) {
  put_arm(*m, kCode, {arm_b(kCode, kStaticEntry)});
  put_arm(*m, kStaticEntry, {kBxLr});
  g_cpu.R[14] = kAway;

  EXPECT_EQ(runtime_bridge_interpret(kCode, 0, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[15], kStaticEntry);
  EXPECT_EQ(g_interp_insns, 1u);

  runtime_call_push_return(0x08004000u);
  runtime_call_push_return(kAway);
  korvane::self_heal_reset();
  EXPECT_EQ(runtime_bridge_interpret(kCode, 0, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[15], kAway);
  EXPECT_EQ(g_interp_insns, 2u);
  ASSERT_EQ(runtime_call_stack_depth(), 1u);
  EXPECT_EQ(runtime_call_stack_data()[0], 0x08004000u);
}

TEST_F(MissBridge, InterruptModeIgnoresTheStopAddressAndKeepsTheCallStack) {
  g_irq_nest_depth = 1;
  runtime_call_push_return(kAway);
  put_arm(*m, kCode, {arm_b(kCode, kAway)});
  put_arm(*m, kAway, {arm_b(kAway, kStaticEntry)});
  EXPECT_EQ(runtime_bridge_interpret(kCode, 0, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[15], kStaticEntry);
  EXPECT_EQ(g_interp_insns, 2u);
  EXPECT_EQ(runtime_call_stack_depth(), 1u);
}

// Without the stop, the handler's return would run on in the interrupted
// code inside the interrupt's host frames.
TEST_F(MissBridge, InterruptModeStopsRightAfterAnExceptionReturnLeavingIrqMode) {
  g_irq_nest_depth = 1;
  g_cpu.cpsr = 0x92;
  g_cpu.spsr[2] = 0x1F;
  g_cpu.R[14] = kAway + 4u;
  put_arm(*m, kCode, {kSubsPcLr4});
  put_arm(*m, kAway, {kNop, kNop});
  EXPECT_EQ(runtime_bridge_interpret(kCode, 0, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[15], kAway);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  EXPECT_EQ(g_cpu.r14_bank[2], kAway + 4u);
  EXPECT_EQ(g_interp_insns, 1u);
  EXPECT_EQ(g_irq_iret_depth, 1u);
}

TEST_F(MissBridge, GivenStopAddressAndInstructionLimit) {
  put_arm(*m, kCode, {kNop, kNop, kNop, arm_b(kCode + 12u, kCode)});
  g_irq_nest_depth = 1;  // a given stop is never interrupt mode
  EXPECT_EQ(runtime_bridge_interpret(kCode, 0, kCode + 9u, 0), 1);
  EXPECT_EQ(g_cpu.R[15], kCode + 8u);
  EXPECT_EQ(g_interp_insns, 2u);

  // The bridged address itself is no stop, even with a static entry.
  put_arm(*m, kStaticEntry, {arm_b(kStaticEntry, kStaticEntry)});
  g_irq_nest_depth = 0;
  g_interp_insns = 0;
  EXPECT_EQ(runtime_bridge_interpret(kStaticEntry, 0, 0, 10), 0);
  EXPECT_EQ(g_cpu.R[15], kStaticEntry);
  EXPECT_EQ(g_interp_insns, 11u);
}

bool (*const kTakeEverything)(uint32_t, uint32_t, ArmCpuState*) = [](uint32_t, uint32_t, ArmCpuState* cpu) {
  cpu->R[7] = 0x77u;
  return true;
};

TEST_F(MissBridge, ModHookTakingAnInstructionEndsTheRunWithItsRegisters) {
  put_arm(*m, kCode, {kNop, kBxLr});
  g_runtime_mod_function_entry = kTakeEverything;
  runtime_call_push_return(kAway);
  EXPECT_EQ(runtime_bridge_interpret(kCode, 0, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[7], 0x77u);
  EXPECT_EQ(g_cpu.R[15], kCode);
  EXPECT_EQ(g_interp_insns, 0u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

std::vector<uint32_t> g_hle_numbers;
bool record_hle(uint32_t number) {
  g_hle_numbers.push_back(number);
  return true;
}

TEST_F(MissBridge, SoftwareInterruptsGoThroughTheRuntimeInEitherState) {
  g_hle_numbers.clear();
  g_bios_hle_hook = record_hle;
  g_cpu.R[14] = kAway;
  put_arm(*m, kCode, {0xEF050000u /* swi 0x050000 */, kBxLr});
  runtime_dispatch(kCode);
  EXPECT_EQ(g_cpu.R[15], kAway);

  put_thumb(*m, kCode + 0x40u, {0xDF0Bu /* swi 11 */, 0x4770u /* bx lr */});
  g_cpu.R[14] = kAway | 1u;
  g_cpu.cpsr |= CPSR_T_BIT;
  runtime_dispatch(kCode + 0x40u);
  EXPECT_EQ(g_cpu.R[15], kAway);
  EXPECT_EQ(g_hle_numbers, (std::vector<uint32_t>{5, 11}));
  EXPECT_EQ(g_interp_insns, 4u);
}

// Without the high-level handler the SWI runs the fixture's translated
// vector in Supervisor mode, which writes r10 and returns; the bridge goes
// on with the registers the vector left.
TEST_F(MissBridge, SoftwareInterruptThroughTheVectorReloadsTheRegisters) {
  g_cpu.R[14] = kAway;
  put_arm(*m, kCode, {0xEF050000u, 0xE28AA001u /* add r10, r10, #1 */, kBxLr});
  runtime_dispatch(kCode);
  EXPECT_EQ(g_cpu.R[10], 0x10001u);
  EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x1Fu);
  EXPECT_EQ(g_cpu.R[15], kAway);
}

struct SeenRead {
  uint32_t pc, addr, width, r2;
};
std::vector<SeenRead> g_reads;
int record_read(uint32_t pc, uint32_t addr, uint32_t width, uint32_t, uint32_t* out) {
  g_reads.push_back({pc, addr, width, g_cpu.R[2]});
  *out = 0x12345678u;
  return addr == 0x03000010u;
}

// Data reads meet the read override with r15 and the register file of the
// instruction; code fetches never do.
TEST_F(MissBridge, DataAccessesGoThroughTheMemoryBridge) {
  g_reads.clear();
  g_runtime_bus_read_override = record_read;
  g_cpu.R[1] = 0x03000010u;
  g_cpu.R[14] = kAway;
  put_arm(*m, kCode, {0xE3A02007u /* mov r2, #7 */, 0xE5910000u /* ldr r0, [r1] */, kBxLr});
  runtime_dispatch(kCode);
  ASSERT_EQ(g_reads.size(), 1u);
  EXPECT_EQ(g_reads[0].pc, kCode + 4u);
  EXPECT_EQ(g_reads[0].addr, 0x03000010u);
  EXPECT_EQ(g_reads[0].width, 4u);
  EXPECT_EQ(g_reads[0].r2, 7u);
  EXPECT_EQ(g_cpu.R[0], 0x12345678u);
}

// A timer started by an interpreted store counts from that store, and an
// interpreted read of its counter sees the cycles charged since.
TEST_F(MissBridge, InterpretedCodeSeesLiveTimerCounters) {
  g_cpu.R[3] = 0x00800000u;  // TM0CNT_H: enabled, prescaler 1
  g_cpu.R[4] = 0x04000100u;
  g_cpu.R[14] = kAway;
  put_arm(*m, kCode, {0xE5843000u /* str r3, [r4] */, kNop, kNop, kNop, kNop, 0xE1D400B0u /* ldrh r0, [r4] */, kBxLr});
  runtime_dispatch(kCode);
  // At least the four nops between the store and the load.
  const uint32_t nop = 1u + m->bus.code_wait(kCode, false, true);
  EXPECT_GE(g_cpu.R[0], 4u * nop);
  EXPECT_LT(g_cpu.R[0], 12u * nop);
}

// With no hook installed the bridge leaves g_cpu behind between
// instructions; an I/O read still sees the reading instruction in it.
TEST_F(MissBridge, IoReadSeesTheReadingInstructionInTheRegisterFile) {
  g_cpu.R[1] = 0x04000130u;  // KEYINPUT
  g_cpu.R[14] = kAway;
  put_arm(*m, kCode, {kNop, 0xE3A02007u /* mov r2, #7 */, 0xE1D100B0u /* ldrh r0, [r1] */, kBxLr});
  runtime_dispatch(kCode);
  EXPECT_EQ(g_last_mmio_read_pc, kCode + 8u);
  EXPECT_EQ(g_last_mmio_read_addr, 0x04000130u);
  EXPECT_EQ(g_cpu.R[0], 0x3FFu);  // no key pressed
  EXPECT_EQ(g_cpu.R[2], 7u);
}

// Code in work RAM that the bridged run itself rewrites runs as rewritten,
// also when the old instruction was run (and decoded) before.
TEST_F(MissBridge, CodeRewrittenInWorkRamRunsAsRewritten) {
  const uint32_t code = 0x03000400u;
  const uint32_t words[] = {0xE3A00001u /* mov r0, #1 */, 0xE5843000u /* str r3, [r4] */,
                            0xE2555001u /* subs r5, r5, #1 */, 0x1AFFFFFBu /* bne code */, kBxLr};
  for (uint32_t i = 0; i < 5; ++i) m->set_iwram32(code + 4 * i, words[i]);
  g_cpu.R[3] = 0xE3A00009u;  // mov r0, #9, stored over the first instruction
  g_cpu.R[4] = code;
  g_cpu.R[5] = 2;
  g_cpu.R[14] = kAway;
  runtime_dispatch(code);
  EXPECT_EQ(g_cpu.R[0], 9u);
  EXPECT_EQ(g_cpu.R[15], kAway);
  EXPECT_EQ(g_interp_insns, 9u);
}

TEST_F(MissBridge, UndefinedInstructionEndsTheProcess) {
  put_arm(*m, kCode, {kNop, kUndefined});
  EXPECT_DEATH(runtime_bridge_interpret(kCode, 0, 0, 0),
               "SELF-HEAL bridge hit interpreter Undefined at pc=0x08003004 while bridging dispatch miss 0x08003000");
}

// ---- The single step ----

class ForceStep : public MissBridge {};

TEST_F(ForceStep, RunsOneInstructionAndChargesIt) {
  put_arm(*m, kCode, {0xE2800001u, 0xE2800001u});
  g_cpu.R[15] = kCode;
  const uint64_t before = g_runtime_cycles;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[15], kCode + 4u);
  EXPECT_GT(g_runtime_cycles, before);
  EXPECT_STREQ(g_tick_ctx, "gen");
  EXPECT_EQ(g_runtime_force_interp_step_active, 0);
}

TEST_F(ForceStep, NothingRunsWhenAModTakesTheAddressOrTheGuestMustYield) {
  put_arm(*m, kCode, {0xE2800001u});
  g_cpu.R[15] = kCode;
  g_runtime_mod_function_entry = kTakeEverything;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_EQ(g_cpu.R[7], 0x77u);

  g_runtime_mod_function_entry = nullptr;
  g_runtime_break_pc = kCode;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_EQ(g_cpu.R[15], kCode);
}

TEST_F(ForceStep, SoftwareInterruptAndDataAccesses) {
  g_hle_numbers.clear();
  g_bios_hle_hook = record_hle;
  g_reads.clear();
  g_runtime_bus_read_override = record_read;
  g_cpu.R[1] = 0x03000010u;
  put_arm(*m, kCode, {0xEF020000u, 0xE5910000u});
  g_cpu.R[15] = kCode;
  runtime_force_interp_step();
  runtime_force_interp_step();
  EXPECT_EQ(g_hle_numbers, std::vector<uint32_t>{2});
  // The SWI entry reads the BIOS wait flags, then the load.
  ASSERT_EQ(g_reads.size(), 2u);
  EXPECT_EQ(g_reads[0].addr, 0x03007FF8u);
  EXPECT_EQ(g_reads[1].pc, kCode + 4u);
  EXPECT_EQ(g_reads[1].addr, 0x03000010u);
  EXPECT_EQ(g_cpu.R[0], 0x12345678u);
  EXPECT_EQ(g_cpu.R[15], kCode + 8u);
}

// A HALT stored from BIOS code leaves the BIOS's open-bus latch on the
// word its prefetch holds.
TEST_F(ForceStep, HaltInTheBiosRefreshesTheBiosLatch) {
  const uint32_t words[] = {0xE5CC2301u /* strb r2, [r12, #0x301] */, kNop, 0xAAAAAAAAu, 0xBBBBBBBBu};
  std::memcpy(m->bios.data + 0x200, words, sizeof words);
  g_cpu.R[12] = 0x04000000u;
  g_cpu.R[15] = 0x200u;
  runtime_force_interp_step();
  EXPECT_TRUE(m->bus.io.halted);
  EXPECT_EQ(g_cpu.R[15], 0x204u);
  EXPECT_EQ(m->bus.bios_latch, 0xBBBBBBBBu);  // what the prefetch holds at 0x204
}

TEST_F(ForceStep, UndefinedInstructionEndsTheProcess) {
  put_arm(*m, kCode, {kUndefined});
  g_cpu.R[15] = kCode;
  EXPECT_DEATH(runtime_force_interp_step(), "FORCE-INTERP hit interpreter Undefined at pc=0x08003000");
}

TEST(ForceStepWithoutBus, DoesNothing) {
  korvane::test::reset_runtime();
  g_cpu.R[15] = kCode;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[15], kCode);
}

TEST(UnimplementedOp, EndsTheProcessNamingTheCodeGenerator) {
  EXPECT_DEATH(runtime_unimplemented_op("smlalbb", 0x08001234u),
               "unimplemented op smlalbb at pc=0x08001234 \\(a CODEGEN gap");
  EXPECT_DEATH(runtime_unimplemented_op(nullptr, 0x10u), "unimplemented op \\(null\\) at pc=0x00000010");
}

}  // namespace

namespace {

// Switches the miss path reads at every use.
struct ScopedEnv {
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  const char* name_;
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DispatchMiss : public MissBridge {
 protected:
  void SetUp() override {
    MissBridge::SetUp();
    put_arm(*m, kCode, {kBxLr});
    put_arm(*m, kCode + 0x40u, {kBxLr});
    g_cpu.R[14] = kAway;
  }
  void miss_at(uint32_t pc, bool thumb) {
    g_cpu.cpsr = thumb ? 0x3Fu : 0x1Fu;
    g_cpu.R[14] = kAway | (thumb ? 1u : 0u);
    runtime_dispatch_miss(pc);
  }
};

TEST_F(DispatchMiss, RecordsEveryMissWithTheLatestMode) {
  put_arm(*m, kCode + 0x80u, {kBxLr});
  miss_at(kCode + 0x80u, false);
  miss_at(kCode + 0x80u, false);
  const korvane::MissRec& rec = korvane::self_heal_record(kCode + 0x80u);
  EXPECT_EQ(rec.count, 2u);
  EXPECT_FALSE(rec.thumb);
  put_thumb(*m, kCode + 0x80u, {0x4770u});
  miss_at(kCode + 0x81u, true);  // bit 0 of the target is not part of the address
  EXPECT_EQ(rec.count, 3u);
  EXPECT_TRUE(rec.thumb);
  EXPECT_EQ(korvane::self_heal_distinct_misses(), 1u);
  EXPECT_EQ(g_interp_insns, 3u);
}

TEST_F(DispatchMiss, NoticeOncePerProcessAndNothingForARepeatedMiss) {
  testing::internal::CaptureStderr();
  miss_at(kCode, false);
  miss_at(kCode + 0x40u, false);
  miss_at(kCode, false);
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_LE(count_of(first, "self_heal: NOT_STATIC; missing static coverage detected"), 1u);
  testing::internal::CaptureStderr();
  put_arm(*m, kCode + 0x60u, {kBxLr});
  miss_at(kCode + 0x60u, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DispatchMiss, VerboseLinesPerFirstMissAndFirstTopLevelBridge) {
  ScopedEnv verbose("KORVANE_SELFHEAL_VERBOSE", "1");
  static const GbaSymbolEntry kSymbols[] = {{kCode - 0x10u, 0, "sub_08002FF0"}};
  gba_symbol_register_cart(kSymbols, 1);
  testing::internal::CaptureStderr();
  miss_at(kCode, false);
  miss_at(kCode, false);
  const std::string text = testing::internal::GetCapturedStderr();
  gba_symbol_register_cart(nullptr, 0);
  EXPECT_EQ(count_of(text, "runtime_arm: SELF-HEAL dispatch miss for pc=0x08003000 <near sub_08002FF0+0x10> (arm) - "
                           "no generated function; bridging through the interpreter and recording for a TOML proposal "
                           "(Stage-1 self-healing; NOT fully static). Merge the proposal into game.toml and "
                           "regenerate.\n"),
            1u);
  EXPECT_EQ(count_of(text, "runtime_arm: SELF-HEAL bridge entered at top level (empty call-return stack) for "
                           "pc=0x08003000; LR=0x08003100 (fallback stop)"),
            1u);
  EXPECT_EQ(count_of(text, "runtime_arm:"), 2u);
}

TEST_F(DispatchMiss, BiosMissAdvisesTheBiosConfiguration) {
  ScopedEnv verbose("KORVANE_SELFHEAL_VERBOSE", "yes");
  std::memcpy(m->bios.data + 0x300, &kBxLr, 4);
  testing::internal::CaptureStderr();
  miss_at(0x300u, false);
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("dispatch miss for pc=0x00000300 (arm)"), std::string::npos) << text;
  EXPECT_NE(text.find("Re-run `morvick --bios bios/gba_bios.bin --config bios/gba_bios.toml` after merging the "
                      "proposal.\n"),
            std::string::npos);
}

TEST_F(DispatchMiss, TraceDumpOnlyForTheNamedAddressOrForEveryFirstMiss) {
  struct Case {
    const char* value;
    bool at_code, at_other;
  } cases[] = {{"0x08003000", true, false}, {"134230016" /* 0x08003000 */, true, false}, {"1", true, true},
               {"", false, false}};
  for (const Case& c : cases) {
    korvane::self_heal_reset();
    ScopedEnv trace("KORVANE_TRACE_ON_DISPATCH_MISS", c.value);
    testing::internal::CaptureStderr();
    miss_at(kCode, false);
    miss_at(kCode, false);
    miss_at(kCode + 0x40u, false);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(text, "runtime_trace: dispatch-miss trace for pc=0x08003000\n"), c.at_code ? 1u : 0u) << c.value;
    EXPECT_EQ(count_of(text, "runtime_trace: dispatch-miss trace for pc=0x08003040\n"), c.at_other ? 1u : 0u)
        << c.value;
  }
}

bool compiled_now(uint32_t, bool) { return true; }

TEST_F(DispatchMiss, CompiledOnTheSpotRunsNativeInstead) {
  korvane::g_runtime_self_heal_hooks.request_compile = compiled_now;
  stubs().try_dispatch_answer = 1;
  EXPECT_EQ(runtime_dispatch_miss(kCode), 1);
  ASSERT_EQ(stubs().tried.size(), 1u);
  EXPECT_EQ(stubs().tried[0], std::make_pair(kCode, 0u));
  EXPECT_EQ(g_interp_insns, 0u);
  EXPECT_EQ(korvane::self_heal_record(kCode).count, 1u);

  // Compiled but refused at the dispatch: interpreted after all.
  stubs().try_dispatch_answer = 0;
  EXPECT_EQ(runtime_dispatch_miss(kCode), 1);
  EXPECT_EQ(g_interp_insns, 1u);
}

TEST_F(DispatchMiss, StrictStaticEndsTheProcess) {
  ScopedEnv strict("KORVANE_STRICT_STATIC", "1");
  g_cpu.cpsr = 0x3F;
  EXPECT_DEATH(runtime_dispatch_miss(kCode), "STRICT_STATIC dispatch miss for pc=0x08003000 \\(thumb\\)");
  ScopedEnv off("KORVANE_STRICT_STATIC", "0");
  g_cpu.cpsr = 0x1F;
  EXPECT_EQ(runtime_dispatch_miss(kCode), 1);
}

// The capture happens once per process, at the first IWRAM miss.
TEST_F(DispatchMiss, FirstIwramMissCapturesIwramOnce) {
  const std::string path = testing::TempDir() + "miss_iwram.bin";
  std::remove(path.c_str());
  ScopedEnv dump("KORVANE_MISS_IWRAM_DUMP", path.c_str());
  m->bus.iwram[0x7FFF] = 0x5A;
  const uint32_t bx_lr = kBxLr;
  std::memcpy(m->bus.iwram + 0x400, &bx_lr, 4);
  testing::internal::CaptureStderr();
  miss_at(0x03000400u, false);
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("runtime_arm: captured live IWRAM at RAM dispatch miss pc=0x03000400 path=\"" + path + "\"\n"),
            std::string::npos);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(0x10000);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  ASSERT_EQ(bytes.size(), 0x8000u);
  EXPECT_EQ(bytes[0x7FFF], 0x5A);
  std::remove(path.c_str());
  miss_at(0x03000400u, false);
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

// ---- Pcs where the yield check stops or acts ----

// A counted loop, run as blocks: movs r0, #40; L: adds r1, #1; adds r2, r2,
// r1; subs r0, #1; bne L; then bx lr (ARM alike, at twice the offsets).
enum class PcStop : uint8_t {
  Break,     // the break address
  Override,  // a filtered instruction override that answers yes there
  Watch,     // the same answering no: the loop runs to its end
};

struct PcStopCase {
  bool thumb;
  uint32_t offset;    // of the pc from kCode
  bool below_a_call;  // a call-return stack entry (block road), else the top level
  PcStop kind;
};

struct PcStopRun {
  uint32_t r0, r1, r2, pc;
  uint64_t insns, cycles;
  int result;
  std::vector<uint32_t> asked;  // the pcs the override was asked about
  bool operator==(const PcStopRun&) const = default;
};

std::vector<uint32_t> g_override_asked;
uint32_t g_override_yes = 0;

int override_at(uint32_t pc) {
  g_override_asked.push_back(pc);
  return pc == g_override_yes ? 1 : 0;
}

class BridgePcStops : public RuntimeTest, public testing::WithParamInterface<PcStopCase> {
 protected:
  void TearDown() override {
    korvane::g_runtime_calm_at_pc_stops = true;
    g_runtime_native_instruction_override = nullptr;
    g_runtime_native_instruction_filter = {};
    RuntimeTest::TearDown();
  }
  static PcStopRun run(const PcStopCase& c, bool calm_at_pc_stops) {
    korvane::test::reset_runtime();
    auto m = make_machine();
    stubs().try_dispatch_answer = 0;
    if (c.thumb)
      put_thumb(*m, kCode, {0x2028u, 0x3101u, 0x1852u, 0x3801u, 0xD1FBu, 0x4770u});
    else
      put_arm(*m, kCode, {0xE3A00028u, 0xE2811001u, 0xE0822001u, 0xE2500001u, 0x1AFFFFFBu, kBxLr});
    korvane::g_runtime_calm_at_pc_stops = calm_at_pc_stops;
    const uint32_t pc = kCode + c.offset;
    g_override_asked.clear();
    if (c.kind == PcStop::Break) {
      g_runtime_break_pc = pc;
    } else {
      g_override_yes = c.kind == PcStop::Override ? pc : 0;
      g_runtime_native_instruction_override = override_at;
      RuntimeInstructionFilter f{};
      f.owner = override_at;
      // The pc's bit, and one that no pc of the loop has.
      for (const uint32_t a : {pc, 0x08000F00u}) f.bits[(a >> 1 & 255u) >> 6] |= uint64_t{1} << ((a >> 1) & 63u);
      g_runtime_native_instruction_filter = f;
    }
    g_cpu.cpsr = c.thumb ? 0x3Fu : 0x1Fu;
    g_cpu.R[14] = kAway | (c.thumb ? 1u : 0u);
    if (c.below_a_call) runtime_call_push_return(kAway);
    // The yield check runs in the bridge with the interrupts' continuation
    // context installed (or, in a run that resumes interrupts, always).
    korvane::runtime_set_resumable_context(&g_legacy_irq_context);
    korvane::runtime_set_return_yield(true);
    const int result = runtime_bridge_interpret(kCode, c.thumb ? 1u : 0u, 0, 0);
    korvane::runtime_set_resumable_context(nullptr);
    g_runtime_native_instruction_override = nullptr;
    return PcStopRun{g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[15], g_interp_insns, g_runtime_cycles, result,
                     g_override_asked};
  }
};

// The calm loop hands those pcs to careful turns, whose yield check stops
// or asks the override there: the same stop, registers, count, clock and
// questions as a run of careful turns alone, wherever in the loop's blocks
// the pc falls.
TEST_P(BridgePcStops, StopAndAskWhereTheCarefulRoadDoes) {
  const PcStopCase& c = GetParam();
  const PcStopRun careful = run(c, false);
  const PcStopRun calm = run(c, true);
  EXPECT_EQ(careful.pc, c.kind == PcStop::Watch ? kAway : kCode + c.offset);
  EXPECT_EQ(careful.result, 1);
  if (c.kind != PcStop::Break) EXPECT_FALSE(careful.asked.empty());
  EXPECT_TRUE(calm == careful) << std::hex << "pc 0x" << calm.pc << "/0x" << careful.pc << std::dec << " insns "
                               << calm.insns << "/" << careful.insns << " cycles " << calm.cycles << "/"
                               << careful.cycles << " asked " << calm.asked.size() << "/" << careful.asked.size();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BridgePcStops,
    testing::Values(
        PcStopCase{true, 0, true, PcStop::Break}, PcStopCase{true, 2, true, PcStop::Break},
        PcStopCase{true, 4, true, PcStop::Break}, PcStopCase{true, 6, true, PcStop::Break},
        PcStopCase{true, 8, true, PcStop::Break}, PcStopCase{true, 10, true, PcStop::Break},
        PcStopCase{false, 0, true, PcStop::Break}, PcStopCase{false, 4, true, PcStop::Break},
        PcStopCase{false, 8, true, PcStop::Break}, PcStopCase{false, 16, true, PcStop::Break},
        PcStopCase{false, 20, true, PcStop::Break}, PcStopCase{true, 10, false, PcStop::Break},
        PcStopCase{false, 20, false, PcStop::Break}, PcStopCase{false, 8, false, PcStop::Break},
        PcStopCase{true, 2, true, PcStop::Override}, PcStopCase{true, 6, true, PcStop::Override},
        PcStopCase{true, 10, true, PcStop::Override}, PcStopCase{false, 8, true, PcStop::Override},
        PcStopCase{false, 20, false, PcStop::Override}, PcStopCase{true, 2, true, PcStop::Watch},
        PcStopCase{true, 4, true, PcStop::Watch}, PcStopCase{true, 8, true, PcStop::Watch},
        PcStopCase{false, 4, true, PcStop::Watch}, PcStopCase{false, 12, true, PcStop::Watch},
        PcStopCase{false, 16, false, PcStop::Watch}, PcStopCase{true, 6, false, PcStop::Watch}));

}  // namespace
