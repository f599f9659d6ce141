// What the line renderers share: window spans, depth order,
// mosaic blocks and the colour arithmetic, checked against hand-worked
// values.
#include "gba/ppu_compose.h"

#include <gtest/gtest.h>

#include "gba/ppu_test_scene.h"

namespace {

using namespace gba::ppu;
using ppu_test::rgb15;

// Spans are half-open: `from` is covered and `to` is not. When `from` is greater than `to`, the
// span is made of two pieces, one from `from` to the screen edge and one from 0 up to `to`. With
// 250..10 on 240 columns the first piece has no visible column, which leaves 0 to 9.
TEST(PpuWindows, EdgesWrapAsOnTheConsole) {
  const struct {
    unsigned from, to;
    int v, limit;
    bool covers;
  } cases[] = {
      // left > right: left..239 and 0..right-1
      {100, 50, 100, 240, true},
      {100, 50, 239, 240, true},
      {100, 50, 0, 240, true},
      {100, 50, 49, 240, true},
      {100, 50, 50, 240, false},
      {100, 50, 99, 240, false},
      // top > bottom: top..159 and 0..bottom-1
      {20, 10, 20, 160, true},
      {20, 10, 159, 160, true},
      {20, 10, 9, 160, true},
      {20, 10, 10, 160, false},
      {20, 10, 19, 160, false},
      // equal edges cover nothing
      {60, 60, 60, 240, false},
      {0, 0, 0, 240, false},
      {0, 0, 100, 160, false},
      // an edge beyond the screen stops at its edge
      {10, 250, 239, 240, true},
      {10, 250, 240, 240, false},
      {0, 240, 0, 240, true},
      {100, 200, 159, 160, true},
      {250, 10, 5, 240, true},
      {250, 10, 239, 240, false},
      {0, 240, -1, 240, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_span_covers(c.from, c.to, c.v, c.limit), c.covers)
        << c.from << ".." << c.to << " at " << c.v << " of " << c.limit;
}

TEST(PpuWindows, MaskPrecedence) {
  uint8_t io[1024] = {};
  // The low byte of the register is the right edge, exclusive, and the high byte is the left edge.
  // The vertical pair at 0x44 follows the same scheme, with 160 reaching the last line.
  io[0x40] = 50;  // window 0: columns 10-49, all lines
  io[0x41] = 10;
  io[0x44] = 160;
  io[0x42] = 80;  // window 1: columns 30-79, all lines
  io[0x43] = 30;
  io[0x46] = 160;
  io[0x48] = 0x01;
  io[0x49] = 0x02;
  io[0x4A] = 0xC4;  // outside, upper bits dropped
  io[0x4B] = 0x08;
  // The top three bits of 0xE000 enable window 0, window 1 and the object window.
  const Windows w = decode_windows(0xE000, io);
  EXPECT_EQ(window_mask_at(w, 20, 5, true), 0x01);   // window 0 first
  EXPECT_EQ(window_mask_at(w, 60, 5, true), 0x02);   // then window 1
  EXPECT_EQ(window_mask_at(w, 100, 5, true), 0x08);  // then the object window
  EXPECT_EQ(window_mask_at(w, 100, 5, false), 0x04);
  // With no window enabled all six mask bits are set, so nothing is hidden.
  EXPECT_EQ(window_mask_at(decode_windows(0, io), 20, 5, true), 0x3F);
  uint8_t mask[240];
  bool flags[240] = {};
  flags[100] = true;
  build_window_mask(mask, w, 5, flags);
  // The line builder must agree with the single-pixel function. The columns sit at or beside
  // window edges, and 49 lies in the overlap of both windows (30-49), where their order decides.
  for (int x : {0, 9, 20, 49, 60, 79, 80, 100, 239}) EXPECT_EQ(mask[x], window_mask_at(w, x, 5, flags[x])) << x;
}

TEST(PpuMosaic, BlocksCountFromTheOrigin) {
  // Each nibble holds a size less one, lowest nibble first, so a field of 0 means blocks of one
  // pixel.
  const Mosaic m = decode_mosaic(0x3210);
  EXPECT_EQ(m.bg_w, 1);
  EXPECT_EQ(m.bg_h, 2);
  EXPECT_EQ(m.obj_w, 3);
  EXPECT_EQ(m.obj_h, 4);
  const struct {
    int v, size, snapped;
  } cases[] = {{0, 1, 0}, {7, 1, 7}, {5, 4, 4}, {8, 4, 8}, {15, 16, 0}, {-1, 4, -4}, {-4, 4, -4}, {-5, 4, -8}};
  // Snapping rounds towards minus infinity: -1 in blocks of 4 goes to -4, where C++ integer
  // division would give 0. Blocks left of or above the origin thus keep their full size.
  for (const auto& c : cases) EXPECT_EQ(mosaic_snap(c.v, c.size), c.snapped) << c.v << " / " << c.size;
}

TEST(PpuRecords, DepthOrder) {
  using namespace pixel;
  // Nearest first.
  const int32_t keys[] = {sprite_key(0, 0),     sprite_key(0, 127), background_key(0, 0),
                          background_key(0, 3), sprite_key(1, 5),   background_key(1, 2),
                          bitmap_key(3),        kBackdropKey,       kEmptyKey};
  // A smaller record is nearer, so plain integer comparison orders the layers. At equal priority a
  // sprite lies before a background; across priorities the lower number wins, which puts
  // background_key(0, 3) before sprite_key(1, 5).
  for (size_t i = 1; i < std::size(keys); ++i) EXPECT_LT(depth(keys[i - 1]), depth(keys[i])) << i;
  EXPECT_LT(kEmptySecond, kNone);
  // Packing a key into a record must lose nothing, since the key is read back from it.
  for (int32_t k : keys) EXPECT_EQ(key(depth(k)), k);
  EXPECT_TRUE(is_sprite(depth(sprite_key(3, 127))));
  EXPECT_FALSE(is_sprite(depth(background_key(0, 0))));
  EXPECT_FALSE(is_sprite(depth(kBackdropKey)));
  EXPECT_FALSE(is_valid(kEmptySecond));
  EXPECT_TRUE(is_valid(depth(kBackdropKey)));
  // The two nearest of three candidates, whatever their order.
  const uint32_t a = depth(sprite_key(1, 4)) | 1, b = depth(background_key(1, 0)) | 2, c = depth(kBackdropKey) | 3;
  const uint32_t orders[][3] = {{a, b, c}, {c, b, a}, {b, c, a}, {c, a, b}};
  // The low bits 1, 2 and 3 tag the records, so the comparisons also show that insert carries the
  // payload along with the depth.
  for (const auto& o : orders) {
    // Both slots start at kNone, which sorts behind every real record, so the first candidates
    // displace it.
    uint32_t top = kNone, second = kNone;
    for (uint32_t r : o) insert(top, second, r);
    // Inserting an absent record must leave both slots as they are.
    insert(top, second, kNone);
    EXPECT_EQ(top, a);
    EXPECT_EQ(second, b);
  }
}

// Records with direct colours, so no palette is needed.
uint32_t rec(int32_t key, uint16_t colour, uint32_t flags) {
  // kDirect marks the low bits as a colour; without it they are a palette index. The parts can be
  // joined with OR because they occupy separate bits.
  return pixel::depth(key) | pixel::kDirect | colour | flags;
}

// Leaves the target masks at their defaults, because these tests state the targets through the
// flags in each record.
Effects effects(uint8_t mode, uint8_t eva, uint8_t evb, uint8_t evy) {
  Effects e;
  e.mode = mode;
  e.eva = eva;
  e.evb = evb;
  e.evy = evy;
  // Set only when a brightness mode has a nonzero EVY. The case with mode 3 and EVY 0 therefore
  // expects its colour unchanged.
  e.brightness = mode >= 2 && evy != 0;
  return e;
}

// Expected values are in sixteenths, rounded half up. Blending 31 and 0 at 8/16 gives 15.5, so 16;
// one step of brightening moves 0 by 31/16, so 2. Green blends with six bits, bit 15 being the
// lowest: green 1 with bit 15 counts as 3, and half of it rounds to 2, which is 1 in five bits.
// Without bit 15 it counts as 2, halves to 1 and drops to 0.
TEST(PpuCompose, ColourArithmetic) {
  using namespace pixel;
  // Two backgrounds and two sprites, because blending depends on the kind of layer: a sprite does
  // not blend with another sprite beneath it.
  const int32_t bg0 = background_key(0, 0), bg1 = background_key(1, 1), obj = sprite_key(0, 3), obj2 = sprite_key(0, 9);
  const struct {
    const char* what;
    uint32_t top, second;
    Effects e;
    uint16_t out;
  } cases[] = {
      {"plain, not a first target", rec(bg0, rgb15(1, 2, 3), 0), rec(bg1, rgb15(31, 31, 31), kSecondTarget),
       effects(1, 8, 8, 0), rgb15(1, 2, 3)},
      {"bit 15 is dropped from a plain colour", rec(bg0, rgb15(1, 2, 3) | 0x8000, 0), kEmptySecond, effects(0, 0, 0, 0),
       rgb15(1, 2, 3)},
      {"alpha white + white clamps", rec(bg0, rgb15(31, 31, 31), kFirstTarget),
       rec(bg1, rgb15(31, 31, 31), kSecondTarget), effects(1, 16, 16, 0), rgb15(31, 31, 31)},
      {"alpha rounds half up", rec(bg0, rgb15(1, 0, 0), kFirstTarget), rec(bg1, rgb15(0, 0, 0), kSecondTarget),
       effects(1, 8, 8, 0), rgb15(1, 0, 0)},
      {"alpha with green's low bit from bit 15", rec(bg0, rgb15(0, 1, 0) | 0x8000, kFirstTarget),
       rec(bg1, 0, kSecondTarget), effects(1, 8, 0, 0), rgb15(0, 1, 0)},
      {"alpha without bit 15", rec(bg0, rgb15(0, 1, 0), kFirstTarget), rec(bg1, 0, kSecondTarget), effects(1, 8, 0, 0),
       rgb15(0, 0, 0)},
      {"alpha needs a second target", rec(bg0, rgb15(10, 10, 10), kFirstTarget), rec(bg1, rgb15(31, 0, 0), 0),
       effects(1, 0, 16, 0), rgb15(10, 10, 10)},
      {"alpha needs a valid second record", rec(bg0, rgb15(10, 10, 10), kFirstTarget), kEmptySecond | kSecondTarget,
       effects(1, 0, 16, 0), rgb15(10, 10, 10)},
      {"semi-transparent sprite blends in mode 0", rec(obj, rgb15(31, 0, 0), kFirstTarget | kSemiTransparent),
       rec(bg1, rgb15(0, 0, 31), kSecondTarget), effects(0, 8, 8, 0), rgb15(16, 0, 16)},
      {"a normal sprite in mode 0 does not", rec(obj, rgb15(31, 0, 0), kFirstTarget),
       rec(bg1, rgb15(0, 0, 31), kSecondTarget), effects(0, 8, 8, 0), rgb15(31, 0, 0)},
      {"a normal first-target sprite blends in mode 1", rec(obj, rgb15(31, 0, 0), kFirstTarget),
       rec(bg1, rgb15(0, 0, 31), kSecondTarget), effects(1, 8, 8, 0), rgb15(16, 0, 16)},
      {"sprite over sprite does not blend", rec(obj, rgb15(31, 0, 0), kFirstTarget | kSemiTransparent),
       rec(obj2, rgb15(0, 0, 31), kSecondTarget), effects(1, 8, 8, 0), rgb15(31, 0, 0)},
      {"semi-transparent without a second target is brightened",
       rec(obj, rgb15(0, 0, 0), kFirstTarget | kSemiTransparent), rec(bg1, rgb15(0, 0, 31), 0), effects(2, 8, 8, 16),
       rgb15(31, 31, 31)},
      {"brighten by 16 gives white", rec(bg0, rgb15(3, 9, 27), kFirstTarget), kEmptySecond, effects(2, 0, 0, 16),
       rgb15(31, 31, 31)},
      {"brighten by 1 rounds up", rec(bg0, rgb15(0, 0, 0), kFirstTarget), kEmptySecond, effects(2, 0, 0, 1),
       rgb15(2, 2, 2)},
      {"darken by 1 rounds up", rec(bg0, rgb15(31, 31, 31), kFirstTarget), kEmptySecond, effects(3, 0, 0, 1),
       rgb15(29, 29, 29)},
      {"darken by 16 gives black", rec(bg0, rgb15(31, 17, 5), kFirstTarget), kEmptySecond, effects(3, 0, 0, 16),
       rgb15(0, 0, 0)},
      {"EVY 0 changes nothing", rec(bg0, rgb15(31, 17, 5), kFirstTarget), kEmptySecond, effects(3, 0, 0, 0),
       rgb15(31, 17, 5)},
  };
  static const uint8_t palette[1024] = {};
  for (const auto& c : cases) {
    EXPECT_EQ(compose_pixel(c.top, c.second, c.e, palette), c.out) << c.what;
    // A line composes all but its last pixel in one go: the same result.
    const uint32_t tops[2] = {c.top, c.top}, seconds[2] = {c.second, c.second};
    uint8_t out[6];
    // Two equal pixels take both routes through compose_line, the run and the last pixel. The
    // output is three bytes per pixel, and shifting each right by 3 recovers the five-bit colour.
    compose_line(out, tops, seconds, 2, c.e, palette);
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(rgb15(out[3 * x] >> 3, out[3 * x + 1] >> 3, out[3 * x + 2] >> 3), c.out) << c.what << ", pixel " << x;
  }
}

TEST(PpuCompose, RegistersAndPaletteColours) {
  uint8_t io[1024] = {};
  // Bits 0-5 are the first targets and bits 6-7 the mode, so 0xFF gives mask 0x3F and mode 3.
  io[0x50] = 0xFF;  // BLDCNT: all first targets, darken
  io[0x51] = 0x3F;
  io[0x52] = 20;  // EVA capped at 16
  io[0x53] = 3;
  io[0x54] = 0x35;  // EVY bits 0-4 only: 21, capped at 16
  const Effects e = decode_effects(io);
  EXPECT_EQ(e.first_mask, 0x3F);
  EXPECT_EQ(e.second_mask, 0x3F);
  EXPECT_EQ(e.mode, 3);
  EXPECT_EQ(e.eva, 16);
  EXPECT_EQ(e.evb, 3);
  EXPECT_EQ(e.evy, 16);
  EXPECT_TRUE(e.brightness);
  uint8_t palette[1024] = {};
  // Sprite colours follow the 256 background entries, so entry 44 has index 300 and starts at byte
  // 600. The low byte 0x1F is full red, which the line output widens to 0xFF.
  palette[2 * 300] = 0x1F;  // sprite palette entry 44: red
  // Without kDirect, the 300 in the low bits is looked up in the palette.
  const uint32_t top = pixel::depth(pixel::sprite_key(0, 0)) | 300;
  uint8_t out[3];
  compose_line(out, &top, &pixel::kEmptySecond, 1, Effects{}, palette);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
}

}  // namespace
