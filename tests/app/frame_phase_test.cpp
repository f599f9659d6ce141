/*
 * Feeds hand-made time points to the frame phase ring and reads back the CSV it dumps. The points
 * are in nanoseconds and the columns in microseconds, each one a difference between neighbouring
 * points. Compile time comes from a separate clock function that the tests may replace or leave
 * null.
 */
#include "app/frame_phase.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app_test_util.h"

namespace {

int64_t s_compile_ns = 0;
int64_t compile_clock() { return s_compile_ns; }

TEST(FramePhaseRing, PhasesAreMicrosecondsBetweenPoints) {
  app_test::TempDir dir;
  const std::string path = dir / "phases.csv";
  s_compile_ns = 1000000;
  korvane::FramePhaseRing ring(path, compile_clock);
  // Render is 12000 - 10000 = 2 us and present 3 us. The pump point 14000 lies before the audio
  // point 15000, so pump counts 0, while pacer is 20000 - 14000 = 6 us.
  ring.record(7, 10000, 12000, 15000, 15000, 14000, 20000);
  s_compile_ns += 3000;
  // Guest time runs from the previous record's last point: 26000 - 20000 = 6 us. Compile time is
  // also a difference, so the clock's 3000 ns advance gives 3, whatever its starting value.
  ring.record(8, 26000, 27000, 28000, 29000, 30000, 31000);
  testing::internal::CaptureStderr();
  ring.dump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[frame-phase] dumped 2 frames -> " + path + "\n");
  // The first record has no guest time; an earlier "later" point counts 0.
  EXPECT_EQ(app_test::read_text(path),
            "frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us\n"
            "7,0,2,3,0,0,6,0\n"
            "8,6,1,1,1,1,1,3\n");
}

TEST(FramePhaseRing, KeepsTheLast16384Records) {
  app_test::TempDir dir;
  const std::string path = dir / "phases.csv";
  korvane::FramePhaseRing ring(path, nullptr);
  // Of 20000 records the last 16384 stay, so the oldest is 20000 - 16384 + 1 = 3617.
  for (uint64_t i = 1; i <= 20000; ++i) ring.record(i, 0, 0, 0, 0, 0, 0);
  testing::internal::CaptureStderr();
  ring.dump();
  testing::internal::GetCapturedStderr();
  std::istringstream in(app_test::read_text(path));
  std::string line;
  std::getline(in, line);
  // The first read took the header; this one takes the oldest record, which is why rows starts at
  // 1.
  std::getline(in, line);
  EXPECT_EQ(line.substr(0, line.find(',')), "3617");
  size_t rows = 1;
  std::string last;
  while (std::getline(in, line)) {
    ++rows;
    last = line;
  }
  EXPECT_EQ(rows, 16384u);
  EXPECT_EQ(last.substr(0, last.find(',')), "20000");
}

TEST(FramePhaseRing, OffWithoutAPathAndSilentWithoutRecords) {
  app_test::TempDir dir;
  korvane::FramePhaseRing off("", nullptr);
  // With an empty path record does nothing, so the count stays 0.
  off.record(1, 0, 1, 2, 3, 4, 5);
  EXPECT_EQ(off.count(), 0u);
  korvane::FramePhaseRing empty(dir / "none.csv", nullptr);
  empty.dump();
  EXPECT_FALSE(std::filesystem::exists(dir / "none.csv"));
}

}  // namespace
