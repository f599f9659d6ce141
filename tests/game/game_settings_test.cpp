/*
 * Checks reading and writing settings by string key, and the frame rate derived from its index,
 * against shared atomics that outlive a test, so each test stores the values it relies on first.
 */
#include "game/game_settings.h"

#include <gtest/gtest.h>

namespace {

void reset_settings() {
  selected_resolution.store(0);
  selected_frame_rate.store(0);
  selected_camera_zoom.store(0);
}

TEST(GameSettings, GetKnowsOnlyTheThreeKeys) {
  reset_settings();
  selected_camera_zoom.store(2);
  // 7 is a marker: the three refused calls below must leave it untouched.
  int out = 7;
  EXPECT_EQ(get_setting(nullptr, &out), 0);
  EXPECT_EQ(get_setting("velt.camera_zoom", nullptr), 0);
  EXPECT_EQ(get_setting("velt.unknown", &out), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(get_setting("velt.camera_zoom", &out), 1);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(get_setting("velt.resolution", &out), 1);
  EXPECT_EQ(out, 0);
}

// The highest accepted index is 2 for frame rate and 3 for zoom; the resolution key, though
// readable, is refused here.
TEST(GameSettings, SetStoresOnlyValidFrameRateAndZoomIndices) {
  const struct {
    const char* key;
    int value;
    int result;
    int frame_rate_after;
    int zoom_after;
  } cases[] = {
      {"velt.frame_rate", 2, 1, 2, 0},  {"velt.frame_rate", 3, 0, 0, 0},  {"velt.frame_rate", -1, 0, 0, 0},
      {"velt.camera_zoom", 3, 1, 0, 3}, {"velt.camera_zoom", -1, 0, 0, 0}, {"velt.camera_zoom", 4, 0, 0, 0},
      {"velt.resolution", 1, 0, 0, 0},  {nullptr, 1, 0, 0, 0},            {"velt.other", 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Without this, the refused frame rate 3 would find the 2 stored by the case before it instead
    // of 0.
    reset_settings();
    SCOPED_TRACE(testing::Message() << (c.key ? c.key : "(null)") << " = " << c.value);
    EXPECT_EQ(set_setting(c.key, c.value), c.result);
    EXPECT_EQ(selected_frame_rate.load(), c.frame_rate_after);
    EXPECT_EQ(selected_camera_zoom.load(), c.zoom_after);
    EXPECT_EQ(selected_resolution.load(), 0);
  }
}

TEST(GameSettings, FrameRateHzFollowsTheIndex) {
  const int expected[] = {0, 60, 120};
  for (int i = 0; i < 3; ++i) {
    selected_frame_rate.store(i);
    EXPECT_EQ(frame_rate_hz(), expected[i]);
  }
  // The loop ends with index 2 stored, so put back 0 for whatever runs next.
  selected_frame_rate.store(0);
}

}  // namespace
