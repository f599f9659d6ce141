// Interrupt delivery on a running guest, in the style KORVANE_RESUMABLE_CART_IRQ
// picks: synchronous (the handler runs nested inside the charge that made the
// interrupt due) or resumable (taken at the next instruction boundary, the
// handler run from the outermost dispatch of later slices). Each style is its
// own CTest entry; without the switch these tests skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::kExit;
using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;

constexpr uint32_t kFrame = 1232 * 228;

bool resumable_style() {
  const char* v = std::getenv("KORVANE_RESUMABLE_CART_IRQ");
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

uint32_t loop_iterations(double frames) {
  const uint32_t s32 = 1u + g_runtime_waits.s32[8];
  const uint32_t per_iteration = 3 * s32 + 2 + g_runtime_waits.n32[8] + g_runtime_waits.s32[8];
  return static_cast<uint32_t>(frames * kFrame / per_iteration);
}

std::vector<RuntimeIrqLogEntry> irq_log_since(uint32_t count_before) {
  const uint32_t n = runtime_irq_log_count() - count_before;
  std::vector<RuntimeIrqLogEntry> out(n);
  out.resize(runtime_irq_log_copy_recent(out.data(), n));
  return out;
}

class IrqDelivery : public RuntimeTest {
 protected:
  void SetUp() override {
    if (std::getenv("KORVANE_RESUMABLE_CART_IRQ") == nullptr) GTEST_SKIP() << "run by its CTest entries";
    RuntimeTest::SetUp();
    machine = make_machine();
    g_cpu.R[14] = kExit;
    g_cpu.R[8] = kExit;
    log_before = runtime_irq_log_count();
  }
  gba::GbaIo& io() { return machine->bus.io; }
  // Timer 0 every `period` cycles and VBlank, both interrupting.
  void enable_timer_and_vblank(uint32_t period) {
    io().write16(0x100, static_cast<uint16_t>(0x10000 - period));
    io().write16(0x102, 0x00C0);
    io().write16(0x004, 0x0008);
    io().write16(0x200, 0x0009);
    io().write16(0x208, 1);
  }
  void expect_back_in_the_interrupted_code() {
    EXPECT_EQ(g_cpu.cpsr & 0x1F, 0x1Fu);
    EXPECT_EQ(g_cpu.R[13], korvane::test::kSystemStack);
    EXPECT_EQ(g_irq_nest_depth, 0u);
    EXPECT_FALSE(korvane::runtime_has_resumable_context());
  }
  std::unique_ptr<Machine> machine;
  uint32_t log_before = 0;
};

TEST_F(IrqDelivery, TimerAndVBlankInterruptsLandOnInstructionBoundaries) {
  machine->set_irq_handler(korvane::test::kSimpleHandler);
  enable_timer_and_vblank(5000);
  const uint32_t iterations = loop_iterations(2.5);
  g_cpu.R[0] = iterations;
  g_cpu.R[15] = 0x08000E00u;
  ASSERT_TRUE(machine->run_until(kExit, 5000));

  // The loop finished with its own registers, whatever the handler clobbered.
  EXPECT_EQ(g_cpu.R[4], iterations);
  EXPECT_EQ(g_cpu.R[0], 0u);
  expect_back_in_the_interrupted_code();
  EXPECT_EQ(machine->iwram32(korvane::test::kHandlerSources), 0x0009u);

  const std::vector<RuntimeIrqLogEntry> log = irq_log_since(log_before);
  EXPECT_EQ(machine->iwram32(korvane::test::kHandlerCount), log.size());
  EXPECT_GT(log.size(), 100u);
  int vblanks = 0;
  for (const RuntimeIrqLogEntry& e : log) {
    EXPECT_TRUE(e.return_pc == 0x08000E00u || e.return_pc == 0x08000E04u || e.return_pc == 0x08000E08u ||
                e.return_pc == 0x08000E0Cu)
        << std::hex << e.return_pc;
    EXPECT_EQ(e.cpsr & 0xFF, 0x1Fu);
    EXPECT_EQ(e.from_halt, 0u);
    if (e.source & 1) ++vblanks;
  }
  EXPECT_EQ(static_cast<uint64_t>(vblanks), g_runtime_vblank_starts);
  // A resumable interrupt gives up the slice twice: at its entry and at its
  // return. A synchronous one runs inside the slice.
  if (resumable_style())
    EXPECT_GT(machine->slices, 2 * log.size());
  else
    EXPECT_LT(machine->slices, log.size());
}

TEST_F(IrqDelivery, InterruptsNestInsideAHandlerThatAllowsThem) {
  machine->set_irq_handler(korvane::test::kNestingHandler);
  enable_timer_and_vblank(4000);
  const uint32_t iterations = loop_iterations(1.5);
  g_cpu.R[0] = iterations;
  g_cpu.R[15] = 0x08000E00u;
  ASSERT_TRUE(machine->run_until(kExit, 20000));

  EXPECT_EQ(g_cpu.R[4], iterations);
  expect_back_in_the_interrupted_code();
  EXPECT_EQ(g_runtime_irq_max_depth, 2u);
  EXPECT_EQ(machine->iwram32(0x03007FFCu), korvane::test::kNestingHandler);
  int nested = 0;
  for (const RuntimeIrqLogEntry& e : irq_log_since(log_before)) {
    if (e.return_pc < 0x08001000u) continue;
    // Only the System-mode loop of the outer handler can be interrupted.
    EXPECT_TRUE(e.return_pc >= 0x08001028u && e.return_pc <= 0x08001034u && (e.return_pc & 3) == 0)
        << std::hex << e.return_pc;
    EXPECT_EQ(e.cpsr & 0xFF, 0x1Fu);
    ++nested;
  }
  EXPECT_GT(nested, 0);
  // Every entry acknowledged: the inner handler counts its own entries.
  EXPECT_EQ(machine->iwram32(korvane::test::kHandlerCount), static_cast<uint32_t>(nested));
}

TEST_F(IrqDelivery, InterruptOutOfHaltIsTakenAndLoggedAsSuch) {
  machine->set_irq_handler(korvane::test::kSimpleHandler);
  io().write16(0x200, 0x0008);
  io().write16(0x208, 1);
  io().write16(0x100, 0xFF00);
  io().write16(0x102, 0x00C0);
  g_cpu.R[15] = 0x08001100u;
  machine->run_slice();
  ASSERT_TRUE(io().halted);
  uint64_t wake_cycle = 0;
  while (io().halted) {
    const uint32_t step = std::min(machine->ppu.cycles_until_next_event(), io().cycles_until_next_timer_event());
    wake_cycle = g_runtime_cycles + step;
    runtime_tick(step);
  }
  ASSERT_TRUE(machine->run_until(kExit, 10));
  EXPECT_EQ(g_cpu.R[5], 1u);
  EXPECT_EQ(machine->iwram32(korvane::test::kHandlerCount), 1u);
  expect_back_in_the_interrupted_code();
  const std::vector<RuntimeIrqLogEntry> log = irq_log_since(log_before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].from_halt, 1u);
  EXPECT_EQ(log[0].return_pc, 0x08001108u);
  EXPECT_EQ(log[0].source, 0x0008u);
  EXPECT_EQ(log[0].cycle, wake_cycle + 7) << "waking costs 7 cycles";
}

TEST_F(IrqDelivery, ChargeEntersTheInterruptOnlyInTheSynchronousStyle) {
  machine->set_irq_handler(korvane::test::kSimpleHandler);
  io().write16(0x200, 0x0008);
  io().write16(0x208, 1);
  g_cpu.R[15] = 0x08000E04u;
  runtime_tick(1);
  io().request_irq(0x0008);
  korvane::runtime_set_return_yield(true);
  runtime_tick(4);
  if (!resumable_style()) {
    EXPECT_EQ(g_runtime_irq_entries, 1u);
    EXPECT_EQ(machine->iwram32(korvane::test::kHandlerCount), 1u);
    return;
  }
  EXPECT_EQ(g_runtime_irq_entries, 0u);
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_EQ(g_runtime_irq_entries, 1u);
  EXPECT_EQ(g_suspended_pc, 0x18u);
  EXPECT_EQ(g_cpu.R[14], 0x08000E08u);
}

}  // namespace
