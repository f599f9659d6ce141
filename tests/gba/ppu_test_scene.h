// Synthetic picture-unit scenes in plain arrays: registers, video RAM, OAM
// and palette RAM set up by hand, no bus and no CPU.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace ppu_test {

// Each channel keeps only its low five bits, so 33 becomes 1 instead of saturating. Scenes use
// this wrap to turn running indices into varied palettes.
constexpr uint16_t rgb15(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint16_t>((r & 31) | ((g & 31) << 5) | ((b & 31) << 10));
}

// The colours and display-control bits the picture tests paint with.
constexpr uint16_t kBackdrop = rgb15(2, 2, 8);
constexpr uint16_t kRed = rgb15(31, 0, 0);
constexpr uint16_t kGreen = rgb15(0, 31, 0);
constexpr uint16_t kBlue = rgb15(0, 0, 31);
constexpr uint16_t kYellow = rgb15(31, 31, 0);
constexpr uint16_t kGrey = rgb15(16, 16, 16);
constexpr uint16_t kWhite = rgb15(31, 31, 31);
constexpr uint16_t kBlack = 0;
// Bits 0-2 stay free for the video mode, which scenes OR in as a plain number.
constexpr uint16_t kDispBg0 = 0x0100, kDispBg1 = 0x0200, kDispBg2 = 0x0400, kDispBg3 = 0x0800, kDispObj = 0x1000,
                   kDisp1d = 0x0040, kDispWin0 = 0x2000, kDispWin1 = 0x4000, kDispObjWin = 0x8000;

// Offsets into the I/O bytes.
enum : uint32_t {
  kBg0Cnt = 0x08,
  kBg0Hofs = 0x10,
  kBg0Vofs = 0x12,
  kBg2Pa = 0x20,
  kBg2Pb = 0x22,
  kBg2Pc = 0x24,
  kBg2Pd = 0x26,
  kBg2X = 0x28,
  kBg2Y = 0x2C,
  kBg3Pa = 0x30,
  kBg3Pd = 0x36,
  kBg3X = 0x38,
  kBg3Y = 0x3C,
  kWin0H = 0x40,
  kWin1H = 0x42,
  kWin0V = 0x44,
  kWin1V = 0x46,
  kWinIn = 0x48,
  kWinOut = 0x4A,
  kMosaic = 0x4C,
  kBldCnt = 0x50,
  kBldAlpha = 0x52,
  kBldY = 0x54,
};

// One OAM entry in readable form.
struct Obj {
  // Negative positions are allowed: sprite() keeps 9 bits of x and 8 of y, so x = -20 is stored as
  // 492.
  int x = 0, y = 0;
  unsigned shape = 0, size = 0;  // kSpriteWH indices
  unsigned mode = 0;             // 0 normal, 1 semi-transparent, 2 object window
  unsigned tile = 0, priority = 0, bank = 0;
  // With affine set, the flips are dropped. Without it, doubled sets the bit that hides the
  // sprite.
  bool c256 = false, affine = false, doubled = false, mosaic = false, hflip = false, vflip = false;
  unsigned group = 0;  // affine parameter group
};

// Setters only edit these arrays; a renderer reads them afterwards through plain pointers. dispcnt
// is kept apart from io, so writing register 0 there does not change it.
struct Scene {
  uint16_t dispcnt = 0;
  std::vector<uint8_t> io = std::vector<uint8_t>(1024);
  std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000);
  std::vector<uint8_t> oam = std::vector<uint8_t>(1024);
  std::vector<uint8_t> pal = std::vector<uint8_t>(1024);

  // Zeroed OAM would be 128 visible 8x8 sprites; start with all hidden.
  Scene() {
    // Only attribute 0 is touched; sprite() later replaces it whole, which makes the slot visible.
    for (unsigned slot = 0; slot < 128; ++slot) put16(oam, slot * 8, 0x0200);
  }

  // Stores the low byte first whatever the host's byte order. Nothing checks the offset, so at + 1
  // must lie inside m.
  static void put16(std::vector<uint8_t>& m, uint32_t at, uint16_t v) {
    m[at] = static_cast<uint8_t>(v);
    m[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void reg16(uint32_t at, uint16_t v) { put16(io, at, v); }
  void reg32(uint32_t at, uint32_t v) {
    put16(io, at, static_cast<uint16_t>(v));
    put16(io, at + 2, static_cast<uint16_t>(v >> 16));
  }
  // BGnCNT from its fields.
  void bgcnt(unsigned bg, unsigned priority, unsigned char_block, unsigned screen_block, bool c256 = false,
             unsigned size = 0, bool mosaic = false, bool wrap = false) {
    // Fields are not masked, so an oversized one spills into its neighbours. Priority 1, character
    // block 2, screen block 20, size 1 and wrap give 0x7409.
    reg16(kBg0Cnt + 2 * bg,
          static_cast<uint16_t>(priority | (char_block << 2) | (mosaic ? 0x40 : 0) | (c256 ? 0x80 : 0) |
                                (screen_block << 8) | (wrap ? 0x2000 : 0) | (size << 14)));
  }
  void scroll(unsigned bg, uint16_t h, uint16_t v) {
    reg16(kBg0Hofs + 4 * bg, h);
    reg16(kBg0Vofs + 4 * bg, v);
  }
  // Affine parameters and 28-bit references (in 1/256 pixel) of bg 2 or 3.
  void affine(unsigned bg, int16_t pa, int16_t pb, int16_t pc, int16_t pd, int32_t x, int32_t y) {
    // Any bg other than 2 selects layer 3. Both register groups share one layout, so fixed offsets
    // from p reach all six values.
    const uint32_t p = bg == 2 ? kBg2Pa : kBg3Pa;
    reg16(p, static_cast<uint16_t>(pa));
    reg16(p + 2, static_cast<uint16_t>(pb));
    reg16(p + 4, static_cast<uint16_t>(pc));
    reg16(p + 6, static_cast<uint16_t>(pd));
    // Masking keeps the sign in 28-bit two's complement: -12 * 256 becomes 0x0FFFF400.
    reg32(p + 8, static_cast<uint32_t>(x) & 0x0FFFFFFFu);
    reg32(p + 12, static_cast<uint32_t>(y) & 0x0FFFFFFFu);
  }
  void bg_colour(unsigned index, uint16_t c) { put16(pal, 2 * index, c); }
  // Object colours fill the second 512 bytes; colour i of 16-colour bank n has index 16 * n + i.
  void obj_colour(unsigned index, uint16_t c) { put16(pal, 512 + 2 * index, c); }

  // A 4-bit tile at byte base + tile * 32, texel index f(c, r).
  template <class F>
  void tile4(uint32_t base, unsigned tile, F f) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        uint8_t& b = vram[base + tile * 32 + r * 4 + c / 2];
        const unsigned v = static_cast<unsigned>(f(c, r)) & 15;
        // Two texels share a byte, the left one in the low nibble, so the other half must be
        // preserved. Column 5 of row 2 is the high nibble of byte 10.
        b = static_cast<uint8_t>((c & 1) ? (b & 0x0F) | (v << 4) : (b & 0xF0) | v);
      }
  }
  template <class F>
  void tile8(uint32_t base, unsigned tile, F f) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) vram[base + tile * 64 + r * 8 + c] = static_cast<uint8_t>(f(c, r));
  }
  void solid4(uint32_t base, unsigned tile, unsigned index) {
    tile4(base, tile, [&](int, int) { return index; });
  }
  void solid8(uint32_t base, unsigned tile, unsigned index) {
    tile8(base, tile, [&](int, int) { return index; });
  }
  // Text map entry of a 32x32 screen block.
  void map(unsigned screen_block, unsigned tx, unsigned ty, uint16_t entry) {
    // tx and ty must stay below 32: tx = 32 would land on the next row, so wider maps continue in
    // the following screen block.
    put16(vram, screen_block * 2048 + (ty * 32 + tx) * 2, entry);
  }
  void map_rect(unsigned screen_block, unsigned tx0, unsigned ty0, unsigned tw, unsigned th, uint16_t entry) {
    for (unsigned ty = ty0; ty < ty0 + th; ++ty)
      for (unsigned tx = tx0; tx < tx0 + tw; ++tx) map(screen_block, tx, ty, entry);
  }
  static constexpr uint16_t entry(unsigned tile, unsigned bank = 0, bool hflip = false, bool vflip = false) {
    return static_cast<uint16_t>(tile | (hflip ? 0x400 : 0) | (vflip ? 0x800 : 0) | (bank << 12));
  }

  void sprite(unsigned slot, const Obj& o) {
    const uint16_t a0 =
        static_cast<uint16_t>((o.y & 0xFF) | (o.affine ? 0x100 : 0) | (o.doubled ? 0x200 : 0) | (o.mode << 10) |
                              (o.mosaic ? 0x1000 : 0) | (o.c256 ? 0x2000 : 0) | (o.shape << 14));
    // Bits 12 and 13 hold flips for a plain sprite but belong to the group number for an affine
    // one, so the two must not be mixed.
    const uint16_t a1 =
        static_cast<uint16_t>((o.x & 0x1FF) | (o.affine ? (o.group << 9) : 0) | (!o.affine && o.hflip ? 0x1000 : 0) |
                              (!o.affine && o.vflip ? 0x2000 : 0) | (o.size << 14));
    const uint16_t a2 = static_cast<uint16_t>(o.tile | (o.priority << 10) | (o.bank << 12));
    put16(oam, slot * 8, a0);
    put16(oam, slot * 8 + 2, a1);
    put16(oam, slot * 8 + 4, a2);
  }
  // A group is spread over the last halfword of four consecutive OAM entries; group 1 uses bytes
  // 38, 46, 54 and 62. sprite() never writes those, so call order does not matter.
  void sprite_matrix(unsigned group, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
    put16(oam, group * 32 + 6, static_cast<uint16_t>(pa));
    put16(oam, group * 32 + 14, static_cast<uint16_t>(pb));
    put16(oam, group * 32 + 22, static_cast<uint16_t>(pc));
    put16(oam, group * 32 + 30, static_cast<uint16_t>(pd));
  }
  // Tile 512 from here starts at 0x14000, just past the bytes the bitmap scenes fill.
  static constexpr uint32_t kObjTiles = 0x10000;
};

}  // namespace ppu_test
