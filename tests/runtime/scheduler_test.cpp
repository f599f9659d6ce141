#include "runtime/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "runtime/exceptions.h"
#include "runtime/idle.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;

constexpr uint32_t kLine = 1232;
constexpr uint32_t kFrame = kLine * 228;

class Scheduler : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    machine = make_machine();
  }
  gba::GbaIo& io() { return machine->bus.io; }
  std::unique_ptr<Machine> machine;
};

TEST_F(Scheduler, FirstChargeStepsTheDevicesAndPlansTheBudget) {
  EXPECT_EQ(g_event_budget, 0);
  runtime_tick(1);
  EXPECT_EQ(g_runtime_cycles, 1u);
  EXPECT_EQ(g_pending_cycles, 0u);
  const uint32_t next = std::min({machine->ppu.cycles_until_next_planned_event(io().dispstat()), io().cycles_until_next_timer_event(),
                                  machine->bus.audio.cycles_until_next_event(), io().cycles_until_next_sio_event()});
  EXPECT_EQ(g_event_budget, static_cast<int64_t>(next));
  // Later charges only count down until the budget is spent.
  runtime_tick(3);
  EXPECT_EQ(g_pending_cycles, 3u);
  EXPECT_EQ(g_event_budget, static_cast<int64_t>(next) - 3);
}

TEST_F(Scheduler, NothingIsChargedWithoutDevicesOrCycles) {
  runtime_tick(0);
  EXPECT_EQ(g_runtime_cycles, 0u);
  runtime_shutdown();
  runtime_tick(100);
  EXPECT_EQ(g_runtime_cycles, 0u);
}

uint32_t g_adjust_seen = 0;
uint32_t adjust_to_nothing(uint32_t cycles) {
  g_adjust_seen += cycles;
  return 0;
}
uint32_t adjust_double(uint32_t cycles) { return cycles * 2; }

TEST_F(Scheduler, TickAdjustFiltersEveryCharge) {
  runtime_tick(1);
  const int64_t budget = g_event_budget;
  g_runtime_tick_adjust = adjust_to_nothing;
  runtime_tick(50);
  EXPECT_EQ(g_adjust_seen, 50u);
  EXPECT_EQ(g_runtime_cycles, 1u);
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_EQ(g_event_budget, budget);
  g_runtime_tick_adjust = adjust_double;
  runtime_tick(5);
  EXPECT_EQ(g_runtime_cycles, 11u);
}

TEST_F(Scheduler, ShadowAndSessionChargesOnlyCount) {
  g_runtime_shadow_tick = 1;
  runtime_tick(40);
  EXPECT_EQ(g_runtime_shadow_cycles, 40u);
  EXPECT_EQ(g_runtime_cycles, 0u);
  g_runtime_shadow_tick = 0;
  korvane::runtime_session_execution(true);
  runtime_tick(40);
  EXPECT_EQ(g_runtime_cycles, 40u);
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_EQ(machine->ppu.dot(), 0u) << "devices are the session driver's";
  korvane::runtime_session_tick_devices(40);
  EXPECT_EQ(machine->ppu.dot(), 10u);
  korvane::runtime_session_execution(false);
}

TEST_F(Scheduler, LargeChargeMeetsEveryEventAtItsOwnCycle) {
  // Timer 0 overflows every 100 cycles; its count at the end tells whether
  // every overflow was seen, and the timer interrupt lands in IF.
  io().write16(0x100, 0x10000 - 100);
  io().write16(0x102, 0x00C0);
  io().write16(0x004, 0x0010);  // HBlank interrupt
  runtime_tick(1);
  runtime_tick(kLine * 3);
  EXPECT_EQ(machine->ppu.line(), 3u);
  EXPECT_EQ(io().timer_counter[0], 0x10000 - 100 + (kLine * 3 + 1) % 100);
  EXPECT_EQ(io().if_reg() & 0x000A, 0x000A);
  EXPECT_EQ(g_pending_cycles, 0u);
}

// A quiet sound unit plans no events: the samples of a sound event passed
// since the last device step come with the next one, or when a reader
// outside the run asks for the devices at the CPU's clock, which then hold
// every event up to it, as when each sound event stepped the devices.
TEST_F(Scheduler, QuietSoundEventsComeWithTheNextDeviceStepOrAReader) {
  gba::GbaAudio& audio = machine->bus.audio;
  runtime_tick(1);  // the power-on sound event
  const uint64_t start = audio.samples_generated();
  ASSERT_EQ(start, 4u);
  // The next sound event falls due at cycle 1024, past the line's HBlank.
  while (g_runtime_cycles < 1030) runtime_tick(1);
  ASSERT_GE(g_pending_cycles, 7u) << "no device step since cycle 1024";
  EXPECT_EQ(audio.samples_generated(), start);
  const int64_t budget = g_event_budget;
  korvane::runtime_devices_to_clock(machine->bus);
  EXPECT_EQ(audio.samples_generated(), start + 4);
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_EQ(g_event_budget, budget);  // the next event is as far as it was
  // A reader of another machine leaves this one alone.
  while (g_runtime_cycles < 2060) runtime_tick(1);
  ASSERT_GT(g_pending_cycles, 0u);
  const auto other = std::make_unique<gba::GbaBus>();
  korvane::runtime_devices_to_clock(*other);
  EXPECT_GT(g_pending_cycles, 0u);
}

// While the CPU runs, the HBlanks of lines 160-227 without their interrupt
// and the line starts nothing waits for are not planned. Halted, the run
// driver steps from picture event to picture event from where the devices
// stand; every event is planned then, so each step, the first one after
// the HALT store's own cycles included, leaves nothing pending and a
// wake-up comes at the event that causes it.
TEST_F(Scheduler, HaltedStepsBringTheDevicesToTheClockAtEveryPictureEvent) {
  runtime_tick(1);
  // Into line 170; the picture unit was last stepped at VBlank's start.
  while (g_runtime_cycles < 170 * kLine + 300) runtime_tick(16);
  ASSERT_EQ(machine->ppu.line(), 160u);
  const int64_t running = g_event_budget;
  EXPECT_GT(running + static_cast<int64_t>(g_pending_cycles),
            static_cast<int64_t>(machine->ppu.cycles_until_next_event()))
      << "the line's HBlank is not planned while the CPU runs";
  bus_write_u8(0x04000301u, 0);  // HALT
  ASSERT_TRUE(io().halted);
  runtime_tick(2);  // the rest of the store's cycles
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const uint32_t step = std::min({machine->ppu.cycles_until_next_event(), io().cycles_until_next_timer_event(),
                                    machine->bus.audio.cycles_until_next_event()});
    runtime_tick(step);
    EXPECT_EQ(g_pending_cycles, 0u);
  }
  EXPECT_EQ(machine->ppu.line(), 173u);
}

TEST_F(Scheduler, HBlankOnInvisibleLinesRaisesTheInterruptButRendersNothing) {
  // HBlank DMA 0 copies a word whenever it runs.
  machine->set_iwram32(0x03000000u, 0x5A5A5A5Au);
  io().write32(0xB0, 0x03000000u);
  io().write32(0xB4, 0x02000000u);
  io().write16(0xB8, 1);
  io().write16(0xBA, 0xA400 | 0x0200);  // enable, HBlank timing, 32-bit, repeat
  io().write16(0x004, 0x0010);
  runtime_tick(1);
  // Small charges: the cycles the DMA steals move the lines along too.
  while (machine->ppu.line() != 200) runtime_tick(16);
  const uint64_t runs = io().dma_runs[0];
  EXPECT_EQ(runs, 160u) << "one HBlank DMA per visible line";
  io().write16(0x202, 0xFFFF);
  while (machine->ppu.line() != 201) runtime_tick(16);
  EXPECT_EQ(io().if_reg() & 0x0002, 0x0002) << "line 200 raised its HBlank interrupt";
  EXPECT_EQ(io().dma_runs[0], runs);
}

TEST_F(Scheduler, VBlankCountsLatchesAndCallsTheHooksInOrder) {
  std::vector<std::string> calls;
  runtime_set_vblank_input_hook([&] { calls.push_back("vblank@" + std::to_string(machine->ppu.line())); });
  runtime_set_frame_start_hook([&] { calls.push_back("frame@" + std::to_string(machine->ppu.line())); });
  io().write16(0x004, 0x0028 | (100 << 8));  // VBlank and VCount (line 100) interrupts
  runtime_tick(1);
  runtime_tick(kLine * 160);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
  EXPECT_TRUE(machine->ppu.framebuffer_latched());
  EXPECT_EQ(io().if_reg() & 0x0005, 0x0005);
  runtime_tick(kFrame - kLine * 160);
  EXPECT_EQ(calls, (std::vector<std::string>{"vblank@160", "frame@0"}));
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
  EXPECT_FALSE(g_in_device_tick);
}

TEST_F(Scheduler, ThrowingHookLeavesTheDeviceStepFlagRestored) {
  runtime_set_vblank_input_hook([] { throw std::runtime_error("hook"); });
  runtime_tick(1);
  EXPECT_THROW(runtime_tick(kFrame), std::runtime_error);
  EXPECT_FALSE(g_in_device_tick);
}

TEST_F(Scheduler, DmaStolenInsideTheDeviceStepReachesTheDevicesLater) {
  // VBlank DMA 0, one word: its cycles are stolen inside the device step.
  io().write32(0xB0, 0x03000000u);
  io().write32(0xB4, 0x02000000u);
  io().write16(0xB8, 1);
  io().write16(0xBA, 0x9400);  // enable, VBlank timing, 32-bit
  runtime_tick(1);
  runtime_tick(kLine * 160 - 1);  // exactly the VBlank start
  ASSERT_EQ(io().dma_runs[0], 1u);
  const uint64_t stolen = g_runtime_cycles - kLine * 160;
  EXPECT_GT(stolen, 0u) << "charged to the clock at once";
  EXPECT_EQ(g_pending_cycles, stolen) << "but not yet given to the devices";
  EXPECT_EQ(machine->ppu.line(), 160u);
  EXPECT_EQ(machine->ppu.dot(), 0u);
  bus_read_u16(0x04000006u);  // an I/O read catches them up
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_EQ(machine->ppu.dot(), stolen / 4);
}

// What "at most every 8 ms" forbids is asserted only when the loop itself
// took less than 8 ms: a test descheduled for longer on a loaded machine has
// rightly seen a service.
TEST_F(Scheduler, HostServiceRunsEvery16384ChargesAtMostEvery8Ms) {
  using clock = std::chrono::steady_clock;
  constexpr auto kWindow = std::chrono::milliseconds(8);
  int services = 0;
  runtime_set_host_service_hook([&] { ++services; });
  for (int i = 0; i < 16384; ++i) runtime_tick(1);
  EXPECT_EQ(services, 0) << "the first check only notes the time";
  auto start = clock::now();
  for (int i = 0; i < 16384 * 2; ++i) runtime_tick(1);
  if (clock::now() - start < kWindow) EXPECT_EQ(services, 0) << "checks within 8 ms of the first";
  struct timespec ts = {0, 9000000};
  nanosleep(&ts, nullptr);
  const int before = services;
  for (int i = 0; i < 16384; ++i) runtime_tick(1);
  EXPECT_EQ(services, before + 1) << "a check 9 ms after the last";
  start = clock::now();
  for (int i = 0; i < 16384; ++i) runtime_tick(1);
  if (clock::now() - start < kWindow) EXPECT_EQ(services, before + 1) << "a check right after a service";
}

TEST_F(Scheduler, TimingContextRoundTripsAndAdvancesTheEpoch) {
  runtime_tick(1);
  runtime_tick(500);
  g_runtime_vblank_starts = 7;
  g_runtime_yielded_vblank_start = 6;
  korvane::RuntimeTimingContext saved;
  korvane::runtime_capture_timing_context(saved);
  EXPECT_EQ(saved.cycles, 501u);
  EXPECT_EQ(saved.pending_cycles, 500u);

  runtime_tick(kFrame);
  g_runtime_vblank_starts = 99;
  g_runtime_yielded_vblank_start = 99;
  bus_read_u16(0x04000004u);
  runtime_idle_backedge(0x08000100u);
  const uint64_t epoch = g_runtime_state_epoch;
  const uint64_t disturb = g_idle_disturb_epoch;
  korvane::runtime_restore_timing_context(saved);

  EXPECT_EQ(g_runtime_cycles, 501u);
  EXPECT_EQ(g_runtime_vblank_starts, 7u);
  EXPECT_EQ(g_runtime_yielded_vblank_start, 6u);
  EXPECT_EQ(g_pending_cycles, 500u);
  EXPECT_EQ(g_event_budget, saved.event_budget);
  EXPECT_EQ(g_runtime_state_epoch, epoch + 1);
  EXPECT_EQ(g_idle_disturb_epoch, disturb + 1);
  EXPECT_EQ(g_last_mmio_read_width, 0u);
  EXPECT_EQ(korvane::runtime_idle_site_count(), 0u);
}

TEST_F(Scheduler, CycleProbeIsSilentWithoutAnUpperBound) {
  testing::internal::CaptureStderr();
  runtime_tick(1);
  runtime_tick(kLine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
