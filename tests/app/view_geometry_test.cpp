// The windowed run's view sizes, as tables.
#include <gtest/gtest.h>

#include "app/view_geometry.h"

namespace korvane {
namespace {

TEST(ViewGeometry, FixedModes) {
  struct Case {
    int32_t mode, max;
    ViewGeometry want;
  } cases[] = {
      {1, 240, {240, 0, 0, 160, 0, 0}},
      {1, 300, {285, 22, 23, 160, 0, 0}},
      {1, 260, {260, 10, 10, 160, 0, 0}},
      {0, 300, {240, 0, 0, 160, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_view_geometry(c.mode, c.max), c.want) << c.mode << " " << c.max;
}

TEST(ViewGeometry, ResizeDrivenByAspect) {
  struct Case {
    int dw, dh;
    int32_t max_w, max_h;
    ViewGeometry want;
  } cases[] = {
      {1920, 1080, 896, 864, {284, 22, 22, 160, 0, 0}},
      {1000, 1000, 896, 864, {240, 0, 0, 240, 40, 40}},
      {1920, 1080, 200, 864, {240, 0, 0, 160, 0, 0}},  // the width is exactly 240: 160 by aspect
      {4000, 100, 2000, 864, {896, 328, 328, 160, 0, 0}},
      {0, 100, 896, 864, {240, 0, 0, 160, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(aspect_view_geometry(c.dw, c.dh, c.max_w, c.max_h), c.want) << c.dw << "x" << c.dh;
}

// Worked by hand: 1600x900 at 4 px/mm, 0.5 mm a pixel, zoom 1: s_min 2;
// s = min(min(6.67, 5.625), max(1600/400, 900/300, 2)) = 4; 400x225.
TEST(ViewGeometry, ResizeDrivenByDensity) {
  const DensityInputs in{400, 300, 4.0f, 0.5f, 1.0f};
  EXPECT_EQ(density_view_geometry(1600, 900, in), (ViewGeometry{400, 80, 80, 225, 32, 33}));
  EXPECT_EQ(density_view_geometry(0, 900, in), (ViewGeometry{240, 0, 0, 160, 0, 0}));
}

}  // namespace
}  // namespace korvane
