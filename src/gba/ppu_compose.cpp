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

Mosaic decode_mosaic(uint16_t reg) {
  Mosaic m;
  m.bg_w = static_cast<uint8_t>((reg & 0xF) + 1);
  m.bg_h = static_cast<uint8_t>(((reg >> 4) & 0xF) + 1);
  m.obj_w = static_cast<uint8_t>(((reg >> 8) & 0xF) + 1);
  m.obj_h = static_cast<uint8_t>(((reg >> 12) & 0xF) + 1);
  return m;
}

void init_records(uint32_t* top, uint32_t* second, int count, const LineTargets& t) {
  const Effects& e = t.effects;
  const uint32_t base = pixel::depth(pixel::kBackdropKey) | ((e.second_mask & 0x20) ? pixel::kSecondTarget : 0);
  const uint32_t first = (e.first_mask & 0x20) ? pixel::kFirstTarget : 0;
  if (t.mask) {
    for (int x = 0; x < count; ++x) top[x] = base | ((static_cast<uint32_t>(t.mask[x]) << 12) & first);
  } else {
    for (int x = 0; x < count; ++x) top[x] = base | first;
  }
  for (int x = 0; x < count; ++x) second[x] = pixel::kEmptySecond;
}

namespace {

// Records stay below 2^31, so signed compares order them (and vectorise).
inline uint32_t nearer(uint32_t a, uint32_t b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? a : b; }
inline uint32_t farther(uint32_t a, uint32_t b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? b : a; }

// Inserts candidate(x) at every pixel; lambdas inline, so each loop stays
// branch-free.
template <bool kSecond, class Candidate>
void insert_each(uint32_t* top, uint32_t* second, int count, Candidate candidate) {
  for (int x = 0; x < count; ++x) {
    const uint32_t c = candidate(x);
    const uint32_t t = top[x];
    top[x] = nearer(t, c);
    if constexpr (kSecond) second[x] = nearer(second[x], farther(t, c));
  }
}

template <class Candidate>
void insert_each(uint32_t* top, uint32_t* second, int count, bool keep_second, Candidate candidate) {
  if (keep_second)
    insert_each<true>(top, second, count, candidate);
  else
    insert_each<false>(top, second, count, candidate);
}

}  // namespace

void insert_background(uint32_t* top, uint32_t* second, const uint32_t* layer, int count, unsigned bg,
                       const LineTargets& t) {
  const Effects& e = t.effects;
  const uint32_t flags = ((e.second_mask >> bg) & 1) ? pixel::kSecondTarget : 0;
  const uint32_t first = ((e.first_mask >> bg) & 1) ? pixel::kFirstTarget : 0;
  if (!t.mask) {
    insert_each(top, second, count, t.keep_second, [&](int x) { return layer[x] | flags | first; });
    return;
  }
  const uint8_t* mask = t.mask;
  insert_each(top, second, count, t.keep_second, [&](int x) {
    const uint32_t m = mask[x];
    const uint32_t c = layer[x] | flags | ((m << 12) & first);  // mask bit 5 onto bit 17
    return ((m >> bg) & 1) ? c : pixel::kNone;
  });
}

void merge_sprite_layer(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count, const LineTargets& t) {
  const Effects& e = t.effects;
  const uint32_t flags = (e.second_mask & 0x10) ? pixel::kSecondTarget : 0;
  const uint32_t always_first = (e.first_mask & 0x10) ? pixel::kFirstTarget : 0;
  // Semi-transparent (bit 19) moved onto the first-target bit (17).
  auto first = [&](uint32_t c) { return always_first | ((c >> 2) & pixel::kFirstTarget); };
  if (!t.mask) {
    insert_each(top, second, count, t.keep_second, [&](int x) {
      const uint32_t c = sprites[x];
      return c | flags | first(c);
    });
    return;
  }
  const uint8_t* mask = t.mask;
  insert_each(top, second, count, t.keep_second, [&](int x) {
    const uint32_t m = mask[x];
    const uint32_t c = sprites[x];
    const uint32_t r = c | flags | (first(c) & (m << 12));
    return (m & 0x10) ? r : pixel::kNone;
  });
}

namespace {

inline unsigned red(uint32_t c) { return c & 31; }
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
    const bool alpha = e.mode == 1 || (top & kSemiTransparent);
    if (alpha && (second & kSecondTarget) && is_valid(second) && !(is_sprite(top) && is_sprite(second))) {
      const uint32_t d = record_colour(second, palette);
      const unsigned r = std::min(31u, (red(c) * e.eva + red(d) * e.evb + 8) >> 4);
      const unsigned g = std::min(63u, (green6(c) * e.eva + green6(d) * e.evb + 8) >> 4);
      const unsigned b = std::min(31u, (blue(c) * e.eva + blue(d) * e.evb + 8) >> 4);
      return pack(r, g, b);
    }
    if (e.brightness) {
      const unsigned y = e.evy;
      unsigned r = red(c), g = green6(c), b = blue(c);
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

void PaletteRgb::refresh(const uint8_t* palette) {
  if (built_ && std::memcmp(palette_, palette, sizeof palette_) == 0) return;
  std::memcpy(palette_, palette, sizeof palette_);
  built_ = true;
  const uint32_t* rgb = rgb_table().rgb;
  for (int i = 0; i < 512; ++i) rgb_[i] = rgb[load16(palette + 2 * i) & 0x7FFF];
}

namespace {

// The composed colours of n pixels (n at most 256) at once: gathered first,
// then plain 16-bit arithmetic without branches, which the compiler turns
// into vector code. Gives what compose_pixel gives, pixel by pixel.
// kDarken: brightness mode 3 rather than 2.
template <bool kDarken>
void effect_colours(uint16_t* result, const uint32_t* top, const uint32_t* second, int n, const Effects& e,
                    const uint8_t* palette) {
  using namespace pixel;
  uint16_t ct[256], cs[256], alpha[256], bright[256];
  const uint32_t alpha_mode = e.mode == 1 ? 1 : 0;
  const uint32_t brightness = e.brightness ? 1 : 0;
  for (int x = 0; x < n; ++x) {
    const uint32_t t = top[x], s = second[x];
    const uint32_t first = (t >> 17) & 1;
    const uint32_t both_sprites = ~((t | s) >> (kDepthShift + 7)) & 1;
    const uint32_t valid = ((s >> kDepthShift) + 1) >> 10 ^ 1;  // rank 0x3FF is the empty record
    const uint32_t a = first & (alpha_mode | ((t >> 19) & 1)) & ((s >> 18) & 1) & valid & (both_sprites ^ 1);
    alpha[x] = static_cast<uint16_t>(0u - a);
    bright[x] = static_cast<uint16_t>(0u - ((a ^ 1) & first & brightness));
  }
  for (int x = 0; x < n; ++x) {
    ct[x] = record_colour(top[x], palette);
    cs[x] = record_colour(second[x], palette);
  }
  const uint16_t eva = e.eva, evb = e.evb, evy = e.evy;
  for (int x = 0; x < n; ++x) {
    const uint16_t c = ct[x], d = cs[x];
    const uint16_t r = c & 31, g = static_cast<uint16_t>(((c >> 4) & 0x3E) | (c >> 15)), b = (c >> 10) & 31;
    const uint16_t dr = d & 31, dg = static_cast<uint16_t>(((d >> 4) & 0x3E) | (d >> 15)), db = (d >> 10) & 31;
    const uint16_t ar = std::min<uint16_t>(31, static_cast<uint16_t>((r * eva + dr * evb + 8) >> 4));
    const uint16_t ag = std::min<uint16_t>(63, static_cast<uint16_t>((g * eva + dg * evb + 8) >> 4));
    const uint16_t ab = std::min<uint16_t>(31, static_cast<uint16_t>((b * eva + db * evb + 8) >> 4));
    uint16_t yr, yg, yb;
    if constexpr (kDarken) {
      yr = static_cast<uint16_t>(r - ((r * evy + 7) >> 4));
      yg = static_cast<uint16_t>(g - ((g * evy + 7) >> 4));
      yb = static_cast<uint16_t>(b - ((b * evy + 7) >> 4));
    } else {
      yr = static_cast<uint16_t>(r + (((31 - r) * evy + 8) >> 4));
      yg = static_cast<uint16_t>(g + (((63 - g) * evy + 8) >> 4));
      yb = static_cast<uint16_t>(b + (((31 - b) * evy + 8) >> 4));
    }
    const uint16_t blended = static_cast<uint16_t>(ar | ((ag >> 1) << 5) | (ab << 10));
    const uint16_t lit = static_cast<uint16_t>(yr | ((yg >> 1) << 5) | (yb << 10));
    const uint16_t plain = c & 0x7FFF;
    result[x] = static_cast<uint16_t>((alpha[x] & blended) | (bright[x] & lit) | (~(alpha[x] | bright[x]) & plain));
  }
}

}  // namespace

void compose_line(uint8_t* __restrict out, const uint32_t* top, const uint32_t* second, int count,
                  const Effects& effects, const uint8_t* palette, const PaletteRgb* palette_rgb) {
  if (count <= 0) return;
  // A local copy: stores through the byte pointer out could otherwise
  // alias it.
  const Effects e = effects;
  const int last = count - 1;  // four bytes are stored per pixel, so the last one comes apart
  uint32_t seen = 0;
  for (int x = 0; x < count; ++x) seen |= top[x];
  const uint32_t* rgb = rgb_table().rgb;
  // Without alpha mode or a brightness change only semi-transparent sprites
  // can alter a pixel.
  const uint32_t effect_flag = (e.mode == 1 || e.brightness) ? pixel::kFirstTarget : pixel::kSemiTransparent;
  if (seen & effect_flag) {
    uint16_t colours[256];
    for (int from = 0; from < last; from += 256) {
      const int n = std::min(256, last - from);
      if (e.mode == 3)
        effect_colours<true>(colours, top + from, second + from, n, e, palette);
      else
        effect_colours<false>(colours, top + from, second + from, n, e, palette);
      for (int x = 0; x < n; ++x) store32(out + 3 * (from + x), rgb[colours[x]]);
    }
  } else if (palette_rgb && !(seen & pixel::kDirect)) {
    const uint32_t* entry_rgb = palette_rgb->rgb();
    for (int x = 0; x < last; ++x) store32(out + 3 * x, entry_rgb[top[x] & 0x1FF]);
  } else {
    for (int x = 0; x < last; ++x) store32(out + 3 * x, rgb[record_colour(top[x], palette) & 0x7FFF]);
  }
  write_rgb(out + 3 * last, compose_pixel(top[last], second[last], e, palette));
}

}  // namespace gba::ppu
