/*
 * A table of driver names and requests fixes when a video driver counts as showing a window.
 */
#include "host/display_probe.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayProbe, HeadlessDriversCountOnlyWhenNamed) {
  struct Case {
    const char* driver;
    const char* requested;
    bool shows;
  };
  // A headless name passes when the request lists it: "x11,offscreen" admits offscreen, and
  // "Dummy" matches dummy despite the capital. A null or empty driver shows nothing.
  const Case cases[] = {
      {"x11", nullptr, true},          {"wayland", nullptr, true},         {"KMSDRM", nullptr, true},
      {"offscreen", nullptr, false},   {"dummy", nullptr, false},          {"evdev", nullptr, false},
      {"dummy", "dummy", true},        {"offscreen", "x11,offscreen", true}, {"dummy", "Dummy", true},
      {"offscreen", "dummy", false},   {"x11", "x11", true},               {nullptr, nullptr, false},
      {"", "dummy", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvane::video_driver_shows_window(c.driver, c.requested), c.shows)
        << (c.driver ? c.driver : "(null)") << " / " << (c.requested ? c.requested : "(unset)");
  }
}

}  // namespace
