/*
 * Turns blend, window and palette state into the values a line renderer needs, and mixes a pixel's
 * two nearest records into one colour. decode_effects and decode_windows unpack raw I/O bytes into
 * plain structs. The window functions derive a 6-bit mask from Windows, for one point or a whole
 * line, and both routes have to agree. compose_pixel applies Effects to the top and second record,
 * while PaletteRgb keeps an RGB888 copy of palette RAM through one shared table.
 */
#include "gba/ppu_compose.h"

#include <algorithm>
#include <cstring>

namespace gba::ppu {

Effects decode_effects(const uint8_t* io) {
  const uint16_t bldcnt = load16(io + 0x50);
  const uint16_t bldalpha = load16(io + 0x52);
  const uint16_t bldy = load16(io + 0x54);
  Effects e;
  e.first_mask = static_cast<uint8_t>(bldcnt & 0x3F);
  e.mode = static_cast<uint8_t>((bldcnt >> 6) & 3);
  e.second_mask = static_cast<uint8_t>((bldcnt >> 8) & 0x3F);
  // Weights count sixteenths, so raw fields of 17 to 31 are held at 16: a field of 20 gives full
  // weight.
  e.eva = static_cast<uint8_t>(std::min(bldalpha & 0x1F, 16));
  e.evb = static_cast<uint8_t>(std::min((bldalpha >> 8) & 0x1F, 16));
  e.evy = static_cast<uint8_t>(std::min(bldy & 0x1F, 16));
  e.brightness = e.mode >= 2 && (bldy & 0x1F) != 0;
  return e;
}

Windows decode_windows(uint16_t dispcnt, const uint8_t* io) {
  Windows w;
  w.win0 = (dispcnt & 0x2000) != 0;
  w.win1 = (dispcnt & 0x4000) != 0;
  w.obj = (dispcnt & 0x8000) != 0;
  w.any = w.win0 || w.win1 || w.obj;
  // The end edge sits in the low byte and the start edge in the high byte, so window 0 has right
  // at 0x40 and left at 0x41.
  for (int k = 0; k < 2; ++k) {
    w.right[k] = io[0x40 + 2 * k];
    w.left[k] = io[0x41 + 2 * k];
    w.bottom[k] = io[0x44 + 2 * k];
    w.top[k] = io[0x45 + 2 * k];
    w.inside[k] = io[0x48 + k] & 0x3F;
  }
  w.outside = io[0x4A] & 0x3F;
  w.obj_inside = io[0x4B] & 0x3F;
  return w;
}

bool window_span_covers(unsigned from, unsigned to, int v, int limit) {
  // Needed because the wrapped case has no upper bound: from 200 to 20 with limit 240 covers
  // 200..239 and 0..19, but must not cover 240.
  if (v < 0 || v >= limit) return false;
  const unsigned u = static_cast<unsigned>(v);
  if (from <= to) return u >= from && u < to;
  return u >= from || u < to;
}

bool window_covers(const Windows& w, int win, int x, int y) {
  const bool on = win == 0 ? w.win0 : w.win1;
  return on && window_span_covers(w.top[win], w.bottom[win], y, kLineCount) &&
         window_span_covers(w.left[win], w.right[win], x, kLineWidth);
}

// The order of the tests is the priority; build_window_mask reaches the same result by painting in
// reverse.
uint8_t window_mask_at(const Windows& w, int x, int y, bool obj_flag) {
  if (!w.any) return 0x3F;
  if (window_covers(w, 0, x, y)) return w.inside[0];
  if (window_covers(w, 1, x, y)) return w.inside[1];
  if (w.obj && obj_flag) return w.obj_inside;
  return w.outside;
}

namespace {

// Fills the columns a rectangular window covers on a line it covers.
void fill_window_columns(uint8_t* mask, unsigned left, unsigned right, uint8_t value) {
  auto fill = [&](unsigned from, unsigned to) {
    // Right can be up to 255, so the end is cut at the line width; a left edge of 240 or more then
    // leaves an empty range instead of writing past the mask.
    to = std::min(to, static_cast<unsigned>(kLineWidth));
    if (from < to) std::memset(mask + from, value, to - from);
  };
  if (left <= right) {
    fill(left, right);
  } else {
    fill(left, kLineWidth);
    fill(0, right);
  }
}

}  // namespace

void build_window_mask(uint8_t* mask, const Windows& w, int line, const bool* obj_flags) {
  if (!w.any) {
    std::memset(mask, 0x3F, kLineWidth);
    return;
  }
  std::memset(mask, w.outside, kLineWidth);
  if (w.obj && obj_flags) {
    for (int x = 0; x < kLineWidth; ++x)
      if (obj_flags[x]) mask[x] = w.obj_inside;
  }
  // Window 1 first, so window 0 wins where both cover a pixel.
  for (int k = 1; k >= 0; --k) {
    const bool on = k == 0 ? w.win0 : w.win1;
    if (on && window_span_covers(w.top[k], w.bottom[k], line, kLineCount))
      fill_window_columns(mask, w.left[k], w.right[k], w.inside[k]);
  }
}

namespace {

inline unsigned red(uint32_t c) { return c & 31; }
// Bit 15 serves as green's lowest bit: 0x03E0 gives 62, 0x83E0 gives 63. pack drops it again after
// the arithmetic.
inline unsigned green6(uint32_t c) { return ((c >> 4) & 0x3E) | ((c >> 15) & 1); }
inline unsigned blue(uint32_t c) { return (c >> 10) & 31; }
inline uint16_t pack(unsigned r, unsigned g6, unsigned b) {
  return static_cast<uint16_t>(r | ((g6 >> 1) << 5) | (b << 10));
}

}  // namespace

uint16_t compose_pixel(uint32_t top, uint32_t second, const Effects& e, const uint8_t* palette) {
  using namespace pixel;
  const uint32_t c = record_colour(top, palette);
  if (top & kFirstTarget) {
    // A semi-transparent top blends in every mode. If the second record doesn't qualify, control
    // falls through to the brightness step.
    const bool alpha = e.mode == 1 || (top & kSemiTransparent);
    if (alpha && (second & kSecondTarget) && is_valid(second) && !(is_sprite(top) && is_sprite(second))) {
      const uint32_t d = record_colour(second, palette);
      // Adding 8 rounds to nearest. The weights may total 32 sixteenths, hence the clamp: 31 and
      // 31 at full weight give 62, cut to 31.
      const unsigned r = std::min(31u, (red(c) * e.eva + red(d) * e.evb + 8) >> 4);
      const unsigned g = std::min(63u, (green6(c) * e.eva + green6(d) * e.evb + 8) >> 4);
      const unsigned b = std::min(31u, (blue(c) * e.eva + blue(d) * e.evb + 8) >> 4);
      return pack(r, g, b);
    }
    if (e.brightness) {
      const unsigned y = e.evy;
      unsigned r = red(c), g = green6(c), b = blue(c);
      // With y at most 16 no channel leaves its range. Red 10 at y 8 brightens by 11 to 21, or
      // darkens by 5 to 5.
      if (e.mode == 2) {
        r += ((31 - r) * y + 8) >> 4;
        g += ((63 - g) * y + 8) >> 4;
        b += ((31 - b) * y + 8) >> 4;
      } else {
        r -= (r * y + 7) >> 4;
        g -= (g * y + 7) >> 4;
        b -= (b * y + 7) >> 4;
      }
      return pack(r, g, b);
    }
  }
  return static_cast<uint16_t>(c & 0x7FFF);
}

namespace {

// RGB888 of every BGR555 colour, red in the lowest byte.
struct RgbTable {
  uint32_t rgb[0x8000];
  RgbTable() {
    for (uint32_t c = 0; c < 0x8000; ++c)
      rgb[c] = expand5(c & 31) | (static_cast<uint32_t>(expand5((c >> 5) & 31)) << 8) |
               (static_cast<uint32_t>(expand5((c >> 10) & 31)) << 16);
  }
};
const RgbTable& rgb_table() {
  static const RgbTable table;
  return table;
}

}  // namespace

const uint32_t* rgb555_to_rgb888() { return rgb_table().rgb; }

void PaletteRgb::update(const uint8_t* palette, uint64_t generation) {
  // Stored before the comparison, so that unchanged bytes under a new generation still let the
  // next refresh return early.
  source_ = palette;
  generation_ = generation;
  if (built_ && std::memcmp(palette_, palette, sizeof palette_) == 0) return;
  const uint32_t* rgb = rgb_table().rgb;
  // Only the entries that changed are looked up again.
  for (int i = 0; i < 512; ++i) {
    const uint16_t now = load16(palette + 2 * i);
    if (built_ && now == load16(palette_ + 2 * i)) continue;
    rgb_[i] = rgb[now & 0x7FFF];
  }
  std::memcpy(palette_, palette, sizeof palette_);
  built_ = true;
}

}  // namespace gba::ppu
