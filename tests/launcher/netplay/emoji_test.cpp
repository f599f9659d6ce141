// Emoji clusters, the flag sheet, the desktop's colour emoji font and the
// display/restore round trip over the sprite cache.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_test_files.h"
#include "launcher/netplay/utf8_text.h"
#include "launcher/netplay/launcher_emoji.h"

namespace {

using launcher_test::u8;

// Checks emoji handling from UTF-8 bytes up to sprites: decoding, finding clusters, drawing them
// from the flag sheet or the desktop font, and the display and restore steps that swap clusters
// for private-use characters and back. emoji_display numbers sprites from U+E000 in order of first
// appearance and emoji_restore looks them up in the same table, so both calls need the same cache
// in between. The cache, the pixel size and the loaded sheet are shared by the whole process,
// which is why tests that expect certain sprite numbers reset the cache first. Flags are spelled
// with pairs from ri, which maps A to U+1F1E6 and the following letters in order.
std::string ri(char letter) { return u8(0x1F1E6 + uint32_t(letter - 'A')); }
const std::string kZwj = u8(0x200D);

// A 520 x 260 sheet (cells 20 x 10): only cells U,S and F,R drawn. U,S: left
// half opaque red; right half blue in even columns, clear in odd ones.
std::string write_sheet(const std::filesystem::path& dir, int w, int h, const char* name) {
  // Zero filled, so the cells that are not drawn stay fully transparent, and the sheet has to
  // report their flags as absent.
  std::vector<unsigned char> px(size_t(w) * h * 4, 0);
  // One cell for each pair of letters, 26 by 26. The division rounds down: 520 x 260 gives 20 x
  // 10, while a height of 250 gives 9 and leaves 16 rows over.
  const int cw = w / 26, ch = h / 26;
  // Calls fill for each pixel of one cell with coordinates relative to that cell. The row is the
  // first letter and the column the second, so U,S is row 20, column 18 and starts at x = 360, y =
  // 200.
  auto cell = [&](int r, int c, auto fill) {
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) fill(x, y, &px[(size_t(r * ch + y) * w + size_t(c * cw + x)) * 4]);
    }
  };
  if (cw > 0 && ch > 0) {
    cell('U' - 'A', 'S' - 'A', [&](int x, int, unsigned char* p) {
      if (x < cw / 2) {
        p[0] = 255, p[3] = 255;
      } else if (x % 2 == 0) {
        p[2] = 200, p[3] = 255;
      }
    });
    cell('F' - 'A', 'R' - 'A', [](int, int, unsigned char* p) { p[1] = 255, p[3] = 255; });
  }
  const auto path = dir / name;
  stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
  return path.string();
}

// Runs in its own CTest entry whose fontconfig knows no fonts at all (and is
// skipped elsewhere): no sheet and no renderer.
TEST(EmojiNoFont, TextStaysAsItIs) {
  if (std::getenv("FONTCONFIG_FILE") == nullptr) GTEST_SKIP() << "needs the entry without fonts";
  EXPECT_STREQ(ostrik_emoji_freetype_name(), "none");
  EXPECT_STREQ(ostrik_emoji_backend_name(), "none");
  EXPECT_EQ(ostrik_emoji_backend_available(), 0);
  emoji_reset_cache();
  const std::string text = "gg " + u8(0x1F600) + " " + ri('U') + ri('S');
  char out[128];
  emoji_display(text.c_str(), out, sizeof out);  // no font size yet
  EXPECT_EQ(std::string(out), text);
  // With a size set, emoji_display now does try to draw. No renderer can, so the text has to come
  // through unchanged a second time.
  g_emoji_px = 18;
  emoji_display(text.c_str(), out, sizeof out);  // a try that fails is remembered
  EXPECT_EQ(std::string(out), text);
  emoji_reset_cache();
}

struct ScanCase {
  const char* name;
  std::string text;
  int found;  // 0 none
  // Counted in bytes, not characters: the heart after "a" starts at 1 and is 3 + 3 bytes long with
  // its U+FE0F.
  int start, len;
};

TEST(Emoji, ScansTheEdgeList) {
  // Three people of 4 bytes and two joiners of 3 make 18 bytes. A further joiner with nothing
  // after it must not be counted in.
  const std::string family = u8(0x1F468) + kZwj + u8(0x1F469) + kZwj + u8(0x1F467);
  // Tag characters for "gbeng", 4 bytes each and so 20 in all. Together with the black flag and
  // the closing U+E007F they form one cluster; without the closing tag only the flag's own 4 bytes
  // count.
  const std::string tags = u8(0xE0067) + u8(0xE0062) + u8(0xE0065) + u8(0xE006E) + u8(0xE0067);
  const std::string black_flag = u8(0x1F3F4);
  const ScanCase cases[] = {
      {"keycap with FE0F", "1" + u8(0xFE0F) + u8(0x20E3), 1, 0, 7},
      {"digit alone", "1", 0, 0, 0},
      {"# with keycap only", "#" + u8(0x20E3), 1, 0, 4},
      {"digit with FE0F only", "1" + u8(0xFE0F) + "x", 0, 0, 0},
      {"heart without FE0F", u8(0x2764), 0, 0, 0},
      {"heart with FE0F", "a" + u8(0x2764) + u8(0xFE0F), 1, 1, 6},
      {"family", family + "!", 1, 0, int(family.size())},
      {"trailing joiner", family + kZwj, 1, 0, int(family.size())},
      {"lone regional indicator", "x" + ri('U') + " ", 1, 1, 4},
      {"US pair", ri('U') + ri('S'), 1, 0, 8},
      {"three indicators: a pair first", ri('U') + ri('S') + ri('A'), 1, 0, 8},
      {"subdivision flag", black_flag + tags + u8(0xE007F), 1, 0, 4 + 20 + 4},
      {"tags without cancel", black_flag + tags, 1, 0, 4},
      {"skin tone", u8(0x1F44D) + u8(0x1F3FD), 1, 0, 8},
      {"modifier alone takes no modifier", u8(0x1F3FB) + u8(0x1F3FC), 1, 0, 4},
      {"text default with tone", u8(0x261D) + u8(0xFE0F) + u8(0x1F3FB), 1, 0, 10},
      {"4-byte joiner form", u8(0x1F468) + "\xF0\x82\x80\x8D" + u8(0x1F469), 1, 0, 12},
      {"plain text", "hello, world", 0, 0, 0},
      {"overlong lead bytes step one", "\xC0\xAF\xF0\x9F\x98\x80", 1, 2, 4},
      {"stray continuation", "\x80\x80" + u8(0x1F600), 1, 2, 4},
      {"truncated emoji", "\xF0\x9F\x98", 0, 0, 0},
  };
  for (const ScanCase& c : cases) {
    // Start from -1 so that a scan which reports success without setting them cannot pass by
    // accident.
    int start = -1, len = -1;
    const int got = ostrik_emoji_scan(c.text.data(), int(c.text.size()), 0, &start, &len);
    EXPECT_EQ(got, c.found) << c.name;
    if (got != 0 && c.found != 0) {
      EXPECT_EQ(start, c.start) << c.name;
      EXPECT_EQ(len, c.len) << c.name;
    }
  }
  int s = 0, l = 0;
  // A null text with a positive length and a null output pointer both have to give 0 and not be
  // followed.
  EXPECT_EQ(ostrik_emoji_scan(nullptr, 3, 0, &s, &l), 0);
  EXPECT_EQ(ostrik_emoji_scan("x", 1, 0, nullptr, &l), 0);
}

// The decoder is lenient about overlong forms and surrogates, but a sequence that is cut short or
// has a bad lead byte yields U+FFFD and uses a single byte, so a loop over bad text still moves
// on. Worked through: C3 A9 gives 3 * 64 + 0x29 = 0xE9.
TEST(Emoji, DecodesAsThePartSays) {
  struct Case {
    std::string bytes;
    int used;
    uint32_t cp;
  } cases[] = {
      {"A", 1, 'A'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xC0\xAF", 2, 0x2F},           // overlong accepted
      {"\xED\xA0\x80", 3, 0xD800},     // surrogate accepted
      {"\xF0\x82\x80\x8D", 4, 0x200D},  // overlong joiner
      {"\xE2\x80", 1, 0xFFFD},
      {"\x80", 1, 0xFFFD},
      {"\xFF", 1, 0xFFFD},
  };
  for (const Case& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>(c.bytes.data()), int(c.bytes.size()), &cp), c.used);
    EXPECT_EQ(cp, c.cp);
  }
  uint32_t cp = 0;
  // With no input there is nothing to use up, so 0 is returned; a loop that advances by the result
  // has to stop at the end by itself.
  EXPECT_EQ(utf8_decode(nullptr, 0, &cp), 0);
  // The heart is shown as text unless U+FE0F follows, which is why the scan test finds it only in
  // that form.
  EXPECT_EQ(is_emoji_text_default(0x2764), 1);
  EXPECT_EQ(is_emoji_presentation(0x2764), 0);
  EXPECT_EQ(is_emoji_presentation(0x1F600), 1);
  EXPECT_EQ(is_emoji_presentation(0x1F3FB), 1);
}

// The first check needs a process in which no sheet has been loaded. The round trip test also
// loads one, so it has to stay after this test.
TEST(Emoji, FlagSheetLoadsChecksAndRenders) {
  const auto dir = launcher_test::fresh_folder("emoji-sheet");
  // No sheet yet in this process: nothing is present.
  EXPECT_EQ(ostrik_emoji_flags_has('U', 'S'), 0);
  ASSERT_EQ(ostrik_emoji_flags_load(write_sheet(dir, 520, 260, "good.png").c_str()), 1);
  EXPECT_EQ(ostrik_emoji_flags_available(), 1);
  EXPECT_EQ(ostrik_emoji_flags_has('U', 'S'), 1);
  EXPECT_EQ(ostrik_emoji_flags_has('u', 's'), 1);
  // The order of the letters matters: S,U is a different cell, and nothing was drawn there.
  EXPECT_EQ(ostrik_emoji_flags_has('S', 'U'), 0);
  EXPECT_EQ(ostrik_emoji_flags_has('1', 'S'), 0);

  // Refused sheets keep the old one.
  EXPECT_EQ(ostrik_emoji_flags_load(write_sheet(dir, 520, 250, "bad.png").c_str()), 0);
  // The first 100 bytes keep the PNG signature and header but cut the image data, so the failure
  // comes only while the picture is being decoded.
  launcher_test::put(dir / "cut.png", launcher_test::get(dir / "good.png").substr(0, 100));
  EXPECT_EQ(ostrik_emoji_flags_load((dir / "cut.png").c_str()), 0);
  EXPECT_EQ(ostrik_emoji_flags_load((dir / "absent.png").c_str()), 0);
  EXPECT_EQ(ostrik_emoji_flags_has('U', 'S'), 1);

  char a = 0, b = 0;
  const std::string us = ri('U') + ri('S');
  ASSERT_EQ(ostrik_emoji_flags_code(us.data(), 8, &a, &b), 1);
  EXPECT_EQ(a, 'U');
  EXPECT_EQ(b, 'S');
  // Four bytes hold only the first of the two indicators, and half a pair is no flag.
  EXPECT_EQ(ostrik_emoji_flags_code(us.data(), 4, &a, &b), 0);
  EXPECT_EQ(ostrik_emoji_flags_code((ri('U') + u8(0x1F600)).data(), 8, &a, &b), 0);

  // Height 5: width 20 * 5 / 10 = 10; each output pixel is a 2 x 2 box.
  OstrikEmojiImage img{};
  // ASSERT is used for the result and the size because the loops below read img.pixels by these
  // numbers.
  ASSERT_EQ(ostrik_emoji_render(us.data(), 8, 5, &img), 1);
  ASSERT_EQ(img.width, 10);
  ASSERT_EQ(img.height, 5);
  auto at = [&](int x, int y) { return img.pixels + (y * img.width + x) * 4; };
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(std::vector<int>(at(x, y), at(x, y) + 4), (std::vector<int>{255, 0, 0, 255}));
    }
    // The colour has to be averaged by alpha. A plain mean of two blue pixels at 200 and two clear
    // ones at 0 would give 100 and a dark fringe around the flag.
    for (int x = 5; x < 10; ++x) {
      // Two blue and two clear pixels: blue colour, half alpha (127.5 up).
      EXPECT_EQ(std::vector<int>(at(x, y), at(x, y) + 4), (std::vector<int>{0, 0, 200, 128}));
    }
  }
  // Freeing also clears the fields, so the same struct can be used for the failing calls that
  // follow.
  ostrik_emoji_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(ostrik_emoji_flags_render('U', 'S', 0, &img), 0);
  // Z,Z is a valid pair of letters with an empty cell. It fails like a height of 0 or an empty
  // cluster and does not give a clear picture.
  EXPECT_EQ(ostrik_emoji_flags_render('Z', 'Z', 5, &img), 0);
  EXPECT_EQ(ostrik_emoji_render("", 0, 5, &img), 0);
}

TEST(Emoji, DisplayAndRestoreRoundTrip) {
  const auto dir = launcher_test::fresh_folder("emoji-round");
  ASSERT_EQ(ostrik_emoji_flags_load(write_sheet(dir, 520, 260, "good.png").c_str()), 1);
  // Empties the table so that the sprite numbers checked below start from zero.
  emoji_reset_cache();
  g_emoji_px = 16;
  const std::string us = ri('U') + ri('S'), fr = ri('F') + ri('R');
  // The samples include "%s%n", which has to pass as ordinary text, and a long one of 1000 + 8
  // bytes that still fits the 1024 bytes of the restore buffer with its terminator.
  const std::string texts[] = {
      "",
      "plain",
      us,
      "go " + us + " vs " + fr + "! " + u8(0x1F600) + " %s%n " + us,
      ri('U') + " lone",
      std::string(1000, 'a') + us,
  };
  for (const std::string& t : texts) {
    char shown[1100], back[1024];
    emoji_display(t.c_str(), shown, sizeof shown);
    // emoji_restore is given no size, so its buffer has to be large enough for the full text;
    // these tests use 1024 bytes throughout.
    emoji_restore(shown, back);
    EXPECT_EQ(std::string(back), t);
  }
  // The US flag became sprite 0: three bytes of U+E000.
  char shown[64];
  emoji_display(("a" + us + "b").c_str(), shown, sizeof shown);
  EXPECT_EQ(std::string(shown), "a" + u8(0xE000) + "b");
  // The first two texts hold no emoji, so the US flag was the first cluster after the reset and
  // took number 0. Showing it again reuses that sprite.
  EXPECT_EQ(g_emoji_sprites[0].cluster, us);
  EXPECT_TRUE(g_emoji_sprites[0].ok);
  EXPECT_EQ(g_emoji_sprites[0].height, 16);
  EXPECT_EQ(g_emoji_atlas_dirty, 1);
  // Text that already holds a sprite's private-use character restores to
  // that sprite's cluster, as the sprite's own glyph would.
  char back[1024];
  emoji_restore(("x" + u8(0xE000)).c_str(), back);
  EXPECT_EQ(std::string(back), "x" + us);
  // The smiley comes from the desktop's font.
  EXPECT_TRUE(g_emoji_sprites[g_emoji_lookup.at(u8(0x1F600))].ok);
  // Output cut at its size, never inside a glyph.
  char tiny[3];
  emoji_display(us.c_str(), tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny), us.substr(0, 2));
  emoji_reset_cache();
}

TEST(Emoji, SpriteLimitsLeaveClustersAsText) {
  emoji_reset_cache();
  g_emoji_px = 16;
  // Fill the table with 1024 clusters (most rendered, some not).
  for (int i = 0; i < kEmojiMaxSprites; ++i) {
    // Gives a different cluster for each i. The first 0x350 = 848 are single code points from
    // U+1F300 on; the other 176 repeat the range from its start with the skin tone U+1F3FB added.
    const std::string c = u8(0x1F300 + uint32_t(i % 0x350)) + (i >= 0x350 ? u8(0x1F3FB + uint32_t(i / 0x350 - 1)) : "");
    char out[32];
    emoji_display(c.c_str(), out, sizeof out);
  }
  ASSERT_EQ(g_emoji_sprites.size(), size_t(kEmojiMaxSprites));
  // This pair lies outside the range used above, so it cannot be found in the full table and would
  // need a new sprite.
  const std::string more = u8(0x1F9FF) + u8(0x1F3FF);
  char out[32];
  emoji_display(more.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), more);
  EXPECT_EQ(g_emoji_sprites.size(), size_t(kEmojiMaxSprites));

  // Past the byte budget no sprite is added either.
  emoji_reset_cache();
  g_emoji_px = 16;
  // The counter is set by hand, which spares drawing enough sprites to pass the budget. The reset
  // at the end clears the false value before another test can meet it.
  g_emoji_sprite_bytes = kEmojiByteBudget + 1;
  emoji_display(more.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), more);
  EXPECT_TRUE(g_emoji_sprites.empty());
  emoji_reset_cache();
}

// Owns a copy of the pixels, so a result can be kept and compared after the renderer's own buffer
// has been freed.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  bool ok = false;
};

// Copies the picture out and then frees it. The free also runs after a failed render, which is why
// img starts zeroed.
Bitmap render_freetype(const std::string& cluster, int px) {
  OstrikEmojiImage img{};
  Bitmap b;
  b.ok = ostrik_emoji_render_freetype(cluster.data(), int(cluster.size()), px, &img) != 0;
  if (b.ok) {
    b.width = img.width;
    b.height = img.height;
    b.rgba.assign(img.pixels, img.pixels + size_t(img.width) * img.height * 4);
  }
  ostrik_emoji_free(&img);
  return b;
}

// Needs a desktop with a colour emoji font that fontconfig can find; the tests below depend on the
// same setup.
TEST(EmojiFont, DesktopFontIsTheBackEnd) {
  EXPECT_EQ(ostrik_emoji_backend_available(), 1);
  EXPECT_STREQ(ostrik_emoji_backend_name(), "freetype");
  EXPECT_STREQ(ostrik_emoji_freetype_name(), "freetype");
}

TEST(EmojiFont, SmileyIsAStraightAlphaColourBitmapOfTheAskedHeight) {
  for (int px : {16, 18, 32, 200}) {
    const Bitmap b = render_freetype(u8(0x1F600), px);
    ASSERT_TRUE(b.ok) << px;
    EXPECT_EQ(b.height, px);
    // The glyph need not be square. At 18 pixels the width may run from 16 to 27 in whole numbers.
    EXPECT_GE(b.width, px * 9 / 10) << px;
    EXPECT_LE(b.width, px * 3 / 2) << px;
    // Colour is summed over fully opaque pixels only, so blended edges do not shift the averages.
    long opaque = 0, r = 0, g = 0, bl = 0;
    bool straight_edge = false;
    for (size_t i = 0; i < b.rgba.size(); i += 4) {
      const int a = b.rgba[i + 3];
      if (a == 255) {
        ++opaque;
        r += b.rgba[i], g += b.rgba[i + 1], bl += b.rgba[i + 2];
      } else if (a > 0 && std::max({b.rgba[i], b.rgba[i + 1], b.rgba[i + 2]}) > a) {
        straight_edge = true;  // premultiplied colour never passes its alpha
      }
    }
    // At least a quarter of the square has to be solid, 81 pixels at size 18. Stopping here also
    // keeps the divisions below from dividing by zero.
    ASSERT_GT(opaque, long(px) * px / 4) << px;
    // A yellow face: red and green well above blue (not swapped BGRA).
    EXPECT_GT(r / opaque, bl / opaque + 60) << px;
    EXPECT_GT(g / opaque, bl / opaque + 30) << px;
    // At least one soft pixel must have a colour value above its alpha. Premultiplied data cannot
    // have one: at alpha 100 its channels stop at 100.
    EXPECT_TRUE(straight_edge) << px;
  }
}

// Each sequence has to be shaped into a single glyph. Equal width rules out parts laid side by
// side, and different pixels rule out the smiley or one common fallback picture.
TEST(EmojiFont, ShapedClustersAreOneGlyphWide) {
  const int px = 18;
  const Bitmap smiley = render_freetype(u8(0x1F600), px);
  ASSERT_TRUE(smiley.ok);
  const std::string family = u8(0x1F468) + kZwj + u8(0x1F469) + kZwj + u8(0x1F467);
  const std::string clusters[] = {ri('U') + ri('S'), family, "1" + u8(0xFE0F) + u8(0x20E3), u8(0x1F44D) + u8(0x1F3FD)};
  for (const std::string& c : clusters) {
    const Bitmap b = render_freetype(c, px);
    ASSERT_TRUE(b.ok) << c;
    EXPECT_EQ(b.height, px) << c;
    EXPECT_EQ(b.width, smiley.width) << c;  // not two letters, not four faces
    EXPECT_NE(b.rgba, smiley.rgba) << c;
  }
  // Two clusters side by side are two glyphs wide.
  const Bitmap two = render_freetype(u8(0x1F600) + u8(0x1F600), px);
  ASSERT_TRUE(two.ok);
  // Scaling both glyphs together may round differently from scaling one and doubling it, so one
  // pixel less is accepted.
  EXPECT_GE(two.width, 2 * smiley.width - 1);
}

TEST(EmojiFont, WhatTheFontCannotDrawFails) {
  // Starts with a size of 1 x 1 so that the zero width checked below proves a failed call clears
  // the struct.
  OstrikEmojiImage img{1, 1, nullptr};
  EXPECT_EQ(ostrik_emoji_render_freetype("q", 1, 18, &img), 0);  // no glyph for a plain letter
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(ostrik_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 0, &img), 0);
  // 2000 pixels is beyond what the renderer accepts, while 200 is drawn in the smiley test above.
  EXPECT_EQ(ostrik_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 2000, &img), 0);
  EXPECT_EQ(ostrik_emoji_render_freetype(nullptr, 4, 18, &img), 0);
  EXPECT_EQ(ostrik_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 18, nullptr), 0);
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(EmojiFont, FlagsTheSheetLacksComeFromTheFont) {
  // Sweden is in no sheet of these tests: its pair draws from the font, one
  // glyph wide.
  emoji_reset_cache();
  g_emoji_px = 18;
  // Two clusters in one text: the flag is met first and becomes U+E000, the smiley U+E001, and the
  // plain text around them stays.
  const std::string text = "gg " + ri('S') + ri('E') + " " + u8(0x1F600);
  char shown[64], back[1024];
  emoji_display(text.c_str(), shown, sizeof shown);
  EXPECT_EQ(std::string(shown), "gg " + u8(0xE000) + " " + u8(0xE001));
  ASSERT_EQ(g_emoji_sprites.size(), 2u);
  EXPECT_TRUE(g_emoji_sprites[0].ok);
  EXPECT_EQ(g_emoji_sprites[0].height, 18);
  // 27 is one and a half times the height, the same upper limit as for the smiley; two separate
  // letter glyphs would be expected to pass it.
  EXPECT_LT(g_emoji_sprites[0].width, 27);
  // Restoring depends on the sprite table and not on where the picture came from, so a flag drawn
  // by the font comes back like one from the sheet.
  emoji_restore(shown, back);
  EXPECT_EQ(std::string(back), text);
  emoji_reset_cache();
}

}  // namespace
