#include "runtime/idle.h"

#include <gtest/gtest.h>

#include "runtime/bus_bridge.h"
#include "runtime/scheduler.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::kExit;
using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;

constexpr uint32_t kHead = 0x08000500u;

class Idle : public RuntimeTest {
 protected:
  // One loop iteration of `period` cycles ending at the back-edge, with the
  // budget as the devices would have left it.
  void visit(uint64_t period, int64_t budget) {
    g_runtime_cycles += period;
    g_event_budget = budget;
    runtime_idle_backedge(kHead);
  }
};

TEST_F(Idle, ConstantLoopIsSkippedFromItsThirdVisitToJustBeforeTheEvent) {
  visit(7, 1000);
  visit(7, 1000);
  EXPECT_EQ(g_idle_skipped_cycles, 0u) << "the first two visits only record";
  const uint64_t before = g_runtime_cycles + 7;
  visit(7, 1000);
  EXPECT_EQ(g_runtime_cycles - before, 994u);  // 142 iterations
  EXPECT_EQ(g_idle_skipped_iters, 142u);
  EXPECT_EQ(g_pending_cycles, 994u);
  EXPECT_EQ(g_event_budget, 6);
  EXPECT_EQ(g_idle_confirmed_sites, 1u);
  EXPECT_EQ(korvane::runtime_idle_site_count(), 1u);
}

TEST_F(Idle, PeriodNotBelowTheBudgetSkipsNothing) {
  visit(7, 7);
  visit(7, 7);
  visit(7, 7);
  EXPECT_EQ(g_idle_skipped_cycles, 0u);
}

TEST_F(Idle, ChangedStateOrPeriodStartsOver) {
  visit(7, 1000);
  visit(7, 1000);
  g_cpu.R[3] = 1;  // the loop did something
  visit(7, 1000);
  visit(7, 1000);  // period learnt anew
  EXPECT_EQ(g_idle_skipped_cycles, 0u);
  visit(9, 1000);  // another period, learnt anew
  EXPECT_EQ(g_idle_skipped_cycles, 0u);
  visit(9, 1000);
  EXPECT_EQ(g_idle_skipped_iters, 111u);
}

TEST_F(Idle, LoopThatStoresToRamIsNeverSkipped) {
  auto machine = make_machine();
  for (int i = 0; i < 6; ++i) {
    bus_write_u32(0x03000000u, 0);
    visit(7, 1000);
  }
  EXPECT_EQ(g_idle_skipped_cycles, 0u);
}

TEST_F(Idle, VcountSpinToleratesItsOneRead) {
  auto machine = make_machine();
  struct Case {
    const char* what;
    uint32_t addr;
    uint32_t width;
    bool spin;
  } cases[] = {
      {"16-bit VCOUNT", 0x04000006u, 2, true},
      {"32-bit DISPSTAT and VCOUNT", 0x04000004u, 4, true},
      {"8-bit VCOUNT", 0x04000006u, 1, true},
      {"16-bit DISPSTAT", 0x04000004u, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korvane::runtime_idle_reset();
    g_idle_skipped_cycles = 0;
    g_pending_cycles = 0;  // the devices at the clock, as the budget says
    g_cpu.R[15] = kHead;
    for (int i = 0; i < 3; ++i) {
      // The read itself, as the bridge records it, counts one disturbance.
      g_last_mmio_read_pc = kHead;
      g_last_mmio_read_addr = c.addr;
      g_last_mmio_read_width = c.width;
      ++g_idle_disturb_epoch;
      visit(8, 1000);
    }
    EXPECT_EQ(g_idle_skipped_cycles != 0, c.spin);
    EXPECT_EQ(g_vcount_spin_progress, c.spin ? 1u : 0u);
  }
}

TEST_F(Idle, ShadowTickingAndTheSwitchTurnItOff) {
  g_runtime_shadow_tick = 1;
  for (int i = 0; i < 4; ++i) visit(7, 1000);
  EXPECT_EQ(korvane::runtime_idle_site_count(), 0u);
  g_runtime_shadow_tick = 0;
  g_idle_elision_on = false;
  for (int i = 0; i < 4; ++i) visit(7, 1000);
  EXPECT_EQ(g_idle_skipped_cycles, 0u);
  g_idle_elision_on = true;
}

// The fixture's VCOUNT polling loop reaches its line at the same cycle with
// and without elision; with it, in far fewer iterations.
TEST_F(Idle, ElidedPollingLoopEndsInTheSameStateAtTheSameCycle) {
  struct Run {
    uint64_t cycles = 0;
    uint64_t skipped = 0;
    uint32_t r1 = 0;
    uint32_t cpsr = 0;
  } runs[2];
  for (int elide = 0; elide < 2; ++elide) {
    korvane::test::reset_runtime();
    auto machine = make_machine();
    g_idle_elision_on = elide != 0;
    g_cpu.R[2] = 0x04000006u;
    g_cpu.R[3] = 3;
    g_cpu.R[8] = kExit;
    runtime_tick(1);
    runtime_dispatch(0x08001300u);
    runs[elide] = {g_runtime_cycles, g_idle_skipped_cycles, g_cpu.R[1], g_cpu.cpsr};
    EXPECT_EQ(machine->ppu.line(), 3u);
  }
  g_idle_elision_on = true;
  EXPECT_EQ(runs[0].skipped, 0u);
  EXPECT_GT(runs[1].skipped, 0u);
  EXPECT_EQ(runs[1].cycles, runs[0].cycles);
  EXPECT_EQ(runs[1].r1, 3u);
  EXPECT_EQ(runs[1].cpsr, runs[0].cpsr);
}

}  // namespace
