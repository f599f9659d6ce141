// Palette selection by console id.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/launcher_theme.h"

namespace {

// Compares the whole record byte by byte, so a field added to the theme is covered without a
// change here. Any padding bytes would be compared too.
bool same(const LauncherTheme& a, const LauncherTheme& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Matching starts at the first character and ignores case. Two letters settle "ge", "ps" and "gb",
// where a third letter of a or c picks another palette and "gbx" stays with gb. The n family needs
// all three letters, so "n6" and "nx" fall back to the default, as "snes" does.
TEST(LauncherTheme, SelectionByTheFirstThreeCharacters) {
  const LauncherTheme def = launcher_theme_by_name(nullptr);
  const LauncherTheme gba = launcher_theme_by_name("gba");
  const LauncherTheme ps = launcher_theme_by_name("ps");
  const LauncherTheme nds = launcher_theme_by_name("nds");
  struct Case {
    const char* id;
    LauncherTheme expect;
  } cases[] = {
      {"", def},
      {"GBA", gba},
      {"gbadvance", gba},
      {"gb", launcher_theme_gb()},
      {"gbx", launcher_theme_gb()},
      {"gbc", launcher_theme_gbc()},
      {"GBC", launcher_theme_gbc()},
      {"g", def},
      {"gx", def},
      {"genesis", launcher_theme_genesis()},
      {"ge", launcher_theme_genesis()},
      {"PS2", ps},
      {"psx", ps},
      {"p", def},
      {"NDS", nds},
      {"N64", launcher_theme_n64()},
      {"nes", launcher_theme_nes()},
      {"nx", def},
      {"n6", def},
      {"snes", def},
  };
  for (const Case& c : cases) EXPECT_TRUE(same(launcher_theme_by_name(c.id), c.expect)) << c.id;
  // The palettes really differ, and the record is what the menu reads.
  EXPECT_FALSE(same(def, gba));
  EXPECT_FALSE(same(gba, ps));
  EXPECT_FLOAT_EQ(gba.bg.b, 0.09f);
  EXPECT_FLOAT_EQ(gba.link.r, 0.463f);
  EXPECT_FLOAT_EQ(nds.link.g, 0.573f);
  EXPECT_FLOAT_EQ(gba.dim.b, 0.647f);
}

TEST(LauncherTheme, SharedValuesAndScanlines) {
  const LauncherTheme all[] = {launcher_theme_by_name(nullptr), launcher_theme_by_name("ps"),
                               launcher_theme_by_name("gba"),   launcher_theme_by_name("nds"),
                               launcher_theme_n64(),            launcher_theme_nes(),
                               launcher_theme_gbc(),            launcher_theme_gb(),
                               launcher_theme_genesis()};
  // Runs parallel to the array above, so both must be changed together. The ones belong to the
  // default, NES and Genesis palettes.
  const int scanlines[] = {1, 0, 0, 0, 0, 1, 0, 0, 1};
  for (size_t i = 0; i < std::size(all); ++i) {
    const LauncherTheme& t = all[i];
    EXPECT_EQ(t.scanlines, scanlines[i]) << i;
    EXPECT_FLOAT_EQ(t.space[0], 4);
    EXPECT_FLOAT_EQ(t.space[3], 24);
    EXPECT_FLOAT_EQ(t.radius, 6);
    EXPECT_FLOAT_EQ(t.window_radius, 14);
    EXPECT_FLOAT_EQ(t.row_height, 44);
    EXPECT_FLOAT_EQ(t.font_size, 18);
    EXPECT_FLOAT_EQ(t.focus_ring, 2.5f);
    EXPECT_FLOAT_EQ(t.shadow.a, 0.18f);
    EXPECT_FLOAT_EQ(t.ok.g, 0.89f);
    EXPECT_FLOAT_EQ(t.text.a, 1.0f);
  }
  // The palettes come back by value; asking for one does not set the global theme pointer, which
  // is still null after all these calls.
  EXPECT_EQ(g_th, nullptr);
}

}  // namespace
