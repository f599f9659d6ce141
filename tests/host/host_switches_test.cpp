/*
 * Table-driven checks of three parsers that turn switch text into numbers, and of the default key
 * table. A parser takes the whole text or nothing: missing parts, trailing characters, empty text
 * and null make it return false. The tests fill the outputs with marker values first, so a refused
 * text is also shown to leave them untouched.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "host/host_binds.h"
#include "host/host_switches.h"

namespace korvane {
namespace {

// A negative value is not a refusal: -5 is accepted and stored as 0.
TEST(SafeInsets, FourIntegersOrNothing) {
  const struct {
    const char* text;
    bool ok;
    int32_t want[4];
  } cases[] = {
      {"-5,10,0,0", true, {0, 10, 0, 0}},
      {"1,2,3,4", true, {1, 2, 3, 4}},
      {"1,2,3", false, {}},
      {"1,2,3,4,5", false, {}},
      {"1,2,3,4px", false, {}},
      {"", false, {}},
      {"a,b,c,d", false, {}},
      {nullptr, false, {}},
  };
  for (const auto& c : cases) {
    int32_t insets[4] = {7, 7, 7, 7};
    EXPECT_EQ(parse_safe_insets(c.text, insets), c.ok) << (c.text ? c.text : "(null)");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(insets[i], c.ok ? c.want[i] : 7) << (c.text ? c.text : "(null)");
  }
}

// Dots per inch are divided by 25.4, so 160 becomes 6.2992 pixels per mm. The limit includes 40
// itself, while 39.9 is refused.
TEST(TouchDpi, AtLeastFortyDotsPerInch) {
  const struct {
    const char* text;
    bool ok;
    float px_per_mm;
  } cases[] = {
      {"160", true, 6.2992f}, {"40", true, 1.5748f}, {"30", false, 0},  {"39.9", false, 0},
      {"", false, 0},         {"abc", false, 0},     {"160dpi", false, 0}, {nullptr, false, 0},
  };
  for (const auto& c : cases) {
    float v = -1.0f;
    EXPECT_EQ(parse_touch_dpi(c.text, &v), c.ok) << (c.text ? c.text : "(null)");
    if (c.ok) {
      EXPECT_NEAR(v, c.px_per_mm, 1e-4);
    } else {
      EXPECT_EQ(v, -1.0f);
    }
  }
}

TEST(ForcedDrawable, BothSidesPositive) {
  const struct {
    const char* text;
    bool ok;
    int32_t w, h;
  } cases[] = {
      {"800x600", true, 800, 600}, {"0x600", false, 0, 0}, {"800x0", false, 0, 0}, {"800x", false, 0, 0},
      {"x600", false, 0, 0},       {"800", false, 0, 0},   {"-1x5", false, 0, 0},  {nullptr, false, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t w = 3, h = 4;
    EXPECT_EQ(parse_forced_drawable(c.text, &w, &h), c.ok) << (c.text ? c.text : "(null)");
    EXPECT_EQ(w, c.ok ? c.w : 3);
    EXPECT_EQ(h, c.ok ? c.h : 4);
  }
}

// Position counts as much as content here: X must be entry 0 and C the last, so reordering the
// table fails the test.
TEST(DefaultBinds, FollowTheConsoleKeyOrder) {
  const int32_t want[kKeyBitCount] = {SDL_SCANCODE_X,    SDL_SCANCODE_Z,  SDL_SCANCODE_RSHIFT, SDL_SCANCODE_RETURN,
                                      SDL_SCANCODE_RIGHT, SDL_SCANCODE_LEFT, SDL_SCANCODE_UP,   SDL_SCANCODE_DOWN,
                                      SDL_SCANCODE_V,     SDL_SCANCODE_C};
  for (int i = 0; i < kKeyBitCount; ++i) EXPECT_EQ(kDefaultBinds[i], want[i]) << i;
}

}  // namespace
}  // namespace korvane
