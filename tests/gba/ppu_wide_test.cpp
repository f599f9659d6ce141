// The widescreen renderer on synthetic scenes: the native region against
// the native renderer, the margins as a wider console screen would show
// them, and every hook global's rule. With KORVANE_PPU_PNG_DIR set, the
// wide pictures of the comparison scenes are also written there as PNGs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "debug/snapshot.h"
#include "gba/ppu.h"
#include "gba/ppu_test_scene.h"
#include "gba/ppu_wide.h"
#include "gba/ws_globals.h"

namespace {

using namespace ppu_test;


// Tile column c of a map shows this colour.
constexpr uint16_t tile_code(unsigned c) { return rgb15(c, 31 - c, (c * 7) & 31); }

// A picture in some margin geometry, read back by output pixel.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint16_t at(int x, int y) const {
    const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return rgb15(p[0] >> 3, p[1] >> 3, p[2] >> 3);
  }
  // The native picture cut out of a wide one.
  std::vector<uint8_t> native_region(int left, int top) const {
    std::vector<uint8_t> out(gba::GbaPpu::kNativeFrameBytes);
    for (int y = 0; y < 160; ++y)
      std::memcpy(&out[y * 720], &rgb[((static_cast<size_t>(top) + y) * width + left) * 3], 720);
    return out;
  }
};

Frame render(const Scene& s, uint32_t left = 0, uint32_t right = 0, uint32_t top = 0, uint32_t bottom = 0) {
  static gba::GbaPpu ppu;
  ppu.set_view_margins(left, right, top, bottom);
  Frame f;
  f.width = static_cast<int>(ppu.frame_width());
  f.height = static_cast<int>(ppu.frame_height());
  f.rgb.assign(ppu.frame_bytes(), 0x55);
  ppu.render(f.rgb.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  return f;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

void maybe_write_png(const std::string& name, const Frame& f) {
  static const char* dir = [] {
    const char* v = std::getenv("KORVANE_PPU_PNG_DIR");
    return v && *v ? v : nullptr;
  }();
  if (dir == nullptr) return;
  const std::string path = std::string(dir) + "/wide_" + name + ".png";
  stbi_write_png(path.c_str(), f.width, f.height, 3, f.rgb.data(), f.width * 3);
}

// Every hook global back to its default around each test.
class WideTest : public ::testing::Test {
 protected:
  void SetUp() override { korvane::ws_reset_hooks(); }
  void TearDown() override { korvane::ws_reset_hooks(); }
};

// ---- Comparison scenes: rich pictures whose native region must not change

Scene busy_text(bool effects) {
  Scene s;
  s.dispcnt = kDispBg0 | kDispBg1 | kDispBg2 | kDispBg3 | kDispObj | kDisp1d;
  for (unsigned i = 0; i < 256; ++i) s.bg_colour(i, rgb15(i * 7, i * 3, i * 5));
  for (unsigned i = 0; i < 256; ++i) s.obj_colour(i, rgb15(i * 5, i * 11, i * 2));
  for (unsigned t = 1; t < 16; ++t)
    s.tile4(0, t,
            [&](int c, int r) { return ((c * 3 + r * 5 + static_cast<int>(t)) % 6 == 0) ? 0 : (c + r + t) % 15 + 1; });
  for (unsigned bg = 0; bg < 4; ++bg) {
    const unsigned block = 24 + 2 * bg;
    s.bgcnt(bg, bg & 3, 0, block, false, bg == 1 ? 1 : 0);
    s.scroll(bg, static_cast<uint16_t>(bg * 37 + 3), static_cast<uint16_t>(bg * 11));
    for (unsigned ty = 0; ty < 32; ++ty)
      for (unsigned tx = 0; tx < 64; ++tx) {
        const unsigned v = (tx * 7 + ty * 13 + bg * 3) % 17;
        const uint16_t e = v == 0 ? 0 : Scene::entry(v % 15 + 1, v % 4, (v & 1) != 0, (v & 2) != 0);
        if (tx < 32)
          s.map(block, tx, ty, e);
        else if (bg == 1)
          s.map(block + 1, tx - 32, ty, e);
      }
  }
  for (unsigned t = 0; t < 64; ++t)
    s.tile4(Scene::kObjTiles, t, [&](int c, int r) { return (c == r || c + r == 7) ? 0 : (c ^ r ^ t) % 15 + 1; });
  for (unsigned slot = 0; slot < 128; ++slot) {
    Obj o;
    o.x = static_cast<int>((slot * 37) % 300) - 30;
    o.y = static_cast<int>((slot * 53) % 176) - 8;
    o.size = 1;
    o.tile = (slot * 4) % 64;
    o.priority = slot & 3;
    o.bank = slot % 16;
    o.hflip = (slot & 4) != 0;
    o.mode = effects && (slot % 5 == 0) ? 1 : 0;
    s.sprite(slot, o);
  }
  if (effects) {
    s.reg16(kBldCnt, 0x0041 | 0x0E00);
    s.reg16(kBldAlpha, 0x0A06);
  }
  return s;
}

// Mode 1 with a turned affine layer, both rectangular windows (one wrapping
// on both axes), the object window and a fade.
Scene windowed_affine() {
  Scene s = busy_text(false);
  s.dispcnt = 1 | kDispBg0 | kDispBg1 | kDispBg2 | kDispObj | kDisp1d | kDispWin0 | kDispWin1 | kDispObjWin;
  for (unsigned t = 0; t < 8; ++t) s.tile8(0x8000, t, [&](int c, int r) { return (c + r + t) % 5 == 0 ? 0 : 16 + t; });
  s.bgcnt(2, 1, 2, 20, false, 1, false, true);
  for (unsigned i = 0; i < 32 * 32; ++i) s.vram[20 * 2048 + i] = static_cast<uint8_t>(i % 8);
  s.affine(2, 200, -90, 70, 210, 30 * 256, -12 * 256);
  s.reg16(kWin0H, (200 << 8) | 40);  // wraps: 200..239 and 0..39
  s.reg16(kWin0V, (140 << 8) | 30);  // wraps: 140..159 and 0..29
  s.reg16(kWin1H, (60 << 8) | 180);
  s.reg16(kWin1V, (40 << 8) | 120);
  s.reg16(kWinIn, 0x2D17);
  s.reg16(kWinOut, 0x3B2E);
  for (unsigned slot = 0; slot < 6; ++slot)
    s.sprite(120 + slot,
             Obj{.x = 20 + 35 * static_cast<int>(slot), .y = 70, .shape = 0, .size = 3, .mode = 2, .tile = 0});
  s.reg16(kBldCnt, 0x00FF);
  s.reg16(kBldY, 9);
  return s;
}

// Mosaic on a text layer, the affine layer and sprites.
Scene mosaic_scene() {
  Scene s = windowed_affine();
  s.dispcnt = 1 | kDispBg0 | kDispBg1 | kDispBg2 | kDispObj | kDisp1d;
  s.bgcnt(0, 0, 0, 24, false, 0, true);
  s.bgcnt(2, 1, 2, 20, false, 1, true, true);
  for (unsigned slot = 0; slot < 128; slot += 3) {
    uint16_t a0 = static_cast<uint16_t>(s.oam[slot * 8] | (s.oam[slot * 8 + 1] << 8));
    Scene::put16(s.oam, slot * 8, static_cast<uint16_t>(a0 | 0x1000));
  }
  s.reg16(kMosaic, 0x3253);
  return s;
}

Scene bitmap_scene(unsigned mode) {
  Scene s;
  for (int i = 0; i < 0x14000; ++i) s.vram[i] = static_cast<uint8_t>((i * 37) >> 3);
  for (unsigned i = 0; i < 256; ++i) s.bg_colour(i, rgb15(i, i * 3, i * 7));
  s.affine(2, 230, 20, -15, 250, 5 * 256, 3 * 256);
  s.obj_colour(1, kWhite);
  s.solid4(Scene::kObjTiles, 512, 1);
  s.sprite(0, Obj{.x = -10, .y = 20, .size = 2, .tile = 512});
  s.dispcnt = static_cast<uint16_t>(mode | kDispBg2 | kDispObj | (mode == 4 ? 0x10 : 0));
  return s;
}

struct CompareScene {
  const char* name;
  Scene (*build)();
};
const CompareScene kCompareScenes[] = {
    {"busy", [] { return busy_text(false); }}, {"busy_alpha", [] { return busy_text(true); }},
    {"windowed_affine", windowed_affine},      {"mosaic", mosaic_scene},
    {"mode3", [] { return bitmap_scene(3); }}, {"mode4", [] { return bitmap_scene(4); }},
    {"mode5", [] { return bitmap_scene(5); }},
};

struct Geometry {
  uint32_t left, right, top, bottom;
};
const Geometry kGeometries[] = {{40, 40, 0, 0}, {40, 40, 16, 16}, {328, 328, 0, 0}, {7, 100, 3, 0}, {0, 1, 0, 0}};

TEST_F(WideTest, NativeRegionEqualsTheNativeFrame) {
  for (const CompareScene& c : kCompareScenes) {
    const Scene s = c.build();
    const Frame native = render(s);
    for (const Geometry& g : kGeometries) {
      const Frame wide = render(s, g.left, g.right, g.top, g.bottom);
      if (g.left == 40 && g.top == 16) maybe_write_png(c.name, wide);
      EXPECT_EQ(wide.native_region(static_cast<int>(g.left), static_cast<int>(g.top)), native.rgb)
          << c.name << " with margins " << g.left << "/" << g.right << "/" << g.top << "/" << g.bottom;
    }
  }
}

// The line-by-line path draws the same picture as a whole-frame render,
// margin rows included.
TEST_F(WideTest, ScanlinesAgreeWithTheWholeFrame) {
  const Scene s = windowed_affine();
  gba::GbaPpu ppu;
  ppu.set_view_margins(24, 16, 8, 4);
  for (uint32_t line = 0; line < 160; ++line)
    ppu.render_scanline(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  ppu.mark_framebuffer_latched();
  const Frame whole = render(s, 24, 16, 8, 4);
  EXPECT_EQ(std::memcmp(ppu.presented_framebuffer(), whole.rgb.data(), whole.rgb.size()), 0);
}

// ---- Margins without providers

// BG0 with map tile column c solid in tile_code(c), on every map row.
Scene tile_columns(uint16_t hofs = 0) {
  Scene s;
  s.bg_colour(0, kBackdrop);
  for (unsigned c = 0; c < 32; ++c) {
    s.solid4(0, c + 1, (c % 15) + 1);
    s.bg_colour(16 * (c / 15) + (c % 15) + 1, tile_code(c));
  }
  s.bgcnt(0, 0, 0, 28);
  for (unsigned ty = 0; ty < 32; ++ty)
    for (unsigned tx = 0; tx < 32; ++tx) s.map(28, tx, ty, Scene::entry(tx + 1, tx / 15));
  s.scroll(0, hofs, 0);
  s.dispcnt = kDispBg0;
  return s;
}

TEST_F(WideTest, TextBackgroundContinuesIntoTheMargins) {
  const Frame f = render(tile_columns(), 40, 40);
  ASSERT_EQ(f.width, 320);
  // Left margin: tile columns 27-31; right margin: 30, 31, 0, 1, 2.
  const unsigned left_tiles[5] = {27, 28, 29, 30, 31};
  const unsigned right_tiles[5] = {30, 31, 0, 1, 2};
  for (int k = 0; k < 5; ++k) {
    for (int x : {8 * k, 8 * k + 7}) {
      EXPECT_EQ(hex(f.at(x, 50)), hex(tile_code(left_tiles[k]))) << "left margin column " << x;
      EXPECT_EQ(hex(f.at(280 + x, 50)), hex(tile_code(right_tiles[k]))) << "right margin column " << 280 + x;
    }
  }
  EXPECT_EQ(hex(f.at(40, 50)), hex(tile_code(0)));
}

TEST_F(WideTest, MarginRowsWithoutProvidersAreBlack) {
  const Frame f = render(tile_columns(), 0, 0, 10, 6);
  for (int y : {0, 9, 170, 175})
    for (int x : {0, 120, 239}) EXPECT_EQ(hex(f.at(x, y)), hex(kBlack)) << x << ", " << y;
  EXPECT_EQ(hex(f.at(0, 10)), hex(tile_code(0)));
  EXPECT_EQ(hex(f.at(239, 169)), hex(tile_code(29)));
}

TEST_F(WideTest, ForcedBlankWhitensTheWholeRow) {
  Scene s = tile_columns();
  s.dispcnt |= 0x80;
  const Frame f = render(s, 20, 20, 2, 0);
  EXPECT_EQ(hex(f.at(0, 5)), hex(kWhite));
  EXPECT_EQ(hex(f.at(279, 5)), hex(kWhite));
  EXPECT_EQ(hex(f.at(0, 0)), hex(kBlack));  // margin rows stay black
}

// An affine map without wrap-around ends at its edges; with it, it repeats.
TEST_F(WideTest, AffineBackgroundFollowsItsTransformIntoTheMargins) {
  Scene s;
  s.bg_colour(0, kBackdrop);
  s.bg_colour(5, kRed);
  s.solid8(0, 1, 5);
  for (unsigned i = 0; i < 32 * 32; ++i) s.vram[8 * 2048 + i] = 1;  // 256x256 map, all opaque
  s.affine(2, 256, 0, 0, 256, 0, 0);
  s.dispcnt = 1 | kDispBg2;
  s.bgcnt(2, 0, 0, 8, false, 1, false, false);
  Frame f = render(s, 40, 40);
  EXPECT_EQ(hex(f.at(39, 10)), hex(kBackdrop)) << "left of the map";
  EXPECT_EQ(hex(f.at(40 + 255, 10)), hex(kRed)) << "map column 255";
  EXPECT_EQ(hex(f.at(40 + 256, 10)), hex(kBackdrop)) << "right of the map";
  s.bgcnt(2, 0, 0, 8, false, 1, false, true);
  f = render(s, 40, 40);
  EXPECT_EQ(hex(f.at(0, 10)), hex(kRed));
  EXPECT_EQ(hex(f.at(319, 10)), hex(kRed));
}

// Sprites on the native rows, by their X, also in the margins.
Scene sprite_scene(int x, unsigned mode = 0) {
  Scene s;
  s.bg_colour(0, kBackdrop);
  s.obj_colour(1, kGreen);
  for (unsigned t = 0; t < 16; ++t) s.solid4(Scene::kObjTiles, t, 1);
  s.sprite(0, Obj{.x = x, .y = 20, .size = 2, .mode = mode, .tile = 0});  // 32x32
  s.dispcnt = kDispObj | kDisp1d;
  return s;
}

TEST_F(WideTest, SpritesStandInTheMargins) {
  Frame f = render(sprite_scene(-20), 40, 40);
  EXPECT_EQ(hex(f.at(19, 30)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(20, 30)), hex(kGreen));
  EXPECT_EQ(hex(f.at(51, 30)), hex(kGreen));
  EXPECT_EQ(hex(f.at(52, 30)), hex(kBackdrop));
  g_ws_obj_native_clip = 1;
  f = render(sprite_scene(-20), 40, 40);
  EXPECT_EQ(hex(f.at(39, 30)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(40, 30)), hex(kGreen));
  // A 9-bit X of 300 is -212, far into a wide left margin.
  g_ws_obj_native_clip = 0;
  f = render(sprite_scene(300), 300, 0);
  EXPECT_EQ(hex(f.at(300 - 212, 30)), hex(kGreen));
  EXPECT_EQ(hex(f.at(300 - 213, 30)), hex(kBackdrop));
}

// A semi-transparent sprite in the margin blends with the background below
// it, whatever the blend mode, as it does on the native columns.
TEST_F(WideTest, SemiTransparentSpriteBlendsInTheMargin) {
  Scene s = tile_columns();
  for (unsigned t = 0; t < 16; ++t) s.solid4(Scene::kObjTiles, t, 1);
  s.obj_colour(1, rgb15(30, 0, 0));
  s.sprite(0, Obj{.x = -30, .y = 20, .size = 2, .mode = 1, .tile = 0});
  s.dispcnt |= kDispObj | kDisp1d;
  s.reg16(kBldCnt, 0x0100);  // BG0 second target, no blend mode
  s.reg16(kBldAlpha, 0x0808);
  const Frame f = render(s, 40, 40);
  // Output column 20 is map column 236, tile column 29: (29, 2, 11) half
  // and half with (30, 0, 0), green on 6 bits.
  static_assert(tile_code(29) == rgb15(29, 2, 11));
  EXPECT_EQ(hex(f.at(20, 30)), hex(rgb15((30 * 8 + 29 * 8 + 8) >> 4, ((4 * 8 + 8) >> 4) >> 1, (11 * 8 + 8) >> 4)));
  EXPECT_EQ(hex(f.at(40 + 1, 30)), hex(rgb15((30 * 8 + 0 * 8 + 8) >> 4, ((62 * 8 + 8) >> 4) >> 1, 0)))
      << "and on the native columns alike";
}

// Mosaic blocks count from the screen origin, also left of it.
TEST_F(WideTest, MosaicBlocksCountFromTheOriginInTheMargins) {
  Scene s;
  s.bg_colour(0, kBackdrop);
  for (unsigned c = 0; c < 8; ++c) s.bg_colour(c + 1, tile_code(c));
  s.tile4(0, 1, [](int c, int) { return c + 1; });  // texel column c in tile_code(c)
  s.bgcnt(0, 0, 0, 28, false, 0, true);
  s.map_rect(28, 0, 0, 32, 32, Scene::entry(1));
  s.reg16(kMosaic, 0x0003);  // blocks 4 wide
  s.dispcnt = kDispBg0;
  const Frame f = render(s, 40, 0);
  // Native columns -4..-1 (map columns 252..255) show column -4's texel 4.
  for (int d = -4; d < 0; ++d) EXPECT_EQ(hex(f.at(40 + d, 3)), hex(tile_code(4))) << d;
  EXPECT_EQ(hex(f.at(40 - 5, 3)), hex(tile_code(0))) << "block -8..-5";
}

TEST_F(WideTest, PillarboxBlacksMarginsOnlyWithABackgroundOn) {
  g_ws_pillarbox = 1;
  Frame f = render(tile_columns(), 40, 40);
  EXPECT_EQ(hex(f.at(0, 10)), hex(kBlack));
  EXPECT_EQ(hex(f.at(319, 10)), hex(kBlack));
  EXPECT_EQ(hex(f.at(40, 10)), hex(tile_code(0)));
  // Every background off: the backdrop and the sprites show.
  f = render(sprite_scene(-20), 40, 40);
  EXPECT_EQ(hex(f.at(5, 30)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(25, 30)), hex(kGreen));
  // One side only.
  g_ws_pillarbox = 0;
  g_ws_pillarbox_right = 1;
  f = render(tile_columns(), 40, 40);
  EXPECT_EQ(hex(f.at(0, 10)), hex(tile_code(27)));
  EXPECT_EQ(hex(f.at(280, 10)), hex(kBlack));
  g_ws_pillarbox_right = 0;
  g_ws_pillarbox_left = 1;
  f = render(tile_columns(), 40, 40);
  EXPECT_EQ(hex(f.at(39, 10)), hex(kBlack));
  EXPECT_EQ(hex(f.at(280, 10)), hex(tile_code(30)));
}

TEST_F(WideTest, NativeViewLeftMovesTheNativePicture) {
  g_ws_native_view_left = 500;
  // Width 400 (80 + 80): the native picture starts at 400 - 240 = 160.
  Frame f = render(tile_columns(), 80, 80);
  EXPECT_EQ(hex(f.at(160, 10)), hex(tile_code(0)));
  EXPECT_EQ(hex(f.at(159, 10)), hex(tile_code(31)));
  g_ws_native_view_left = 10;
  f = render(tile_columns(), 80, 80);
  EXPECT_EQ(hex(f.at(10, 10)), hex(tile_code(0)));
}

// ---- Windows in the margins

// Window 0 over native columns 0-119 showing BG0; outside it BG0 is off.
Scene half_window() {
  Scene s = tile_columns();
  s.reg16(kWin0H, (0 << 8) | 120);
  s.reg16(kWin0V, (0 << 8) | 160);
  s.reg16(kWinIn, 0x0001);
  s.reg16(kWinOut, 0x0000);
  s.dispcnt |= kDispWin0;
  return s;
}

int tilemap_calls = 0;
int tilemap_keep(uint32_t, int32_t, int32_t, uint16_t*) {
  ++tilemap_calls;
  return 2;
}

TEST_F(WideTest, MixedWindowMasksBlackTheMarginsWithATilemapProvider) {
  // Without a provider the margins take WINOUT: BG0 off, the backdrop.
  Frame f = render(half_window(), 40, 40);
  EXPECT_EQ(hex(f.at(10, 10)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(45, 10)), hex(tile_code(0)));
  g_ws_tilemap_provider = tilemap_keep;
  f = render(half_window(), 40, 40);
  EXPECT_EQ(hex(f.at(10, 10)), hex(kBlack));
  EXPECT_EQ(hex(f.at(300, 10)), hex(kBlack));
  EXPECT_EQ(hex(f.at(45, 10)), hex(tile_code(0)));
  // Authored margins: the window rule there (WINOUT, BG0 off) does not
  // hold back the authored text layer.
  g_ws_authored_margin_layers = 1;
  f = render(half_window(), 40, 40);
  EXPECT_EQ(hex(f.at(10, 10)), hex(tile_code(28)));
  // A uniform window (window 0 everywhere) gives the margins its mask.
  g_ws_authored_margin_layers = 0;
  Scene s = half_window();
  s.reg16(kWin0H, (0 << 8) | 240);
  f = render(s, 40, 40);
  EXPECT_EQ(hex(f.at(10, 10)), hex(tile_code(28)));
}

// ---- The tilemap provider

uint16_t provided_entry = 0;
int provided_result = 0;
int tilemap_answer(uint32_t bg, int32_t x, int32_t y, uint16_t* entry) {
  ++tilemap_calls;
  EXPECT_EQ(bg, 0u);
  EXPECT_TRUE(x < 0 || x > 239 || y < 0 || y > 159) << x << ", " << y;
  *entry = provided_entry;
  return provided_result;
}

TEST_F(WideTest, TilemapProviderAnswersOutsideTheNativePicture) {
  g_ws_tilemap_provider = tilemap_answer;
  provided_entry = Scene::entry(6);  // tile column 5's colour
  struct Case {
    int result;
    uint16_t margin;
  };
  const Case cases[] = {{2, tile_code(27)}, {1, tile_code(5)}, {0, kBackdrop}, {-1, kBackdrop}, {7, kBackdrop}};
  for (const Case& c : cases) {
    provided_result = c.result;
    tilemap_calls = 0;
    const Frame f = render(tile_columns(), 40, 40);
    EXPECT_EQ(hex(f.at(0, 10)), hex(c.margin)) << "result " << c.result;
    EXPECT_EQ(hex(f.at(40, 10)), hex(tile_code(0))) << "native columns never ask";
    EXPECT_EQ(tilemap_calls, 80 * 160) << "once per margin pixel";
  }
}

TEST_F(WideTest, AuthoredMarginRowsAskTheTilemapProvider) {
  g_ws_tilemap_provider = tilemap_answer;
  provided_entry = Scene::entry(4);
  provided_result = 1;
  Frame f = render(tile_columns(), 0, 0, 8, 8);
  EXPECT_EQ(hex(f.at(100, 3)), hex(kBlack)) << "not authored";
  g_ws_authored_margin_layers = 1;
  f = render(tile_columns(), 0, 0, 8, 8);
  EXPECT_EQ(hex(f.at(100, 3)), hex(tile_code(3)));
  EXPECT_EQ(hex(f.at(100, 170)), hex(tile_code(3)));
  EXPECT_EQ(hex(f.at(100, 8)), hex(tile_code(12)));
  g_ws_pillarbox = 1;
  f = render(tile_columns(), 0, 0, 8, 8);
  EXPECT_EQ(hex(f.at(100, 3)), hex(kBlack)) << "pillarbox";
}

// ---- The other providers

int remap_xy(uint32_t, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  if (x < 0) return -1;  // left margin: empty
  if (x >= 240) {        // right margin: the picture's first columns
    *ox = x - 240;
    *oy = y;
    return 1;
  }
  return 0;
}

TEST_F(WideTest, XyProviderRemapsOrEmptiesPixels) {
  g_ws_bg_xy_provider = remap_xy;
  Frame f = render(tile_columns(), 40, 40);
  EXPECT_EQ(hex(f.at(0, 10)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(280, 10)), hex(tile_code(0)));
  EXPECT_EQ(hex(f.at(40, 10)), hex(tile_code(0)));
  // Not asked for a layer outside its mask.
  g_ws_bg_xy_provider_layers = 0xE;
  f = render(tile_columns(), 40, 40);
  EXPECT_EQ(hex(f.at(0, 10)), hex(tile_code(27)));
  // A remapped pixel must pass the window at the point it samples.
  g_ws_bg_xy_provider_layers = 0xF;
  f = render(half_window(), 40, 40);
  EXPECT_EQ(hex(f.at(280, 10)), hex(tile_code(0))) << "samples native column 0, inside window 0";
  EXPECT_EQ(hex(f.at(280 + 39, 10)), hex(tile_code(4)));
  Scene s = half_window();
  s.reg16(kWin0H, (120 << 8) | 240);
  f = render(s, 40, 40);
  EXPECT_EQ(hex(f.at(280, 10)), hex(kBackdrop)) << "samples native column 0, outside the window";
}

int shift_x(uint32_t, int32_t i, int32_t, int32_t* x) {
  if (i < 8) return -1;
  *x += 8;
  return 1;
}

TEST_F(WideTest, XProviderMovesTheSamplingColumn) {
  g_ws_bg_x_provider = shift_x;
  const Frame f = render(tile_columns(), 40, 40);
  EXPECT_EQ(hex(f.at(0, 10)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(8, 10)), hex(tile_code(29)));  // native -32 + 8
  EXPECT_EQ(hex(f.at(40, 10)), hex(tile_code(1)));
}

int attr_x(uint32_t slot, uint16_t, uint16_t, uint16_t, int32_t* x) {
  if (slot != 0) return 0;
  *x = -300;
  return 1;
}
int nine_bit_x(uint32_t x9, int32_t* x) {
  *x = static_cast<int32_t>(x9) + 250;
  return 1;
}

TEST_F(WideTest, SpriteXProviders) {
  g_ws_obj_x_provider = nine_bit_x;
  Frame f = render(sprite_scene(10), 300, 300);
  EXPECT_EQ(hex(f.at(300 + 260, 30)), hex(kGreen));
  EXPECT_EQ(hex(f.at(300 + 259, 30)), hex(kBackdrop));
  g_ws_obj_attr_x_provider = attr_x;  // asked first
  f = render(sprite_scene(10), 300, 300);
  EXPECT_EQ(hex(f.at(0, 30)), hex(kGreen));
  EXPECT_EQ(hex(f.at(31, 30)), hex(kGreen));
  EXPECT_EQ(hex(f.at(32, 30)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(300 + 260, 30)), hex(kBackdrop));
}

// Margin sprite records: 6 bytes each, colour, priority, order, semi.
std::vector<uint8_t> margin_records;
int32_t margin_start = 0;
int32_t margin_count = 0;
const uint8_t* margin_pixels(int32_t, int32_t* start, int32_t* count) {
  *start = margin_start;
  *count = margin_count;
  return margin_records.empty() ? nullptr : margin_records.data();
}
void add_record(int16_t colour, uint8_t priority, uint8_t order = 0, uint8_t semi = 0) {
  const uint16_t c = static_cast<uint16_t>(colour);
  margin_records.insert(margin_records.end(),
                        {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), priority, order, semi, 0});
}

TEST_F(WideTest, MarginSpriteProviderRecords) {
  g_ws_obj_margin_provider = margin_pixels;
  margin_records.clear();
  add_record(static_cast<int16_t>(kYellow), 0);
  add_record(static_cast<int16_t>(kYellow), 4);  // priority 4: nothing
  add_record(-1, 0);                             // negative colour: nothing
  add_record(static_cast<int16_t>(kBlue), 3);    // behind BG0's priority 0
  add_record(static_cast<int16_t>(kYellow), 0);
  margin_start = -5;
  margin_count = 5;
  Scene s = sprite_scene(100);
  Frame f = render(s, 40, 40);
  EXPECT_EQ(hex(f.at(35, 30)), hex(kYellow));
  EXPECT_EQ(hex(f.at(36, 30)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(37, 30)), hex(kBackdrop));
  EXPECT_EQ(hex(f.at(38, 30)), hex(kBlue));
  EXPECT_EQ(hex(f.at(39, 30)), hex(kYellow));
  // In front of a background of lower priority, behind one of higher.
  s = tile_columns();
  s.dispcnt |= kDispObj;
  f = render(s, 40, 40);
  EXPECT_EQ(hex(f.at(35, 30)), hex(kYellow));
  EXPECT_EQ(hex(f.at(38, 30)), hex(tile_code(31)));
  // Records over native columns of a native row are not used.
  margin_start = 0;
  f = render(sprite_scene(100), 40, 40);
  EXPECT_EQ(hex(f.at(40, 30)), hex(kBackdrop));
  // Out-of-range answers are ignored.
  margin_start = -897;
  f = render(sprite_scene(100), 40, 40);
  EXPECT_EQ(hex(f.at(0, 30)), hex(kBackdrop));
  margin_start = -5;
  margin_count = 0;
  f = render(sprite_scene(100), 40, 40);
  EXPECT_EQ(hex(f.at(35, 30)), hex(kBackdrop));
  // Not with the pillarbox.
  margin_count = 5;
  g_ws_pillarbox = 1;
  f = render(sprite_scene(100), 40, 40);
  EXPECT_EQ(hex(f.at(35, 30)), hex(kBackdrop));
}

// ---- Affine filtering

int filter_all(uint32_t, int32_t, uint8_t, int32_t) { return 1; }

TEST_F(WideTest, AffineFilterMixesNeighbouringTexels) {
  Scene s;
  s.bg_colour(0, kBackdrop);
  s.bg_colour(1, rgb15(0, 0, 0));
  s.bg_colour(2, rgb15(31, 16, 8));
  s.tile8(0, 1, [](int c, int) { return c % 2 == 0 ? 1 : 2; });  // columns alternate
  for (unsigned i = 0; i < 16 * 16; ++i) s.vram[8 * 2048 + i] = 1;
  s.bgcnt(2, 0, 0, 8, false, 0, false, true);
  s.affine(2, 256, 0, 0, 256, 128, 0);  // half a texel to the right
  s.dispcnt = 1 | kDispBg2;
  g_ws_affine_filter_provider = filter_all;
  Frame f = render(s, 8, 8);
  EXPECT_EQ(hex(f.at(8, 4)), hex(rgb15(0, 0, 0))) << "filter not enabled";
  g_ws_affine_filter_enabled = 1;
  f = render(s, 8, 8);
  EXPECT_EQ(hex(f.at(8, 4)), hex(rgb15(16, 8, 4))) << "half of each";
}

// ---- Loading a state while margins are set

TEST_F(WideTest, LoadingAStateWithMarginsResetsThePillarbox) {
  gba::GbaPpu source;
  korvane::debug::SnapshotWriter w;
  source.serialize(w);
  struct Case {
    int32_t authored;
    int32_t pillarbox;
  };
  for (const Case c : {Case{0, 1}, Case{1, 0}}) {
    gba::GbaPpu ppu;
    ppu.set_view_margins(8, 8, 0, 0);
    g_ws_authored_margin_layers = c.authored;
    g_ws_pillarbox = 1 - c.pillarbox;
    g_ws_pillarbox_left = 1;
    g_ws_pillarbox_right = 1;
    korvane::debug::SnapshotReader r(w.data());
    ppu.deserialize(r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(g_ws_pillarbox, c.pillarbox);
    EXPECT_EQ(g_ws_pillarbox_left, 0);
    EXPECT_EQ(g_ws_pillarbox_right, 0);
    EXPECT_FALSE(ppu.framebuffer_latched());
  }
  // Without margins the flags are left alone.
  gba::GbaPpu ppu;
  g_ws_pillarbox = 0;
  korvane::debug::SnapshotReader r(w.data());
  ppu.deserialize(r);
  EXPECT_EQ(g_ws_pillarbox, 0);
}

}  // namespace
