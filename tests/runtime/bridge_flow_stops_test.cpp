// The bridge's stops for compiled code: a top-level bridge asks run-time
// translation (g_runtime_overlay_hooks.flow_target, injected here) at every
// taken call, return, computed jump, backward B and exception return outside
// interrupt mode, and stops where it answers 1. Every case runs on the calm
// road and again with a bus observer, which keeps every turn careful.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;
using korvane::test::stubs;

constexpr uint32_t kCode = 0x08003000u;
constexpr uint32_t kTarget = 0x08003200u;
constexpr uint32_t kAway = 0x08003400u;

constexpr uint32_t kNop = 0xE1A00000u;
constexpr uint32_t kBxLr = 0xE12FFF1Eu;
constexpr uint32_t kBxR2 = 0xE12FFF12u;

uint32_t arm_branch(uint32_t cond_op, uint32_t from, uint32_t to) {
  return cond_op | (((to - from - 8u) >> 2) & 0x00FFFFFFu);
}
uint32_t arm_b(uint32_t from, uint32_t to) { return arm_branch(0xEA000000u, from, to); }
uint32_t arm_bl(uint32_t from, uint32_t to) { return arm_branch(0xEB000000u, from, to); }

std::vector<std::pair<uint32_t, uint32_t>> g_asked;
std::set<uint32_t> g_yes;

int flow_target(uint32_t pc, uint32_t thumb) {
  g_asked.emplace_back(pc, thumb);
  return g_yes.count(pc) != 0 ? 1 : 0;
}

class NoteWrites final : public gba::BusObserver {
 public:
  bool on_write(uint8_t, uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) override { return false; }
  void on_io_read(uint32_t) override {}
};

struct Case {
  const char* name;
  std::vector<uint32_t> arm;                            // at kCode (ARM) ...
  std::vector<uint16_t> thumb;                          // ... or at kCode (Thumb)
  std::vector<std::pair<uint32_t, uint32_t>> extra;     // more ARM words (address, word)
  uint32_t cpsr = 0x1F;
  uint32_t yes = 0;       // the pc the hook answers 1 for (0: none)
  uint32_t stop_pc;       // where the run ends
  std::vector<uint32_t> asked;  // the pcs asked, in order
  bool call_stack = false;      // entered below a translated caller
  bool irq = false;             // entered inside an interrupt handler
};

class BridgeFlowStops : public RuntimeTest, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    m = make_machine();
    stubs().try_dispatch_answer = 0;
  }
  void TearDown() override {
    g_runtime_overlay_hooks.flow_target = nullptr;
    m->bus.observer = nullptr;
    g_irq_nest_depth = 0;
    m.reset();
    RuntimeTest::TearDown();
  }
  void load(const Case& c) {
    uint32_t a = kCode;
    for (uint32_t w : c.arm) {
      std::memcpy(m->rom.data() + (a & 0x01FFFFFFu), &w, 4);
      a += 4;
    }
    for (uint16_t h : c.thumb) {
      std::memcpy(m->rom.data() + (a & 0x01FFFFFFu), &h, 2);
      a += 2;
    }
    for (const auto& [at, w] : c.extra) std::memcpy(m->rom.data() + (at & 0x01FFFFFFu), &w, 4);
  }
  // One bridged run from kCode; the pcs asked.
  std::vector<uint32_t> run(const Case& c, bool careful) {
    g_asked.clear();
    g_yes.clear();
    if (c.yes != 0) g_yes.insert(c.yes);
    g_runtime_overlay_hooks.flow_target = flow_target;
    m->bus.observer = careful ? &observer_ : nullptr;
    g_cpu.cpsr = c.cpsr;
    g_cpu.R[14] = kAway;
    g_cpu.R[0] = 3;
    g_cpu.R[1] = kTarget;
    g_cpu.R[2] = kAway;
    g_cpu.spsr[3] = 0x1F;  // supervisor's saved state: system mode
    g_cpu.spsr[2] = 0x1F;
    if (c.call_stack) runtime_call_push_return(kAway);
    g_irq_nest_depth = c.irq ? 1 : 0;
    korvane::runtime_set_return_yield(true);
    EXPECT_EQ(runtime_bridge_interpret(kCode, (c.cpsr >> 5) & 1u, 0, 0), 1);
    korvane::runtime_set_return_yield(false);
    g_irq_nest_depth = 0;
    std::vector<uint32_t> pcs;
    for (const auto& [pc, thumb] : g_asked) {
      EXPECT_EQ(thumb, (g_cpu.cpsr >> 5) & 1u) << std::hex << pc;
      pcs.push_back(pc);
    }
    return pcs;
  }
  std::unique_ptr<Machine> m;
  NoteWrites observer_;
};

TEST_P(BridgeFlowStops, StopsWhereTheHookAnswersYes) {
  const Case& c = GetParam();
  load(c);
  for (bool careful : {false, true}) {
    SCOPED_TRACE(careful ? "careful" : "calm");
    const std::vector<uint32_t> asked = run(c, careful);
    EXPECT_EQ(g_cpu.R[15], c.stop_pc);
    EXPECT_EQ(asked, c.asked);
  }
}

// bl kTarget; kTarget: bx lr; then bx r2 to kAway, the top-level stop.
const std::vector<std::pair<uint32_t, uint32_t>> kReturnAtTarget = {{kTarget, kBxLr}};

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeFlowStops,
    testing::Values(
        // A taken call: stops at its target when the hook says so ...
        Case{"call_yes", {arm_bl(kCode, kTarget), kBxR2}, {}, kReturnAtTarget, 0x1F, kTarget, kTarget, {kTarget}},
        // ... and otherwise asks at the call and the return and runs on to the stop (no ask there).
        Case{"call_no", {arm_bl(kCode, kTarget), kBxR2}, {}, kReturnAtTarget, 0x1F, 0, kAway,
             {kTarget, kCode + 4}},
        Case{"return_yes", {arm_bl(kCode, kTarget), kBxR2}, {}, kReturnAtTarget, 0x1F, kCode + 4, kCode + 4,
             {kTarget, kCode + 4}},
        // bx r1: a computed jump.
        Case{"computed_jump", {0xE12FFF11u}, {}, kReturnAtTarget, 0x1F, kTarget, kTarget, {kTarget}},
        // mov r0,#3 / L: subs r0,r0,#1 / bne L / bx lr: a back edge to L.
        Case{"backward_b_yes", {0xE3A00003u, 0xE2500001u, arm_branch(0x1A000000u, kCode + 8, kCode + 4), kBxLr}, {},
             {}, 0x1F, kCode + 4, kCode + 4, {kCode + 4}},
        Case{"backward_b_no", {0xE3A00003u, 0xE2500001u, arm_branch(0x1A000000u, kCode + 8, kCode + 4), kBxLr}, {},
             {}, 0x1F, 0, kAway, {kCode + 4, kCode + 4}},
        // In supervisor mode: subs pc, lr, #4 back to system mode.
        Case{"exception_return", {0xE25EF004u}, {}, {}, 0x13, kAway - 4, kAway - 4, {kAway - 4}},
        // A forward B and a call whose condition fails ask nothing.
        Case{"forward_b", {arm_b(kCode, kCode + 8), kNop, kBxLr}, {}, {}, 0x1F, kCode + 8, kAway, {}},
        Case{"failed_condition", {0xE1500000u /* cmp r0,r0 */, arm_branch(0x1B000000u, kCode + 4, kTarget), kBxLr},
             {}, kReturnAtTarget, 0x1F, kTarget, kAway, {}},
        // Thumb bl kTarget: its first half steps on, only the second is a call.
        Case{"thumb_bl",
             {},
             {uint16_t(0xF000u | (((kTarget - kCode - 4u) >> 12) & 0x7FFu)),
              uint16_t(0xF800u | (((kTarget - kCode - 4u) >> 1) & 0x7FFu)), 0x4770u},
             {},
             0x3F,
             kTarget,
             kTarget,
             {kTarget}},
        // Below a translated caller or inside an interrupt: never asked.
        Case{"below_a_caller", {arm_bl(kCode, kTarget), kBxR2}, {}, kReturnAtTarget, 0x1F, kTarget, kAway, {},
             true},
        Case{"in_an_interrupt", {arm_bl(kCode, kTarget), 0xE25EF004u}, {}, kReturnAtTarget, 0x12, kTarget, kCode,
             {}, false, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
