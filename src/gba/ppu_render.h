// The native scanline renderer and its layer drawers. The drawers work on
// a span of native columns (x_begin may be negative and the span wider than
// the screen), so the wider renderers draw with the same addressing rules.
#pragma once

#include <cstdint>
#include <cstring>

#include "gba/ppu.h"
#include "gba/ppu_compose.h"

namespace gba::ppu {

// Sprite width and height by shape (attribute 0 bits 14-15) and size
// (attribute 1 bits 14-15); shape 3 is never drawn.
struct SpriteSize {
  uint8_t w, h;
};
inline constexpr SpriteSize kSpriteWH[3][4] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

// One OAM entry decoded: everything but the row a line cuts through it.
struct SpriteAttrs {
  int x = 0;           // box's left edge, from the signed 9-bit X
  int y = 0;           // box's top line (0-255; rows count modulo 256)
  int w = 0, h = 0;    // texels
  int bw = 0, bh = 0;  // bounding box (double size: 2w x 2h)
  unsigned mode = 0;   // 0 normal, 1 semi-transparent, 2 object window
  bool affine = false, c256 = false, hflip = false, vflip = false, mosaic = false;
  uint32_t tile = 0, bank = 0, priority = 0;
  int32_t pa = 0, pb = 0, pc = 0, pd = 0;  // affine sprites only
  // For drawing whole tile rows:
  bool plain = false;       // shown as it is (no affine, no mosaic, no object window)
  uint32_t record = 0;      // depth of the slot's key | semi-transparent flag
  uint32_t texel_base = 0;  // 256 | palette bank << 4 (4-bit texels)
  uint32_t first_addr = 0;  // video RAM byte of its first tile
  uint32_t row_bytes = 0;   // bytes of one tile row: 4 or 8
  uint32_t tile_bytes = 0;  // bytes of one tile: 32 or 64
  uint32_t band_1d = 0;     // bytes from one band of 8 rows to the next with 1D tiles
  uint32_t flip_rows = 0;   // h - 1 when flipped vertically (row ^ it), else 0
  int first_left = 0;       // offset of the first tile column drawn from the box's left edge
  int step_left = 0;        // from one drawn tile column to the next: 8, or -8 when mirrored
};
// False for a slot that is never drawn: hidden, mode 3 or shape 3.
bool decode_sprite(SpriteAttrs& out, const uint8_t* oam, unsigned slot);

// The OAM slots that can show on each line and their decoded entries,
// brought up to date only when OAM or the sprite mosaic height changes, so a
// line looks at its own few slots and not at all 128. With an OAM generation
// (a value that moves whenever that OAM may have changed) a line costs one
// comparison; a change re-decodes only the slots whose bytes changed. A
// line's slots are two sets of 128 bits: the plain ones, whose boxes cover
// the line, so they need no check but the bitmap-mode rule, and the others,
// a superset that each still gets its full line check.
class SpriteLineIndex {
 public:
  // Brings the index up to date with oam (1 KiB) and the MOSAIC register;
  // generation 0: unknown, OAM is compared. The common line, nothing moved,
  // is decided here without a call.
  void refresh(const uint8_t* oam, uint16_t mosaic, uint64_t generation = 0) {
    if (generation != 0 && generation == generation_ && oam == source_ && built_ && obj_height(mosaic) == obj_h_)
      return;
    update(oam, mosaic, generation);
  }
  // The candidate slots of a line (0-159) as two words of 128 bits (slot k
  // in bit k & 63 of word k >> 6): the plain ones (plain set) or the others.
  const uint64_t* line_slots(int line, bool plain) const { return (plain ? plain_ : other_)[line]; }
  const SpriteAttrs& attrs(unsigned slot) const { return attrs_[slot]; }
  // Whether a semi-transparent slot may show on the line (0-159): false
  // means none does.
  bool may_show_semi(int line) const {
    return (((plain_[line][0] | other_[line][0]) & semi_[0]) | ((plain_[line][1] | other_[line][1]) & semi_[1])) != 0;
  }

 private:
  // The lines a slot is listed on: span lines from y (modulo 256, those
  // below 160), in the plain set or the other; span 0 when not drawn.
  struct Coverage {
    int y = 0;
    int span = 0;
    bool plain = false;
    bool operator==(const Coverage&) const = default;
  };
  Coverage coverage(unsigned slot) const;
  // The sprite mosaic's block height, as decode_mosaic gives it.
  static uint8_t obj_height(uint16_t mosaic) { return static_cast<uint8_t>(((mosaic >> 12) & 0xF) + 1); }
  void update(const uint8_t* oam, uint16_t mosaic, uint64_t generation);
  void rebuild_lines();
  // Slot's bit on its coverage's lines set (on) or cleared.
  void mark_lines(const Coverage& c, unsigned slot, bool on);
  // The slot's bit in semi_ after it was decoded.
  void note_semi(unsigned slot) {
    const uint64_t bit = uint64_t{1} << (slot & 63);
    semi_[slot >> 6] = (drawn_[slot] && attrs_[slot].mode == 1) ? semi_[slot >> 6] | bit : semi_[slot >> 6] & ~bit;
  }

  uint8_t oam_[1024] = {};
  const uint8_t* source_ = nullptr;  // the OAM generation_ belongs to
  uint64_t generation_ = 0;
  uint8_t obj_h_ = 0;
  bool built_ = false;
  bool drawn_[128] = {};
  uint64_t plain_[kLineCount][2] = {};
  uint64_t other_[kLineCount][2] = {};
  uint64_t semi_[2] = {};  // drawn slots that are semi-transparent
  SpriteAttrs attrs_[128];
};

// A bitmap mode line with nothing but background 2 over the backdrop (no
// sprites, windows, colour effects or mosaic): the native line draws it
// straight from video RAM, without records or the line caches.
inline bool is_plain_bitmap_line(uint16_t dispcnt, const uint8_t* io) {
  const unsigned mode = dispcnt & 7;
  if (mode < 3 || mode > 5 || (dispcnt & 0xF000) != 0 || (load16(io + 0x50) & 0xC0) != 0) return false;
  return (dispcnt & 0x400) == 0 || (load16(io + 0xC) & 0x40) == 0;
}

// A mode 3 line with background 2 on and nothing else: no sprites,
// windows, colour effects, mosaic or forced blank. A plain bitmap line, and
// the only kind straight_bitmap_source can find a row for.
inline bool is_straight_bitmap_candidate(uint16_t dispcnt, const uint8_t* io) {
  return (dispcnt & 0xF487) == 0x0403 && (load16(io + 0x50) & 0xC0) == 0 && (load16(io + 0xC) & 0x40) == 0;
}

// What a line renderer keeps between lines to save work. Each part follows
// the memory it was built from by itself, so it never changes a picture.
struct LineCaches {
  SpriteLineIndex sprites;
  PaletteRgb palette;
  // sprites false: no line will draw sprites or the object window, so the
  // sprite index is left as it is (it catches up when asked again).
  void refresh(const uint8_t* io, const uint8_t* oam, const uint8_t* palette_ram, uint64_t oam_generation = 0,
               bool sprites_used = true, uint64_t palette_generation = 0) {
    if (sprites_used) sprites.refresh(oam, load16(io + 0x4C), oam_generation);
    palette.refresh(palette_ram, palette_generation);
  }
};

// pixel::kNone for texel index 0, else 0: OR-ed into a candidate without a
// branch on the texel (index below 256).
inline uint32_t transparent_if_zero(uint32_t index) { return (((index + 0xFFu) >> 8) - 1u) & pixel::kNone; }

// The map row of a text background (control value cnt) for map line y
// (scroll added, wrapped to the map's height), and the entry at map column
// xx (wrapped to its width) in it.
inline const uint8_t* text_map_row(const uint8_t* vram, uint16_t cnt, uint32_t y) {
  const bool wide = (cnt & 0x4000) != 0;
  return vram + (((cnt >> 8) & 31u) + ((y >> 8) << (wide ? 1 : 0))) * 2048u + ((y >> 3) & 31u) * 64u;
}
inline uint16_t text_map_entry(const uint8_t* map_row, uint32_t xx) {
  return load16(map_row + (xx >= 256 ? 2048 : 0) + ((xx >> 3) & 31u) * 2);
}

// A text background's registers as its drawers use them.
struct TextLayer {
  uint16_t cnt = 0;  // BGnCNT
  uint32_t hofs = 0, vofs = 0;
  uint32_t char_base = 0;
  bool c256 = false;
  uint32_t wmask = 255, hmask = 255;  // map width and height - 1, in pixels
  Mosaic mosaic;                      // blocks of 1 unless the background has mosaic on
};
inline TextLayer decode_text_layer(const uint8_t* io, unsigned bg) {
  TextLayer t;
  t.cnt = load16(io + 8 + 2 * bg);
  t.hofs = load16(io + 16 + 4 * bg);
  t.vofs = load16(io + 18 + 4 * bg);
  t.char_base = ((t.cnt >> 2) & 3u) * 0x4000u;
  t.c256 = (t.cnt & 0x80) != 0;
  t.wmask = (t.cnt & 0x4000) ? 511 : 255;
  t.hmask = (t.cnt & 0x8000) ? 511 : 255;
  if (t.cnt & 0x40) t.mosaic = decode_mosaic(io);
  return t;
}

// One texel of a text background from its map entry: map column xx, row ty
// within the tile; base | palette entry, or pixel::kNone where transparent
// or beyond video RAM.
inline uint32_t text_texel(const uint8_t* vram, uint16_t entry, uint32_t xx, uint32_t ty, uint32_t char_base, bool c256,
                           uint32_t base) {
  const uint32_t tile = entry & 0x3FF;
  const uint32_t c = (entry & 0x400) ? 7 - (xx & 7) : (xx & 7);
  const uint32_t r = (entry & 0x800) ? 7 - ty : ty;
  uint32_t index;
  if (c256) {
    const uint32_t addr = char_base + tile * 64 + r * 8 + c;
    if (addr >= kVramSize) return pixel::kNone;
    index = vram[addr];
  } else {
    const uint32_t addr = char_base + tile * 32 + r * 4 + c / 2;
    if (addr >= kVramSize) return pixel::kNone;
    const uint32_t nibble = (c & 1) ? vram[addr] >> 4 : vram[addr] & 15u;
    if (nibble == 0) return pixel::kNone;
    index = (static_cast<uint32_t>(entry >> 12) << 4) | nibble;
  }
  return base | index | transparent_if_zero(index);
}

// Line buffers the run drawers write into: they store whole runs of 8
// columns that may start up to 7 columns before the span they draw and end
// up to 7 after it (with pixel::kNone, which changes no record, outside),
// so such a buffer has kLineSlack entries of room on either side, zeroed.
inline constexpr int kLineSlack = 8;
template <class T, int N>
struct SlackLine {
  alignas(32) T data[N + 2 * kLineSlack];
  SlackLine() {
    std::memset(data, 0, sizeof(T) * kLineSlack);
    std::memset(data + kLineSlack + N, 0, sizeof(T) * kLineSlack);
  }
  T* get() { return data + kLineSlack; }
  // For a span of n < N entries: the room after it zeroed too.
  T* get(int n) {
    std::memset(data + kLineSlack + n, 0, sizeof(T) * kLineSlack);
    return get();
  }
};

inline int32_t wrapping_madd(int32_t a, int32_t b, int32_t c) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b) * static_cast<uint32_t>(c));
}

// An affine or bitmap background's transform on one line, the mosaic's
// line snap applied: span column x samples at X = x0 + xs * PA and
// Y = y0 + xs * PC, xs being x snapped to its mosaic block.
struct AffineLine {
  uint16_t cnt = 0;  // BGnCNT
  int32_t pa = 0, pc = 0, x0 = 0, y0 = 0;
  uint8_t mosaic_w = 1;
  void sample(int x, int32_t& sx, int32_t& sy) const {
    const int xs = mosaic_w > 1 ? mosaic_snap(x, mosaic_w) : x;
    sx = wrapping_madd(x0, xs, pa);
    sy = wrapping_madd(y0, xs, pc);
  }
};
// Background 2 or 3 (bitmaps use 2) on line `line`.
AffineLine decode_affine_line(const uint8_t* io, unsigned bg, int line);
// Background 2 on a line without mosaic (a plain bitmap line), its
// reference points x_ref and y_ref as the BG2X and BG2Y registers hold them.
inline AffineLine plain_affine_line(const uint8_t* io, uint32_t x_ref, uint32_t y_ref, uint32_t line) {
  AffineLine a;
  a.pa = static_cast<int16_t>(load16(io + 0x20));
  a.pc = static_cast<int16_t>(load16(io + 0x24));
  const int n = static_cast<int>(line);
  a.x0 = wrapping_madd(static_cast<int32_t>(x_ref << 4) >> 4, n, static_cast<int16_t>(load16(io + 0x22)));
  a.y0 = wrapping_madd(static_cast<int32_t>(y_ref << 4) >> 4, n, static_cast<int16_t>(load16(io + 0x26)));
  return a;
}
// The video RAM row a plain bitmap line shows as it stands, or null: a mode
// 3 line with background 2 on that samples one bitmap row pixel by pixel
// from its start.
inline const uint8_t* straight_bitmap_source(uint16_t dispcnt, const AffineLine& bg2, const uint8_t* vram) {
  const uint32_t row = static_cast<uint32_t>(bg2.y0 >> 8);
  if ((dispcnt & 0x407) == 0x403 && bg2.pa == 0x100 && bg2.pc == 0 && bg2.x0 == 0 && row < 160) return vram + row * 480;
  return nullptr;
}

// An affine background's map: the palette index at integer map
// coordinates, -1 outside the map (without wrap-around), 0 transparent.
struct AffineMap {
  int32_t side;
  bool wrap;
  uint32_t char_base, screen_base;
  int map_shift;  // log2(side / 8)

  int texel(const uint8_t* vram, int32_t tx, int32_t ty) const {
    if (wrap) {
      tx &= side - 1;
      ty &= side - 1;
    } else if (tx < 0 || ty < 0 || tx >= side || ty >= side) {
      return -1;
    }
    const uint32_t tile =
        vram[screen_base + (static_cast<uint32_t>(ty >> 3) << map_shift) + static_cast<uint32_t>(tx >> 3)];
    return vram[char_base + tile * 64 + static_cast<uint32_t>(ty & 7) * 8 + static_cast<uint32_t>(tx & 7)];
  }
};
inline AffineMap affine_map(uint16_t cnt) {
  return AffineMap{128 << ((cnt >> 14) & 3), (cnt & 0x2000) != 0, ((cnt >> 2) & 3u) * 0x4000u,
                   ((cnt >> 8) & 31u) * 2048u, 4 + ((cnt >> 14) & 3)};
}

// Each drawer fills count candidates (pixel::kNone where transparent) for
// native columns x_begin .. x_begin + count - 1 of the line.
// mask (per drawn column, may be null) gates the affine ground provider,
// which is consulted only when ask_provider is set.
void draw_affine_background(uint32_t* layer, unsigned bg, int line, const uint8_t* io, const uint8_t* vram, int x_begin,
                            int count, const uint8_t* mask, bool ask_provider);
void draw_bitmap_background(uint32_t* layer, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                            int x_begin, int count);
// What a wider or finer picture changes in the sprite pass, per OAM slot:
// whether the slot is left out, and where its box's left edge stands.
struct SpriteSlotOptions {
  const bool* skip = nullptr;  // 128 flags, or null: none left out
  const int32_t* x = nullptr;  // 128 left edges, or null: the OAM X
};

// Plots the line's normal and semi-transparent sprites into a sprite layer
// (with slack, see SlackLine) the caller filled with pixel::kNone; true
// when a semi-transparent sprite is on the line. index may be null (all 128
// slots are looked at); with one, it must be refreshed for this oam and
// mosaic.
bool draw_sprite_layer(uint32_t* sprites, int line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                       Mosaic mosaic, int x_begin, int count, const SpriteLineIndex* index,
                       const SpriteSlotOptions* options = nullptr);

// One background of a line with its depth key.
struct BackgroundPass {
  unsigned bg;
  int32_t key;
  enum Kind { kText, kAffine, kBitmap } kind;
};
// The line's enabled backgrounds by the mode, nearest first: a nearer layer
// drawn first lets the text drawer skip runs it already hides. Returns how
// many (at most 4).
int background_passes(uint16_t dispcnt, const uint8_t* io, BackgroundPass* out);
// The passes' candidates into a line's records over native columns
// x_begin .. x_begin + count - 1; the records and the mask have slack
// (see SlackLine), layer is scratch of count entries. The affine ground
// provider is asked only with ask_provider.
void draw_line_backgrounds(uint32_t* top, uint32_t* second, const LineTargets& targets, const BackgroundPass* passes,
                           int n, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, int x_begin,
                           int count, uint32_t* layer, bool ask_provider);

// Sets the flag of every column in 0 .. width - 1 that an object-window
// sprite covers with an opaque texel; nothing unless dispcnt bit 15 is set
// and line < height. mosaic is the MOSAIC register.
void mark_obj_window_scanline(bool* flags, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                              uint32_t width, uint32_t height, uint16_t mosaic, const SpriteLineIndex* index = nullptr);

// The window masks of a native line's 240 columns into mask, the object
// window's flags into obj_flags (240 entries) when it is on; returns mask,
// or null when no window is on (all 0x3F). mosaic is the MOSAIC register.
const uint8_t* line_window_mask(uint8_t* mask, bool* obj_flags, const Windows& w, int line, uint16_t dispcnt,
                                const uint8_t* vram, const uint8_t* oam, uint16_t mosaic, const SpriteLineIndex* index);

// One native line as 240 RGB888 pixels at row_out. caches may be null;
// when given they must be refreshed for this io, oam and palette.
void render_native_line(uint8_t* row_out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                        const uint8_t* oam, const uint8_t* palette, const LineCaches* caches = nullptr);
struct PresentationObjectScratch;

// The line into a 240 x 160 RGB888 picture at out; lines above 159 draw
// nothing. Given presentation backgrounds, the line becomes its band of
// their larger picture instead (presentation mode), with the scratch kept
// for the whole picture (null: one of its own for this line).
void render_scanline_internal(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette,
                              const GbaPpu::PresentationBackgrounds* presentation = nullptr,
                              PresentationObjectScratch* scratch = nullptr);

}  // namespace gba::ppu
