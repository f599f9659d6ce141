// Presentation rendering on synthetic scenes: the picture at the native
// size against the native renderer, the band and column geometry, and
// replacement layers and sprites composed in depth order.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "gba/ppu.h"
#include "gba/ppu_compose.h"
#include "gba/ppu_kernels.h"
#include "gba/ppu_present.h"
#include "gba/ppu_present_kernels.h"
#include "gba/ppu_test_scene.h"

namespace {

using gba::GbaPpu;
using namespace ppu_test;


std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint16_t at(uint32_t x, uint32_t y) const {
    const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return rgb15(p[0] >> 3, p[1] >> 3, p[2] >> 3);
  }
};

// Replacement sprites: the slots it claims and the samples of each output
// row, from a function of the row.
class FakeObjects : public GbaPpu::PresentationObjects {
 public:
  struct Sample {
    uint32_t x, slot, index;
    bool semi;
  };
  std::set<uint32_t> slots;
  std::function<std::vector<Sample>(uint32_t row)> samples;
  mutable std::vector<uint32_t> rows_asked;

  bool replaces(uint32_t slot) const override { return slots.count(slot) != 0; }
  void row(uint32_t y, uint32_t width, uint32_t height, GbaPpu::PresentationObjectSink& sink) const override {
    (void)width;
    (void)height;
    rows_asked.push_back(y);
    if (!samples) return;
    for (const Sample& s : samples(y)) sink.sample(s.x, s.slot, s.index, s.semi);
  }
};

Picture present(const Scene& s, GbaPpu::PresentationBackgrounds b, bool* ok = nullptr) {
  static GbaPpu ppu;
  Picture p;
  p.width = b.width;
  p.height = b.height;
  p.rgb.assign(static_cast<size_t>(b.width) * b.height * 3, 0x55);
  const bool r = ppu.render_presentation_backgrounds(p.rgb.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                                     s.pal.data(), b);
  if (ok) *ok = r;
  return p;
}

std::vector<uint8_t> native(const Scene& s) {
  static GbaPpu ppu;
  std::vector<uint8_t> out(GbaPpu::kNativeFrameBytes);
  ppu.render(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  return out;
}

// Mode 1 with two text layers, a turned affine layer, sprites (some
// semi-transparent), window 0 and the object window.
Scene busy_mode1(uint16_t bldcnt, uint16_t bldalpha, uint16_t bldy) {
  Scene s;
  s.dispcnt = 1 | kDispBg0 | kDispBg1 | kDispBg2 | kDispObj | kDisp1d | kDispWin0 | kDispObjWin;
  for (unsigned i = 0; i < 256; ++i) s.bg_colour(i, rgb15(i * 7, i * 3, i * 5));
  for (unsigned i = 0; i < 256; ++i) s.obj_colour(i, rgb15(i * 5, i * 11, i * 2));
  for (unsigned t = 1; t < 16; ++t)
    s.tile4(0, t,
            [&](int c, int r) { return (c * 3 + r * 5 + static_cast<int>(t)) % 6 == 0 ? 0 : (c + r + t) % 15 + 1; });
  for (unsigned bg = 0; bg < 2; ++bg) {
    s.bgcnt(bg, bg, 0, 28 + bg);
    s.scroll(bg, static_cast<uint16_t>(bg * 37 + 3), static_cast<uint16_t>(bg * 11));
    for (unsigned ty = 0; ty < 32; ++ty)
      for (unsigned tx = 0; tx < 32; ++tx) {
        const unsigned v = (tx * 7 + ty * 13 + bg * 3) % 17;
        s.map(28 + bg, tx, ty, v == 0 ? 0 : Scene::entry(v % 15 + 1, v % 4, (v & 1) != 0));
      }
  }
  for (unsigned t = 0; t < 8; ++t) s.tile8(0x8000, t, [&](int c, int r) { return (c + r + t) % 5 == 0 ? 0 : 16 + t; });
  s.bgcnt(2, 1, 2, 20, false, 1, false, true);
  for (unsigned i = 0; i < 32 * 32; ++i) s.vram[20 * 2048 + i] = static_cast<uint8_t>(i % 8);
  s.affine(2, 200, -90, 70, 210, 30 * 256, -12 * 256);
  for (unsigned t = 0; t < 64; ++t)
    s.tile4(Scene::kObjTiles, t, [&](int c, int r) { return (c == r) ? 0 : (c ^ r ^ t) % 15 + 1; });
  for (unsigned slot = 0; slot < 40; ++slot)
    s.sprite(slot, Obj{.x = static_cast<int>(slot * 23 % 250) - 8,
                       .y = static_cast<int>(slot * 41 % 170) - 8,
                       .size = 1,
                       .mode = slot % 4 == 0 ? 1u : 0u,
                       .tile = slot * 4 % 64,
                       .priority = slot & 3,
                       .bank = slot % 16});
  s.sprite(100, Obj{.x = 150, .y = 90, .size = 3, .mode = 2, .tile = 0});
  s.reg16(kWin0H, (200 << 8) | 60);
  s.reg16(kWin0V, (20 << 8) | 120);
  s.reg16(kWinIn, 0x001B);
  s.reg16(kWinOut, 0x3D3F);
  s.reg16(kBldCnt, bldcnt);
  s.reg16(kBldAlpha, bldalpha);
  s.reg16(kBldY, bldy);
  return s;
}

struct EffectCase {
  const char* name;
  uint16_t bldcnt, bldalpha, bldy;
};
const EffectCase kEffects[] = {
    {"none", 0x0000, 0, 0},
    {"alpha", 0x3E51, 0x0A06, 0},
    {"brighten", 0x00BF, 0, 7},
    {"darken sprites too", 0x00D5, 0, 12},
    {"semi sprites in mode 0", 0x0700, 0x0808, 0},
};

TEST(Presentation, AtNativeSizeWithoutReplacementsEqualsTheNativeFrame) {
  for (const EffectCase& c : kEffects) {
    const Scene s = busy_mode1(c.bldcnt, c.bldalpha, c.bldy);
    GbaPpu::PresentationBackgrounds b;
    b.width = 240;
    b.height = 160;
    EXPECT_EQ(present(s, b).rgb, native(s)) << c.name;
    // An objects record that replaces nothing changes nothing either.
    FakeObjects none;
    b.objects = &none;
    EXPECT_EQ(present(s, b).rgb, native(s)) << c.name << ", with an empty objects record";
  }
}

TEST(Presentation, NativeLinesAndColumnsBecomeBlocks) {
  const Scene s = busy_mode1(0x3E51, 0x0A06, 0);
  const std::vector<uint8_t> n = native(s);
  auto native_at = [&](int x, int y) {
    const uint8_t* p = &n[(y * 240 + x) * 3];
    return rgb15(p[0] >> 3, p[1] >> 3, p[2] >> 3);
  };
  GbaPpu::PresentationBackgrounds b;
  b.width = 480;
  b.height = 320;
  FakeObjects objects;
  b.objects = &objects;
  const Picture p = present(s, b);
  for (int y = 0; y < 160; y += 7)
    for (int x = 0; x < 240; x += 5)
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          ASSERT_EQ(hex(p.at(2 * x + dx, 2 * y + dy)), hex(native_at(x, y))) << x << ", " << y;
  // Native line 0 covers output rows 0 and 1, line 1 rows 2 and 3.
  ASSERT_GE(objects.rows_asked.size(), 4u);
  EXPECT_EQ(objects.rows_asked[0], 0u);
  EXPECT_EQ(objects.rows_asked[1], 1u);
  EXPECT_EQ(objects.rows_asked[2], 2u);
  EXPECT_EQ(objects.rows_asked.size(), 320u);
}

TEST(Presentation, OddSizesCoverEveryPixelOnce) {
  const Scene s = busy_mode1(0, 0, 0);
  GbaPpu::PresentationBackgrounds b;
  b.width = 1000;
  b.height = 333;
  FakeObjects objects;
  b.objects = &objects;
  const Picture p = present(s, b);
  EXPECT_EQ(objects.rows_asked.size(), 333u);
  for (uint32_t k = 0; k < objects.rows_asked.size(); ++k) EXPECT_EQ(objects.rows_asked[k], k);
  // No byte keeps its fill.
  size_t untouched = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    untouched += p.rgb[i] == 0x55 && p.rgb[i + 1] == 0x55 && p.rgb[i + 2] == 0x55;
  EXPECT_EQ(untouched, 0u);
}

TEST(Presentation, RefusesBadRequestsAndWhitensForcedBlank) {
  const Scene s = busy_mode1(0, 0, 0);
  GbaPpu ppu;
  struct Case {
    uint32_t width, height;
    uint16_t dispcnt;
    bool ok;
  };
  const Case cases[] = {
      {239, 160, s.dispcnt, false},
      {4097, 160, s.dispcnt, false},
      {240, 159, s.dispcnt, false},
      {240, 4097, s.dispcnt, false},
      {240, 160, static_cast<uint16_t>(s.dispcnt & ~7), false},
      {240, 160, static_cast<uint16_t>((s.dispcnt & ~7) | 2), false},
      {4096, 160, s.dispcnt, true},
  };
  for (const Case& c : cases) {
    GbaPpu::PresentationBackgrounds b;
    b.width = c.width;
    b.height = c.height;
    std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height * 3, 0x55);
    EXPECT_EQ(ppu.render_presentation_backgrounds(out.data(), c.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                                  s.pal.data(), b),
              c.ok)
        << c.width << "x" << c.height;
    if (!c.ok) EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x55)) << "drew nothing";
  }
  GbaPpu::PresentationBackgrounds b;
  b.width = 300;
  b.height = 200;
  std::vector<uint8_t> out(300 * 200 * 3, 0x55);
  const uint8_t* mem[4] = {s.io.data(), s.vram.data(), s.oam.data(), s.pal.data()};
  for (int k = 0; k < 5; ++k) {
    const uint8_t* m[4] = {mem[0], mem[1], mem[2], mem[3]};
    if (k < 4) m[k] = nullptr;
    uint8_t* o = k == 4 ? nullptr : out.data();
    if (k == 4) m[0] = mem[0];
    EXPECT_FALSE(ppu.render_presentation_backgrounds(k == 4 ? o : out.data(), s.dispcnt, m[0], m[1], m[2], m[3], b))
        << "null argument " << k;
  }
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x55));
  EXPECT_TRUE(ppu.render_presentation_backgrounds(out.data(), s.dispcnt | 0x80, s.io.data(), s.vram.data(),
                                                  s.oam.data(), s.pal.data(), b));
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xFF));
}

// ---- Replacement layers

// Mode 1: BG0 opaque red on the left half of the screen (priority 0).
Scene half_red() {
  Scene s;
  s.bg_colour(0, kBackdrop);
  s.bg_colour(1, kRed);
  s.bg_colour(2, kGreen);
  s.bg_colour(3, kBlue);
  s.solid4(0, 1, 1);
  s.bgcnt(0, 0, 0, 28);
  s.map_rect(28, 0, 0, 15, 32, Scene::entry(1));
  s.bgcnt(1, 3, 0, 29);
  s.dispcnt = 1 | kDispBg0 | kDispBg1;
  return s;
}

TEST(Presentation, ReplacementLayerBehindANativeLayer) {
  const Scene s = half_red();
  GbaPpu::PresentationBackgrounds b;
  b.width = 480;
  b.height = 320;
  std::vector<uint8_t> layer(480 * 320, 2);  // green everywhere
  b.layers[1] = layer.data();
  for (uint16_t bld : {uint16_t{0x0000}, uint16_t{0x0040}}) {  // fast path, then the composer
    Scene t = s;
    t.reg16(kBldCnt, bld);
    const Picture p = present(t, b);
    EXPECT_EQ(hex(p.at(0, 0)), hex(kRed)) << bld;
    EXPECT_EQ(hex(p.at(239, 319)), hex(kRed)) << bld;
    EXPECT_EQ(hex(p.at(240, 0)), hex(kGreen)) << bld;
    EXPECT_EQ(hex(p.at(479, 319)), hex(kGreen)) << bld;
  }
  // Transparent bytes show what is behind; a disabled layer shows nothing.
  layer.assign(layer.size(), 0);
  for (int k = 0; k < 480; k += 2) layer[5 * 480 + k] = 3;
  Picture p = present(s, b);
  EXPECT_EQ(hex(p.at(300, 5)), hex(kBlue));
  EXPECT_EQ(hex(p.at(301, 5)), hex(kBackdrop));
  Scene off = s;
  off.dispcnt &= static_cast<uint16_t>(~kDispBg1);
  p = present(off, b);
  EXPECT_EQ(hex(p.at(300, 5)), hex(kBackdrop));
}

TEST(Presentation, ReplacementLayerInFrontAndItsEffects) {
  Scene s = half_red();
  s.bgcnt(1, 0, 0, 29);  // BG1 priority 0, in front of nothing but behind BG0
  s.bgcnt(0, 1, 0, 28);  // BG0 now behind BG1
  GbaPpu::PresentationBackgrounds b;
  b.width = 240;
  b.height = 160;
  std::vector<uint8_t> layer(240 * 160, 3);
  b.layers[1] = layer.data();
  EXPECT_EQ(hex(present(s, b).at(10, 10)), hex(kBlue));
  // Darkened as a first target where the window allows effects, from the
  // second colour table.
  s.reg16(kBldCnt, 0x00C2);
  s.reg16(kBldY, 16);
  s.reg16(kWin0H, (0 << 8) | 100);
  s.reg16(kWin0V, (0 << 8) | 160);
  s.reg16(kWinIn, 0x003F);
  s.reg16(kWinOut, 0x001F);
  s.dispcnt |= kDispWin0;
  Picture p = present(s, b);
  EXPECT_EQ(hex(p.at(10, 10)), hex(0));
  EXPECT_EQ(hex(p.at(150, 10)), hex(kBlue));
  // Alpha mode: the replacement layer blends with the native layer below.
  s.reg16(kBldCnt, 0x0142);
  s.reg16(kBldAlpha, 0x0808);
  p = present(s, b);
  EXPECT_EQ(hex(p.at(10, 10)), hex(rgb15(16, 0, 16)));
  // Brightened from the colour table, bit 15 of the palette entry is green's
  // low bit as it is on the composer's and the native lines' road.
  s.bg_colour(3, 0x8000 | rgb15(0, 3, 0));
  s.reg16(kBldCnt, 0x0082);
  s.reg16(kBldY, 7);
  s.dispcnt &= static_cast<uint16_t>(~kDispWin0);
  EXPECT_EQ(hex(present(s, b).at(10, 10)), hex(rgb15(14, 16, 14)));
}

// ---- Replacement sprites

// A native 8x8 sprite in OAM slot 3 at (100, 50), yellow, and BG0 grey.
Scene sprite_scene() {
  Scene s;
  s.bg_colour(0, kBackdrop);
  s.bg_colour(1, kGrey);
  s.solid4(0, 1, 1);
  s.bgcnt(0, 1, 0, 28);
  s.map_rect(28, 0, 0, 32, 32, Scene::entry(1));
  s.obj_colour(1, kYellow);
  s.obj_colour(2, kRed);
  s.obj_colour(3, kBlue);
  s.solid4(Scene::kObjTiles, 0, 1);
  s.sprite(3, Obj{.x = 100, .y = 50, .tile = 0, .priority = 0});
  s.sprite(5, Obj{.x = 0, .y = 0, .tile = 0, .priority = 2});  // priority 2: behind BG0
  s.dispcnt = 1 | kDispBg0 | kDispObj | kDisp1d;
  return s;
}

TEST(Presentation, ReplacedSpritesComeOnlyFromTheirSamples) {
  const Scene s = sprite_scene();
  FakeObjects objects;
  objects.slots = {3, 5};
  objects.samples = [](uint32_t row) {
    std::vector<FakeObjects::Sample> v;
    if (row == 20) {
      v.push_back({10, 3, 2, false});    // red, slot 3
      v.push_back({10, 3, 3, false});    // the same sprite again: dropped
      v.push_back({11, 7, 2, false});    // slot 7 is not replaced: dropped
      v.push_back({12, 3, 0, false});    // index 0: dropped
      v.push_back({13, 3, 256, false});  // index 256: dropped
      v.push_back({480, 3, 2, false});   // past the width: dropped
      v.push_back({14, 128, 2, false});  // slot 128: dropped
      v.push_back({15, 5, 3, false});    // slot 5, priority 2: behind BG0
      v.push_back({16, 5, 3, false});
      v.push_back({16, 3, 2, false});  // slot 3 in front of slot 5
    }
    return v;
  };
  GbaPpu::PresentationBackgrounds b;
  b.width = 480;
  b.height = 320;
  b.objects = &objects;
  const Picture p = present(s, b);
  EXPECT_EQ(hex(p.at(200, 100)), hex(kGrey)) << "slot 3 is not drawn natively";
  EXPECT_EQ(hex(p.at(10, 20)), hex(kRed));
  for (uint32_t x : {11u, 12u, 13u, 14u}) EXPECT_EQ(hex(p.at(x, 20)), hex(kGrey)) << x;
  EXPECT_EQ(hex(p.at(15, 20)), hex(kGrey)) << "behind the background";
  EXPECT_EQ(hex(p.at(16, 20)), hex(kRed));
  EXPECT_EQ(hex(p.at(10, 22)), hex(kGrey)) << "records of the last band are emptied";
  // Without sprites enabled the objects are never asked.
  Scene off = s;
  off.dispcnt &= static_cast<uint16_t>(~kDispObj);
  objects.rows_asked.clear();
  present(off, b);
  EXPECT_TRUE(objects.rows_asked.empty());
}

TEST(Presentation, SemiTransparentReplacedSpriteBlendsWithTheLayerBelow) {
  Scene s = sprite_scene();
  s.reg16(kBldCnt, 0x0100);  // BG0 second target, no blend mode
  s.reg16(kBldAlpha, 0x0808);
  FakeObjects objects;
  objects.slots = {3};
  objects.samples = [](uint32_t row) {
    std::vector<FakeObjects::Sample> v;
    if (row == 50) v.push_back({100, 3, 2, true});
    if (row == 51) v.push_back({100, 3, 2, false});
    return v;
  };
  GbaPpu::PresentationBackgrounds b;
  b.width = 240;
  b.height = 160;
  b.objects = &objects;
  const Picture p = present(s, b);
  EXPECT_EQ(hex(p.at(100, 50)), hex(rgb15(24, 8, 8)));  // red and grey, half each
  EXPECT_EQ(hex(p.at(100, 51)), hex(kRed));
  // Over a native sprite it still blends with the background: sprites are
  // one layer.
  s.sprite(9, Obj{.x = 96, .y = 48, .tile = 0, .priority = 1});
  const Picture q = present(s, b);
  EXPECT_EQ(hex(q.at(100, 50)), hex(rgb15(24, 8, 8)));
  EXPECT_EQ(hex(q.at(99, 50)), hex(kYellow));
}

// A replaced sprite and a replacement layer meet by their priorities, as
// native sprites and backgrounds do.
TEST(Presentation, ReplacedSpriteAndReplacementLayerInDepthOrder) {
  Scene s = sprite_scene();
  s.bg_colour(3, kBlue);
  s.bgcnt(1, 1, 0, 29);  // BG1 priority 1, replaced
  s.dispcnt |= kDispBg1;
  Scene::put16(s.oam, 3 * 8 + 4, static_cast<uint16_t>(2 << 10));  // slot 3 priority 2
  FakeObjects objects;
  objects.slots = {3};
  objects.samples = [](uint32_t row) {
    std::vector<FakeObjects::Sample> v;
    if (row == 7)
      for (uint32_t x = 0; x < 8; ++x) v.push_back({x, 3, 2, false});
    return v;
  };
  GbaPpu::PresentationBackgrounds b;
  b.width = 480;
  b.height = 320;
  b.objects = &objects;
  std::vector<uint8_t> layer(480 * 320, 0);
  for (uint32_t x = 0; x < 4; ++x) layer[7 * 480 + x] = 3;  // blue over the first four sprite pixels
  b.layers[1] = layer.data();
  Picture p = present(s, b);
  EXPECT_EQ(hex(p.at(2, 7)), hex(kGrey)) << "BG0 (priority 1, background 0) in front of both";
  s.bgcnt(0, 3, 0, 28);  // BG0 to the back
  p = present(s, b);
  EXPECT_EQ(hex(p.at(2, 7)), hex(kBlue)) << "replacement layer (priority 1) in front of the priority-2 sprite";
  EXPECT_EQ(hex(p.at(5, 7)), hex(kRed)) << "the sprite where the layer is transparent";
  EXPECT_EQ(hex(p.at(9, 7)), hex(kYellow)) << "native slot 5, behind the replaced slot 3 elsewhere";
  Scene::put16(s.oam, 3 * 8 + 4, static_cast<uint16_t>(1 << 10));  // sprite priority 1: before BG1
  p = present(s, b);
  EXPECT_EQ(hex(p.at(2, 7)), hex(kRed));
}

// ---- The ground provider

int ground_calls = 0;
int32_t ground(uint32_t, uint32_t, int32_t, int32_t, uint8_t* out) {
  ++ground_calls;
  *out = 1;
  return 1;
}

TEST(Presentation, SuppressProvidersKeepsTheGroundProviderOut) {
  Scene s = busy_mode1(0, 0, 0);
  GbaPpu::PresentationBackgrounds b;
  b.width = 240;
  b.height = 160;
  g_affine_ground_provider = ground;
  ground_calls = 0;
  present(s, b);
  EXPECT_GT(ground_calls, 0);
  ground_calls = 0;
  b.suppress_providers = 1;
  const Picture p = present(s, b);
  g_affine_ground_provider = nullptr;
  EXPECT_EQ(ground_calls, 0);
  b.suppress_providers = 0;
  EXPECT_EQ(p.rgb, present(s, b).rgb);
}

// Replaced sprites sampled from nothing but the row, as a real sampler is:
// safe to ask on several threads at once.
class StripedObjects : public GbaPpu::PresentationObjects {
 public:
  mutable uint32_t prepared_width = 0;
  bool replaces(uint32_t slot) const override { return slot % 4 == 3 || slot == 100; }
  void prepare(uint32_t width, uint32_t /*height*/) const override { prepared_width = width; }
  void row(uint32_t y, uint32_t width, uint32_t /*height*/, GbaPpu::PresentationObjectSink& sink) const override {
    uint8_t run[64];
    for (uint32_t k = 0; k < 64; ++k) run[k] = static_cast<uint8_t>((k + y) % 9 == 0 ? 0 : (k * 3 + y) % 255 + 1);
    for (uint32_t slot : {3u, 7u, 39u}) {
      const uint32_t x = (y * (slot + 5) + slot * 97) % width;
      sink.samples(x, std::min<uint32_t>(64, width - x), slot, run, slot == 7);
    }
    if (y % 5 == 0) sink.sample((y * 13) % width, 11, 17, false);
  }
};

// Bands of uneven size, each on a thread of its own.
struct ThreadSplit {
  int calls = 0;
  static void run(void* owner, uint32_t lines, GbaPpu::PresentationLineSplit::Band band, void* context) {
    ++static_cast<ThreadSplit*>(owner)->calls;
    const uint32_t edges[] = {0, 1, 23, 24, 80, 81, 159, lines};
    std::vector<std::thread> threads;
    for (size_t k = 0; k + 1 < std::size(edges); ++k)
      threads.emplace_back([=] { band(context, edges[k], edges[k + 1]); });
    for (std::thread& t : threads) t.join();
  }
};

// A w x h presentation of one replacement layer (background 1) and the
// given objects, the providers kept out.
GbaPpu::PresentationBackgrounds one_layer_backgrounds(uint32_t w, uint32_t h, const std::vector<uint8_t>& layer,
                                                      const GbaPpu::PresentationObjects& objects) {
  GbaPpu::PresentationBackgrounds b;
  b.width = w;
  b.height = h;
  b.layers[1] = layer.data();
  b.objects = &objects;
  b.suppress_providers = 1;
  return b;
}

// Lines drawn on several threads at once give the picture of one thread,
// under every effect, with replaced sprites and a replacement layer; with
// the providers consulted the lines stay on the calling thread.
TEST(Presentation, LinesSplitAmongThreadsGiveTheSamePicture) {
  const uint32_t w = 1000, h = 700;
  std::vector<uint8_t> layer(size_t{w} * h);
  for (size_t i = 0; i < layer.size(); ++i) layer[i] = static_cast<uint8_t>((i / 3) % 7 == 0 ? 0 : i * 31 / 7);
  StripedObjects objects;
  ThreadSplit threads;
  const GbaPpu::PresentationLineSplit split{ThreadSplit::run, &threads};
  for (const EffectCase& c : kEffects) {
    const Scene s = busy_mode1(c.bldcnt, c.bldalpha, c.bldy);
    GbaPpu::PresentationBackgrounds b = one_layer_backgrounds(w, h, layer, objects);
    static GbaPpu ppu;
    std::vector<uint8_t> one(size_t{w} * h * 3, 0x55), many(size_t{w} * h * 3, 0xAA);
    ASSERT_TRUE(ppu.render_presentation_backgrounds(one.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                                    s.pal.data(), b));
    EXPECT_EQ(objects.prepared_width, w);
    const int before = threads.calls;
    ASSERT_TRUE(ppu.render_presentation_backgrounds(many.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                                    s.pal.data(), b, &split));
    EXPECT_EQ(threads.calls, before + 1);
    EXPECT_TRUE(one == many) << c.name;
    b.suppress_providers = 0;
    std::fill(many.begin(), many.end(), 0xAA);
    ASSERT_TRUE(ppu.render_presentation_backgrounds(many.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                                    s.pal.data(), b, &split));
    EXPECT_EQ(threads.calls, before + 1) << "providers are asked on the calling thread only";
    EXPECT_TRUE(one == many) << c.name;
  }
}

// The striped samples, each run handed over one shown sample at a time.
class OneByOneStripedObjects : public StripedObjects {
 public:
  void row(uint32_t y, uint32_t width, uint32_t height, GbaPpu::PresentationObjectSink& sink) const override {
    // samples() is the sink's own: one sample() a shown column.
    struct Single : GbaPpu::PresentationObjectSink {
      GbaPpu::PresentationObjectSink* to = nullptr;
      void sample(uint32_t x, uint32_t slot, uint32_t index, bool semi) override { to->sample(x, slot, index, semi); }
    } single;
    single.to = &sink;
    StripedObjects::row(y, width, height, single);
  }
};

// Runs of samples give the pictures of the same samples one at a time,
// under every effect: on lines for the composer (alpha blending) the runs
// mark the columns they show in as well as their records.
TEST(Presentation, RunsOfSamplesGiveThePicturesOfSingleSamples) {
  StripedObjects runs;
  OneByOneStripedObjects singles;
  for (const EffectCase& c : kEffects) {
    const Scene s = busy_mode1(c.bldcnt, c.bldalpha, c.bldy);
    GbaPpu::PresentationBackgrounds b;
    b.width = 720;
    b.height = 480;
    b.objects = &singles;
    const Picture want = present(s, b);
    b.objects = &runs;
    EXPECT_TRUE(present(s, b).rgb == want.rgb) << c.name;
  }
}

// Bands of one line each, all on the calling thread, last line first.
struct LineByLineSplit {
  static void run(void*, uint32_t lines, GbaPpu::PresentationLineSplit::Band band, void* context) {
    for (uint32_t line = lines; line-- > 0;) band(context, line, line + 1);
  }
};

// Sprites whose replaced slots change between pictures behind one pointer.
class SwitchedStripedObjects : public StripedObjects {
 public:
  mutable bool odd = false;
  bool replaces(uint32_t slot) const override { return slot % 4 == 3 && (slot != 7 || !odd); }
};

// A thread's bands of one picture share what its first band prepared, and
// no later picture takes it over: lines drawn one band each, the first
// line last, after a picture with other replaced slots behind the same
// pointer on the same thread, give the picture drawn as one band.
TEST(Presentation, BandsOfOnePicturePreparedOnceAndNoOtherPicture) {
  const uint32_t w = 600, h = 400;
  std::vector<uint8_t> layer(size_t{w} * h);
  for (size_t i = 0; i < layer.size(); ++i) layer[i] = static_cast<uint8_t>((i / 3) % 5 == 0 ? 0 : i * 29 / 7);
  SwitchedStripedObjects objects;
  const GbaPpu::PresentationLineSplit split{LineByLineSplit::run, nullptr};
  const Scene s = busy_mode1(0, 0, 0);
  const GbaPpu::PresentationBackgrounds b = one_layer_backgrounds(w, h, layer, objects);
  const GbaPpu ppu;
  auto draw = [&](bool odd, const GbaPpu::PresentationLineSplit* by) {
    objects.odd = odd;
    std::vector<uint8_t> out(size_t{w} * h * 3, 0x55);
    EXPECT_TRUE(ppu.render_presentation_backgrounds(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                                    s.pal.data(), b, by));
    return out;
  };
  for (const bool odd_second : {true, false}) {
    const std::vector<uint8_t> whole = draw(odd_second, nullptr);
    ASSERT_FALSE(whole == draw(!odd_second, nullptr)) << "the slots change the picture";
    draw(!odd_second, &split);
    EXPECT_TRUE(whole == draw(odd_second, &split)) << (odd_second ? "slot 7 replaced first" : "slot 7 replaced second");
  }
}

// A thread's band scratch keeps the inputs a line had over the whole width
// for the next line and picture: a picture drawn after another one on the
// same thread equals the same picture drawn first on a thread of its own,
// for changes to what is one value over a line (a layer's depth and its
// effect flags, windows, native sprites) in both orders.
TEST(Presentation, InputsKeptFromTheLastPictureOnlyWhereTheyAreTheSame) {
  const uint32_t w = 700, h = 300;
  std::vector<uint8_t> layer(size_t{w} * h);
  for (size_t i = 0; i < layer.size(); ++i) layer[i] = static_cast<uint8_t>((i / 5) % 6 == 0 ? 0 : i * 13 / 5);
  StripedObjects objects;
  Scene base = busy_mode1(0, 0, 0);
  base.dispcnt &= static_cast<uint16_t>(~(kDispWin0 | kDispObjWin));
  struct Change {
    const char* name;
    std::function<void(Scene&)> apply;
  };
  const Change changes[] = {
      {"layer behind", [](Scene& s) { s.bgcnt(0, 2, 0, 28); }},
      {"layer a first target under brightness",
       [](Scene& s) {
         s.reg16(kBldCnt, 0x0081);
         s.reg16(kBldY, 9);
       }},
      {"layer a second target", [](Scene& s) { s.reg16(kBldCnt, 0x0110); }},
      {"windows", [](Scene& s) { s.dispcnt |= kDispWin0 | kDispObjWin; }},
      {"replaced sprites only",
       [](Scene& s) {
         for (unsigned slot = 0; slot < 128; ++slot) {
           if (slot % 4 == 3 || slot == 100) continue;
           const uint16_t a0 = static_cast<uint16_t>(s.oam[8 * slot] | s.oam[8 * slot + 1] << 8);
           Scene::put16(s.oam, 8 * slot, static_cast<uint16_t>((a0 & ~0x100u) | 0x200u));
         }
       }},
  };
  auto draw = [&](const Scene& s) {
    GbaPpu::PresentationBackgrounds b;
    b.width = w;
    b.height = h;
    b.layers[0] = layer.data();
    b.objects = &objects;
    const GbaPpu ppu;
    std::vector<uint8_t> out(size_t{w} * h * 3, 0x55);
    EXPECT_TRUE(ppu.render_presentation_backgrounds(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                                    s.pal.data(), b));
    return out;
  };
  auto on_a_thread = [](auto&& fn) {
    std::thread t(fn);
    t.join();
  };
  for (const Change& c : changes) {
    Scene changed = base;
    c.apply(changed);
    for (const bool changed_second : {true, false}) {
      const Scene& first = changed_second ? base : changed;
      const Scene& second = changed_second ? changed : base;
      std::vector<uint8_t> alone, after;
      on_a_thread([&] { alone = draw(second); });
      on_a_thread([&] {
        draw(first);
        after = draw(second);
      });
      EXPECT_TRUE(alone == after) << c.name << (changed_second ? ", changed second" : ", changed first");
    }
  }
}

// A line's column passes made whole (its views first, every column and
// block without a branch) give the pictures of the passes column after
// column: under every effect, with windows and without, with a replacement
// layer in front of the replaced sprites that hides some blocks and not
// others, at a width whose blocks span more than eight native columns and
// at wider ones; with the replaced sprites over the native layers, so that
// they show through the layer's holes; and without the layer.
// The striped samples, leaving out the blocks of 16 columns the sink says
// are hidden, as the sprite sampler does; of priority-3 slots only (the
// scene's slots 3 to 39 of every fourth), so that nearer layers hide them.
class HidingStripedObjects : public StripedObjects {
 public:
  bool replaces(uint32_t slot) const override { return slot % 4 == 3 && slot < 40; }
  void row(uint32_t y, uint32_t width, uint32_t height, GbaPpu::PresentationObjectSink& sink) const override {
    struct Shown : GbaPpu::PresentationObjectSink {
      GbaPpu::PresentationObjectSink* to = nullptr;
      bool open(uint32_t x) const { return to->hidden == nullptr || !((to->hidden[x / 1024] >> (x / 16 % 64)) & 1); }
      void sample(uint32_t x, uint32_t slot, uint32_t index, bool semi) override {
        if (open(x)) to->sample(x, slot, index, semi);
      }
      void samples(uint32_t x, uint32_t count, uint32_t slot, const uint8_t* indices, bool semi) override {
        for (uint32_t k = 0; k < count; ++k)
          if (open(x + k)) to->sample(x + k, slot, indices[k], semi);
      }
    } shown;
    shown.to = &sink;
    StripedObjects::row(y, width, height, shown);
  }
};

TEST(Presentation, WholeColumnPassesGiveThePicturesOfOneColumnAtATime) {
  HidingStripedObjects objects;
  for (const uint32_t w : {240u, 480u, 1000u, 1620u}) {
    const uint32_t h = w * 2 / 3;
    std::vector<uint8_t> layer(size_t{w} * h);
    // Set but for every seventh pixel in a third of the picture: blocks
    // there are open, not hidden, and the rest whole.
    for (size_t i = 0; i < layer.size(); ++i) {
      const size_t x = i % w, y = i / w;
      const bool hole = (x * 3 / w + y * 4 / h) % 3 == 0 && x % 7 == 0;
      layer[i] = static_cast<uint8_t>(hole ? 0 : i * 29 / 5 | 1);
    }
    for (const int layout : {0, 1, 2}) {
      const bool sprites_over = layout != 0, layer_shown = layout != 2;
      for (const bool windows : {true, false}) {
        for (const EffectCase& c : kEffects) {
          Scene s = busy_mode1(c.bldcnt, c.bldalpha, c.bldy);
          if (!windows) s.dispcnt &= static_cast<uint16_t>(~(kDispWin0 | kDispObjWin));
          if (sprites_over) {
            s.bgcnt(1, 3, 0, 29);
            s.bgcnt(2, 3, 2, 20, false, 1, false, true);
          }
          GbaPpu::PresentationBackgrounds b;
          b.width = w;
          b.height = h;
          if (layer_shown) b.layers[0] = layer.data();
          b.objects = &objects;
          gba::ppu::use_whole_column_passes(false);
          const Picture want = present(s, b);
          gba::ppu::use_whole_column_passes(true);
          const Picture got = present(s, b);
          EXPECT_TRUE(got.rgb == want.rgb) << w << " wide, " << c.name << (windows ? ", windows" : "")
                                           << (sprites_over ? ", sprites over the native layers" : "")
                                           << (layer_shown ? "" : ", without the layer");
        }
      }
    }
  }
}

// Where a line has no native sprite its records without sprites are its
// records: the row pass then reads one spread row for both. Pictures with
// the rows shared where equal are those with both rows spread, under every
// effect, with the scene's native sprites (lines with and without) and
// with none.
TEST(Presentation, RecordRowsSharedWhereEqualGiveThePicturesOfTwoRows) {
  HidingStripedObjects objects;
  const uint32_t w = 1000, h = 666;
  std::vector<uint8_t> layer(size_t{w} * h);
  for (size_t i = 0; i < layer.size(); ++i) layer[i] = static_cast<uint8_t>((i % w) % 9 == 0 ? 0 : i * 29 / 5 | 1);
  for (const bool native_sprites : {true, false}) {
    for (const EffectCase& c : kEffects) {
      Scene s = busy_mode1(c.bldcnt, c.bldalpha, c.bldy);
      s.bgcnt(1, 3, 0, 29);
      if (!native_sprites)
        for (uint32_t slot = 0; slot < 40; ++slot)
          if (!objects.replaces(slot)) s.oam[8 * slot + 1] = 0x02;  // hidden
      GbaPpu::PresentationBackgrounds b;
      b.width = w;
      b.height = h;
      b.layers[0] = layer.data();
      b.objects = &objects;
      gba::ppu::use_shared_record_rows(false);
      const Picture want = present(s, b);
      gba::ppu::use_shared_record_rows(true);
      const Picture got = present(s, b);
      EXPECT_TRUE(got.rgb == want.rgb) << c.name << (native_sprites ? "" : ", no native sprite");
    }
  }
}

// A random palette of 1024 colours, also as three planes (red, green, blue).
struct RandomColours {
  std::vector<uint32_t> colours = std::vector<uint32_t>(1024);
  std::vector<uint8_t> planes = std::vector<uint8_t>(3 * 1024);
  explicit RandomColours(std::mt19937& rng) {
    for (uint32_t& c : colours) c = rng() & 0xFFFFFF;
    for (size_t i = 0; i < 1024; ++i)
      for (size_t c = 0; c < 3; ++c) planes[1024 * c + i] = static_cast<uint8_t>(colours[i] >> (8 * c));
  }
};

// A row's per-pixel inputs for the row pass: native top, base top and sprite
// records from `record`, first-target and fine gates, native colours and the
// four layers' records.
struct RandomRowArrays {
  std::vector<uint32_t> arrays[10];
  template <class Record>
  RandomRowArrays(uint32_t width, std::mt19937& rng, Record& record) {
    namespace pixel = gba::ppu::pixel;
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (auto& a : arrays) a.resize(width);
    for (uint32_t k = 0; k < width; ++k) {
      arrays[0][k] = record();
      arrays[1][k] = record();
      arrays[2][k] = record();
      arrays[3][k] = below(2) ? pixel::kFirstTarget : 0;
      arrays[4][k] = below(4) == 0 ? pixel::kNone : 0;
      arrays[5][k] = rng() & 0xFFFFFF;
      for (int a = 0; a < 4; ++a) arrays[6 + a][k] = record() & ~0xFFu;
    }
  }
  std::vector<uint32_t>& operator[](size_t i) { return arrays[i]; }
  // The inputs over these arrays and `palette`; the layer count and the
  // sprites' target flags are the caller's.
  gba::ppu::PresentRowInputs inputs(const RandomColours& palette) {
    gba::ppu::PresentRowInputs in;
    in.top = arrays[0].data();
    in.base_top = arrays[1].data();
    in.sprites = arrays[2].data();
    in.first_gate = arrays[3].data();
    in.fine_gate = arrays[4].data();
    in.native_rgb = arrays[5].data();
    for (int a = 0; a < 4; ++a) in.layer_record[a] = arrays[6 + a].data();
    in.colours = palette.colours.data();
    in.colour_planes = palette.planes.data();
    return in;
  }
};

// A record of depth 1 and up, so deeper than a layer's depth-0 one (one in
// six none), with direct, semi-transparent and target flags.
// The row pass's builds beside the baseline, null where this CPU does not
// run one.
std::array<const gba::ppu::PresentKernels*, 3> fast_present_builds() {
  return {gba::ppu::avx2_present_kernels(), gba::ppu::avx512_present_kernels(),
          gba::ppu::avx512_vbmi_present_kernels()};
}

uint32_t deeper_record(std::mt19937& rng) {
  namespace pixel = gba::ppu::pixel;
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    if (below(6) == 0) return pixel::kNone;
    const uint32_t flags = (below(8) == 0 ? pixel::kDirect : 0) | (below(2) ? pixel::kFirstTarget : 0) |
                           (below(2) ? pixel::kSecondTarget : 0) | (below(8) == 0 ? pixel::kSemiTransparent : 0);
    return ((1 + below(0x3FD)) << pixel::kDepthShift) | flags | below(0x10000);
}

// The four layers' bytes of a row, about a third of them empty.
struct RandomLayerRows {
  std::vector<std::vector<uint8_t>> rows;
  const uint8_t* layers[4];
  RandomLayerRows(uint32_t width, std::mt19937& rng) : rows(4, std::vector<uint8_t>(width)) {
    for (int a = 0; a < 4; ++a) {
      for (uint8_t& b : rows[a]) b = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
      layers[a] = rows[a].data();
    }
  }
};

// A band's layer count (1 to 4) and the sprites' target flags.
void random_band_flags(gba::ppu::PresentRowInputs& in, std::mt19937& rng) {
  namespace pixel = gba::ppu::pixel;
  in.layer_count = 1 + static_cast<int>(rng() % 4);
  in.sprite_second = rng() % 2 ? pixel::kSecondTarget : 0;
  in.sprite_first = rng() % 2 ? pixel::kFirstTarget : 0;
}

// The row pass, the packing and the sprite runs of a fast build against the
// baseline one on random band inputs: records of every depth with direct,
// semi-transparent and target flags, empty and masked sprite records and
// layer bytes, at widths around the eight- and sixteen-pixel steps.
void expect_rows_of_the_baseline(const gba::ppu::PresentKernels& fast) {
  using gba::ppu::PresentKernels;
  namespace pixel = gba::ppu::pixel;
  const PresentKernels* avx2 = &fast;
  const PresentKernels& base = gba::ppu::baseline_present_kernels();
  std::mt19937 rng(35);
  // Spreading each native column's value over its output columns, the
  // columns exactly 240 (nothing past them is read): at picture widths
  // around the vector steps, over the whole row and over its first part.
  for (const uint32_t picture : {240u, 241u, 247u, 255u, 256u, 257u, 480u, 1001u, 1620u, 3240u, 4096u}) {
    std::vector<uint32_t> per_column(240);
    for (uint32_t& v : per_column) v = static_cast<uint32_t>(rng());
    std::vector<uint16_t> native_of(picture);
    for (uint32_t k = 0; k < picture; ++k) native_of[k] = static_cast<uint16_t>((2 * k + 1) * 240 / (2 * picture));
    for (const uint32_t count : {picture, picture / 3, 9u}) {
      std::vector<uint32_t> want(count + 16, 0xEEEEEEEEu), got(count + 16, 0xEEEEEEEEu);
      for (uint32_t x = 0; x < 240; ++x)
        for (uint32_t k = (x * picture + 119) / 240; k < ((x + 1) * picture + 119) / 240 && k < count; ++k)
          want[k] = per_column[x];
      base.spread(got.data(), per_column.data(), native_of.data(), count);
      ASSERT_EQ(got, want) << "baseline " << picture << " " << count;
      std::fill(got.begin(), got.end(), 0xEEEEEEEEu);
      avx2->spread(got.data(), per_column.data(), native_of.data(), count);
      ASSERT_EQ(got, want) << avx2->name << " " << picture << " " << count;
    }
  }
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto record = [&] {
    if (below(6) == 0) return pixel::kNone;
    const uint32_t flags = (below(8) == 0 ? pixel::kDirect : 0) | (below(2) ? pixel::kFirstTarget : 0) |
                           (below(2) ? pixel::kSecondTarget : 0) | (below(8) == 0 ? pixel::kSemiTransparent : 0);
    return (below(0x3FE) << pixel::kDepthShift) | flags | below(0x10000);
  };
  const RandomColours palette(rng);
  int with_slow = 0;
  for (const uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 240u, 1001u}) {
    for (int round = 0; round < 20; ++round) {
      RandomRowArrays in_arrays(width, rng, record);
      // Runs of equal native records, as columns of a band give them.
      for (uint32_t k = 1; k < width; ++k)
        if (below(3)) in_arrays[0][k] = in_arrays[0][k - 1];
      gba::ppu::PresentRowInputs in = in_arrays.inputs(palette);
      in.layer_count = static_cast<int>(below(5));
      in.sprite_second = below(2) ? pixel::kSecondTarget : 0;
      in.sprite_first = below(2) ? pixel::kFirstTarget : 0;
      std::vector<uint32_t> fine(width);
      for (uint32_t& f : fine) f = below(3) == 0 ? pixel::kNone : (record() | 0x100u);
      std::vector<std::vector<uint8_t>> layer_rows(4, std::vector<uint8_t>(width));
      const uint8_t* layers[4];
      for (int a = 0; a < 4; ++a) {
        for (uint8_t& b : layer_rows[a]) b = below(3) == 0 ? 0 : static_cast<uint8_t>(rng());
        layers[a] = layer_rows[a].data();
      }
      const bool with_fine = round % 2 == 0;
      std::vector<uint32_t> rgb_a(width), rgb_b(width), slow_a(width), slow_b(width);
      const uint32_t na = base.row(rgb_a.data(), with_fine ? fine.data() : nullptr, layers, width, in, slow_a.data());
      const uint32_t nb = avx2->row(rgb_b.data(), with_fine ? fine.data() : nullptr, layers, width, in, slow_b.data());
      ASSERT_EQ(na, nb) << width << " round " << round;
      with_slow += na > 0;
      slow_a.resize(na);
      slow_b.resize(nb);
      EXPECT_EQ(slow_a, slow_b) << width << " round " << round;
      // Slow pixels' colours are the caller's.
      for (uint32_t k : slow_a) rgb_a[k] = rgb_b[k] = 0;
      ASSERT_EQ(rgb_a, rgb_b) << width << " round " << round;

      std::vector<uint8_t> packed_a(size_t{width} * 3), packed_b(size_t{width} * 3);
      base.pack(packed_a.data(), rgb_a.data(), width);
      avx2->pack(packed_b.data(), rgb_a.data(), width);
      ASSERT_EQ(packed_a, packed_b) << width;
      for (uint32_t k = 0; k < width; ++k)
        ASSERT_EQ(packed_a[3 * k] | packed_a[3 * k + 1] << 8 | packed_a[3 * k + 2] << 16, int(rgb_a[k])) << k;
      // Straight to bytes: pack's bytes of row's colours, the slow pixels'
      // bytes the caller's, nothing written past the row.
      for (const PresentKernels* kernels : {&base, avx2}) {
        std::vector<uint8_t> out(size_t{width} * 3 + 16, 0xEE);
        std::vector<uint32_t> scratch(width), slow(width);
        const uint32_t n = kernels->row_packed(out.data(), scratch.data(), with_fine ? fine.data() : nullptr, layers,
                                               width, in, slow.data());
        ASSERT_EQ(n, na) << kernels->name << " " << width;
        for (uint32_t k : slow_a) std::fill_n(out.begin() + 3 * k, 3, 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + size_t{width} * 3, out.end()), std::vector<uint8_t>(16, 0xEE))
            << kernels->name << " " << width;
        out.resize(size_t{width} * 3);
        ASSERT_EQ(out, packed_a) << kernels->name << " " << width << " round " << round;
      }

      std::vector<uint32_t> records_a(width), records_b;
      for (uint32_t& r : records_a) r = record();
      records_b = records_a;
      const uint32_t sprite_base = (below(0x80) << pixel::kDepthShift) | 256u;
      if (width > 1) records_a[1] = records_b[1] = sprite_base | 7u;  // already this sprite's
      base.sprite_run(records_a.data(), layers[0], width, sprite_base);
      avx2->sprite_run(records_b.data(), layers[0], width, sprite_base);
      ASSERT_EQ(records_a, records_b) << width;
    }
  }
  EXPECT_GT(with_slow, 0);
}

TEST(PresentKernels, BothBuildsGiveTheSameRows) {
  const gba::ppu::PresentKernels* avx2 = gba::ppu::avx2_present_kernels();
  if (avx2 == nullptr) GTEST_SKIP() << "this CPU has no AVX2 build to compare";
  expect_rows_of_the_baseline(*avx2);
}

TEST(PresentKernels, Avx512BuildGivesTheRowsOfTheBaseline) {
  const gba::ppu::PresentKernels* avx512 = gba::ppu::avx512_present_kernels();
  if (avx512 == nullptr) GTEST_SKIP() << "this CPU has no AVX-512 build to compare";
  expect_rows_of_the_baseline(*avx512);
}

TEST(PresentKernels, Avx512PermutingBuildGivesTheRowsOfTheBaseline) {
  const gba::ppu::PresentKernels* vbmi = gba::ppu::avx512_vbmi_present_kernels();
  if (vbmi == nullptr) GTEST_SKIP() << "this CPU has no AVX-512 byte permutes to compare";
  expect_rows_of_the_baseline(*vbmi);
}

// A sprite run whose records and indices end where the memory that can be
// touched ends: every build merges a run's last records, short runs too,
// without a byte past them (an access there faults), and gives the
// baseline's records.
TEST(PresentKernels, SpriteRunsTouchNothingPastTheirLastRecord) {
  namespace pixel = gba::ppu::pixel;
  using gba::ppu::PresentKernels;
  const PresentKernels& base = gba::ppu::baseline_present_kernels();
  const auto builds = fast_present_builds();
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Records, a fence, indices, a fence.
  void* const map = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* const pages = static_cast<uint8_t*>(map);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(pages + 3 * page, page, PROT_NONE), 0);
  std::mt19937 rng(353);
  const uint32_t sprite_base = (0x40u << pixel::kDepthShift) | 256u;
  for (uint32_t count = 0; count <= 40; ++count) {
    uint32_t* const records = reinterpret_cast<uint32_t*>(pages + page) - count;
    uint8_t* const indices = pages + 3 * page - count;
    std::vector<uint32_t> start(count);
    for (uint32_t k = 0; k < count; ++k) {
      start[k] = deeper_record(rng);
      indices[k] = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
    }
    std::vector<uint32_t> want = start;
    base.sprite_run(want.data(), indices, count, sprite_base);
    for (const PresentKernels* kernels : builds) {
      if (kernels == nullptr) continue;  // not on this CPU
      std::copy(start.begin(), start.end(), records);
      kernels->sprite_run(records, indices, count, sprite_base);
      ASSERT_EQ(std::vector<uint32_t>(records, records + count), want) << kernels->name << " " << count;
    }
  }
  munmap(map, 4 * page);
}

// Blocks where one layer alone shows, as the band hands them to the row
// pass: each build's rows with them equal its rows without, so a build that
// takes those blocks' colours from that layer takes the right layer, pixels,
// record flags and blocks. The front layer's record is the nearest there
// (depth 0) with first-target flags that vary by pixel; every other record
// lies deeper; half the full blocks are marked, none past them.
TEST(PresentKernels, FrontLayerBlocksGiveTheRowsWithout) {
  namespace pixel = gba::ppu::pixel;
  using gba::ppu::PresentKernels;
  const auto fast = fast_present_builds();
  const PresentKernels* builds[] = {&gba::ppu::baseline_present_kernels(), fast[0], fast[1], fast[2]};
  std::mt19937 rng(351);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Any record but the front layer's nearest one: depth 1 and up.
  auto deeper = [&] { return deeper_record(rng); };
  const RandomColours palette(rng);
  for (const PresentKernels* kernels : builds) {
    if (kernels == nullptr) continue;  // not on this CPU
    int marked = 0;
    for (const uint32_t width : {16u, 17u, 40u, 240u, 1001u, 1620u, 4096u}) {
      for (int round = 0; round < 12; ++round) {
        RandomRowArrays in_arrays(width, rng, deeper);
        std::vector<uint32_t> fine(width);
        for (uint32_t& f : fine) f = below(3) == 0 ? pixel::kNone : (deeper() | 0x100u);
        RandomLayerRows random_layers(width, rng);
        std::vector<std::vector<uint8_t>>& layer_rows = random_layers.rows;
        const auto& layers = random_layers.layers;
        gba::ppu::PresentRowInputs in = in_arrays.inputs(palette);
        random_band_flags(in, rng);
        const int front = static_cast<int>(below(static_cast<uint32_t>(in.layer_count)));
        uint64_t blocks[gba::ppu::kMaxHiddenWords] = {};
        for (uint32_t b = 0; b < width / 16; ++b) {
          if (below(2)) continue;
          blocks[b / 64] |= uint64_t{1} << (b % 64);
          ++marked;
          for (uint32_t k = 16 * b; k < 16 * b + 16; ++k) {
            layer_rows[static_cast<size_t>(front)][k] = static_cast<uint8_t>(1 + below(255));
            in_arrays[6 + front][k] = (below(2) ? pixel::kFirstTarget : 0) | (below(2) ? pixel::kSecondTarget : 0);
          }
        }
        const bool with_fine = round % 2 == 0;
        const uint32_t* fine_row = with_fine ? fine.data() : nullptr;
        std::vector<uint32_t> rgb_a(width), rgb_b(width), slow_a(width), slow_b(width);
        const uint32_t na = kernels->row(rgb_a.data(), fine_row, layers, width, in, slow_a.data());
        std::vector<uint8_t> packed_a(size_t{width} * 3 + 16, 0xEE), packed_b = packed_a;
        std::vector<uint32_t> scratch(width);
        const uint32_t pa = kernels->row_packed(packed_a.data(), scratch.data(), fine_row, layers, width, in,
                                                slow_a.data());
        in.front_blocks = blocks;
        in.front_layer = front;
        const uint32_t nb = kernels->row(rgb_b.data(), fine_row, layers, width, in, slow_b.data());
        ASSERT_EQ(na, nb) << kernels->name << " " << width << " round " << round;
        slow_a.resize(na);
        slow_b.resize(nb);
        ASSERT_EQ(slow_a, slow_b) << kernels->name << " " << width << " round " << round;
        for (uint32_t k : slow_a) rgb_a[k] = rgb_b[k] = 0;  // the caller's
        ASSERT_EQ(rgb_a, rgb_b) << kernels->name << " " << width << " round " << round;
        const uint32_t pb = kernels->row_packed(packed_b.data(), scratch.data(), fine_row, layers, width, in,
                                                slow_b.data());
        ASSERT_EQ(pa, pb) << kernels->name << " " << width;
        for (uint32_t i = 0; i < pa; ++i) {
          std::fill_n(packed_a.begin() + 3 * slow_a[i], 3, 0);
          std::fill_n(packed_b.begin() + 3 * slow_a[i], 3, 0);
        }
        ASSERT_EQ(packed_a, packed_b) << kernels->name << " " << width << " round " << round;
      }
    }
    EXPECT_GT(marked, 1000) << kernels->name;
  }
}

// Rows where a layer lies nearest on every pixel, so whole groups of 64
// pixels take their colours from the tables, with one native pixel put in
// some groups: each build's bytes against the baseline's, nothing written
// past the row. A build that packs such groups its own way shows here, where
// random rows almost never give a group without a native pixel.
TEST(PresentKernels, RowsWholeFromTheTablesGiveTheBaselineBytes) {
  namespace pixel = gba::ppu::pixel;
  using gba::ppu::PresentKernels;
  const PresentKernels& base = gba::ppu::baseline_present_kernels();
  const auto builds = fast_present_builds();
  std::mt19937 rng(352);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Depth 1 and up, so layer 0's depth-0 records are the nearest.
  auto deeper = [&] { return deeper_record(rng); };
  const RandomColours palette(rng);
  for (const PresentKernels* kernels : builds) {
    if (kernels == nullptr) continue;  // not on this CPU
    for (const uint32_t width : {63u, 64u, 65u, 127u, 128u, 200u, 1620u, 4096u}) {
      for (int round = 0; round < 8; ++round) {
        RandomRowArrays in_arrays(width, rng, deeper);
        RandomLayerRows random_layers(width, rng);
        std::vector<std::vector<uint8_t>>& layer_rows = random_layers.rows;
        const auto& layers = random_layers.layers;
        for (uint32_t k = 0; k < width; ++k) {
          layer_rows[0][k] = static_cast<uint8_t>(1 + below(255));
          // Direct and semi-transparent records (to the caller) now and then.
          in_arrays[6][k] = (below(2) ? pixel::kFirstTarget : 0) | (below(16) == 0 ? pixel::kSemiTransparent : 0);
        }
        std::vector<uint32_t> fine(width);
        for (uint32_t& f : fine) f = below(3) == 0 ? pixel::kNone : (deeper() | 0x100u);
        const bool with_fine = round % 2 == 0;
        // A native pixel: no layer byte, no fine record.
        if (round >= 4) {
          for (uint32_t group = 0; group * 64 < width; ++group) {
            if (below(2)) continue;
            const uint32_t k = std::min(width - 1, 64 * group + below(64));
            for (auto& layer : layer_rows) layer[k] = 0;
            fine[k] = pixel::kNone;
          }
        }
        gba::ppu::PresentRowInputs in = in_arrays.inputs(palette);
        random_band_flags(in, rng);
        const uint32_t* fine_row = with_fine ? fine.data() : nullptr;
        std::vector<uint8_t> want(size_t{width} * 3 + 64, 0xEE), got = want;
        std::vector<uint32_t> scratch(width), slow_a(width), slow_b(width);
        const uint32_t na = base.row_packed(want.data(), scratch.data(), fine_row, layers, width, in, slow_a.data());
        const uint32_t nb = kernels->row_packed(got.data(), scratch.data(), fine_row, layers, width, in, slow_b.data());
        ASSERT_EQ(na, nb) << kernels->name << " " << width << " round " << round;
        slow_a.resize(na);
        slow_b.resize(nb);
        ASSERT_EQ(slow_a, slow_b) << kernels->name << " " << width << " round " << round;
        for (uint32_t k : slow_a) {
          std::fill_n(want.begin() + 3 * k, 3, 0);
          std::fill_n(got.begin() + 3 * k, 3, 0);
        }
        ASSERT_EQ(got, want) << kernels->name << " " << width << " round " << round;
      }
    }
  }
}

// Front blocks as a band mostly hands them on: the front layer's record one
// value over the row, and the blocks marked four at a time from multiples of
// 64 pixels (all four, or all but one). Each build's rows with the blocks,
// told that the record is one value over the row and not told, against the
// baseline's without, for records with and without the palette's
// upper half, brightness, a low byte of their own, and with a direct or
// semi-transparent flag (their pixels go to the composer).
TEST(PresentKernels, FrontBlocksWithOneRecordGiveTheBaselineRows) {
  namespace pixel = gba::ppu::pixel;
  using gba::ppu::PresentKernels;
  const PresentKernels& base = gba::ppu::baseline_present_kernels();
  const auto builds = fast_present_builds();
  const uint32_t front_records[] = {0,
                                    pixel::kFirstTarget,
                                    0x100u | pixel::kSecondTarget,
                                    0x100u | pixel::kFirstTarget,
                                    0x81u,
                                    0x100u | pixel::kFirstTarget | pixel::kSemiTransparent,
                                    pixel::kDirect};
  std::mt19937 rng(353);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto deeper = [&] { return deeper_record(rng); };
  const RandomColours palette(rng);
  for (const PresentKernels* kernels : builds) {
    if (kernels == nullptr) continue;  // not on this CPU
    for (const uint32_t width : {64u, 200u, 1620u, 4096u}) {
      for (const uint32_t front_record : front_records) {
        RandomRowArrays in_arrays(width, rng, deeper);
        RandomLayerRows random_layers(width, rng);
        std::vector<std::vector<uint8_t>>& layer_rows = random_layers.rows;
        const auto& layers = random_layers.layers;
        gba::ppu::PresentRowInputs in = in_arrays.inputs(palette);
        random_band_flags(in, rng);
        const int front = static_cast<int>(below(static_cast<uint32_t>(in.layer_count)));
        std::fill(in_arrays[6 + front].begin(), in_arrays[6 + front].end(), front_record);
        uint64_t blocks[gba::ppu::kMaxHiddenWords] = {};
        for (uint32_t group = 0; 64 * group + 64 <= width; ++group) {
          const uint32_t left_out = below(3) == 0 ? below(4) : 4;  // a block of the four unmarked, or none
          for (uint32_t b = 4 * group; b < 4 * group + 4; ++b) {
            if (b - 4 * group == left_out) continue;
            blocks[b / 64] |= uint64_t{1} << (b % 64);
            for (uint32_t k = 16 * b; k < 16 * b + 16; ++k)
              layer_rows[static_cast<size_t>(front)][k] = static_cast<uint8_t>(1 + below(255));
          }
        }
        const uint32_t* fine_row = nullptr;
        std::vector<uint32_t> fine(width);
        if (below(2)) {
          for (uint32_t& f : fine) f = below(3) == 0 ? pixel::kNone : (deeper() | 0x100u);
          fine_row = fine.data();
        }
        std::vector<uint32_t> rgb_a(width), slow_a(width), scratch(width);
        std::vector<uint8_t> want(size_t{width} * 3 + 64, 0xEE);
        const uint32_t na = base.row(rgb_a.data(), fine_row, layers, width, in, slow_a.data());
        base.row_packed(want.data(), scratch.data(), fine_row, layers, width, in, slow_a.data());
        slow_a.resize(na);
        for (uint32_t k : slow_a) {
          rgb_a[k] = 0;  // the caller's
          std::fill_n(want.begin() + 3 * k, 3, 0);
        }
        in.front_blocks = blocks;
        in.front_layer = front;
        // Told, or not, that the front record is one value over the row.
        for (const bool uniform : {false, true}) {
          in.front_record_uniform = uniform;
          std::vector<uint32_t> rgb_b(width), slow_b(width);
          std::vector<uint8_t> got(size_t{width} * 3 + 64, 0xEE);
          const uint32_t nb = kernels->row(rgb_b.data(), fine_row, layers, width, in, slow_b.data());
          const std::string where = std::string(kernels->name) + " " + std::to_string(width) + " record " +
                                    std::to_string(front_record) + (uniform ? ", told one record" : "");
          ASSERT_EQ(na, nb) << where;
          slow_b.resize(nb);
          ASSERT_EQ(slow_a, slow_b) << where;
          for (uint32_t k : slow_a) rgb_b[k] = 0;
          ASSERT_EQ(rgb_a, rgb_b) << where;
          slow_b.resize(width);
          ASSERT_EQ(kernels->row_packed(got.data(), scratch.data(), fine_row, layers, width, in, slow_b.data()), na)
              << where;
          for (uint32_t k : slow_a) std::fill_n(got.begin() + 3 * k, 3, 0);
          ASSERT_EQ(got, want) << where;
        }
      }
    }
  }
}

// Rows whose gates and layer records are one value over the row, as a band
// without windows or native sprites has them, each of them drawn afresh
// (none, either target flag, masked): every build told so gives the
// baseline's colours, slow pixels and bytes, nothing written past the row,
// at widths around the eight- and sixteen-pixel steps, with and without
// replaced sprites, and with the front blocks of a front layer whose one
// record is nearest there (told so or not, its colours from the table or
// not).
TEST(PresentKernels, RowsToldTheirGatesAreOneValueGiveTheBaselineRows) {
  namespace pixel = gba::ppu::pixel;
  using gba::ppu::PresentKernels;
  const PresentKernels& base = gba::ppu::baseline_present_kernels();
  const auto builds = fast_present_builds();
  std::mt19937 rng(354);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto deeper = [&] { return deeper_record(rng); };
  const RandomColours palette(rng);
  int with_front = 0;
  for (const PresentKernels* kernels : builds) {
    if (kernels == nullptr) continue;  // not on this CPU
    for (const uint32_t width : {8u, 9u, 15u, 16u, 17u, 40u, 240u, 1001u, 1620u, 4096u}) {
      for (int round = 0; round < 16; ++round) {
        RandomRowArrays in_arrays(width, rng, deeper);
        RandomLayerRows random_layers(width, rng);
        std::vector<std::vector<uint8_t>>& layer_rows = random_layers.rows;
        const auto& layers = random_layers.layers;
        gba::ppu::PresentRowInputs in = in_arrays.inputs(palette);
        random_band_flags(in, rng);
        if (round % 8 == 7) in.layer_count = 0;
        auto one_value = [&](size_t row, uint32_t value) {
          std::fill(in_arrays[row].begin(), in_arrays[row].end(), value);
        };
        one_value(2, below(2) ? pixel::kNone : deeper());
        one_value(3, below(2) ? pixel::kFirstTarget : 0);
        one_value(4, below(3) == 0 ? pixel::kNone : 0);
        for (size_t a = 0; a < 4; ++a) one_value(6 + a, below(6) == 0 ? pixel::kNone : deeper() & ~0xFFu);
        uint64_t blocks[gba::ppu::kMaxHiddenWords] = {};
        if (round % 2 == 1 && in.layer_count > 0) {
          // The front layer nearest (depth 0) on its marked blocks.
          const int front = static_cast<int>(below(static_cast<uint32_t>(in.layer_count)));
          // Records the colours' table takes, one with a low byte of its own,
          // one semi-transparent (to the caller).
          const uint32_t front_records[] = {pixel::kFirstTarget, 0x100u | pixel::kSecondTarget, 0x81u,
                                            pixel::kFirstTarget | pixel::kSemiTransparent};
          one_value(6 + static_cast<size_t>(front), front_records[below(4)]);
          for (uint32_t b = 0; b < width / 16; ++b) {
            if (below(3) == 0) continue;
            blocks[b / 64] |= uint64_t{1} << (b % 64);
            for (uint32_t k = 16 * b; k < 16 * b + 16; ++k)
              layer_rows[static_cast<size_t>(front)][k] = static_cast<uint8_t>(1 + below(255));
          }
          in.front_blocks = blocks;
          in.front_layer = front;
          in.front_record_uniform = below(2) != 0;
          ++with_front;
        }
        std::vector<uint32_t> fine(width);
        for (uint32_t& f : fine) f = below(3) == 0 ? pixel::kNone : (deeper() | 0x100u);
        const uint32_t* fine_row = round % 4 < 2 ? fine.data() : nullptr;
        std::vector<uint32_t> rgb_a(width), slow_a(width), scratch(width);
        std::vector<uint8_t> want(size_t{width} * 3 + 64, 0xEE);
        const uint32_t na = base.row(rgb_a.data(), fine_row, layers, width, in, slow_a.data());
        base.row_packed(want.data(), scratch.data(), fine_row, layers, width, in, slow_a.data());
        slow_a.resize(na);
        for (uint32_t k : slow_a) {
          rgb_a[k] = 0;  // the caller's
          std::fill_n(want.begin() + 3 * k, 3, 0);
        }
        in.gates_uniform = true;
        const std::string where = std::string(kernels->name) + " " + std::to_string(width) + " round " +
                                  std::to_string(round);
        std::vector<uint32_t> rgb_b(width), slow_b(width);
        const uint32_t nb = kernels->row(rgb_b.data(), fine_row, layers, width, in, slow_b.data());
        ASSERT_EQ(na, nb) << where;
        slow_b.resize(nb);
        ASSERT_EQ(slow_a, slow_b) << where;
        for (uint32_t k : slow_a) rgb_b[k] = 0;
        ASSERT_EQ(rgb_a, rgb_b) << where;
        std::vector<uint8_t> got(size_t{width} * 3 + 64, 0xEE);
        slow_b.resize(width);
        ASSERT_EQ(kernels->row_packed(got.data(), scratch.data(), fine_row, layers, width, in, slow_b.data()), na)
            << where;
        for (uint32_t k : slow_a) std::fill_n(got.begin() + 3 * k, 3, 0);
        ASSERT_EQ(got, want) << where;
      }
    }
  }
  EXPECT_GT(with_front, 20);
}

// The busy scene of two replacement layers, one in front of the replaced
// sprites (priority 0) and one behind them (priority 3), background 0 first
// or background 2 first; with window 0 over every layer, or no windows.
Scene two_layers_scene(const EffectCase& c, bool windows, bool front_second) {
  Scene s = busy_mode1(c.bldcnt, c.bldalpha, c.bldy);
  if (windows)
    s.reg16(kWinIn, 0x001F);
  else
    s.dispcnt &= static_cast<uint16_t>(~(kDispWin0 | kDispObjWin));
  s.bgcnt(0, front_second ? 3 : 0, 0, 28);
  s.bgcnt(2, front_second ? 0 : 3, 2, 20, false, 1, false, true);
  return s;
}

GbaPpu::PresentationBackgrounds two_layers_backgrounds(uint32_t w, uint32_t h, const std::vector<uint8_t>& front_layer,
                                                       const std::vector<uint8_t>& back_layer, bool front_second,
                                                       const GbaPpu::PresentationObjects& objects) {
  GbaPpu::PresentationBackgrounds b;
  b.width = w;
  b.height = h;
  b.layers[front_second ? 2 : 0] = front_layer.data();
  b.layers[front_second ? 0 : 2] = back_layer.data();
  b.objects = &objects;
  return b;
}

// A band tells the row pass where its front replacement layer's record is
// one value over the row, which lets a build take the colours of the front
// blocks from that layer's bytes and the one record, and where its gates and
// layer records are (read then at the row's start alone). Pictures made so
// equal those of a band that never tells, under every effect and under brightness
// of the front layer alone, with windows (window 0 shows every layer with
// the effects off: the front record's first-target flag comes and goes over
// a row, the other layer's need not) and without, the front layer the first
// of two replacement layers or the second.
TEST(Presentation, FrontRecordOneValueOverTheRowGivesThePicturesOfEveryRecord) {
  HidingStripedObjects objects;
  const uint32_t w = 1000, h = 666;
  std::vector<uint8_t> front_layer(size_t{w} * h), back_layer(size_t{w} * h);
  for (size_t i = 0; i < front_layer.size(); ++i) {
    const size_t x = i % w, y = i / w;
    // Whole but for a hole every 11 pixels in a fifth of the rows.
    front_layer[i] = static_cast<uint8_t>(y % 5 == 0 && x % 11 == 0 ? 0 : i * 29 / 5 | 1);
    back_layer[i] = static_cast<uint8_t>(x % 3 == 0 ? 0 : i * 7 + 1);
  }
  for (const bool front_second : {false, true}) {
    std::vector<EffectCase> effects(std::begin(kEffects), std::end(kEffects));
    effects.push_back({"brighten the front layer alone", static_cast<uint16_t>(front_second ? 0x0084 : 0x0081), 0, 9});
    for (const bool windows : {true, false}) {
      for (const EffectCase& c : effects) {
        const Scene s = two_layers_scene(c, windows, front_second);
        const GbaPpu::PresentationBackgrounds b = two_layers_backgrounds(w, h, front_layer, back_layer, front_second, objects);
        // The front record told one value, and the gates and layer records.
        for (void (*use)(bool) : {gba::ppu::use_uniform_front_records, gba::ppu::use_uniform_row_gates}) {
          use(false);
          const Picture want = present(s, b);
          use(true);
          const Picture got = present(s, b);
          EXPECT_TRUE(got.rgb == want.rgb) << c.name << (windows ? ", windows" : "")
                                           << (front_second ? ", front layer second" : ", front layer first")
                                           << (use == gba::ppu::use_uniform_row_gates ? ", gates" : "");
        }
      }
    }
  }
}

// A layer's blocks found by whoever drew its rows (every block taken as
// open) stand in for the line's own scan of that layer: the same pictures
// under every effect, with windows and without, the front layer the first
// of two replacement layers or the second, and with the blocks given of the
// layer behind, which the line must then leave to its own scan.
TEST(Presentation, BlocksScannedByTheLayersMakerGiveThePicturesOfTheLinesOwnScan) {
  HidingStripedObjects objects;
  const uint32_t w = 1000, h = 666;
  std::vector<uint8_t> front_layer(size_t{w} * h), back_layer(size_t{w} * h);
  for (size_t i = 0; i < front_layer.size(); ++i) {
    const size_t x = i % w, y = i / w;
    // Whole but for a hole every 11 pixels in a fifth of the rows, which
    // change from row to row; the other layer whole in just those rows.
    front_layer[i] = static_cast<uint8_t>(y % 5 == 0 && (x + y) % 11 == 0 ? 0 : i * 29 / 5 | 1);
    back_layer[i] = static_cast<uint8_t>(y % 5 != 0 && x % 3 == 0 ? 0 : i * 7 | 1);
  }
  auto scanned = [&](const std::vector<uint8_t>& layer) {
    std::vector<uint64_t> blocks(size_t{h} * gba::ppu::kMaxHiddenWords);
    const uint64_t every[gba::ppu::kMaxHiddenWords] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
    for (uint32_t y = 0; y < h; ++y)
      gba::ppu::presentation_hidden_blocks(blocks.data() + size_t{y} * gba::ppu::kMaxHiddenWords,
                                           layer.data() + size_t{y} * w, every, w / 16);
    return blocks;
  };
  const std::vector<uint64_t> front_blocks = scanned(front_layer), back_blocks = scanned(back_layer);
  for (const bool front_second : {false, true}) {
    for (const bool windows : {true, false}) {
      for (const EffectCase& c : kEffects) {
        const Scene s = two_layers_scene(c, windows, front_second);
        GbaPpu::PresentationBackgrounds b = two_layers_backgrounds(w, h, front_layer, back_layer, front_second, objects);
        const Picture want = present(s, b);
        for (const bool of_front : {true, false}) {
          b.scanned_layer = of_front ? front_layer.data() : back_layer.data();
          b.scanned_blocks = of_front ? front_blocks.data() : back_blocks.data();
          const Picture got = present(s, b);
          EXPECT_TRUE(got.rgb == want.rgb) << c.name << (windows ? ", windows" : "")
                                           << (front_second ? ", front layer second" : ", front layer first")
                                           << (of_front ? ", front layer scanned" : ", back layer scanned");
        }
      }
    }
  }
}

// A row's hidden blocks, sixteen and four blocks at a time and one by one
// at the end, against the rule itself: an open block whose 16 bytes are all
// set. Each block gets one zero byte at every place in turn (in one case of
// four) or none, so a fold that loses a byte or shifts a block shows. On
// every build, each row ending its allocation.
TEST(PresentationHiddenBlocks, OpenBlocksWithEveryByteSet) {
  std::mt19937 random(35);
  std::vector<const gba::ppu::LineKernels*> builds = {&gba::ppu::baseline_line_kernels()};
  if (gba::ppu::avx2_line_kernels() != nullptr) builds.push_back(gba::ppu::avx2_line_kernels());
  struct Fastest {
    ~Fastest() { gba::ppu::use_line_kernels(nullptr); }
  } back_to_fastest;
  for (const gba::ppu::LineKernels* build : builds) {
    gba::ppu::use_line_kernels(build);
    for (const uint32_t width : {240u, 255u, 256u, 1000u, 1620u, 3240u, 4096u}) {
      const uint32_t full_blocks = width / 16;
      for (int round = 0; round < 48; ++round) {
        std::vector<uint8_t> row(width);
        for (auto& byte : row) byte = static_cast<uint8_t>(1 + random() % 255);
        for (uint32_t b = 0; b * 16 < width; ++b)
          if (random() % 4 == 0 && 16 * b + (b + round) % 16 < width) row[16 * b + (b + round) % 16] = 0;
        uint64_t open[gba::ppu::kMaxHiddenWords];
        for (auto& word : open) word = round % 3 == 0 ? ~uint64_t{0} : (uint64_t{random()} << 32 | random());
        if (round % 5 == 1) open[1] = 0;
        uint64_t hidden[gba::ppu::kMaxHiddenWords];
        gba::ppu::presentation_hidden_blocks(hidden, row.data(), open, full_blocks);
        for (uint32_t b = 0; b < 64 * gba::ppu::kMaxHiddenWords; ++b) {
          bool set = b < full_blocks && ((open[b / 64] >> (b % 64)) & 1);
          for (uint32_t k = 0; set && k < 16; ++k) set = row[16 * b + k] != 0;
          ASSERT_EQ(set, ((hidden[b / 64] >> (b % 64)) & 1) != 0)
              << build->name << " width " << width << " round " << round << " block " << b;
        }
      }
    }
  }
}

}  // namespace
