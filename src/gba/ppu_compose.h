// What every line renderer of the picture unit shares, so the native,
// widescreen and presentation pictures follow one set of rules: the packed
// pixel record and its depth order, the window mask, the sprite layer,
// mosaic blocks and the colour effects with their RGB888 output.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace gba::ppu {

inline constexpr int kLineWidth = 240;
inline constexpr int kLineCount = 160;
inline constexpr uint32_t kVramSize = 0x18000;

// Little-endian memory of the console; single loads on a little-endian host.
inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  return v;
}
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// A pixel record in one 32-bit word. The depth sits in the top bits, so the
// nearer of two records is simply the smaller word: depths are unique among
// the candidates of one pixel, which makes insertion a branch-free min/max.
// The colour is a palette RAM entry (0-255 backgrounds, 256-511 sprites),
// looked up once when the pixel is composed, or a direct colour.
namespace pixel {
inline constexpr uint32_t kValue = 0xFFFFu;  // palette entry, or BGR555 with bit 15
inline constexpr uint32_t kDirect = 1u << 16;
inline constexpr uint32_t kFirstTarget = 1u << 17;
inline constexpr uint32_t kSecondTarget = 1u << 18;
inline constexpr uint32_t kSemiTransparent = 1u << 19;
inline constexpr int kDepthShift = 20;
// A candidate that never enters a pixel: larger than every record, the empty
// second record included, and with every lower bit set, so OR-ing anything
// of a record into it keeps it what it is.
inline constexpr uint32_t kNone = 0x3FFFFFFFu;

inline constexpr int32_t kBackdropKey = 0x70000000;
inline constexpr int32_t kEmptyKey = 0x7FFFFFFF;

// Depth keys of layers fit in 10 bits (at most 3 x 256 + 255); the backdrop
// and the empty record take the two largest ranks behind them.
constexpr uint32_t depth(int32_t key) {
  uint32_t rank = key == kEmptyKey ? 0x3FFu : key == kBackdropKey ? 0x3FEu : static_cast<uint32_t>(key) & 0x3FFu;
  return rank << kDepthShift;
}
constexpr int32_t background_key(unsigned priority, unsigned bg) {
  return static_cast<int32_t>(priority * 256 + 128 + bg);
}
constexpr int32_t bitmap_key(unsigned priority) { return static_cast<int32_t>(priority * 256 + 130); }
constexpr int32_t sprite_key(unsigned priority, unsigned slot) { return static_cast<int32_t>(priority * 256 + slot); }

inline constexpr uint32_t kEmptySecond = depth(kEmptyKey);

constexpr int32_t key(uint32_t rec) {
  uint32_t rank = (rec >> kDepthShift) & 0x3FFu;
  return rank == 0x3FFu ? kEmptyKey : rank == 0x3FEu ? kBackdropKey : static_cast<int32_t>(rank);
}
// Sprite keys have bit 7 clear (slot below 128); backgrounds, the backdrop
// and the empty record have it set.
constexpr bool is_sprite(uint32_t rec) { return (rec & (0x80u << kDepthShift)) == 0; }
constexpr bool is_valid(uint32_t rec) { return (rec >> kDepthShift) != 0x3FFu; }

// Insertion of one candidate: nearer than the top, the top moves down;
// otherwise nearer than the second, it replaces the second.
inline void insert(uint32_t& top, uint32_t& second, uint32_t candidate) {
  uint32_t near = candidate < top ? candidate : top;
  uint32_t far = candidate < top ? top : candidate;
  top = near;
  second = far < second ? far : second;
}
}  // namespace pixel

// BLDCNT, BLDALPHA and BLDY as the composition uses them.
struct Effects {
  uint8_t first_mask = 0;             // BLDCNT bits 0-5: backgrounds 0-3, sprites, backdrop
  uint8_t mode = 0;                   // 0 none, 1 alpha, 2 brighter, 3 darker
  uint8_t second_mask = 0;            // BLDCNT bits 8-13
  uint8_t eva = 0, evb = 0, evy = 0;  // each at most 16
  bool brightness = false;            // mode 2 or 3 with BLDY bits 0-4 non-zero
};
Effects decode_effects(const uint8_t* io);

// Window registers of one line's display control and I/O bytes. Edges wrap
// as on the console: left > right covers left..239 and 0..right-1, equal
// edges cover nothing; top and bottom likewise over the 160 lines.
struct Windows {
  bool any = false, win0 = false, win1 = false, obj = false;
  uint8_t left[2] = {}, right[2] = {}, top[2] = {}, bottom[2] = {};
  uint8_t inside[2] = {};  // WININ low and high byte, masked to 6 bits
  uint8_t outside = 0;     // WINOUT low byte
  uint8_t obj_inside = 0;  // WINOUT high byte
};
Windows decode_windows(uint16_t dispcnt, const uint8_t* io);
// Whether v (a column below 240 or a line below 160, by limit) lies in the
// edge pair's span.
bool window_span_covers(unsigned from, unsigned to, int v, int limit);
bool window_covers(const Windows& w, int win, int x, int y);
// The mask at one native point; obj_flag is that point's object-window flag.
uint8_t window_mask_at(const Windows& w, int x, int y, bool obj_flag);
// The 240 masks of a native line; obj_flags may be null when the object
// window is off.
void build_window_mask(uint8_t* mask, const Windows& w, int line, const bool* obj_flags);

// MOSAIC (I/O offset 0x4C) block sizes, 1 to 16 pixels.
struct Mosaic {
  uint8_t bg_w = 1, bg_h = 1, obj_w = 1, obj_h = 1;
};
inline Mosaic decode_mosaic(uint16_t reg) {
  Mosaic m;
  m.bg_w = static_cast<uint8_t>((reg & 0xF) + 1);
  m.bg_h = static_cast<uint8_t>(((reg >> 4) & 0xF) + 1);
  m.obj_w = static_cast<uint8_t>(((reg >> 8) & 0xF) + 1);
  m.obj_h = static_cast<uint8_t>(((reg >> 12) & 0xF) + 1);
  return m;
}
inline Mosaic decode_mosaic(const uint8_t* io) { return decode_mosaic(load16(io + 0x4C)); }
// The start of v's block; blocks count from the screen origin, also for
// coordinates left of or above it.
inline int mosaic_snap(int v, int size) {
  if (size == 1) return v;  // most lines: no division
  int r = v % size;
  if (r < 0) r += size;
  return v - r;
}

// The per-line effect state the layer passes need.
struct LineTargets {
  Effects effects;
  const uint8_t* mask = nullptr;  // per column; null: no window on, all 0x3F
  bool keep_second = true;        // false when no pixel of the line can blend
};

// Every top record becomes the backdrop (palette entry 0), every second
// record empty.
void init_records(uint32_t* top, uint32_t* second, int count, const LineTargets& t);
// The same with a sprite layer merged in (as merge_sprite_layer does).
void init_records_with_sprites(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count,
                               const LineTargets& t);
// One background's line of candidates (pixel::kNone where transparent),
// gated by the mask's bit bg; the first-target flag needs the mask's bit 5.
void insert_background(uint32_t* top, uint32_t* second, const uint32_t* layer, int count, unsigned bg,
                       const LineTargets& t);
// The sprite layer holds, per pixel, the nearest sprite pixel only: sprites
// reach the records as one layer, so what lies below a sprite is a
// background or the backdrop. Plotting keeps the smaller record.
inline void plot_sprite(uint32_t* sprites, int x, uint32_t candidate) {
  uint32_t old = sprites[x];
  sprites[x] = candidate < old ? candidate : old;
}
// A sprite pixel shows where the mask has bit 4; it is a first target where
// the mask has bit 5 and it is semi-transparent or BLDCNT bit 4 is set.
void merge_sprite_layer(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count, const LineTargets& t);

// The BGR555 colour a record stands for, bit 15 kept.
inline uint16_t record_colour(uint32_t rec, const uint8_t* palette) {
  return (rec & pixel::kDirect) ? static_cast<uint16_t>(rec & pixel::kValue) : load16(palette + 2 * (rec & 0x1FFu));
}
// The colour effects on one pixel's two records: BGR555 out, bit 15 clear.
uint16_t compose_pixel(uint32_t top, uint32_t second, const Effects& e, const uint8_t* palette);
// A 5-bit channel widened to 8 bits.
constexpr uint8_t expand5(unsigned c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }
inline void write_rgb(uint8_t* out, uint16_t bgr) {
  out[0] = expand5(bgr & 31);
  out[1] = expand5((bgr >> 5) & 31);
  out[2] = expand5((bgr >> 10) & 31);
}
// RGB888 of every BGR555 colour (0x8000 entries), red in the lowest byte.
const uint32_t* rgb555_to_rgb888();
// RGB888 of the 512 palette entries (red in the lowest byte), rebuilt only
// when palette RAM changes. generation: a value that moves whenever this
// palette RAM may have changed (GbaBus::palette_generation); while it stands
// still nothing is compared. 0 = unknown: the bytes are compared.
class PaletteRgb {
 public:
  // The common line, nothing written, is decided here without a call.
  void refresh(const uint8_t* palette, uint64_t generation = 0) {
    if (built_ && generation != 0 && generation == generation_ && palette == source_) return;
    update(palette, generation);
  }
  const uint32_t* rgb() const { return rgb_; }

 private:
  void update(const uint8_t* palette, uint64_t generation);
  uint8_t palette_[1024] = {};
  const uint8_t* source_ = nullptr;  // the palette RAM generation_ belongs to
  uint64_t generation_ = 0;
  bool built_ = false;
  uint32_t rgb_[512] = {};
};

// count composed pixels as RGB888. palette_rgb, when given, must be
// refreshed for this palette.
void compose_line(uint8_t* __restrict out, const uint32_t* top, const uint32_t* second, int count, const Effects& e,
                  const uint8_t* palette, const PaletteRgb* palette_rgb = nullptr);

}  // namespace gba::ppu
