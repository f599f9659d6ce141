// What a traced isolated render writes (VELT_ISOLATED_TRACE_DIR): the
// target lines and the copy's state at each target for the first two
// renders only, the first four isolated_pixels lines; an unwritable folder
// is reported and rendering goes on. And the host profile's lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/game_settings.h"
#include "game/hooks/frame_start.h"
#include "game/isolated/isolated_render.h"
#include "game/isolated/scene_host_profile.h"
#include "game/render/renderer_state.h"
#include "scene_machine.h"

namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(IsolatedTrace, FirstTwoRendersOnly) {
  const char* dir = std::getenv("VELT_ISOLATED_TRACE_DIR");
  if (!isolated_enabled() || dir == nullptr) GTEST_SKIP() << "runs with VELT_ISOLATED_TRACE_DIR";
  const bool writable = std::getenv("VELT_TEST_TRACE_UNWRITABLE") == nullptr;
  if (writable) fs::create_directories(dir);
  selected_camera_zoom = 3;
  selected_resolution = 0;
  isolated_sync_settings();
  velt::test::SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(render_isolated_scene(3).ok) << i;
    // The traced copy's states hold its frame: its lines are drawn.
    if (i < 2) EXPECT_TRUE(velt::isolated_copy_drew_lines()) << i;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "isolated_target: target=0800D53E pc=0800D53E done=1 halt=0 cycles="), 2u) << err;
  EXPECT_EQ(count(err, "isolated_target: target=08009386 pc=08009386 done=1 halt=0 cycles="), 2u) << err;
  EXPECT_NE(err.find(" height=33554432 zoom=3\n"), std::string::npos) << err;  // 4 x 0x00800000
  const std::string end = std::to_string(0x0800D53E), entry = std::to_string(0x08009386);
  if (writable) {
    for (int n = 1; n <= 3; ++n) {
      for (const std::string& t : {end, entry}) {
        const fs::path state = fs::path(dir) / ("clone-" + std::to_string(n) + "-" + t + ".state");
        EXPECT_EQ(fs::exists(state), n <= 2) << state;
        if (n <= 2 && fs::exists(state)) EXPECT_GT(fs::file_size(state), 100000u);
      }
    }
    EXPECT_EQ(count(err, "scene capture: could not write"), 0u) << err;
  } else {
    EXPECT_EQ(count(err, "scene capture: could not write " + std::string(dir) + "/clone-1-" + end + ".state\n"), 1u)
        << err;
    // Two state files and the command trace of each of the two traced renders.
    EXPECT_EQ(count(err, "scene capture: could not write " + std::string(dir) + "/clone-1-objects.txt\n"), 1u) << err;
    EXPECT_EQ(count(err, "scene capture: could not write"), 6u) << err;
  }
  // The next frames commit an image; its first four answers are traced.
  m.frames(3);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 6; ++i) EXPECT_NE(isolated_pixels(240, 160), nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_LE(count(err, "isolated_pixels: supplying zoom=3 bytes=115200 heights="), 4u) << err;
  EXPECT_GE(count(err, "isolated_pixels: supplying zoom=3 bytes=115200 heights="), 1u) << err;
  selected_camera_zoom = 0;
}

TEST(IsolatedTrace, HostProfileLinesFirstThirtyThenEveryThirtieth) {
  if (!isolated_enabled() || std::getenv("VELT_SCENE_HOST_PROFILE") == nullptr) GTEST_SKIP() << "with the profile";
  selected_camera_zoom = 1;
  selected_resolution = 0;
  isolated_sync_settings();
  velt::test::SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  const uint32_t before = scene_host_profiles_written();
  ASSERT_EQ(before, 0u);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 61; ++i) ASSERT_TRUE(render_isolated_scene(1).ok);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "scene_host_profile: n="), 31u);
  EXPECT_NE(err.find("scene_host_profile: n=30 save="), std::string::npos);
  EXPECT_NE(err.find("scene_host_profile: n=60 save="), std::string::npos);
  EXPECT_EQ(err.find("scene_host_profile: n=31 "), std::string::npos);
  EXPECT_EQ(count(err, "scene_capture_profile: commands=0 "), 61u);
  selected_camera_zoom = 0;
}

}  // namespace
