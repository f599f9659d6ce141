/*
 * Checks the arithmetic that places a picture inside an output, from tables of sizes and expected
 * rectangles. layout_view() covers the window's rules, with an optional top anchor, and
 * layout_native() a plain centred letterbox. sharp_prescale() then takes a finished layout and
 * gives the whole number of times the view fits into it.
 */
#include "host/presentation_layout.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// 720x480 in 1920x1080 fits by height at 2.25, giving 1620 wide and (1920 - 1620) / 2 = 150 at the
// left. An inset of 5000 is capped at 1920 - 720 = 1200, which keeps the picture's bottom edge on
// the screen. A square output does not count as portrait, so its anchor has no effect.
TEST(PresentationLayoutRules, ViewsLaidOutByTheWindow) {
  const struct {
    const char* name;
    int W, H, vw, vh;
    bool resize_driven, anchor_top;
    int top_inset;
    // The expected values are x, y, width, height and integer scale; the scale is 0 when the fit
    // is not a whole multiple or nothing is shown.
    PresentationLayout want;
  } cases[] = {
      {"480x320 steps into 1440x960", 1440, 960, 480, 320, false, false, 0, {0, 0, 1440, 960, 3}},
      {"720x480 steps into 1920x1080", 1920, 1080, 720, 480, false, false, 0, {150, 0, 1620, 1080, 0}},
      {"native size stepped 4x", 960, 640, 240, 160, false, false, 0, {0, 0, 960, 640, 4}},
      {"too small for one step", 2, 1, 240, 160, false, false, 0, {0, 0, 0, 0, 0}},
      {"resize-driven square", 1000, 1000, 240, 160, true, false, 0, {0, 166, 1000, 667, 0}},
      {"resize-driven wide", 1000, 700, 240, 160, true, false, 0, {0, 16, 1000, 667, 0}},
      {"resize-driven exact", 960, 640, 240, 160, true, false, 0, {0, 0, 960, 640, 4}},
      {"resize-driven fills the height", 2000, 480, 240, 160, true, false, 0, {640, 0, 720, 480, 3}},
      {"portrait centred", 1080, 1920, 240, 160, true, false, 44, {0, 600, 1080, 720, 0}},
      {"portrait anchored to the inset", 1080, 1920, 240, 160, true, true, 44, {0, 44, 1080, 720, 0}},
      {"portrait anchor capped", 1080, 1920, 240, 160, true, true, 5000, {0, 1200, 1080, 720, 0}},
      {"anchor ignored in landscape", 1000, 1000, 240, 160, true, true, 44, {0, 166, 1000, 667, 0}},
      {"empty drawable", 0, 700, 240, 160, true, false, 0, {0, 0, 0, 0, 0}},
      {"empty view", 1000, 700, 0, 160, false, false, 0, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const PresentationLayout l = layout_view(c.W, c.H, c.vw, c.vh, c.resize_driven, c.anchor_top, c.top_inset);
    EXPECT_EQ(l.x, c.want.x) << c.name;
    EXPECT_EQ(l.y, c.want.y) << c.name;
    EXPECT_EQ(l.width, c.want.width) << c.name;
    EXPECT_EQ(l.height, c.want.height) << c.name;
    EXPECT_EQ(l.integer_scale, c.want.integer_scale) << c.name;
  }
}

// Rounding differs from layout_view() here: at 1000x1000 both bars are 167 and the picture gets
// the remaining 666 rows, where the view rule gives 667 rows at y 166.
TEST(PresentationLayoutRules, NativeLetterboxBothWays) {
  const struct {
    const char* name;
    int W, H;
    PresentationLayout want;
  } cases[] = {
      {"same aspect", 720, 480, {0, 0, 720, 480, 0}},
      {"wider output: columns at the sides", 1280, 800, {40, 0, 1200, 800, 0}},
      {"taller output: rows above and below", 1000, 1000, {0, 167, 1000, 666, 0}},
      {"empty output", 0, 480, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const PresentationLayout l = layout_native(c.W, c.H, 240, 160);
    EXPECT_EQ(l.x, c.want.x) << c.name;
    EXPECT_EQ(l.y, c.want.y) << c.name;
    EXPECT_EQ(l.width, c.want.width) << c.name;
    EXPECT_EQ(l.height, c.want.height) << c.name;
    // Stays 0 even for 720x480, which is exactly three times 240x160.
    EXPECT_EQ(l.integer_scale, 0) << c.name;
  }
}

TEST(PresentationLayoutRules, SharpPrescaleIsTheWholeFit) {
  // 1000 / 240 is about 4.17, so 4; the next case, 400 / 240, is about 1.67, so 1. An empty view
  // gives 0 instead of dividing by zero.
  EXPECT_EQ(sharp_prescale(layout_view(1000, 700, 240, 160, true, false, 0), 240, 160), 4);
  EXPECT_EQ(sharp_prescale(layout_view(400, 300, 240, 160, true, false, 0), 240, 160), 1);
  EXPECT_EQ(sharp_prescale(PresentationLayout{}, 0, 160), 0);
}

}  // namespace
}  // namespace korvane
