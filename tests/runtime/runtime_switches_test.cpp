// Switches of the memory bridge, the scheduler, idle-loop elision, the yield
// points, interrupts and the RAM-code variants, each read once per process:
// every setting is its own CTest entry (tests/runtime/CMakeLists.txt), and a
// test whose switch is not set skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/idle.h"
#include "runtime/ram_variants.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::make_machine;
using korvane::test::RuntimeTest;

// Null means the variable is unset. Most tests here skip on that alone and do not look at the
// value, so the CTest entry has to supply a fitting one.
const char* env(const char* name) { return std::getenv(name); }

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Switch : public RuntimeTest {};

// The trace key is made of the pc and the read width, not the exact address, and the log stops at
// 256 lines. The 300 further pcs are all new keys, so without that cap the count would pass 300.
TEST_F(Switch, CameraReadTraceReportsEachPcAndWidthOnce) {
  if (env("KORVANE_CAMERA_READ_TRACE") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  auto machine = make_machine();
  machine->set_iwram32(0x0300001Cu, 0x01020304u);
  testing::internal::CaptureStderr();
  g_cpu.R[15] = 0x08000101u;
  bus_read_u16(0x0300001Cu);
  bus_read_u16(0x0300001Eu);  // same word, same pc, 16 bits: the same key
  bus_read_u8(0x0300001Fu);
  bus_read_u32(0x0300001Cu);  // a 32-bit read is a key of its own
  bus_read_u32(0x03000020u);  // another word: not traced
  for (uint32_t i = 0; i < 300; ++i) {
    g_cpu.R[15] = 0x08010000u + 4 * i;
    bus_read_u16(0x0300001Cu);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "camera_read_trace: "), 256u);
  // Position 0 makes this the very first line. The 16-bit value is the low half of the
  // little-endian word 0x01020304.
  EXPECT_EQ(err.find("camera_read_trace: pc=0x08000101 addr=0x0300001C width=2 value=0x00000304\n"), 0u) << err;
  EXPECT_NE(err.find("camera_read_trace: pc=0x08000101 addr=0x0300001C width=4 value=0x01020304\n"),
            std::string::npos);
  EXPECT_EQ(err.find("addr=0x0300001E"), std::string::npos);
}

// Thirty charges of 10 start at clocks 0 to 290, well past both ends of the window, so a missing
// bound on either side would change the count.
TEST_F(Switch, CycleProbeWindow) {
  if (env("KORVANE_CYC_LO") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  auto machine = make_machine();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 30; ++i) runtime_tick(10);
  const std::string err = testing::internal::GetCapturedStderr();
  if (env("KORVANE_CYC_HI") == nullptr) {
    EXPECT_EQ(err, "") << "no upper bound, no probe";
    return;
  }
  // LO=100, HI=200: the charges starting at 100, 110, ... 200.
  EXPECT_EQ(count_of(err, "[cycprobe] tick         [gen] +10  clk="), 11u) << err;
  EXPECT_NE(err.find("[cycprobe] tick         [gen] +10  clk=100->110  pc=00000000 cpsr=0000001f\n"),
            std::string::npos)
      << err;
  // Both bounds apply to the clock before the charge: 200->210 is still in, while 90->100 is out
  // although it ends on the lower bound.
  EXPECT_NE(err.find("clk=200->210"), std::string::npos);
  EXPECT_EQ(err.find("clk=90->"), std::string::npos);
}

// The expected number comes from the CTest entry too, so one test body serves several settings of
// the limit.
TEST_F(Switch, PresentInPlaceDepthLimit) {
  const char* want = env("KORVANE_TEST_EXPECT_LIMIT");
  if (want == nullptr) GTEST_SKIP() << "run by its CTest entries";
  EXPECT_EQ(present_in_place_call_depth_limit(), static_cast<uint32_t>(std::atoi(want)));
}

TEST_F(Switch, YieldOnVBlankOff) {
  if (env("KORVANE_YIELD_ON_VBLANK") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  int presents = 0;
  // The hook itself answers false, so a false from runtime_should_yield could also come from a
  // present that took place. The counter tells the two apart.
  runtime_set_frame_present_hook([&] {
    ++presents;
    return false;
  });
  g_runtime_vblank_starts = 3;
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 0);
}

TEST_F(Switch, FrameYieldTraceOncePerVBlank) {
  if (env("KORVANE_FRAME_YIELD_TRACE") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  runtime_set_frame_present_hook([] { return false; });
  testing::internal::CaptureStderr();
  g_cpu.R[15] = 0x08000100u;
  g_runtime_vblank_starts = 1;
  runtime_should_yield();
  // The VBlank count has not moved since the call before, so this one must add no line; the
  // comparison below covers the whole output.
  runtime_should_yield();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "frame_yield_trace: vblank=1 yielded=0 irq_depth=0 pc=0x08000100 cpsr=0x0000001F cycles=0\n");
}

TEST_F(Switch, IdleElisionSwitches) {
  const char* idle = env("KORVANE_IDLE_ELISION");
  const char* vcount = env("KORVANE_VCOUNT_SPIN_ELISION");
  if (idle == nullptr && vcount == nullptr) GTEST_SKIP() << "run by its CTest entries";
  // Unset counts as on; the expectation treats only the exact text "0" as off.
  const bool idle_on = idle == nullptr || std::string(idle) != "0";
  EXPECT_EQ(g_idle_elision_on, idle_on);
  // Visits the same back edge three times and reports whether any cycles were skipped. The reset
  // and the zeroed counter keep one call from affecting the next, and the event budget is refilled
  // before every visit so that there are cycles left to skip.
  auto visit_three = [](uint32_t pc, bool vcount_read) {
    korvane::runtime_idle_reset();
    g_idle_skipped_cycles = 0;
    for (int i = 0; i < 3; ++i) {
      // Imitates what a 16-bit read of VCOUNT (0x04000006) leaves behind, with the pc of the loop
      // itself. The epoch moves on every visit, so this loop does not look undisturbed like the
      // plain one and needs the VCOUNT rule to be elided.
      if (vcount_read) {
        g_last_mmio_read_pc = pc;
        g_last_mmio_read_addr = 0x04000006u;
        g_last_mmio_read_width = 2;
        ++g_idle_disturb_epoch;
      }
      g_runtime_cycles += 8;
      g_event_budget = 1000;
      runtime_idle_backedge(pc);
    }
    return g_idle_skipped_cycles != 0;
  };
  EXPECT_EQ(visit_three(0x08000500u, false), idle_on) << "a plain idle loop";
  // The VCOUNT case needs both switches: with idle elision off, KORVANE_VCOUNT_SPIN_ELISION cannot
  // turn it on.
  EXPECT_EQ(visit_three(0x08000600u, true), idle_on && (vcount == nullptr || std::string(vcount) != "0"))
      << "a VCOUNT poll";
}

TEST_F(Switch, RamVariantSwitches) {
  const char* walking = env("VELT_NATIVE_WALKING_VARIANT");
  const char* texture = env("VELT_NATIVE_TEXTURE_VARIANTS");
  if (walking == nullptr && texture == nullptr) GTEST_SKIP() << "run by its CTest entries";
  auto machine = make_machine(0x6A210);
  auto& rom = machine->rom;
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13);
  const uint32_t word = 0xE0813380u;
  std::memcpy(&rom[0x6952C], &word, 4);
  std::memcpy(machine->bus.iwram + 0x16E8, &rom[0x68028], 0x13DC);
  std::memcpy(machine->bus.iwram + 0x06D4, &rom[0x69404], 0xE0C);
  // Has to follow the copy, which would otherwise put the ROM's own 0xE0813380 back here, a word
  // without a texture variant.
  machine->set_iwram32(0x030007FCu, 0xE0813280u);
  install_walking_ram_variant();
  const bool installed = walking == nullptr || std::string(walking) != "0";
  ASSERT_EQ(g_runtime_static_ram_variant_lookup != nullptr, installed);
  // The texture rows are reached through the same hook, so with the walking switch at "0" there is
  // nothing left to call.
  if (!installed) return;
  EXPECT_NE(g_runtime_static_ram_variant_lookup(0x030016E8u, 0), nullptr);
  const bool texture_on = texture == nullptr || std::string(texture) != "0";
  EXPECT_EQ(g_runtime_static_ram_variant_lookup(0x030014CCu, 0) != nullptr, texture_on);
}

// Runs one interrupt from entry to return and looks for a line from each end. The lines are
// searched for rather than compared as a whole, so other trace output may stand between them.
TEST_F(Switch, IrqTraces) {
  if (env("KORVANE_IRQ_CONT_TRACE") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  auto machine = make_machine();
  machine->set_irq_handler(korvane::test::kSimpleHandler);
  g_cpu.R[15] = 0x08000E04u;
  testing::internal::CaptureStderr();
  runtime_irq(0x08000E04u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("runtime_irq_continuation: entry depth=1 pc=0x08000E04 handler=0x08000F00 force_interp_step=0 "
                     "existing=0 start=0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("runtime_irq_iret: depth=1 old=0x00000092 target=0x08000E04\n"), std::string::npos) << err;
}

TEST_F(Switch, AbortOnIrqDepth) {
  if (env("KORVANE_ABORT_ON_IRQ_DEPTH") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  // The threadsafe style runs the test binary again for the child, which inherits the environment
  // and so reads the same switch afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto machine = make_machine();
  machine->set_irq_handler(korvane::test::kSimpleHandler);
  // The pattern is a regular expression, hence the escaped parentheses. The first entry already
  // reaches depth 1, and the CPSR printed is still the interrupted code's 0x1F, not the IRQ
  // mode's.
  EXPECT_DEATH(runtime_irq(0x08000E04u),
               "runtime_irq: nesting depth 1 reached \\(entries=1\\) ret=0x08000E04 cpsr=0x0000001F\n"
               "runtime_trace: last 0 event\\(s\\)\n");
}

}  // namespace
