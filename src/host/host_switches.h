// Values of the window's environment switches, parsed by pure functions so
// every bad value is tested: a refused value changes nothing.
#pragma once

#include <cstdint>

namespace korvane {

// KORVANE_SAFE_INSETS: exactly four integers "l,t,r,b"; negatives become 0.
bool parse_safe_insets(const char* text, int32_t insets[4]);

// KORVANE_TOUCH_DPI: a number of at least 40 dots per inch, as pixels per
// millimetre.
bool parse_touch_dpi(const char* text, float* px_per_mm);

// KORVANE_FORCE_DRAWABLE: "WxH", both positive.
bool parse_forced_drawable(const char* text, int32_t* width, int32_t* height);

// Exactly "1".
bool env_exactly_one(const char* name);
// On unless exactly "0".
bool env_on_unless_exactly_zero(const char* name);

}  // namespace korvane
