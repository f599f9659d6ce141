// The PC sampler and phase profile switches, read once per process: one
// CTest entry per setting (tests/runtime/CMakeLists.txt).
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/bus_bridge.h"
#include "runtime/pc_sampler.h"
#include "runtime_test_support.h"

namespace {

bool expected(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

size_t thread_count() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Runs first in its process: nothing has activated a bus before.
TEST(SamplerSwitch, StartsOneThreadAtTheFirstBusActivation) {
  // The exit check runs in a fresh process, where the thread exists.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const size_t before = thread_count();
  auto m = korvane::test::make_machine();
  korvane::set_active_bus(&m->bus);
  korvane::set_active_bus(&m->bus);
  const bool want = expected("KORVANE_TEST_EXPECT_SAMPLER");
  EXPECT_EQ(korvane::sampler_running(), want);
  EXPECT_EQ(thread_count(), before + (want ? 1u : 0u));
  if (expected("KORVANE_TEST_EXPECT_LIVE")) {
    testing::internal::CaptureStderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("[sample] live samples="));
  }
  // The exit handler stops the thread and prints what it saw.
  if (want)
    EXPECT_EXIT(
        {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::exit(0);
        },
        testing::ExitedWithCode(0), testing::HasSubstr("[sample] exit samples="));
}

TEST(PhaseProfileSwitch, ReadAtStartWithItsExitLine) {
  const bool want = expected("KORVANE_TEST_EXPECT_PHASE");
  EXPECT_EQ(g_phase_prof, want);
  if (want)
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0),
                testing::HasSubstr("[phase] render_scanline: 0 ns over 0 calls (avg 0.0 ns/call)\n"));
  else
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("[phase]")));
}

}  // namespace
