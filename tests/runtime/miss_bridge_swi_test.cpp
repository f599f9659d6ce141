// Software interrupts met by the miss bridge when nothing translates the
// BIOS's vector (the empty generated tables): the bridge goes on at the
// vector itself instead of nesting a bridge there, and bridges that do nest
// are bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/trace.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;

constexpr uint32_t kCart = 0x08000000u;
constexpr uint32_t kCode = 0x08003000u;
constexpr uint32_t kAway = 0x08003100u;

void put_words(uint8_t* base, uint32_t offset, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    std::memcpy(base + offset, &w, 4);
    offset += 4;
  }
}

void put_halves(uint8_t* base, uint32_t offset, std::initializer_list<uint16_t> halves) {
  for (uint16_t h : halves) {
    std::memcpy(base + offset, &h, 2);
    offset += 2;
  }
}

uint32_t s_deepest_nesting = 0;
uint32_t s_take_at = 0;  // the mod hook takes this pc; 0 = none

// Watches every bridged instruction; takes s_take_at, which ends the run.
bool watch_nesting(uint32_t pc, uint32_t, ArmCpuState*) {
  if (korvane::runtime_bridge_nesting() > s_deepest_nesting) s_deepest_nesting = korvane::runtime_bridge_nesting();
  return pc == s_take_at;
}

class BridgedSwi : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    m = make_machine();
    g_runtime_overlay_hooks = {};
    s_deepest_nesting = 0;
    s_take_at = 0;
    g_runtime_mod_function_entry = watch_nesting;
  }
  void TearDown() override {
    m.reset();
    RuntimeTest::TearDown();
  }
  void bios(uint32_t offset, std::initializer_list<uint32_t> words) { put_words(m->bios.data, offset, words); }
  void rom(uint32_t address, std::initializer_list<uint32_t> words) { put_words(m->rom.data(), address - kCart, words); }
  std::unique_ptr<Machine> m;
};

// The vector restarts the cartridge, as a soft reset does, and never
// returns to the software interrupt: a thousand of them in one run.
TEST_F(BridgedSwi, VectorThatNeverReturnsKeepsOneBridge) {
  bios(0x08, {0xE3A0F302u /* mov pc, #0x08000000 */});
  rom(kCart, {0xE2544001u /* subs r4, r4, #1 */, 0x1F000000u /* swine 0 */, 0xE1A00000u /* mov r0, r0 */});
  s_take_at = kCart + 8u;
  g_cpu.R[4] = 1001;
  g_cpu.R[14] = kAway;
  runtime_dispatch(kCart);
  EXPECT_EQ(s_deepest_nesting, 1u);
  EXPECT_EQ(korvane::runtime_bridge_nesting(), 0u);
  EXPECT_EQ(g_cpu.R[4], 0u);
  EXPECT_EQ(g_cpu.R[15], kCart + 8u);
  EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x13u);
  // subs, swine and mov pc a thousand times, then subs and the failed swine.
  EXPECT_EQ(g_interp_insns, 3002u);
  EXPECT_EQ(korvane::self_heal_record(korvane::kSwiVector).count, 1000u);
  EXPECT_EQ(korvane::self_heal_record(kCart).count, 1u);
}

// The whole observable outcome of one bridged run.
struct Outcome {
  ArmCpuState cpu;
  uint64_t cycles;
  uint64_t insns;
  uint64_t vector_misses;
  bool vector_top_level_logged;
  std::vector<RuntimeTraceEntry> trace;
  uint32_t deepest_nesting;
};

void expect_same(const Outcome& a, const Outcome& b, const char* what) {
  EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0) << what;
  EXPECT_EQ(a.cpu.R[15], b.cpu.R[15]) << what;
  EXPECT_EQ(a.cpu.cpsr, b.cpu.cpsr) << what;
  EXPECT_EQ(a.cycles, b.cycles) << what;
  EXPECT_EQ(a.insns, b.insns) << what;
  EXPECT_EQ(a.vector_misses, b.vector_misses) << what;
  EXPECT_EQ(a.vector_top_level_logged, b.vector_top_level_logged) << what;
  ASSERT_EQ(a.trace.size(), b.trace.size()) << what;
  for (size_t i = 0; i < a.trace.size(); ++i)
    EXPECT_EQ(std::memcmp(&a.trace[i], &b.trace[i], sizeof a.trace[i]), 0) << what << ": trace entry " << i;
}

// A BIOS routine that returns: the vector saves the SPSR, runs the routine
// in System mode with lr at its completion code, which restores the
// Supervisor state and returns with movs. The bridged code is itself such a
// routine resumed mid-way (System mode, lr at the completion code) that
// makes a software interrupt of its own: the bridge's stop, the completion
// code, is passed inside the nested routine first.
class VectorThatReturns : public BridgedSwi, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    BridgedSwi::SetUp();
    bios(0x08, {0xEA00000Cu /* b 0x40 */});
    bios(0x40, {0xE92D5800u /* stmfd sp!, {r11, r12, lr} */, 0xE14FB000u /* mrs r11, spsr */,
                0xE92D0800u /* stmfd sp!, {r11} */, 0xE321F09Fu /* msr cpsr_c, #0x9F */,
                0xE92D4000u /* stmfd sp!, {lr} */, 0xE28FE008u /* adr lr, complete */,
                0xE080000Bu /* add r0, r0, r11 */, 0xE5D0C000u /* ldrb r12, [r0] */, 0xE12FFF1Eu /* bx lr */,
                // complete (0x64):
                0xE8BD4000u /* ldmfd sp!, {lr} */, 0xE321F0D3u /* msr cpsr_c, #0xD3 */,
                0xE8BD0800u /* ldmfd sp!, {r11} */, 0xE16FF00Bu /* msr spsr_fsxc, r11 */,
                0xE8BD5800u /* ldmfd sp!, {r11, r12, lr} */, 0xE1B0F00Eu /* movs pc, lr */});
    rom(kCode, {0xEF010000u /* swi 0x010000 */, 0xE2822001u /* add r2, r2, #1 */, 0xE12FFF1Eu /* bx lr */});
    put_halves(m->rom.data(), kCode + 0x40u - kCart, {0xDF01u /* swi 1 */, 0x3201u /* adds r2, #1 */, 0x4770u /* bx lr */});
  }

  // From the same start each time. An instruction limit keeps the bridge
  // from holding the vector's run: the vector's dispatch then nests a
  // bridge of its own, as dispatch always did.
  Outcome run(bool thumb, bool nested) {
    runtime_trace_reset();
    korvane::self_heal_reset();
    g_runtime_trace_enabled = 1;
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = thumb ? 0x3Fu : 0x1Fu;
    g_cpu.R[0] = 0x03000100u;
    g_cpu.R[13] = korvane::test::kSystemStack;
    g_cpu.r13_bank[3] = korvane::test::kSupervisorStack;
    g_cpu.R[14] = kComplete;
    s_deepest_nesting = 0;
    const uint64_t cycles = g_runtime_cycles;
    const uint32_t pc = thumb ? kCode + 0x40u : kCode;
    EXPECT_EQ(runtime_bridge_interpret(pc, thumb ? 1u : 0u, 0, nested ? 1000u : 0u), 1);
    Outcome o{g_cpu, g_runtime_cycles - cycles, g_interp_insns, 0, false, {}, s_deepest_nesting};
    o.trace.resize(kTraceRingSize);
    o.trace.resize(runtime_trace_copy_recent(o.trace.data(), kTraceRingSize));
    g_runtime_trace_enabled = 0;
    const korvane::MissRec& vector = korvane::self_heal_record(korvane::kSwiVector);
    o.vector_misses = vector.count;
    o.vector_top_level_logged = vector.top_level_logged;
    return o;
  }

  static constexpr uint32_t kComplete = 0x64u;
};

TEST_P(VectorThatReturns, RunsInPlaceAsTheNestedBridgeWould) {
  const bool thumb = GetParam();
  const Outcome nested = run(thumb, true);
  const Outcome in_place = run(thumb, false);
  expect_same(in_place, nested, thumb ? "thumb" : "arm");
  EXPECT_EQ(nested.deepest_nesting, 2u);
  EXPECT_EQ(in_place.deepest_nesting, 1u);
  // What both did: the routine ran once, the caller went on to its stop.
  EXPECT_EQ(in_place.cpu.R[15], kComplete);
  EXPECT_EQ(in_place.cpu.R[0], 0x03000100u + (thumb ? 0x3Fu : 0x1Fu));
  EXPECT_EQ(in_place.cpu.R[2], 1u);
  EXPECT_EQ(in_place.cpu.cpsr, 0x1Fu);  // the caller's bx lr goes back to ARM
  EXPECT_EQ(in_place.cpu.spsr[3], thumb ? 0x3Fu : 0x1Fu);
  EXPECT_EQ(in_place.cpu.R[13], korvane::test::kSystemStack);
  EXPECT_EQ(in_place.cpu.r13_bank[3], korvane::test::kSupervisorStack);
  EXPECT_EQ(in_place.insns, 19u);  // swi, b, nine of the vector, six of its completion, the caller's two
  EXPECT_EQ(in_place.vector_misses, 1u);
  EXPECT_TRUE(in_place.vector_top_level_logged);
  ASSERT_GE(in_place.trace.size(), 2u);
  EXPECT_EQ(in_place.trace[0].kind, RUNTIME_TRACE_SWI);
  EXPECT_EQ(in_place.trace[1].kind, RUNTIME_TRACE_DISPATCH);
  EXPECT_EQ(in_place.trace[1].pc, korvane::kSwiVector);
}

INSTANTIATE_TEST_SUITE_P(CallerState, VectorThatReturns, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Thumb" : "Arm"; });

// Synchronous interrupts whose handler lets the next one in at once: every
// entry bridges its vector inside the bridge it interrupted.
TEST_F(BridgedSwi, NestingPastTheLimitEndsTheProcess) {
  bios(0x18, {0xE3A0F302u /* mov pc, #0x08000000 */});
  rom(kCart, {0xE321F01Fu /* msr cpsr_c, #0x1F */, 0xEAFFFFFEu /* b . */});
  g_runtime_mod_function_entry = nullptr;
  m->set_irq_handler(kCart);
  m->bus.write16(0x04000200u, 1);  // IE: VBlank
  m->bus.write16(0x04000208u, 1);  // IME
  m->bus.io.request_irq(1);
  g_cpu.R[14] = kAway;
  EXPECT_DEATH(runtime_dispatch(kCart + 4u),
               "runtime_arm: SELF-HEAL bridge for 0x00000018 is nested 513 deep \\(limit 512\\)");
}

// Run-time translation's flow points are not asked inside a vector run:
// the BIOS loop's back edge and its exception return go by, the run ends
// at its stop after the software interrupt.
std::vector<uint32_t> s_flow_asked;
int flow_target_yes(uint32_t pc, uint32_t) {
  s_flow_asked.push_back(pc);
  return 1;
}

TEST_F(BridgedSwi, NoFlowStopsInsideAVectorRun) {
  bios(0x08, {0xE2555001u /* subs r5, r5, #1 */, 0x1AFFFFFDu /* bne 0x08 */, 0xE1B0F00Eu /* movs pc, lr */});
  rom(kCode, {0xEF000000u /* swi 0 */, 0xE12FFF12u /* bx r2 */});
  s_flow_asked.clear();
  g_runtime_overlay_hooks.flow_target = flow_target_yes;
  g_cpu.cpsr = 0x1F;
  g_cpu.R[2] = kAway;
  g_cpu.R[5] = 3;
  g_cpu.R[14] = kAway;
  EXPECT_EQ(runtime_bridge_interpret(kCode, 0, 0, 0), 1);
  g_runtime_overlay_hooks.flow_target = nullptr;
  EXPECT_EQ(g_cpu.R[15], kAway);
  EXPECT_EQ(g_cpu.R[5], 0u);
  EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x1Fu);
  EXPECT_EQ(s_flow_asked.size(), 0u);
  EXPECT_EQ(korvane::self_heal_record(korvane::kSwiVector).count, 1u);  // a vector run, not a nested bridge
  EXPECT_EQ(s_deepest_nesting, 1u);
}

}  // namespace
