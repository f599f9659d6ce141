/*
 * Tests runtime_should_yield, the check that decides whether guest code goes on or hands control
 * back. The first tests set its inputs by hand: a frame is due when g_runtime_vblank_starts has
 * moved past g_runtime_yielded_vblank_start, and the CPU mode, r15 and installed hooks settle what
 * happens. The present hook runs inside the check, where false means continue and true means quit.
 * The Frames tests run guest loops on a whole machine and count frames and slices.
 */
#include "runtime/yield.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::kExit;
using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;

// 1232 cycles for each of 228 lines, which is 280896 cycles.
constexpr uint32_t kFrame = 1232 * 228;

// Iterations of the counting loop at 08000E00 that take about `frames`
// frames: add and subs, then the taken bne with its refill.
uint32_t loop_iterations(double frames) {
  // Three sequential fetches for add, subs and bne, then one nonsequential and one sequential
  // fetch for the refill. If all wait states were 0, an iteration would take 3 + 2 = 5 cycles and
  // one frame 56179 iterations.
  const uint32_t s32 = 1u + g_runtime_waits.s32[8];
  const uint32_t per_iteration = 3 * s32 + 2 + g_runtime_waits.n32[8] + g_runtime_waits.s32[8];
  return static_cast<uint32_t>(frames * kFrame / per_iteration);
}

class Yield : public RuntimeTest {};

TEST_F(Yield, TwoVBlanksBetweenChecksGiveOneYield) {
  int presents = 0;
  runtime_set_frame_present_hook([&] {
    ++presents;
    return false;
  });
  // Two VBlanks have passed since the last yield. One present settles both, because the yielded
  // count jumps to the current value and doesn't step through them.
  g_runtime_vblank_starts = 2;
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 1);
  EXPECT_EQ(g_runtime_yielded_vblank_start, 2u);
}

TEST_F(Yield, VBlankWaitsForUserOrSystemModeOutsideHandlers) {
  int presents = 0;
  runtime_set_frame_present_hook([&] {
    ++presents;
    return false;
  });
  // This one VBlank stays due through both refused checks, and the third check presents it, so
  // waiting does not lose a frame.
  g_runtime_vblank_starts = 1;
  g_irq_nest_depth = 1;
  g_cpu.cpsr = 0x1F;  // a nested handler in System mode still waits
  EXPECT_FALSE(runtime_should_yield());
  g_irq_nest_depth = 0;
  g_cpu.cpsr = 0x93;  // a BIOS call in Supervisor mode waits too
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 0);
  g_cpu.cpsr = 0x10;
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 1);
}

TEST_F(Yield, WithoutAPresentHookTheVBlankSuspends) {
  g_runtime_vblank_starts = 1;
  // Without a hook and without return yields, the suspension leaves the guest as an exception.
  EXPECT_THROW(runtime_should_yield(), korvane::RuntimeDispatchYield);
  g_runtime_vblank_starts = 2;
  korvane::runtime_set_return_yield(true);
  g_cpu.R[15] = 0x08000123u;
  // With return yields on, the same event returns true instead of throwing. The suspended flag and
  // pc tell the caller that this was a suspension and where to resume.
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_TRUE(g_dispatch_suspended);
  EXPECT_EQ(g_suspended_pc, 0x08000123u);
}

TEST_F(Yield, PresentInPlaceUnwindsAtTheDepthLimit) {
  runtime_set_frame_present_hook([] { return false; });
  EXPECT_EQ(present_in_place_call_depth_limit(), 512u);
  // 511 pushes stay one below the limit; the push further down makes it 512, which is enough to
  // unwind.
  for (uint32_t i = 0; i < 511; ++i) runtime_call_push_return(0x08000000u + 4 * i);
  g_runtime_vblank_starts = 1;
  EXPECT_FALSE(runtime_should_yield()) << "depth 511 continues in place";

  runtime_call_push_return(0x08100000u);
  testing::internal::CaptureStderr();
  for (uint64_t n = 1; n <= 8; ++n) {
    // Each round needs a new VBlank, since the check only presents and unwinds when a frame is
    // due.
    g_runtime_vblank_starts = 1 + n;
    g_cpu.R[15] = 0x08000200u;
    EXPECT_TRUE(runtime_should_yield()) << "unwind " << n;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The message is printed when the count is a power of two, so eight unwinds give four messages.
  for (int n : {1, 2, 4, 8})
    EXPECT_NE(err.find("runtime: present-in-place call-depth unwind depth=512 limit=512 count=" + std::to_string(n) +
                       " pc=0x08000200\n"),
              std::string::npos)
        << n;
  for (int n : {3, 5, 6, 7}) EXPECT_EQ(err.find("count=" + std::to_string(n) + " "), std::string::npos) << n;
  EXPECT_FALSE(g_dispatch_suspended) << "the unwind is a plain true";
}

TEST_F(Yield, QuitIsStickyUntilANewHookIsInstalled) {
  runtime_set_frame_present_hook([] { return true; });
  g_runtime_vblank_starts = 1;
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_TRUE(g_frame_present_quit);
  // No new VBlank has come since the first check, so this true comes from the quit flag alone.
  EXPECT_TRUE(runtime_should_yield());
  runtime_set_frame_present_hook([] { return false; });
  EXPECT_FALSE(g_frame_present_quit);
  EXPECT_FALSE(runtime_should_yield());
}

// Counts how often the check asks the override. The override returns 0, which leaves the check's
// own result in place.
int g_override_calls = 0;
int override_count(uint32_t) {
  ++g_override_calls;
  return 0;
}

TEST_F(Yield, HaltedCpuYieldsEverywhereWithoutAskingTheOverride) {
  auto machine = make_machine();
  g_override_calls = 0;
  g_runtime_native_instruction_override = override_count;
  g_cpu.R[15] = 0x08000100u;
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(g_override_calls, 1);
  machine->bus.io.halted = true;
  // The halt is tested before the override, so the call count stays at 1 through both checks.
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_EQ(g_override_calls, 1);
  // Shadow runs do not ask it either.
  machine->bus.io.halted = false;
  g_runtime_shadow_tick = 1;
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(g_override_calls, 1);
}

// A filter belonging to the installed override keeps it from being asked
// at other pcs (a pc sharing a filter bit is asked, harmlessly); `all` and
// a filter of another override ask everywhere; the break address still
// stops with a filter installed.
TEST_F(Yield, AFilteredOverrideIsAskedOnlyWhereItMayAct) {
  auto machine = make_machine();
  g_runtime_native_instruction_override = override_count;
  RuntimeInstructionFilter f{};
  f.owner = override_count;
  // The filter drops bit 0 of the pc and keeps the next eight. 0x08000100 gives bit 128, which is
  // bit 0 of bits[2]. 0x08000300 gives 128 as well, while 0x08000104 gives 130.
  const uint32_t bit = (0x08000100u >> 1) & 255u;
  f.bits[bit >> 6] |= uint64_t{1} << (bit & 63u);
  g_runtime_native_instruction_filter = f;
  struct Case {
    const char* what;
    uint32_t pc;
    bool all;
    bool other_owner;
    int asked;
  };
  const Case cases[] = {
      {"listed pc", 0x08000100u, false, false, 1},
      {"unlisted pc", 0x08000104u, false, false, 0},
      {"pc sharing the bit", 0x08000300u, false, false, 1},
      {"unlisted pc, all", 0x08000104u, true, false, 1},
      {"unlisted pc, another override's filter", 0x08000104u, false, true, 1},
  };
  for (const Case& c : cases) {
    g_runtime_native_instruction_filter.all = c.all;
    g_runtime_native_instruction_filter.owner = c.other_owner ? nullptr : override_count;
    g_override_calls = 0;
    g_cpu.R[15] = c.pc;
    EXPECT_FALSE(runtime_should_yield()) << c.what;
    EXPECT_EQ(g_override_calls, c.asked) << c.what;
  }
  // The last case left a null owner, and such a filter is ignored, so the matching one is put back
  // before the break address is tried.
  g_runtime_native_instruction_filter = f;
  g_runtime_break_pc = 0x08000200u;
  g_cpu.R[15] = 0x08000200u;
  EXPECT_TRUE(runtime_should_yield());
  g_cpu.R[15] = 0x08000204u;
  g_override_calls = 0;
  // This pc is neither the break address nor listed in the filter, so the check does nothing at
  // all.
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(g_override_calls, 0);
}

TEST_F(Yield, BreakPcZeroNeverMatches) {
  g_cpu.R[15] = 0;
  g_runtime_break_pc = 0;
  EXPECT_FALSE(runtime_should_yield());
  // Address 4 does stop, so only 0 stands for "no break address" and other low addresses still
  // work.
  g_runtime_break_pc = 4;
  g_cpu.R[15] = 4;
  EXPECT_TRUE(runtime_should_yield());
}

TEST_F(Yield, BiosInstructionsLatchThePrefetchedWord) {
  auto machine = make_machine();
  // The word sits at 0x108, 8 bytes past r15, where an ARM instruction at 0x100 has its prefetch.
  // Stored low byte first, it reads as 0x12345678.
  machine->bios.data[0x108] = 0x78;
  machine->bios.data[0x109] = 0x56;
  machine->bios.data[0x10A] = 0x34;
  machine->bios.data[0x10B] = 0x12;
  g_cpu.R[15] = 0x100;
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(machine->bus.bios_latch, 0x12345678u);
  // Game code reading the BIOS gets the latched word.
  g_cpu.R[15] = 0x08000000u;
  EXPECT_EQ(bus_read_u32(0x00000000u), 0x12345678u);
}

int g_force_interp_calls = 0;
int force_interp_everywhere(uint32_t, uint32_t) {
  ++g_force_interp_calls;
  return 1;
}

TEST_F(Yield, ForceInterpretHookIsNotAskedDuringTheInterpretersOwnCheck) {
  g_force_interp_calls = 0;
  g_runtime_force_interp_hook = force_interp_everywhere;
  EXPECT_TRUE(runtime_should_yield());
  g_runtime_force_interp_step_active = 1;
  // The hook would always answer yes. While the flag is set it isn't called, so the interpreter
  // can get past the check and run the instruction.
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(g_force_interp_calls, 1);
}

// ---- Frames of a running guest ----

class Frames : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    machine = make_machine();
    g_cpu.R[14] = kExit;
    g_cpu.R[8] = kExit;
  }
  std::unique_ptr<Machine> machine;
};

TEST_F(Frames, PresentHookRunsOncePerFrameInsideTheGuest) {
  std::vector<uint64_t> presented;
  std::vector<uint32_t> modes;
  runtime_set_frame_present_hook([&] {
    presented.push_back(g_runtime_vblank_starts);
    modes.push_back(g_cpu.cpsr & 0x1F);
    return false;
  });
  g_cpu.R[0] = loop_iterations(3.5);
  g_cpu.R[15] = 0x08000E00u;
  ASSERT_TRUE(machine->run_until(kExit, 4));
  EXPECT_EQ(machine->slices, 1u) << "presented in place: one slice for the whole run";
  ASSERT_EQ(g_runtime_vblank_starts, 3u);
  std::vector<uint64_t> want;
  for (uint64_t v = 1; v <= g_runtime_vblank_starts; ++v) want.push_back(v);
  EXPECT_EQ(presented, want);
  for (uint32_t m : modes) EXPECT_EQ(m, 0x1Fu);
  // r4 counts the iterations, so presenting in the middle of the loop neither lost nor repeated
  // one.
  EXPECT_EQ(g_cpu.R[4], loop_iterations(3.5));
}

TEST_F(Frames, WithoutAHookEveryFrameEndsTheSlice) {
  g_cpu.R[0] = loop_iterations(3.5);
  g_cpu.R[15] = 0x08000E00u;
  ASSERT_TRUE(machine->run_until(kExit, 10));
  EXPECT_EQ(g_runtime_vblank_starts, 3u);
  // Each of the three VBlanks ends a slice, and the fourth slice runs on to the exit.
  EXPECT_EQ(machine->slices, 4u);
  EXPECT_EQ(g_cpu.R[4], loop_iterations(3.5));
}

TEST_F(Frames, VBlankDuringAnInterruptIsPresentedAfterItsReturn) {
  // The VBlank interrupt runs the handler at once; the frame waits for the
  // first instruction back in System mode.
  machine->set_irq_handler(korvane::test::kSimpleHandler);
  gba::GbaIo& io = machine->bus.io;
  // The interrupt needs all three writes: VBlank interrupts on in the display status, VBlank
  // enabled in the interrupt mask, and the master enable.
  io.write16(0x004, 0x0008);
  io.write16(0x200, 0x0001);
  io.write16(0x208, 1);
  struct Seen {
    uint32_t depth, mode, handled;
  };
  std::vector<Seen> seen;
  runtime_set_frame_present_hook([&] {
    seen.push_back({g_irq_nest_depth, g_cpu.cpsr & 0x1F, machine->iwram32(korvane::test::kHandlerCount)});
    return false;
  });
  g_cpu.R[0] = loop_iterations(1.5);
  g_cpu.R[15] = 0x08000E00u;
  ASSERT_TRUE(machine->run_until(kExit, 4));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].depth, 0u);
  EXPECT_EQ(seen[0].mode, 0x1Fu);
  // The handler had already counted its run when the hook was called, so the frame came after the
  // interrupt and not before it.
  EXPECT_EQ(seen[0].handled, 1u);
}

// The hook loads another machine state, as a state load from the host's
// service step does: nothing of the old machine may run on the new one.
TEST_F(Frames, PresentHookThatReplacesTheMachineResumesAtTheLoadedPc) {
  g_runtime_insn_trace = 1;
  const uint32_t loaded_stack[2] = {0x08123450u, 0x08123460u};
  uint64_t old_loop_insns = 0;
  int presents = 0;
  runtime_set_frame_present_hook([&] {
    if (++presents > 1) return false;
    // Taken before the state is replaced. The count must still be the same when the slice ends.
    old_loop_insns = runtime_fp_count();
    ArmCpuState loaded{};
    loaded.cpsr = 0x1F;
    loaded.R[13] = korvane::test::kSystemStack;
    loaded.R[14] = kExit;
    loaded.R[15] = 0x08000100u;
    g_cpu = loaded;
    runtime_call_stack_restore(loaded_stack, 2);
    // Registers, call stack and epoch change together. Although the hook returns false, the slice
    // in progress has to end without running or popping anything more.
    ++g_runtime_state_epoch;
    return false;
  });
  g_cpu.R[0] = loop_iterations(2);
  g_cpu.R[15] = 0x08001200u;
  machine->run_slice();

  EXPECT_EQ(presents, 1);
  EXPECT_EQ(runtime_fp_count(), old_loop_insns) << "an instruction ran after the load";
  // The unwinding code of the old loop must not write its own pc over the loaded one.
  EXPECT_EQ(g_cpu.R[15], 0x08000100u);
  EXPECT_EQ(g_cpu.R[4], 0u);
  ASSERT_EQ(runtime_call_stack_depth(), 2u) << "unwinding popped a loaded entry";
  EXPECT_EQ(runtime_call_stack_data()[1], 0x08123460u);

  machine->run_slice();  // the next slice runs the loaded machine
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[2], 1u);
  EXPECT_EQ(g_cpu.R[3], 0u);
  EXPECT_EQ(g_cpu.R[4], 0u);
  EXPECT_EQ(g_cpu.R[15], kExit);
}

}  // namespace
