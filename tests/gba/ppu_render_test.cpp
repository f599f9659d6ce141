// Whole frames of synthetic scenes through the native renderer: targeted
// pixels from one table, and each scene's picture kept by its CRC-32 in
// ppu_render_golden.txt. With KORVANE_PPU_PNG_DIR set, every scene is also
// written there as a PNG to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "gba/crc32.h"
#include "gba/ppu.h"
#include "gba/ppu_render.h"
#include "gba/ppu_test_scene.h"

namespace {

using ppu_test::Obj;
using ppu_test::rgb15;
using ppu_test::Scene;
using namespace ppu_test;

constexpr uint16_t kCyan = rgb15(0, 31, 31);
constexpr uint16_t kMagenta = rgb15(31, 0, 31);
constexpr uint16_t kOrange = rgb15(31, 16, 0);
constexpr uint16_t kPurple = rgb15(16, 0, 31);
constexpr uint16_t kTeal = rgb15(0, 16, 16);
constexpr uint16_t kPink = rgb15(31, 16, 16);

// Colours of the coded test patterns.
constexpr uint16_t obj_code(unsigned k) { return rgb15(k * 3, 31 - k * 2, k); }
constexpr uint16_t column_code(unsigned c) { return rgb15(c * 2, 31 - c, 5); }
// Entries 1 to 15 fit every channel and give distinct colours, so a wrong texel in a mosaic block
// shows up as a different colour. Entry 13 becomes (26, 5, 13).
constexpr uint16_t mosaic_bg(unsigned k) { return rgb15(k * 2, 31 - k * 2, k); }
// The index runs from 16 to 79, more than one 5-bit channel can hold, so it is spread over two.
// Red alone repeats after 32 entries; green separates the repeats: entry 20 is (20, 5, 20) and
// entry 52 is (20, 13, 20).
constexpr uint16_t mosaic_affine(unsigned k) { return rgb15(k & 31, (k >> 2) & 31, 20); }
constexpr uint16_t mosaic_obj(unsigned k) { return rgb15(31, k * 2, 0); }
// Red and green repeat every 32 pixels. Blue adds the block numbers of both axes, so a fetch that
// is off by one whole block along either axis is still seen. The largest sum on a 240x160 picture
// is 7 + 4 = 11, which fits the channel.
constexpr uint16_t bitmap3(int x, int y) { return rgb15(x & 31, y & 31, (x >> 5) + (y >> 5)); }
constexpr uint16_t bitmap5(int x, int y) { return rgb15(x & 31, y & 31, 7); }


// Every scene starts here, so that a pixel no layer covers has a known colour the checks can ask
// for.
Scene base_scene() {
  Scene s;
  s.bg_colour(0, kBackdrop);
  return s;
}

// A full-screen single-colour text background: tile `tile` of char block 0
// solid with palette entry `index`.
void solid_background(Scene& s, unsigned bg, unsigned priority, unsigned screen_block, unsigned tile, unsigned index) {
  // The tile goes to byte offset 0 of video memory, which matches character block 0 in the control
  // register below. The caller still has to set the palette entry and enable the background in
  // dispcnt. Calls for several backgrounds share that block, so they need different tile numbers
  // and screen blocks.
  s.solid4(0, tile, index);
  s.bgcnt(bg, priority, 0, screen_block);
  s.map_rect(screen_block, 0, 0, 32, 32, Scene::entry(tile));
}

// A 16x16 4-bit sprite image of one colour at tiles t .. t + 3 (1D).
void solid_sprite_tiles(Scene& s, unsigned tile, unsigned index) {
  // The four tiles are consecutive, which is a 16x16 image only under one-dimensional mapping.
  // Scenes that use this helper for 16x16 sprites therefore set kDisp1d; with two-dimensional
  // mapping the lower half would come from 32 tiles further on.
  for (unsigned k = 0; k < 4; ++k) s.solid4(Scene::kObjTiles, tile + k, index);
}

Scene forced_blank() {
  Scene s = base_scene();
  solid_background(s, 0, 0, 28, 1, 1);
  s.bg_colour(1, kRed);
  // Bit 7 is forced blank. BG0 stays enabled and would fill the screen with red, so a white
  // picture proves that the blank overrides a working layer.
  s.dispcnt = 0x0080 | kDispBg0;
  return s;
}

// BG0 on the top half; backdrop and BG0 darkened to black where window 0
// (columns 0-119) allows effects, untouched outside.
Scene window_effects() {
  Scene s = base_scene();
  s.bg_colour(1, kOrange);
  s.solid4(0, 1, 1);
  s.bgcnt(0, 0, 0, 28);
  s.map_rect(28, 0, 0, 32, 10, Scene::entry(1));
  s.reg16(kBldCnt, 0x00E1);  // BG0 and backdrop first targets, darken
  s.reg16(kBldY, 16);
  // The high byte is the first column inside the window and the low byte the first column past it,
  // so 0 and 120 give columns 0 to 119. The vertical register works the same way with lines.
  s.reg16(kWin0H, (0 << 8) | 120);
  s.reg16(kWin0V, (0 << 8) | 160);
  // Both masks let all five layers through and differ only in bit 5, which allows colour effects.
  // Any difference between the two halves of the picture then comes from the effect and not from a
  // hidden layer.
  s.reg16(kWinIn, 0x003F);
  s.reg16(kWinOut, 0x001F);
  s.dispcnt = kDispBg0 | kDispWin0;
  return s;
}

Scene text_layers() {
  Scene s = base_scene();
  s.bg_colour(1, kRed);
  s.bg_colour(2, kGreen);
  s.bg_colour(3, kBlue);
  s.bg_colour(4, kYellow);
  s.bg_colour(5, kCyan);
  // With 16-colour tiles the palette bank adds 16 per step: texel values 1 and 2 in bank 1 select
  // entries 17 and 18. These two serve the map entry at column 5.
  s.bg_colour(17, kMagenta);
  s.bg_colour(18, kOrange);
  s.bg_colour(40, kGrey);
  // Tile 1: left column entry 1, top row entry 2, the rest clear.
  s.tile4(0, 1, [](int c, int r) { return c == 0 ? 1 : r == 0 ? 2 : 0; });
  s.solid4(0, 2, 3);
  s.solid4(0, 3, 4);
  s.solid4(0, 4, 5);
  s.solid8(0x4000, 1, 40);
  s.bgcnt(0, 0, 0, 28);
  // The same asymmetric tile is placed plain, flipped horizontally, flipped vertically and flipped
  // both ways. Its marked column and row meet in one corner, so each orientation can be told from
  // the others. Column 4 is left at entry 0 and stays clear.
  s.map(28, 0, 0, Scene::entry(1));
  s.map(28, 1, 0, Scene::entry(1, 0, true));
  s.map(28, 2, 0, Scene::entry(1, 0, false, true));
  s.map(28, 3, 0, Scene::entry(1, 0, true, true));
  s.map(28, 5, 0, Scene::entry(1, 1));
  // BG1 reads 256-colour tiles from character block 1, which is byte offset 0x4000, where the
  // solid8 call above put its tile. It shares priority 1 with BG2, so the lower background number
  // has to decide which one is in front in the top 32 lines.
  s.bgcnt(1, 1, 1, 29, true);
  s.map_rect(29, 0, 0, 8, 4, Scene::entry(1));
  s.bgcnt(2, 1, 0, 30);
  s.map_rect(30, 0, 0, 16, 8, Scene::entry(2));
  // BG2's tiles are 16 x 8 = 128 pixels wide. Scrolled by 4, their right edge moves to screen
  // column 124, so column 123 is the last blue one and column 124 is already clear.
  s.scroll(2, 4, 0);
  // 512x512 map scrolled to its last screen block; the other blocks hold
  // decoys at the same place.
  s.bgcnt(3, 0, 0, 24, false, 3);
  // Screen blocks 24 to 27 form a 2x2 grid, and a scroll of 256 on both axes lands in the fourth,
  // 24 + 3 = 27. Tiles 4 and 5 cover pixels 32 to 47, so (40, 40) is yellow only if both the
  // column and the row select the right block.
  s.map_rect(27, 4, 4, 2, 2, Scene::entry(3));
  s.map_rect(24, 4, 4, 2, 2, Scene::entry(4, 1));
  s.map_rect(25, 4, 4, 2, 2, Scene::entry(4));
  s.map_rect(26, 4, 4, 2, 2, Scene::entry(4));
  s.scroll(3, 256, 256);
  s.dispcnt = kDispBg0 | kDispBg1 | kDispBg2 | kDispBg3;
  return s;
}

// BG2 turned by 90 degrees: screen (x, line) shows texel (159 - line, x).
Scene mode1_affine() {
  Scene s = base_scene();
  s.bg_colour(3, kBlue);
  s.bg_colour(4, kYellow);
  s.bg_colour(10, kRed);
  s.bg_colour(11, kGreen);
  s.solid4(0, 2, 3);
  s.solid4(0, 3, 4);
  s.bgcnt(0, 0, 0, 28);
  s.map(28, 0, 0, Scene::entry(2));
  s.bgcnt(1, 2, 0, 29);
  // BG1 fills the screen at the lowest priority in this scene, so wherever the affine layer is
  // clear its yellow shows instead of the backdrop.
  s.map_rect(29, 0, 0, 32, 32, Scene::entry(3));
  s.solid8(0x8000, 1, 10);
  s.solid8(0x8000, 2, 11);
  // Character block 2 matches the 0x8000 offset of the two 8-bit tiles, and size 1 gives a 256x256
  // affine map, 32 tiles to a side.
  s.bgcnt(2, 1, 2, 30, false, 1);
  // An affine map holds one byte per tile, so a row is 32 bytes long. The checkerboard makes a
  // swapped or mirrored axis visible at tile borders. Rows from 25 on are clear; because the map
  // is turned, they appear as the screen columns from 200 on.
  for (unsigned ty = 0; ty < 32; ++ty)
    for (unsigned tx = 0; tx < 32; ++tx) s.vram[30 * 2048 + ty * 32 + tx] = ty >= 25 ? 0 : ((tx + ty) & 1) ? 2 : 1;
  // The matrix is in 1/256 steps. Texel x is 159 minus the line, and texel y is the screen column.
  // Pixel (0, 150) thus samples (9, 0), which lies in tile column 1 and row 0; the sum is odd, so
  // tile 2 is used and the pixel is green.
  s.affine(2, 0, -256, 256, 0, 159 * 256, 0);
  s.dispcnt = 1 | kDispBg0 | kDispBg1 | kDispBg2;
  return s;
}

// Two 128x128 affine maps shifted 16 pixels left: BG2 without wrap-around
// (clear outside), BG3 behind it with wrap-around.
Scene mode2_wrap() {
  Scene s = base_scene();
  s.bg_colour(7, kPurple);
  s.bg_colour(8, kTeal);
  s.bg_colour(9, kPink);
  s.solid8(0, 1, 7);
  s.solid8(0, 2, 8);
  s.solid8(0, 3, 9);
  // The two maps use the same size, 16x16 tiles, and differ in the wrap bit, the last argument of
  // the second call. BG2 has the better priority, so BG3 is seen exactly where BG2 yields nothing.
  s.bgcnt(2, 1, 0, 8);
  s.bgcnt(3, 2, 0, 9, false, 0, false, true);
  for (unsigned i = 0; i < 256; ++i) {
    s.vram[8 * 2048 + i] = 1;
    // One odd tile at the map's origin marks where BG3 starts over. Screen column 150 samples
    // column 134, which wraps to 6 and so falls in tile 0: pink on the first eight lines, teal
    // further down.
    s.vram[9 * 2048 + i] = i == 0 ? 3 : 2;
  }
  s.affine(2, 256, 0, 0, 256, -16 * 256, 0);
  s.affine(3, 256, 0, 0, 256, -16 * 256, 0);
  s.dispcnt = 2 | kDispBg2 | kDispBg3;
  return s;
}

Scene mode3_bitmap() {
  Scene s = base_scene();
  // The bitmap takes 240 * 160 * 2 = 76800 bytes, more than the 64 KB in front of the sprite
  // tiles, so it runs into the lower half of the sprite tile memory. That is why the visible
  // sprites here use tile 512.
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x) Scene::put16(s.vram, static_cast<uint32_t>((y * 240 + x) * 2), bitmap3(x, y));
  // Bitmap modes sample through BG2's matrix as well, so an unscaled picture needs the identity,
  // 256 being 1.0. A zero matrix would repeat one texel over the whole screen.
  s.affine(2, 256, 0, 0, 256, 0, 0);
  s.obj_colour(1, kWhite);
  s.solid4(Scene::kObjTiles, 512, 1);
  // Tiles below 512 lie in the bitmap in this mode: neither drawn nor
  // marking the object window.
  s.sprite(0, Obj{.x = 100, .y = 20, .tile = 0});
  s.sprite(1, Obj{.x = 120, .y = 20, .tile = 512});
  s.sprite(2, Obj{.x = 100, .y = 60, .mode = 2, .tile = 0});
  s.sprite(3, Obj{.x = 120, .y = 60, .mode = 2, .tile = 512});
  // The high byte is the mask inside the object window and has only bit 4, sprites. The low byte
  // covers the rest of the screen and lets everything through. Where sprite 3 marks the window BG2
  // disappears and the backdrop shows.
  s.reg16(kWinOut, 0x103F);  // object window shows sprites only
  s.dispcnt = 3 | kDisp1d | kDispBg2 | kDispObj | kDispObjWin;
  return s;
}

Scene mode4_page() {
  Scene s = base_scene();
  s.bg_colour(1, kRed);
  s.bg_colour(2, kGreen);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x) {
      // The first page is solid red, a colour no check of this scene expects, so reading the wrong
      // page fails at once. The second page starts at 0xA000 and has a 20x20 hole of entry 0,
      // which must be transparent rather than a colour of its own.
      s.vram[y * 240 + x] = 1;
      s.vram[0xA000 + y * 240 + x] = (x >= 20 && x < 40 && y >= 20 && y < 40) ? 0 : 2;
    }
  s.affine(2, 256, 0, 0, 256, 0, 0);
  // Bit 4 of the display control selects the second page.
  s.dispcnt = 4 | 0x10 | kDispBg2;
  return s;
}

Scene mode5_small() {
  Scene s = base_scene();
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 160; ++x) {
      // A page is 160 * 128 * 2 = 40960 bytes, exactly 0xA000, so the red second page begins right
      // behind the first. Here the page bit is clear, and red would mean the wrong page or a read
      // past the last row.
      Scene::put16(s.vram, static_cast<uint32_t>((y * 160 + x) * 2), bitmap5(x, y));
      Scene::put16(s.vram, static_cast<uint32_t>(0xA000 + (y * 160 + x) * 2), kRed);
    }
  s.affine(2, 256, 0, 0, 256, 0, 0);
  s.dispcnt = 5 | kDispBg2;
  return s;
}

Scene mode6_none() {
  Scene s = base_scene();
  s.bg_colour(1, kRed);
  // BG0 is completely set up and would be red in mode 0. The sprite shows that the mode drops the
  // backgrounds and not the whole picture.
  solid_background(s, 0, 0, 28, 1, 1);
  s.obj_colour(1, kGreen);
  s.solid4(Scene::kObjTiles, 1, 1);
  s.sprite(0, Obj{.x = 10, .y = 10, .tile = 1});
  s.dispcnt = 6 | kDispBg0 | kDispBg1 | kDispBg2 | kDispBg3 | kDispObj;
  return s;
}

// Tile values map to fixed colours the checks rely on: 1 red, 2 green, 3 blue, 4 yellow, 5 cyan, 6
// magenta, 7 orange, and coded shades from 8 on. Entry 0 is skipped because a sprite texel of 0 is
// transparent.
void sprite_palette(Scene& s) {
  const uint16_t first[8] = {0, kRed, kGreen, kBlue, kYellow, kCyan, kMagenta, kOrange};
  for (unsigned k = 1; k < 8; ++k) s.obj_colour(k, first[k]);
  for (unsigned k = 8; k < 16; ++k) s.obj_colour(k, obj_code(k));
}

Scene sprite_priority() {
  Scene s = base_scene();
  s.bg_colour(1, kGrey);
  solid_background(s, 0, 1, 28, 1, 1);
  sprite_palette(s);
  for (unsigned t = 1; t < 8; ++t) s.solid4(Scene::kObjTiles, t, t);
  solid_sprite_tiles(s, 32, 2);
  solid_sprite_tiles(s, 36, 3);
  s.sprite(0, Obj{.x = 10, .y = 100, .tile = 1, .priority = 1});
  // Slot 2 covers columns 30 to 45 and slot 9 columns 38 to 53. In the shared columns the better
  // priority of slot 9 has to win although its slot number is higher. Slots 5 and 6 below overlap
  // with equal priority, where the lower slot wins.
  s.sprite(2, Obj{.x = 30, .y = 100, .size = 1, .tile = 32, .priority = 1});
  s.sprite(9, Obj{.x = 38, .y = 100, .size = 1, .tile = 36, .priority = 0});
  s.sprite(5, Obj{.x = 70, .y = 100, .tile = 1});
  s.sprite(6, Obj{.x = 74, .y = 100, .tile = 4});
  s.sprite(7, Obj{.x = 100, .y = 100, .tile = 1, .priority = 2});
  // 64x64 image whose tile rows are coded 8 to 15, at tiles 400-463.
  for (unsigned t = 0; t < 64; ++t) s.solid4(Scene::kObjTiles, 400 + t, 8 + t / 8);
  s.sprite(20, Obj{.x = 20, .y = 200, .size = 3, .tile = 400});
  // 16x16 256-colour image coded by column (entries 100-115), units 600-606.
  for (unsigned c = 0; c < 16; ++c) s.obj_colour(100 + c, column_code(c));
  // A 256-colour tile fills two 32-byte units, so the four tiles start at units 600, 602, 604 and
  // 606. Bit 0 of k picks the right half of the image, which continues the column code at 8.
  for (unsigned k = 0; k < 4; ++k)
    s.tile8(Scene::kObjTiles + 600 * 32, k, [&](int c, int) { return 100 + (k & 1) * 8 + c; });
  // The horizontal position has nine bits, so 500 means 500 - 512 = -12. Twelve columns are cut
  // off at the left and image column 12 lands on screen column 0.
  s.sprite(21, Obj{.x = 500, .y = 60, .size = 1, .tile = 600, .c256 = true});
  // 16x16 image coded by quadrant (entries 4-7), tiles 700-703.
  for (unsigned k = 0; k < 4; ++k) s.solid4(Scene::kObjTiles, 700 + k, 4 + k);
  s.sprite_matrix(1, 256, 0, 0, 256);
  s.sprite(22, Obj{.x = 160, .y = 60, .size = 1, .tile = 700, .affine = true, .doubled = true, .group = 1});
  // Samples are taken relative to the centre of the box. At screen (201, 60) the offset is (-7,
  // -8), which this matrix turns into (-8, 7), that is texel (0, 15). Column 200 would need row
  // 16, which lies outside the image, so it stays clear.
  s.sprite_matrix(2, 0, 256, -256, 0);
  s.sprite(23, Obj{.x = 200, .y = 60, .size = 1, .tile = 700, .affine = true, .group = 2});
  // Double size at Y 150, magnified twice: its box crosses line 255.
  s.sprite_matrix(3, 128, 0, 0, 128);
  s.sprite(24, Obj{.x = 100, .y = 150, .size = 3, .tile = 400, .affine = true, .doubled = true, .group = 3});
  s.dispcnt = kDispBg0 | kDispObj | kDisp1d;
  return s;
}

// The shape and size fields of a sprite, the place to put it, and the width and height in pixels
// it must then cover.
struct SizeCase {
  unsigned shape, size;
  int x, y, w, h;
};
constexpr SizeCase kSizeCases[] = {
    {0, 0, 0, 0, 8, 8},    {0, 1, 10, 0, 16, 16},  {0, 2, 30, 0, 32, 32},   {0, 3, 70, 0, 64, 64},
    {1, 0, 0, 70, 16, 8},  {1, 1, 20, 70, 32, 8},  {1, 2, 60, 70, 32, 16},  {1, 3, 100, 70, 64, 32},
    {2, 0, 0, 110, 8, 16}, {2, 1, 10, 110, 8, 32}, {2, 2, 20, 110, 16, 32}, {2, 3, 40, 110, 32, 64},
};

Scene sprite_sizes() {
  Scene s = base_scene();
  sprite_palette(s);
  // Every tile is blue, so the size cases do not depend on which tiles a sprite fetches. The four
  // special tiles further down have to be written after this loop, or it would overwrite them.
  for (unsigned t = 0; t < 1024; ++t) s.solid4(Scene::kObjTiles, t, 3);
  unsigned slot = 0;
  for (const SizeCase& c : kSizeCases) s.sprite(slot++, Obj{.x = c.x, .y = c.y, .shape = c.shape, .size = c.size});
  // Two-dimensional mapping: a 16x16 image's second tile row is 32 tiles on.
  s.solid4(Scene::kObjTiles, 40, 4);
  s.solid4(Scene::kObjTiles, 41, 5);
  s.solid4(Scene::kObjTiles, 72, 6);
  s.solid4(Scene::kObjTiles, 73, 7);
  s.sprite(slot, Obj{.x = 150, .y = 0, .size = 1, .tile = 40});
  // Leaving out kDisp1d selects two-dimensional mapping, which the last sprite is there to test.
  s.dispcnt = kDispObj;
  return s;
}

// Window 0 wraps on both axes (columns 100-239 and 0-49, lines 20-159 and
// 0-9) and shows BG1 only; window 1 (columns 40-79, lines 30-49) shows
// nothing; the object window shows BG1; outside shows BG0 and sprites.
Scene windows() {
  Scene s = base_scene();
  s.bg_colour(1, kRed);
  s.bg_colour(2, kGreen);
  solid_background(s, 0, 0, 28, 1, 1);
  solid_background(s, 1, 1, 29, 2, 2);
  sprite_palette(s);
  s.solid4(Scene::kObjTiles, 3, 3);
  solid_sprite_tiles(s, 32, 2);
  s.sprite(10, Obj{.x = 60, .y = 100, .size = 1, .mode = 2, .tile = 32});
  // The two blue sprites form a pair: this one lies inside window 0, whose mask has no sprite bit,
  // and the next lies outside, where sprites are allowed.
  s.sprite(0, Obj{.x = 110, .y = 100, .tile = 3});
  s.sprite(1, Obj{.x = 70, .y = 60, .tile = 3});
  // A first edge beyond the second makes the window wrap, so it covers columns from 100 on and
  // those below 50. The vertical edges 20 and 10 do the same with lines.
  s.reg16(kWin0H, (100 << 8) | 50);
  s.reg16(kWin0V, (20 << 8) | 10);
  s.reg16(kWin1H, (40 << 8) | 80);
  s.reg16(kWin1V, (30 << 8) | 50);
  // The low byte is window 0's mask, BG1 alone, and the high byte window 1's, which is empty. The
  // windows overlap in columns 40 to 49, where BG1 shows only if window 0 takes precedence.
  s.reg16(kWinIn, 0x0002);
  // The low byte 0x11 allows BG0 and sprites outside the windows; the high byte 0x02 allows BG1
  // inside the object window.
  s.reg16(kWinOut, 0x0211);
  s.dispcnt = kDispBg0 | kDispBg1 | kDispObj | kDisp1d | kDispWin0 | kDispWin1 | kDispObjWin;
  return s;
}

// Two layers, white over white on top and two colours below; alpha 16/16
// (BLDALPHA 20 and 31, both capped) inside window 0 (columns 0-119).
Scene alpha() {
  Scene s = base_scene();
  s.bg_colour(1, kWhite);
  s.bg_colour(2, rgb15(20, 10, 4));
  s.bg_colour(3, rgb15(4, 20, 30));
  s.solid4(0, 1, 1);
  s.solid4(0, 2, 2);
  s.solid4(0, 3, 3);
  s.bgcnt(0, 0, 0, 28);
  s.map_rect(28, 0, 0, 32, 10, Scene::entry(1));
  s.map_rect(28, 0, 10, 32, 22, Scene::entry(2));
  s.bgcnt(1, 1, 0, 29);
  s.map_rect(29, 0, 0, 32, 10, Scene::entry(1));
  s.map_rect(29, 0, 10, 32, 22, Scene::entry(3));
  // Bit 0 makes BG0 the first target, bit 6 selects alpha blending and bit 9 makes BG1 the second
  // target.
  s.reg16(kBldCnt, 0x0241);
  // Both weights exceed 16 and count as 16, so the colours are simply added and clamped at 31. The
  // lower half gives (20, 10, 4) + (4, 20, 30) = (24, 30, 34), and blue is held at 31.
  s.reg16(kBldAlpha, 0x1F14);
  s.reg16(kWin0H, (0 << 8) | 120);
  s.reg16(kWin0V, (0 << 8) | 160);
  s.reg16(kWinIn, 0x003F);
  s.reg16(kWinOut, 0x001F);
  s.dispcnt = kDispBg0 | kDispBg1 | kDispWin0;
  return s;
}

Scene brightness() {
  Scene s = base_scene();
  s.bg_colour(1, rgb15(20, 10, 4));
  s.solid4(0, 1, 1);
  s.bgcnt(0, 0, 0, 28);
  s.map_rect(28, 0, 0, 32, 10, Scene::entry(1));
  s.reg16(kBldCnt, 0x00A1);  // BG0 and backdrop, brighten
  s.reg16(kBldY, 8);
  s.dispcnt = kDispBg0;
  return s;
}

// Grey BG0 (not a second target) under a normal red and a semi-transparent
// green sprite, darkened by EVY 8; obj_first sets BLDCNT bit 4.
Scene sprite_darken(bool obj_first) {
  Scene s = base_scene();
  s.bg_colour(1, kGrey);
  solid_background(s, 0, 1, 28, 1, 1);
  sprite_palette(s);
  solid_sprite_tiles(s, 32, 1);
  solid_sprite_tiles(s, 36, 2);
  s.sprite(0, Obj{.x = 10, .y = 10, .size = 1, .tile = 32});
  s.sprite(1, Obj{.x = 40, .y = 10, .size = 1, .mode = 1, .tile = 36});
  // The two values differ only in bit 4, the sprite layer as first target; both select darkening
  // and name BG0. No second target is set, so the semi-transparent sprite has nothing to blend
  // with and is expected to be darkened under either value.
  s.reg16(kBldCnt, obj_first ? 0x00D1 : 0x00C1);
  s.reg16(kBldY, 8);
  s.dispcnt = kDispBg0 | kDispObj | kDisp1d;
  return s;
}
// The scene table stores functions without parameters, so each variant gets a small wrapper that
// fixes the flag.
Scene sprite_fade() { return sprite_darken(true); }
Scene sprite_no_fade() { return sprite_darken(false); }

// Blue BG0 as the second target, alpha 8/8. In alpha mode with BLDCNT bit 4
// (sprite_alpha) a normal sprite blends too; in mode 0 (sprite_semi_mode0)
// only the semi-transparent ones do. A semi-transparent sprite over another
// sprite blends with BG0 below the sprite layer.
Scene sprite_blend(bool alpha_mode) {
  Scene s = base_scene();
  s.bg_colour(1, kBlue);
  solid_background(s, 0, 1, 28, 1, 1);
  sprite_palette(s);
  for (unsigned k = 1; k < 7; ++k) solid_sprite_tiles(s, 32 + 4 * k, k);  // tiles 36.. by colour
  // This has to match the tile numbers used by the loop above: colour 1 starts at tile 36 and
  // colour 6 at tile 56, four tiles apart.
  auto tiles = [](unsigned colour) { return 32 + 4 * colour; };
  if (alpha_mode) {
    s.sprite(3, Obj{.x = 10, .y = 10, .size = 1, .tile = tiles(1)});
    s.sprite(4, Obj{.x = 70, .y = 10, .size = 1, .tile = tiles(2)});
    // Slot 2 is in front of slot 4 in columns 78 to 85. The expected colour there is half yellow
    // and half blue, the same as where slot 2 lies directly over BG0, so the green sprite between
    // them must leave no trace.
    s.sprite(2, Obj{.x = 78, .y = 10, .size = 1, .mode = 1, .tile = tiles(4)});
    // Bit 4 makes sprites the first target, bit 6 selects alpha and bit 8 makes BG0 the second
    // target. The other branch keeps only bit 8, so blending there depends on the sprite's own
    // mode.
    s.reg16(kBldCnt, 0x0150);
  } else {
    s.sprite(3, Obj{.x = 10, .y = 10, .size = 1, .tile = tiles(1)});
    s.sprite(2, Obj{.x = 40, .y = 10, .size = 1, .mode = 1, .tile = tiles(4)});
    // Two semi-transparent sprites overlap in columns 78 to 85. The front one, cyan, blends with
    // blue to (0, 15, 31); a trace of red would mean that the magenta sprite behind it had been
    // mixed in.
    s.sprite(5, Obj{.x = 70, .y = 10, .size = 1, .mode = 1, .tile = tiles(5)});
    s.sprite(6, Obj{.x = 78, .y = 10, .size = 1, .mode = 1, .tile = tiles(6)});
    s.sprite(7, Obj{.x = 110, .y = 10, .size = 1, .tile = tiles(2)});
    s.sprite(1, Obj{.x = 118, .y = 10, .size = 1, .mode = 1, .tile = tiles(4)});
    s.reg16(kBldCnt, 0x0100);
  }
  s.reg16(kBldAlpha, 0x0808);
  s.dispcnt = kDispBg0 | kDispObj | kDisp1d;
  return s;
}
Scene sprite_alpha() { return sprite_blend(true); }
Scene sprite_semi_mode0() { return sprite_blend(false); }

// Text BG0 (columns 0-79), affine BG2 behind it and a sprite at (150, 50),
// each with its mosaic bit; texels coded per pixel.
Scene mosaic_scene(uint16_t mosaic, bool bits) {
  Scene s = base_scene();
  for (unsigned k = 1; k < 16; ++k) s.bg_colour(k, mosaic_bg(k));
  for (unsigned k = 16; k < 80; ++k) s.bg_colour(k, mosaic_affine(k));
  for (unsigned k = 1; k < 16; ++k) s.obj_colour(k, mosaic_obj(k));
  // The values stay within 1 to 15, so no texel is transparent and the layer behind cannot show
  // through. With blocks of four, pixel (5, 6) takes texel (4, 4), which is 1 + (4 + 8) % 15 = 13.
  s.tile4(0, 1, [](int c, int r) { return 1 + (c + 2 * r) % 15; });
  s.bgcnt(0, 0, 0, 28, false, 0, bits);
  s.map_rect(28, 0, 0, 10, 32, Scene::entry(1));
  // Each of the 64 texels has its own entry, from 16 to 79. Pixel (103, 13) in a block of four
  // samples (100, 12), texel (4, 4) of its tile, which is 16 + 4 + 32 = 52.
  s.tile8(0x8000, 1, [](int c, int r) { return 16 + c + 8 * r; });
  s.bgcnt(2, 1, 2, 30, false, 1, bits);
  for (unsigned i = 0; i < 1024; ++i) s.vram[30 * 2048 + i] = 1;
  s.affine(2, 256, 0, 0, 256, 0, 0);
  for (unsigned k = 0; k < 4; ++k)
    s.tile4(Scene::kObjTiles, 800 + k, [&](int c, int r) {
      // Bit 0 of k adds 8 for the right half and bit 1 adds 8 for the lower half, so the four
      // tiles form one continuous 16x16 pattern of 1 + (column + row) % 15.
      return 1 + (c + static_cast<int>(k & 1) * 8 + r + static_cast<int>(k >> 1) * 8) % 15;
    });
  // Neither 150 nor 50 is a multiple of four, so the sprite's edges fall inside mosaic blocks.
  // Pixel (151, 53) belongs to the block at (148, 52), which starts left of the sprite, and so it
  // shows the background.
  s.sprite(0, Obj{.x = 150, .y = 50, .size = 1, .tile = 800, .mosaic = bits});
  s.reg16(kMosaic, mosaic);
  s.dispcnt = 1 | kDispBg0 | kDispBg2 | kDispObj | kDisp1d;
  return s;
}
// Each hexadecimal digit is a block size minus one, for background and sprite width and height, so
// 3 means four pixels and 0 means one.
Scene mosaic4() { return mosaic_scene(0x3333, true); }
Scene mosaic1() { return mosaic_scene(0x0000, true); }

struct SceneCase {
  const char* name;
  Scene (*build)();
};
// The name is the key that ties a scene to its pixel checks, its golden checksum, its PNG file and
// its test name. Test names may contain only letters, digits and underscores, so new entries must
// keep to that.
const SceneCase kScenes[] = {
    {"forced_blank", forced_blank},
    {"window_effects", window_effects},
    {"text_layers", text_layers},
    {"mode1_affine", mode1_affine},
    {"mode2_wrap", mode2_wrap},
    {"mode3_bitmap", mode3_bitmap},
    {"mode4_page", mode4_page},
    {"mode5_small", mode5_small},
    {"mode6_none", mode6_none},
    {"sprite_priority", sprite_priority},
    {"sprite_sizes", sprite_sizes},
    {"windows", windows},
    {"alpha", alpha},
    {"brightness", brightness},
    {"sprite_fade", sprite_fade},
    {"sprite_no_fade", sprite_no_fade},
    {"sprite_alpha", sprite_alpha},
    {"sprite_semi_mode0", sprite_semi_mode0},
    {"mosaic4", mosaic4},
    {"mosaic1", mosaic1},
};

// One expected pixel of the scene with this name; the last field is printed when the check fails.
struct PixelCheck {
  const char* scene;
  int x, y;
  uint16_t colour;
  const char* what;
};

// clang-format off
const PixelCheck kChecks[] = {
    {"forced_blank", 0, 0, kWhite, "forced blank is white"},
    {"forced_blank", 239, 159, kWhite, "forced blank is white"},

    {"window_effects", 10, 10, kBlack, "BG0 darkened by EVY 16 is black"},
    {"window_effects", 130, 10, kOrange, "no effects where the mask lacks bit 5"},
    {"window_effects", 10, 100, kBlack, "uncovered pixel: backdrop darkened to black"},
    {"window_effects", 130, 100, kBackdrop, "uncovered pixel shows palette entry 0"},

    {"text_layers", 0, 0, kRed, "tile column 0"},
    {"text_layers", 1, 0, kGreen, "tile row 0"},
    {"text_layers", 1, 1, kGrey, "equal priority: BG1 before BG2"},
    {"text_layers", 15, 3, kRed, "horizontal flip"},
    {"text_layers", 8, 3, kGrey, "horizontal flip, clear texel"},
    {"text_layers", 8, 0, kGreen, "horizontal flip, top row"},
    {"text_layers", 17, 7, kGreen, "vertical flip"},
    {"text_layers", 17, 0, kGrey, "vertical flip, clear texel"},
    {"text_layers", 31, 7, kRed, "both flips"},
    {"text_layers", 25, 7, kGreen, "both flips, top row"},
    {"text_layers", 40, 3, kMagenta, "palette bank 1"},
    {"text_layers", 41, 0, kOrange, "palette bank 1"},
    {"text_layers", 10, 40, kBlue, "BG2 below the 256-colour BG1"},
    {"text_layers", 40, 40, kYellow, "512x512 map: last screen block"},
    {"text_layers", 123, 10, kBlue, "BG2 scrolled by 4"},
    {"text_layers", 124, 10, kBackdrop, "BG2 scrolled by 4, past its tiles"},
    {"text_layers", 100, 100, kBackdrop, "nothing"},

    {"mode1_affine", 3, 3, kBlue, "text BG0 over affine BG2"},
    {"mode1_affine", 0, 10, kRed, "turned: texel (149, 0)"},
    {"mode1_affine", 0, 159, kRed, "turned: texel (0, 0)"},
    {"mode1_affine", 8, 159, kGreen, "turned: texel (0, 8)"},
    {"mode1_affine", 0, 150, kGreen, "turned: texel (9, 0)"},
    {"mode1_affine", 199, 159, kRed, "turned: texel (0, 199)"},
    {"mode1_affine", 210, 50, kYellow, "clear map tiles show BG1"},

    {"mode2_wrap", 5, 5, kTeal, "negative sample: BG2 clear, BG3 wraps to 117"},
    {"mode2_wrap", 20, 3, kPurple, "BG2 inside its map"},
    {"mode2_wrap", 150, 3, kPink, "past the map: BG2 clear, BG3 wraps to tile 0"},
    {"mode2_wrap", 150, 130, kPink, "wraps on both axes"},
    {"mode2_wrap", 20, 130, kPink, "below the map: BG3 wraps"},
    {"mode2_wrap", 143, 127, kPurple, "last texel of BG2's map"},
    {"mode2_wrap", 144, 127, kTeal, "one past BG2's map"},

    {"mode3_bitmap", 102, 22, bitmap3(102, 22), "tile below 512 not drawn"},
    {"mode3_bitmap", 122, 22, kWhite, "tile 512 drawn"},
    {"mode3_bitmap", 102, 62, bitmap3(102, 62), "object window sprite below 512 sets no flag"},
    {"mode3_bitmap", 122, 62, kBackdrop, "object window hides BG2"},
    {"mode3_bitmap", 239, 159, bitmap3(239, 159), "last pixel"},

    {"mode4_page", 5, 5, kGreen, "second page"},
    {"mode4_page", 25, 25, kBackdrop, "entry 0 is clear"},
    {"mode4_page", 239, 159, kGreen, "second page"},

    {"mode5_small", 0, 0, bitmap5(0, 0), "first pixel"},
    {"mode5_small", 159, 127, bitmap5(159, 127), "last pixel of 160x128"},
    {"mode5_small", 160, 10, kBackdrop, "right of the bitmap"},
    {"mode5_small", 10, 128, kBackdrop, "below the bitmap"},

    {"mode6_none", 50, 50, kBackdrop, "mode 6 draws no background"},
    {"mode6_none", 12, 12, kGreen, "sprites still drawn"},

    {"sprite_priority", 12, 102, kRed, "sprite before a background of equal priority"},
    {"sprite_priority", 32, 102, kGreen, "priority 1 sprite"},
    {"sprite_priority", 40, 102, kBlue, "priority 0 slot 9 before priority 1 slot 2"},
    {"sprite_priority", 76, 102, kRed, "equal priority: lower slot in front"},
    {"sprite_priority", 80, 102, kYellow, "higher slot where alone"},
    {"sprite_priority", 102, 102, kGrey, "priority 2 sprite behind a priority 1 background"},
    {"sprite_priority", 30, 0, obj_code(15), "Y 200, height 64: row 56 on line 0"},
    {"sprite_priority", 30, 7, obj_code(15), "row 63 on line 7"},
    {"sprite_priority", 30, 8, kGrey, "nothing on line 8"},
    {"sprite_priority", 0, 60, column_code(12), "X 500: column 12 at screen column 0"},
    {"sprite_priority", 3, 60, column_code(15), "column 15 at screen column 3"},
    {"sprite_priority", 4, 60, kGrey, "nothing at screen column 4"},
    {"sprite_priority", 167, 75, kGrey, "double size: box margin"},
    {"sprite_priority", 168, 68, kYellow, "double size: image corner (0, 0)"},
    {"sprite_priority", 175, 68, kYellow, "double size: top-left quadrant"},
    {"sprite_priority", 176, 68, kCyan, "double size: top-right quadrant"},
    {"sprite_priority", 183, 83, kOrange, "double size: image corner (15, 15)"},
    {"sprite_priority", 184, 75, kGrey, "double size: box margin"},
    {"sprite_priority", 200, 60, kGrey, "turned: sample outside the image"},
    {"sprite_priority", 201, 60, kMagenta, "turned: texel (0, 15)"},
    {"sprite_priority", 215, 60, kYellow, "turned: texel (0, 1)"},
    {"sprite_priority", 201, 75, kOrange, "turned: texel (15, 15)"},
    {"sprite_priority", 110, 0, obj_code(14), "box crossing line 255 goes on at line 0"},
    {"sprite_priority", 110, 21, obj_code(15), "last wrapped line"},
    {"sprite_priority", 110, 22, kGrey, "box ended"},
    {"sprite_priority", 110, 155, obj_code(8), "top of the same box"},

    {"sprite_sizes", 150, 0, kYellow, "2D mapping: tile 40"},
    {"sprite_sizes", 158, 0, kCyan, "2D mapping: tile 41"},
    {"sprite_sizes", 150, 8, kMagenta, "2D mapping: tile 72"},
    {"sprite_sizes", 158, 8, kOrange, "2D mapping: tile 73"},

    {"windows", 120, 50, kGreen, "window 0"},
    {"windows", 20, 50, kGreen, "window 0 wrapped left of its right edge"},
    {"windows", 49, 100, kGreen, "window 0: column right - 1"},
    {"windows", 50, 100, kRed, "window 0: column right is outside"},
    {"windows", 99, 100, kRed, "window 0: column left - 1 is outside"},
    {"windows", 100, 100, kGreen, "window 0: column left"},
    {"windows", 20, 5, kGreen, "window 0 wrapped above its bottom edge"},
    {"windows", 120, 9, kGreen, "window 0: line bottom - 1"},
    {"windows", 120, 10, kRed, "window 0: line bottom is outside"},
    {"windows", 120, 19, kRed, "window 0: line top - 1 is outside"},
    {"windows", 20, 15, kRed, "between the wrapped parts"},
    {"windows", 70, 55, kRed, "outside"},
    {"windows", 70, 40, kBackdrop, "window 1 shows nothing"},
    {"windows", 45, 40, kGreen, "window 0 wins over window 1"},
    {"windows", 65, 105, kGreen, "object window"},
    {"windows", 80, 105, kRed, "beside the object window sprite"},
    {"windows", 112, 102, kGreen, "no sprite where the mask lacks bit 4"},
    {"windows", 72, 62, kBlue, "sprite where the mask has bit 4"},

    {"alpha", 10, 10, kWhite, "white plus white clamps"},
    {"alpha", 10, 100, rgb15(24, 30, 31), "EVA 16 + EVB 16"},
    {"alpha", 130, 100, rgb15(20, 10, 4), "effects off outside window 0"},

    {"brightness", 10, 10, rgb15(26, 21, 18), "BG0 brightened by 8"},
    {"brightness", 10, 100, rgb15(17, 17, 20), "backdrop brightened by 8"},

    {"sprite_fade", 12, 12, rgb15(16, 0, 0), "normal sprite darkened with BLDCNT bit 4"},
    {"sprite_fade", 42, 12, rgb15(0, 15, 0), "semi-transparent sprite darkened"},
    {"sprite_fade", 100, 100, rgb15(8, 8, 8), "BG0 darkened"},
    {"sprite_no_fade", 12, 12, kRed, "normal sprite untouched without BLDCNT bit 4"},
    {"sprite_no_fade", 42, 12, rgb15(0, 15, 0), "semi-transparent sprite darkened anyway"},
    {"sprite_no_fade", 100, 100, rgb15(8, 8, 8), "BG0 darkened"},

    {"sprite_alpha", 12, 12, rgb15(16, 0, 16), "normal sprite blends with BLDCNT bit 4"},
    {"sprite_alpha", 72, 12, rgb15(0, 15, 16), "normal sprite blends"},
    {"sprite_alpha", 80, 12, rgb15(16, 15, 16), "semi-transparent over a sprite blends with BG0"},
    {"sprite_alpha", 90, 12, rgb15(16, 15, 16), "semi-transparent over BG0"},
    {"sprite_semi_mode0", 12, 12, kRed, "normal sprite, blend mode 0"},
    {"sprite_semi_mode0", 42, 12, rgb15(16, 15, 16), "semi-transparent sprite blends in mode 0"},
    {"sprite_semi_mode0", 80, 12, rgb15(0, 15, 31), "stacked semi-transparent: front one over BG0"},
    {"sprite_semi_mode0", 90, 12, rgb15(16, 0, 31), "second semi-transparent where alone"},
    {"sprite_semi_mode0", 112, 12, kGreen, "normal sprite under a semi-transparent one"},
    {"sprite_semi_mode0", 120, 12, rgb15(16, 15, 16), "semi-transparent over a normal sprite"},

    {"mosaic4", 3, 3, mosaic_bg(1), "text: block (0, 0)"},
    {"mosaic4", 5, 6, mosaic_bg(13), "text: texel (4, 4)"},
    {"mosaic4", 7, 9, mosaic_bg(5), "text: texel (4, 8)"},
    {"mosaic4", 100, 10, mosaic_affine(20), "affine: texel (100, 8)"},
    {"mosaic4", 103, 13, mosaic_affine(52), "affine: texel (100, 12)"},
    {"mosaic4", 151, 53, mosaic_affine(52), "sprite block starts left of the sprite"},
    {"mosaic4", 153, 53, mosaic_obj(5), "sprite: texel (2, 2)"},
    {"mosaic4", 167, 53, mosaic_obj(2), "sprite: block from inside reaches past the box"},
    {"mosaic4", 153, 50, mosaic_affine(16), "sprite: block line above the sprite"},
    {"mosaic4", 153, 66, mosaic_obj(2), "sprite: block line inside reaches below the box"},
    {"mosaic1", 5, 6, mosaic_bg(3), "size 1: own texel"},
    {"mosaic1", 103, 13, mosaic_affine(16 + 7 + 40), "size 1: own texel"},
    {"mosaic1", 151, 53, mosaic_obj(5), "size 1: sprite texel (1, 3)"},
    {"mosaic1", 153, 50, mosaic_obj(4), "size 1: sprite texel (3, 0)"},
};
// clang-format on

const char* png_dir() {
  // The environment is read once, on the first call. A variable that is set but empty counts as
  // not set.
  static const char* dir = [] {
    const char* v = std::getenv("KORVANE_PPU_PNG_DIR");
    return v && *v ? v : nullptr;
  }();
  return dir;
}

// Three times enlarged, so single pixels can be seen.
void write_png(const std::string& path, const std::vector<uint8_t>& frame) {
  constexpr int kScale = 3;
  // Three bytes per pixel at 720 x 480. The integer divisions below repeat every source pixel in a
  // 3x3 block without any smoothing.
  std::vector<uint8_t> big(240 * kScale * 160 * kScale * 3);
  for (int y = 0; y < 160 * kScale; ++y)
    for (int x = 0; x < 240 * kScale; ++x)
      std::memcpy(&big[(y * 240 * kScale + x) * 3], &frame[((y / kScale) * 240 + x / kScale) * 3], 3);
  stbi_write_png(path.c_str(), 240 * kScale, 160 * kScale, 3, big.data(), 240 * kScale * 3);
}

std::vector<uint8_t> render(const Scene& s) {
  // One renderer serves all calls, so whatever it keeps between frames carries over from one scene
  // to the next. The tests that change sprites or the palette and render again depend on this; a
  // fresh renderer per call would hide stale data.
  static gba::GbaPpu ppu;
  std::vector<uint8_t> out(gba::GbaPpu::kNativeFrameBytes);
  ppu.render(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  return out;
}

uint16_t pixel_at(const std::vector<uint8_t>& frame, int x, int y) {
  const uint8_t* p = frame.data() + (y * 240 + x) * 3;
  // Dropping the low three bits brings each 8-bit channel back to five, so the checks do not
  // depend on how the renderer fills those bits. Coordinates must lie within 240 x 160; they are
  // not tested here.
  return rgb15(p[0] >> 3, p[1] >> 3, p[2] >> 3);
}

std::string hex(uint32_t v) {
  char b[16];
  // The text is ten characters plus the terminator. Checksums are compared as strings, so the
  // golden file has to use this same form: 0x and eight upper-case digits.
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::map<std::string, std::string> golden() {
  std::map<std::string, std::string> g;
  // If the file cannot be opened the map stays empty, and each scene then fails with the message
  // that it has no checksum.
  std::ifstream in(KORVANE_TEST_SOURCE_DIR "/gba/ppu_render_golden.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, crc;
    // Empty lines, comment lines and lines with fewer than two fields are skipped. If a name
    // occurs twice, the later line wins.
    if (line.empty() || line[0] == '#' || !(fields >> name >> crc)) continue;
    g[name] = crc;
  }
  return g;
}

class NativeScene : public ::testing::TestWithParam<SceneCase> {};

TEST_P(NativeScene, PixelsAndGoldenChecksum) {
  const SceneCase& c = GetParam();
  const std::vector<uint8_t> frame = render(c.build());
  // The picture is written before the checks, so it is there to look at when one of them fails.
  if (png_dir()) write_png(std::string(png_dir()) + "/" + c.name + ".png", frame);
  for (const PixelCheck& k : kChecks) {
    if (std::string(k.scene) != c.name) continue;
    // Failures here do not end the test, so one run reports all wrong pixels and still goes on to
    // the checksum.
    EXPECT_EQ(hex(pixel_at(frame, k.x, k.y)), hex(k.colour)) << c.name << " (" << k.x << ", " << k.y << "): " << k.what;
  }
  static const std::map<std::string, std::string> expected = golden();
  const std::string actual = hex(gba::crc32(frame.data(), frame.size()));
  const auto it = expected.find(c.name);
  // This one has to stop the test, since the next line reads through the iterator. The message
  // holds the name and checksum in the form of a golden file line.
  ASSERT_NE(it, expected.end()) << "no golden checksum; this scene renders as " << c.name << " " << actual;
  EXPECT_EQ(actual, it->second) << c.name;
}

// The prefix puts these tests in the suite Scenes/NativeScene, which keeps them apart from the
// plain NativeScene tests below that do not use the parameter fixture.
INSTANTIATE_TEST_SUITE_P(Scenes, NativeScene, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

// The scene test passes over checks with a foreign name, so a misspelt scene would silently drop
// its check. This test catches that.
TEST(NativeScene, EveryCheckNamesAScene) {
  for (const PixelCheck& k : kChecks) {
    bool found = false;
    for (const SceneCase& c : kScenes) found |= std::string(k.scene) == c.name;
    EXPECT_TRUE(found) << k.scene;
  }
}

TEST(NativeScene, SpriteSizesCoverTheirBoxes) {
  const std::vector<uint8_t> frame = render(sprite_sizes());
  for (const SizeCase& c : kSizeCases) {
    const int bottom = std::min(c.y + c.h - 1, 159);
    EXPECT_EQ(hex(pixel_at(frame, c.x, c.y)), hex(kBlue)) << c.w << "x" << c.h;
    EXPECT_EQ(hex(pixel_at(frame, c.x + c.w - 1, bottom)), hex(kBlue)) << c.w << "x" << c.h;
    EXPECT_EQ(hex(pixel_at(frame, c.x + c.w, c.y)), hex(kBackdrop)) << c.w << "x" << c.h;
    if (c.y + c.h < 160) EXPECT_EQ(hex(pixel_at(frame, c.x, c.y + c.h)), hex(kBackdrop)) << c.w << "x" << c.h;
  }
}

TEST(NativeScene, ModeSevenDrawsNoBackgroundEither) {
  Scene seven = mode6_none();
  // The three mode bits are replaced and all layer bits kept, so the two scenes differ in nothing
  // but the mode.
  seven.dispcnt = static_cast<uint16_t>((seven.dispcnt & ~7) | 7);
  EXPECT_EQ(render(seven), render(mode6_none()));
}

// Mosaic of block size 1 is no mosaic.
TEST(NativeScene, MosaicOfSizeOneChangesNothing) {
  EXPECT_EQ(render(mosaic_scene(0, true)), render(mosaic_scene(0, false)));
}

// The renderer takes shortcuts on lines without windows and on lines that
// cannot blend; a window that lets everything through, or alpha mode with
// no targets, must not change a picture.
TEST(NativeScene, PermissiveWindowsAndIdleBlendingChangeNothing) {
  for (const SceneCase& c : kScenes) {
    const Scene plain = c.build();
    // Bits 13 to 15 enable the windows. Scenes that already use one are skipped, because rewriting
    // the masks would rightly change their picture.
    if (plain.dispcnt & 0xE000) continue;
    Scene windowed = plain;
    windowed.dispcnt |= kDispWin1;
    // Window 1 is enabled with all edges at zero and has to cover nothing. Its own mask is left at
    // zero in these scenes, so a pixel counted as inside would lose its layers. Everything else
    // falls under the outside mask, which allows all layers and effects.
    windowed.reg16(kWin1H, 0);
    windowed.reg16(kWin1V, 0);
    windowed.reg16(kWinOut, 0x003F);
    EXPECT_EQ(render(windowed), render(plain)) << c.name;
    // The register is checked byte by byte because io is addressed in bytes. Scenes with their own
    // blending are left out, since switching their mode would change the result.
    if (plain.io[kBldCnt] == 0 && plain.io[kBldCnt + 1] == 0) {
      Scene idle = plain;
      idle.reg16(kBldCnt, 0x0040);
      EXPECT_EQ(render(idle), render(plain)) << c.name;
    }
  }
}

// The frame renderer looks sprites up through its per-OAM line index; the
// plain line renderer scans all of OAM. Both must agree, also after OAM
// changes under the index.
TEST(NativeScene, LineRendererAgreesWithFrameRenderer) {
  for (const SceneCase& c : kScenes) {
    const Scene s = c.build();
    std::vector<uint8_t> lines(gba::GbaPpu::kNativeFrameBytes);
    // The line renderer gets the start of the whole frame along with the line number, so 160 calls
    // build one picture that can be compared byte for byte.
    for (uint32_t y = 0; y < 160; ++y)
      gba::ppu::render_scanline_internal(lines.data(), y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                         s.pal.data());
    EXPECT_EQ(lines, render(s)) << c.name;
  }
  Scene moved = sprite_priority();
  const std::vector<uint8_t> before = render(moved);
  moved.sprite(0, Obj{.x = 10, .y = 120, .tile = 1, .priority = 1});
  const std::vector<uint8_t> after = render(moved);
  EXPECT_EQ(hex(pixel_at(before, 12, 102)), hex(kRed));
  EXPECT_EQ(hex(pixel_at(after, 12, 102)), hex(kGrey));
  EXPECT_EQ(hex(pixel_at(after, 12, 122)), hex(kRed));
}

// The ground provider answers for window-enabled pixels of affine
// backgrounds before the map is read: a non-zero result makes its index the
// pixel, 0 transparent.
int32_t g_widest_asked = -1000;
int32_t stripes(uint32_t bg, uint32_t bgcnt, int32_t x, int32_t y, uint8_t* out) {
  // Other backgrounds, and BG2 without its wrap bit, are declined before anything is recorded, so
  // the maximum below reflects only the requests this test is about.
  if (bg != 2 || (bgcnt & 0x2000) == 0) return 0;
  // The column is recorded before the range test, so requests that are declined count as well.
  // That makes a request outside the window visible even where the answer would have been no.
  g_widest_asked = std::max(g_widest_asked, x);
  if (x < 0 || x >= 100) return 0;
  *out = (x & 1) ? 7 : 0;
  return 1;
}

TEST(NativeScene, AffineGroundProvider) {
  Scene s = mode2_wrap();
  s.bgcnt(2, 1, 0, 8, false, 0, false, true);  // BG2 wraps now, so the provider answers for it
  s.dispcnt |= kDispWin0;
  s.reg16(kWin0H, (0 << 8) | 60);  // BG2 only left of column 60
  s.reg16(kWin0V, (0 << 8) | 160);
  // Inside the window BG2 and BG3 are allowed, outside only BG3. A pixel right of the window must
  // therefore be teal without the provider being asked for it.
  s.reg16(kWinIn, 0x0004 | 0x0008);
  s.reg16(kWinOut, 0x0008);
  g_affine_ground_provider = stripes;
  const std::vector<uint8_t> frame = render(s);
  // The hook is global, so it is cleared before the checks and later scenes render from their maps
  // again.
  g_affine_ground_provider = nullptr;
  // Screen column x samples map column x - 16.
  EXPECT_EQ(hex(pixel_at(frame, 17, 40)), hex(kPurple)) << "provider index 7";
  EXPECT_EQ(hex(pixel_at(frame, 18, 40)), hex(kTeal)) << "provider index 0 is clear: BG3 below";
  // Screen column 5 samples column -11, which the provider declines. The map then answers, and
  // with wrapping on, column 117 gives BG2's purple tile.
  EXPECT_EQ(hex(pixel_at(frame, 5, 40)), hex(kPurple)) << "provider declines negative columns: map";
  EXPECT_EQ(hex(pixel_at(frame, 70, 40)), hex(kTeal)) << "outside the window BG2 is not drawn";
  EXPECT_EQ(g_widest_asked, 59 - 16) << "asked only inside the window";
}

// The provider's run form gives the frames a call a pixel gives: columns
// asked only inside the window, mosaic columns, a scaled and turned map.
void stripes_run(uint32_t bg, uint32_t bgcnt, int32_t x, int32_t y, int32_t pa, int32_t pc, const uint8_t* mask,
                 int count, uint8_t* out, uint8_t* hit) {
  for (int i = 0; i < count; ++i) {
    // Positions are stepped in unsigned arithmetic, where overflow wraps and is well defined.
    // Casting back and shifting by 8 rounds down to a whole texel: starting at -4096 with a step
    // of 256, column 17 gives 256, which is texel 1.
    const uint32_t at = static_cast<uint32_t>(i);
    const int32_t px = static_cast<int32_t>(static_cast<uint32_t>(x) + at * static_cast<uint32_t>(pa)) >> 8;
    const int32_t py = static_cast<int32_t>(static_cast<uint32_t>(y) + at * static_cast<uint32_t>(pc)) >> 8;
    // A null mask means that no window restricts the run; otherwise the background's bit in the
    // column's mask decides. The && skips the call for masked columns, so they do not reach
    // g_widest_asked, and out is written only when stripes gives an answer.
    hit[i] = (mask == nullptr || ((mask[i] >> bg) & 1) != 0) && stripes(bg, bgcnt, px, py, &out[i]) != 0;
  }
}

TEST(NativeScene, AffineGroundProviderRunFormGivesTheSameFrames) {
  auto windowed = [] {
    Scene s = mode2_wrap();
    s.bgcnt(2, 1, 0, 8, false, 0, false, true);
    s.dispcnt |= kDispWin0;
    s.reg16(kWin0H, (0 << 8) | 60);
    s.reg16(kWin0V, (0 << 8) | 160);
    s.reg16(kWinIn, 0x0004 | 0x0008);
    s.reg16(kWinOut, 0x0008);
    return s;
  };
  auto turned = [] {
    Scene s = mode2_wrap();
    s.bgcnt(2, 1, 0, 8, false, 0, false, true);
    // 181 / 256 is about 0.707, so this turns the map by 45 degrees without scaling it. Here the
    // row changes along a screen line too, which exercises the pc step of the run form.
    s.affine(2, 181, -181, 181, 181, -40 * 256, 12 * 256);
    return s;
  };
  auto mosaic = [] {
    Scene s = mosaic4();
    s.bgcnt(2, 1, 2, 30, false, 1, true, true);  // wraps: the provider answers
    // Steps of 300 and 200 scale the axes differently, so the mosaic has to be applied to screen
    // columns before they are turned into map columns.
    s.affine(2, 300, 0, 0, 200, -8 * 256, 0);
    return s;
  };
  const std::pair<const char*, Scene (*)()> cases[] = {{"window", windowed}, {"turned", turned}, {"mosaic", mosaic}};
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    g_affine_ground_provider = stripes;
    g_widest_asked = -1000;
    const std::vector<uint8_t> per_pixel = render(build());
    const int32_t widest = g_widest_asked;
    const GbaAffineGroundRun kept = g_affine_ground_run;
    g_affine_ground_run = GbaAffineGroundRun{stripes, stripes_run};
    // The maximum is reset before each of the two renders, so each value belongs to one frame and
    // the two can be compared.
    g_widest_asked = -1000;
    const std::vector<uint8_t> by_runs = render(build());
    // Both hooks are put back before the checks, so neither the next case nor a later test sees
    // them.
    g_affine_ground_run = kept;
    g_affine_ground_provider = nullptr;
    EXPECT_EQ(g_widest_asked, widest);
    EXPECT_TRUE(per_pixel == by_runs);
    // Without this the comparison could pass for nothing: if the provider were not asked in either
    // render, both maxima would be -1000 and both frames would come from the map.
    EXPECT_NE(widest, -1000) << "the provider was asked";
  }
}

// The frame renderer keeps palette colours between lines; a palette
// change must show on the next render.
TEST(NativeScene, PaletteChangesShowAtOnce) {
  Scene s = text_layers();
  EXPECT_EQ(hex(pixel_at(render(s), 10, 40)), hex(kBlue));
  // Only the palette entry changes, and the same renderer draws both frames. Colours converted for
  // the first frame and reused unchecked would leave the pixel blue.
  s.bg_colour(3, kPink);
  EXPECT_EQ(hex(pixel_at(render(s), 10, 40)), hex(kPink));
}

}  // namespace
