// The "--tcp" worker's state machine over scripted guest slices.
#include "app/tcp_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks how TcpRunMode starts, steps, runs, parks and quits, with a guest made of counters in
// place of a machine. Slices run on the worker while the test thread gives orders and reads the
// counts, so the shared fields are atomic. With the default of 3, slices 3, 6 and 9 raise a
// VBlank, which makes the counts exact: 50 frames are 150 slices. The hooks keep a pointer to this
// object, so each test declares it before the mode and it outlives the mode.
struct ScriptedGuest {
  std::atomic<uint64_t> slices{0};
  std::atomic<uint64_t> vblanks{0};
  std::atomic<uint64_t> slices_per_frame{3};  // 0: never a VBlank
  std::atomic<int> block_ms{0};               // the next slice blocks this long
  std::atomic<uint64_t> frames_seen{0};

  TcpRunMode::Guest guest() {
    TcpRunMode::Guest g;
    g.slice = [this] {
      // The exchange clears the order before the sleep: one order blocks one slice, and a test
      // that sees block_ms back at 0 knows that slice has begun.
      if (const int ms = block_ms.exchange(0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      const uint64_t n = ++slices;
      if (slices_per_frame != 0 && n % slices_per_frame == 0) ++vblanks;
    };
    g.vblank_starts = [this] { return vblanks.load(); };
    g.after_frame = [this] { ++frames_seen; };
    return g;
  }
};

TEST(TcpMode, StartsParkedAndFrameStepsOneVblank) {
  ScriptedGuest s;
  TcpRunMode mode(s.guest());
  mode.start();
  EXPECT_TRUE(mode.park());
  EXPECT_EQ(mode.state(), TcpRunMode::kIdle);
  EXPECT_EQ(s.slices, 0u);
  EXPECT_TRUE(mode.frame_step());
  EXPECT_EQ(s.slices, 3u);
  EXPECT_EQ(s.vblanks, 1u);
  EXPECT_EQ(s.frames_seen, 1u);
  EXPECT_EQ(mode.state(), TcpRunMode::kIdle);
  // One slice and not a frame: the count goes from 3 to 4, short of the next VBlank at slice 6.
  EXPECT_TRUE(mode.single_step());
  EXPECT_EQ(s.slices, 4u);
}

TEST(TcpMode, FrameStepsRunBackToBackAndStopAtTheFirstWithoutVblank) {
  ScriptedGuest s;
  TcpRunMode mode(s.guest());
  mode.start();
  EXPECT_EQ(mode.frame_steps(0), 0u);
  EXPECT_EQ(mode.frame_steps(50), 50u);
  EXPECT_EQ(s.slices, 150u);
  EXPECT_EQ(s.frames_seen, 50u);
  EXPECT_EQ(mode.state(), TcpRunMode::kIdle);
  EXPECT_TRUE(mode.park());
  // A read while the frames run is served between two slices.
  std::thread reader([&] {
    std::string error;
    uint64_t seen = 0;
    // The read may land before, during or after the 2000 frames. The 150 slices above were done
    // before this thread began, so the bound holds in each case.
    EXPECT_TRUE(mode.with_machine([&] { seen = s.slices; }, error));
    EXPECT_GE(seen, 150u);
  });
  EXPECT_EQ(mode.frame_steps(2000), 2000u);
  reader.join();
  s.slices_per_frame = 0;
  // With no VBlank to reach, no step counts as a frame, so the result is 0 and frames_seen stays
  // at 50 + 2000.
  EXPECT_EQ(mode.frame_steps(4), 0u);
  EXPECT_EQ(s.frames_seen, 2050u);
  EXPECT_EQ(mode.state(), TcpRunMode::kIdle);
  mode.quit();
  EXPECT_EQ(mode.frame_steps(3), 0u);
}

TEST(TcpMode, TheGateServesAGuestWhoseEverySliceIsAFrame) {
  ScriptedGuest s;
  // Every slice now ends a frame, so no gap between slices lies inside a frame; the gate has to be
  // served at frame ends too.
  s.slices_per_frame = 1;
  TcpRunMode mode(s.guest());
  mode.start();
  mode.resume();
  for (int i = 0; i < 1000 && s.vblanks < 5; ++i) std::this_thread::sleep_for(1ms);
  std::string error;
  uint64_t seen = 0;
  EXPECT_TRUE(mode.with_machine([&] { seen = s.slices; }, error)) << error;
  // A slice raises its own count before the VBlank count, so 5 VBlanks seen mean at least 5
  // slices.
  EXPECT_GE(seen, 5u);
  EXPECT_TRUE(mode.park());
}

TEST(TcpMode, FrameStepWithoutVblankGivesUpAfterTwoMillionSlices) {
  ScriptedGuest s;
  s.slices_per_frame = 0;
  TcpRunMode mode(s.guest());
  mode.start();
  EXPECT_FALSE(mode.frame_step());
  // The step uses up its whole slice budget before it fails, and the worker must still be able to
  // park afterwards.
  EXPECT_EQ(s.slices, TcpRunMode::kMaxSlicesPerFrame);
  EXPECT_EQ(mode.state(), TcpRunMode::kIdle);
  EXPECT_TRUE(mode.park());
  EXPECT_EQ(s.frames_seen, 0u);
}

TEST(TcpMode, ResumeRunsUntilParkedAndTheGateReadsBetweenSlices) {
  ScriptedGuest s;
  TcpRunMode mode(s.guest());
  mode.start();
  mode.resume();
  for (int i = 0; i < 1000 && s.vblanks < 5; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GE(s.vblanks, 5u);
  EXPECT_EQ(mode.state(), TcpRunMode::kRun);
  // A read while it runs: between two slices, so no slice is half done.
  uint64_t seen = 0;
  std::string error;
  EXPECT_TRUE(mode.with_machine([&] { seen = s.slices; }, error));
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(mode.state(), TcpRunMode::kRun);
  EXPECT_TRUE(mode.park());
  const uint64_t parked_at = s.slices;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s.slices, parked_at);
  EXPECT_EQ(parked_at % 3, 0u);  // parked on a frame boundary
}

TEST(TcpMode, SaveWhileRunningParksFirst) {
  ScriptedGuest s;
  TcpRunMode mode(s.guest());
  mode.start();
  mode.resume();
  std::this_thread::sleep_for(5ms);
  // The run driver's save: park, then touch the machine.
  ASSERT_TRUE(mode.park());
  const uint64_t at = s.slices;
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.slices, at);
  EXPECT_TRUE(mode.parked());
}

TEST(TcpMode, WedgedSliceAnswersTheParkErrorAfterTwoSeconds) {
  ScriptedGuest s;
  TcpRunMode mode(s.guest());
  mode.start();
  // The park and the gate each give up after about 2 s, so some 4 s pass inside this one slice.
  // About 1 s of it is left for the last park, which fits within that call's own 2 s.
  s.block_ms = 5000;  // longer than the park and the gate waits together
  mode.resume();
  for (int i = 0; i < 1000 && s.block_ms != 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(s.block_ms, 0);  // the blocking slice has begun

  auto t0 = Clock::now();
  EXPECT_FALSE(mode.park());
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 2900ms);
  // A failed park still leaves its request standing, so the worker stops by itself once the slice
  // returns.
  EXPECT_EQ(mode.state(), TcpRunMode::kIdle);

  // The gate during the same slice: withdrawn after 2 s, never run.
  bool ran = false;
  std::string error;
  t0 = Clock::now();
  EXPECT_FALSE(mode.with_machine([&] { ran = true; }, error));
  waited = Clock::now() - t0;
  EXPECT_EQ(error, "core not parked (running/wedged) \xE2\x80\x94 pause first");
  EXPECT_FALSE(ran);
  EXPECT_GE(waited, 1900ms);
  // After the slice ends the worker parks (the park above set it idle).
  EXPECT_TRUE(mode.park());
  // Gives the parked worker time to pick up a leftover request: the callback that timed out must
  // not run late, since it writes to the caller's local variable.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(mode.with_machine([&] { ran = true; }, error));
  EXPECT_TRUE(ran);
}

TEST(TcpMode, QuitEndsAParkedOrRunningWorker) {
  for (bool running : {false, true}) {
    ScriptedGuest s;
    TcpRunMode mode(s.guest());
    mode.start();
    if (running) mode.resume();
    std::this_thread::sleep_for(5ms);
    mode.quit();
    EXPECT_EQ(mode.state(), TcpRunMode::kQuit);
    std::string error;
    EXPECT_FALSE(mode.with_machine([] {}, error));
  }
}

}  // namespace
}  // namespace korvane
