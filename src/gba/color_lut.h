// Screen colour models: a table from each 15-bit console colour to the
// RGB888 a chosen screen would show, built once and applied per pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace korvane::runtime {

enum class ScreenKind : uint32_t {
  Raw = 0,
  Unlit = 1,
  Frontlit = 2,
  Backlit = 3,
  Classic = 4,
};

// Exact, case-sensitive: "raw", "unlit", "frontlit", "backlit", "classic".
// Anything else leaves `kind` alone and returns false.
bool screen_kind_from_name(std::string_view name, ScreenKind& kind);

struct ColorSettings {
  ScreenKind kind = ScreenKind::Raw;
  // Light strength for unlit and frontlit; negative = the kind's default.
  double strength = -1.0;
  // 1 = Display P3 output primaries, anything else sRGB.
  int32_t target_gamut = 0;
};

class ColorLut {
 public:
  static constexpr size_t kEntries = 32768;

  explicit ColorLut(const ColorSettings& settings);

  // RGB888 frames; src and dst may be the same buffer. The lookup uses the
  // top 5 bits of each channel.
  void map_rgb888(const uint8_t* src, uint8_t* dst, int width, int height) const;

  // 3 bytes per console colour (red in bits 0-4, green 5-9, blue 10-14);
  // null for the raw kind.
  std::unique_ptr<uint8_t[]> table;
  bool identity = false;
};

}  // namespace korvane::runtime
