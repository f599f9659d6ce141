/*
 * Checks the table that turns the console's 15-bit colours into 8-bit RGB triples, and the lookup
 * of screen kinds by name. Two tests build a ColorLut from a kind, a strength and a gamut number
 * and read single entries through entry(). The last one sends pixels through map_rgb888, with and
 * without a table, in place and with sizes that hold no pixels.
 */
#include "gba/color_lut.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using korvane::runtime::ColorLut;
using korvane::runtime::ColorSettings;
using korvane::runtime::ScreenKind;

using Rgb = std::array<int, 3>;

// Entries are three bytes each, so colour 0x7FFF starts at byte 98301. The colour must fit in 15
// bits, and the lut must have a table, which a raw one does not.
Rgb entry(const ColorLut& lut, uint32_t colour) {
  const uint8_t* e = lut.table.get() + colour * 3;
  return {e[0], e[1], e[2]};
}

TEST(ScreenKindNames, ExactMatchOnly) {
  // Starts at a value other than Raw, so a failed lookup that reset its output would show up in
  // the loop.
  ScreenKind kind = ScreenKind::Backlit;
  for (const char* bad : {"Raw", "RAW", "classic ", "ra", "frontlitx", ""}) {
    EXPECT_FALSE(korvane::runtime::screen_kind_from_name(bad, kind)) << bad;
    EXPECT_EQ(kind, ScreenKind::Backlit);
  }
  EXPECT_TRUE(korvane::runtime::screen_kind_from_name("raw", kind));
  EXPECT_EQ(kind, ScreenKind::Raw);
  EXPECT_TRUE(korvane::runtime::screen_kind_from_name("classic", kind));
  EXPECT_EQ(static_cast<uint32_t>(kind), 4u);
  EXPECT_TRUE(korvane::runtime::screen_kind_from_name("frontlit", kind));
  EXPECT_EQ(kind, ScreenKind::Frontlit);
}

TEST(ColorLut, ModelValues) {
  struct Case {
    ScreenKind kind;
    double strength;
    uint32_t colour;
    Rgb expect;
  } cases[] = {
      {ScreenKind::Unlit, -1, 0x0000, {66, 66, 66}},
      {ScreenKind::Frontlit, -1, 0x0000, {48, 48, 48}},
      {ScreenKind::Backlit, -1, 0x0000, {7, 7, 7}},
      {ScreenKind::Classic, -1, 0x0000, {0, 0, 0}},
      {ScreenKind::Unlit, -1, 0x7FFF, {245, 245, 245}},
      {ScreenKind::Unlit, 0.0, 0x7FFF, {245, 245, 245}},
      {ScreenKind::Unlit, 5.0, 0x7FFF, {245, 245, 245}},
      {ScreenKind::Frontlit, -1, 0x7FFF, {245, 245, 245}},
      {ScreenKind::Frontlit, 1.0, 0x7FFF, {245, 245, 245}},
      {ScreenKind::Backlit, -1, 0x7FFF, {248, 248, 248}},
      {ScreenKind::Classic, -1, 0x7FFF, {252, 238, 242}},
      {ScreenKind::Classic, -1, 0x001F, {232, 53, 111}},
      {ScreenKind::Classic, -1, 0x03E0, {111, 222, 53}},
      {ScreenKind::Classic, -1, 0x7C00, {0, 88, 217}},
  };
  for (const auto& c : cases) {
    // Colours stay below 100000, so both parts can be read off the trace: Classic, which is 4,
    // with 0x001F gives 400031.
    SCOPED_TRACE(static_cast<int>(c.kind) * 100000 + c.colour);
    ColorLut lut(ColorSettings{c.kind, c.strength, 0});
    // Fatal, because entry() reads through this pointer.
    ASSERT_TRUE(lut.table);
    EXPECT_FALSE(lut.identity);
    EXPECT_EQ(entry(lut, c.colour), c.expect);
  }
}

TEST(ColorLut, StrengthAndGamutChangeColours) {
  ColorLut weak(ColorSettings{ScreenKind::Unlit, 0.0, 0});
  ColorLut strong(ColorSettings{ScreenKind::Unlit, 1.0, 0});
  // 0x4210 holds 16 in each of its three 5-bit channels.
  EXPECT_GT(entry(weak, 0x4210)[0], entry(strong, 0x4210)[0]);  // a higher gamma darkens mid grey
  ColorLut srgb(ColorSettings{ScreenKind::Backlit, -1, 0});
  ColorLut p3(ColorSettings{ScreenKind::Backlit, -1, 1});
  EXPECT_NE(entry(srgb, 0x001F), entry(p3, 0x001F));
  EXPECT_EQ(entry(p3, 0x7FFF), entry(srgb, 0x7FFF));  // same white in both spaces
}

TEST(ColorLut, RawCopiesAndTablesIgnoreLowBits) {
  std::vector<uint8_t> frame(4 * 2 * 3);
  // Many of these bytes have low bits set, such as 29, so a raw map that cut its input to five
  // bits a channel would fail the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 29);
  ColorLut raw(ColorSettings{});
  EXPECT_TRUE(raw.identity);
  EXPECT_FALSE(raw.table);
  std::vector<uint8_t> out(frame.size(), 0);
  raw.map_rgb888(frame.data(), out.data(), 4, 2);
  EXPECT_EQ(out, frame);
  raw.map_rgb888(frame.data(), frame.data(), 4, 2);  // same buffer: left alone
  EXPECT_EQ(out, frame);

  ColorLut classic(ColorSettings{ScreenKind::Classic, -1, 0});
  // Dropping the low three bits turns 0xFF into 31 and 0x07 into 0, so the second pixel also looks
  // up colour 0x001F.
  const uint8_t pixels[6] = {0xF8, 0x00, 0x00, 0xFF, 0x07, 0x07};  // both are console red
  uint8_t mapped[6];
  classic.map_rgb888(pixels, mapped, 2, 1);
  EXPECT_EQ((Rgb{mapped[0], mapped[1], mapped[2]}), (Rgb{232, 53, 111}));
  EXPECT_EQ((Rgb{mapped[3], mapped[4], mapped[5]}), (Rgb{232, 53, 111}));

  uint8_t in_place[3] = {0xFF, 0xFF, 0xFF};
  classic.map_rgb888(in_place, in_place, 1, 1);
  EXPECT_EQ((Rgb{in_place[0], in_place[1], in_place[2]}), (Rgb{252, 238, 242}));

  uint8_t untouched[3] = {1, 2, 3};
  classic.map_rgb888(in_place, untouched, 0, 5);
  // The product of the two sizes is 1 here, so testing only width times height would let one pixel
  // through.
  classic.map_rgb888(in_place, untouched, -1, -1);
  EXPECT_EQ(untouched[0], 1);
}

}  // namespace
