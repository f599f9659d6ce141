#include "game/render/renderer_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "game/capture/sprite_scene_capture.h"
#include "game/surfaces/object_surface.h"
#include "object_rom.h"

namespace {

// One CTest entry per setting; VELT_TEST_EXPECT_SWITCHES lists what must be
// on, in this order: isolated, asynchronous, temporal, owned check, motion
// trace, sprite capture.
TEST(RendererSwitches, ReadOnce) {
  const char* expect = std::getenv("VELT_TEST_EXPECT_SWITCHES");
  if (!expect) GTEST_SKIP() << "runs with VELT_TEST_EXPECT_SWITCHES";
  const bool got[] = {isolated_enabled(),   asynchronous_scene_enabled(), temporal_scene_enabled(),
                      owned_scene_verify(), motion_trace_enabled(),       SpriteSceneCapture::enabled()};
  std::string text;
  for (bool b : got) text += b ? '1' : '0';
  EXPECT_EQ(text, expect);
  // Read once: a later change of the environment is not seen.
  ::setenv("VELT_ISOLATED_SCENE_RENDER", got[0] ? "0" : "1", 1);
  EXPECT_EQ(isolated_enabled(), got[0]);
}

TEST(RendererState, StartingValuesAndObjectHistory) {
  // Other tests move the globals: the starting values only in a process of its own (as CTest runs it).
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_EQ(isolated_hd_version, 1u);
    EXPECT_EQ(isolated_seen_zoom, -1);
    EXPECT_EQ(isolated_seen_epoch, ~uint64_t{0});
    EXPECT_EQ(isolated_async_epoch, 1u);
  }
  hd_retained_objects = std::make_unique<velt::ObjectSurface>(velt::test::object_rom(), std::vector<uint8_t>(38400),
                                                              480, 320);
  hd_retained_bitmap.assign(38400, 1);
  hd_retained_writes.assign(38400, 1);
  hd_retained_committed.assign(38400, 1);
  clear_hd_object_history();
  EXPECT_EQ(hd_retained_objects, nullptr);
  EXPECT_EQ(hd_retained_snapshot, nullptr);
  EXPECT_TRUE(hd_retained_bitmap.empty() && hd_retained_writes.empty() && hd_retained_committed.empty());
}

}  // namespace
