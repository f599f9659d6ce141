// The native scanline renderer and its layer drawers. The drawers work on
// a span of native columns (x_begin may be negative and the span wider than
// the screen), so the wider renderers draw with the same addressing rules.
#pragma once

#include <cstdint>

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
};
// False for a slot that is never drawn: hidden, mode 3 or shape 3.
bool decode_sprite(SpriteAttrs& out, const uint8_t* oam, unsigned slot);

// The OAM slots that can show on each line and their decoded entries,
// rebuilt only when OAM or the sprite mosaic height changes, so a line looks
// at its own few slots and not at all 128. A superset: every listed slot
// still gets its full line check.
class SpriteLineIndex {
 public:
  // Brings the index up to date with oam (1 KiB) and the MOSAIC register.
  void refresh(const uint8_t* oam, uint16_t mosaic);
  // The candidate slots of a line (0-159), in rising order.
  int slots(int line, const uint8_t*& list) const {
    list = slots_[line];
    return count_[line];
  }
  const SpriteAttrs& attrs(unsigned slot) const { return attrs_[slot]; }

 private:
  uint8_t oam_[1024] = {};
  uint8_t obj_h_ = 0;
  bool built_ = false;
  uint8_t count_[kLineCount] = {};
  uint8_t slots_[kLineCount][128] = {};
  SpriteAttrs attrs_[128];
};

// What a line renderer keeps between lines to save work. Each part follows
// the memory it was built from by itself, so it never changes a picture.
struct LineCaches {
  SpriteLineIndex sprites;
  PaletteRgb palette;
  void refresh(const uint8_t* io, const uint8_t* oam, const uint8_t* palette_ram) {
    sprites.refresh(oam, load16(io + 0x4C));
    palette.refresh(palette_ram);
  }
};

// Each drawer fills count candidates (pixel::kNone where transparent) for
// native columns x_begin .. x_begin + count - 1 of the line.
void draw_text_background(uint32_t* layer, unsigned bg, int line, const uint8_t* io, const uint8_t* vram, int x_begin,
                          int count);
// The same as runs into a sink (see RecordSink), which may refuse runs it
// does not need.
template <class Sink>
void draw_text_background_runs(Sink& sink, unsigned bg, int line, const uint8_t* io, const uint8_t* vram, int x_begin,
                               int count);
// mask (per drawn column, may be null) gates the affine ground provider,
// which is consulted only when ask_provider is set.
void draw_affine_background(uint32_t* layer, unsigned bg, int line, const uint8_t* io, const uint8_t* vram, int x_begin,
                            int count, const uint8_t* mask, bool ask_provider);
void draw_bitmap_background(uint32_t* layer, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                            int x_begin, int count);
// Plots the line's normal and semi-transparent sprites into a sprite layer
// the caller filled with pixel::kNone; true when a semi-transparent sprite
// is on the line. index may be null (all 128 slots are looked at); with one,
// it must be refreshed for this oam and mosaic.
bool draw_sprite_layer(uint32_t* sprites, int line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                       Mosaic mosaic, int x_begin, int count, const SpriteLineIndex* index);

// Sets the flag of every column in 0 .. width - 1 that an object-window
// sprite covers with an opaque texel; nothing unless dispcnt bit 15 is set
// and line < height. mosaic is the MOSAIC register.
void mark_obj_window_scanline(bool* flags, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                              uint32_t width, uint32_t height, uint16_t mosaic, const SpriteLineIndex* index = nullptr);

// One native line as 240 RGB888 pixels at row_out. caches may be null;
// when given they must be refreshed for this io, oam and palette.
void render_native_line(uint8_t* row_out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                        const uint8_t* oam, const uint8_t* palette, const LineCaches* caches = nullptr);
// The line into a 240 x 160 RGB888 picture at out; lines above 159 draw
// nothing.
void render_scanline_internal(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette);

}  // namespace gba::ppu
