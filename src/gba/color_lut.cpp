/*
 * Fills a colour table in the constructor and lets map_rgb888 do no more than look pixels up in
 * it. The display kinds raise each 5-bit channel to a gamma, turn the screen's linear RGB into the
 * output's through XYZ, lift black and encode for sRGB; the classic kind uses a fixed mix of its
 * own. The raw kind builds no table, and a null table is what makes map_rgb888 copy the frame
 * unchanged.
 */
#include "gba/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane::runtime {
namespace {

using Mat3 = double[3][3];

struct Chromaticity {
  double x, y;
};

struct Primaries {
  Chromaticity red, green, blue;
};

constexpr Chromaticity kD65 = {0.3127, 0.329};
constexpr Primaries kReflective = {{0.4925, 0.31}, {0.315, 0.4825}, {0.1625, 0.1925}};
constexpr Primaries kBacklit = {{0.6191, 0.3454}, {0.3269, 0.6003}, {0.1436, 0.0893}};
constexpr Primaries kSrgb = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr Primaries kDisplayP3 = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};

// Scales a chromaticity to luminance Y = 1, so y must not be 0. D65 gives about (0.9505, 1,
// 1.0891).
void xyz_of(Chromaticity c, double out[3]) {
  out[0] = c.x / c.y;
  out[1] = 1.0;
  out[2] = (1.0 - c.x - c.y) / c.y;
}

// Cofactors over the determinant. With a determinant of 0 it returns false and leaves `out`
// unwritten; the fixed primaries above all give invertible matrices.
bool invert(const Mat3 m, Mat3 out) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (det == 0.0) return false;
  double inv = 1.0 / det;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
  return true;
}

// RGB to XYZ: each primary's column scaled so that (1, 1, 1) is the white.
void rgb_to_xyz(const Primaries& p, Chromaticity white, Mat3 out) {
  double r[3], g[3], b[3], w[3];
  xyz_of(p.red, r);
  xyz_of(p.green, g);
  xyz_of(p.blue, b);
  xyz_of(white, w);
  Mat3 m = {{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}};
  Mat3 inv;
  invert(m, inv);
  double s[3];
  // Solves m * s = w: s is how much of each primary adds up to the white point, and it then scales
  // that primary's column.
  for (int i = 0; i < 3; ++i) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) out[row][col] = m[row][col] * s[col];
}

// Clamps, then rounds to nearest: 0.5 becomes 128, and 1.0 becomes 255.5, cut to 255.
uint8_t store(double v) { return static_cast<uint8_t>(std::min(1.0, std::max(0.0, v)) * 255.0 + 0.5); }

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// The mix rows add up to more than 255 (305, 270 and 280), so bright colours pass 1.0 before the
// final factor pulls them down; store clamps what is left. White, 0x7FFF, ends as (252, 238, 242).
void build_classic(uint8_t* table) {
  for (uint32_t c = 0; c < ColorLut::kEntries; ++c) {
    double r = std::pow((c & 31) / 31.0, 4);
    double g = std::pow(((c >> 5) & 31) / 31.0, 4);
    double b = std::pow(((c >> 10) & 31) / 31.0, 4);
    const double mixed[3] = {(255 * r + 50 * g) / 255, (10 * r + 230 * g + 30 * b) / 255,
                             (50 * r + 10 * g + 220 * b) / 255};
    for (int i = 0; i < 3; ++i) table[c * 3 + i] = store(std::pow(mixed[i], 0.45454545454545453) * 0.9107142857142857);
  }
}

void build_display(uint8_t* table, const Primaries& screen, double gamma, double scale, double lift,
                   int32_t target_gamut) {
  Mat3 screen_m, out_m, out_inv, conv;
  rgb_to_xyz(screen, kD65, screen_m);
  rgb_to_xyz(target_gamut == 1 ? kDisplayP3 : kSrgb, kD65, out_m);
  invert(out_m, out_inv);
  // Screen RGB to XYZ to output RGB, all in linear light. Both sides are scaled to D65, so each
  // row sums to 1 and greys stay grey.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      conv[i][j] = out_inv[i][0] * screen_m[0][j] + out_inv[i][1] * screen_m[1][j] + out_inv[i][2] * screen_m[2][j];

  double level[32];
  for (int k = 0; k < 32; ++k) level[k] = std::min(1.0, std::pow(k / 31.0, gamma) * scale);
  for (uint32_t c = 0; c < ColorLut::kEntries; ++c) {
    const double in[3] = {level[c & 31], level[(c >> 5) & 31], level[(c >> 10) & 31]};
    for (int i = 0; i < 3; ++i) {
      double v = conv[i][0] * in[0] + conv[i][1] * in[1] + conv[i][2] * in[2];
      // A colour outside the target gamut comes out below 0 or above 1. It is clamped before the
      // lift, which expects 0 to 1.
      v = std::min(1.0, std::max(0.0, v));
      // Squeezes 0..1 into lift..1, so black is never darker than the lift: 0.055 stores as 66,
      // 0.002 as 7.
      v = v * (1.0 - lift) + lift;
      table[c * 3 + i] = store(srgb_encode(v));
    }
  }
}

}  // namespace

bool screen_kind_from_name(std::string_view name, ScreenKind& kind) {
  static constexpr struct {
    std::string_view name;
    ScreenKind kind;
  } kNames[] = {{"raw", ScreenKind::Raw},
                {"unlit", ScreenKind::Unlit},
                {"frontlit", ScreenKind::Frontlit},
                {"backlit", ScreenKind::Backlit},
                {"classic", ScreenKind::Classic}};
  for (const auto& n : kNames) {
    if (n.name == name) {
      kind = n.kind;
      return true;
    }
  }
  return false;
}

ColorLut::ColorLut(const ColorSettings& settings) {
  if (settings.kind == ScreenKind::Raw) {
    identity = true;
    return;
  }
  double default_strength = settings.kind == ScreenKind::Unlit ? 0.7 : settings.kind == ScreenKind::Frontlit ? 0.15 : 0;
  // Strength only steers the gamma of the reflective kinds: the unlit default 0.7 gives 2.2 + 1.6
  // * 0.7 = 3.32. Values above 1 count as 1.
  double s = settings.strength < 0 ? default_strength : std::min(1.0, settings.strength);
  auto owned = std::make_unique<uint8_t[]>(kEntries * 3);
  switch (settings.kind) {
    case ScreenKind::Classic:
      build_classic(owned.get());
      break;
    case ScreenKind::Unlit:
      build_display(owned.get(), kReflective, 2.2 + 1.6 * s, 0.91, 0.055, settings.target_gamut);
      break;
    case ScreenKind::Frontlit:
      build_display(owned.get(), kReflective, 2.2 + 1.6 * s, 0.91, 0.03, settings.target_gamut);
      break;
    default:
      build_display(owned.get(), kBacklit, 2.2, 0.935, 0.002, settings.target_gamut);
      break;
  }
  table = std::move(owned);
}

void ColorLut::map_rgb888(const uint8_t* src, uint8_t* dst, int width, int height) const {
  if (width <= 0 || height <= 0) return;
  const size_t pixels = size_t(width) * size_t(height);
  if (!table) {
    if (src != dst) std::memmove(dst, src, pixels * 3);
    return;
  }
  const uint8_t* t = table.get();
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = src + i * 3;
    // Red is the lowest digit, matching the table's bit order: (255, 128, 0) gives 31 + 16 * 32 =
    // 543, byte 1629. The entry is found before `d` is written, which is what allows src == dst.
    const uint8_t* e = t + ((p[0] >> 3) + (p[1] >> 3) * 32u + (p[2] >> 3) * 1024u) * 3u;
    uint8_t* d = dst + i * 3;
    d[0] = e[0];
    d[1] = e[1];
    d[2] = e[2];
  }
}

}  // namespace korvane::runtime
