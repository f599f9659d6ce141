// The line caches and the plain bitmap line draw exactly what the full road
// draws: a sprite index that follows OAM by its generation and re-decodes
// only changed slots against one built afresh at every step, and bitmap
// lines drawn straight from video RAM against the same lines forced through
// records and composition (a window over the whole screen showing every
// layer changes no pixel but takes the full road).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/ppu_kernels.h"
#include "gba/ppu_render.h"
#include "gba/ppu_test_scene.h"

namespace {

using namespace ppu_test;

std::vector<uint8_t> draw_lines(const Scene& s, const gba::ppu::LineCaches* caches) {
  std::vector<uint8_t> out(240 * 160 * 3);
  for (uint32_t line = 0; line < 160; ++line)
    gba::ppu::render_native_line(out.data() + line * 720, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                 s.pal.data(), caches);
  return out;
}

// Sprites of every kind over a text background: plain, flipped, affine
// (doubled or not), mosaic, semi-transparent, object window, hidden.
void random_sprite(std::mt19937& rng, Scene& s, unsigned slot) {
  Obj o;
  o.x = static_cast<int>(rng() % 512) - 256;
  o.y = static_cast<int>(rng() % 256);
  o.shape = rng() % 4;  // 3: never drawn
  o.size = rng() % 4;
  o.mode = rng() % 4 == 0 ? rng() % 4 : 0;
  o.tile = rng() % 1024;
  o.priority = rng() % 4;
  o.bank = rng() % 16;
  o.c256 = rng() % 4 == 0;
  o.affine = rng() % 3 == 0;
  o.doubled = rng() % 2 == 0;  // hidden when not affine
  o.mosaic = rng() % 5 == 0;
  o.hflip = rng() % 2 == 0;
  o.vflip = rng() % 2 == 0;
  o.group = rng() % 32;
  s.sprite(slot, o);
}

Scene sprite_scene(std::mt19937& rng) {
  Scene s;
  s.dispcnt = kDispBg0 | kDispObj | kDispObjWin | kDispWin0 | kDisp1d;
  for (unsigned i = 0; i < 512; ++i) Scene::put16(s.pal, 2 * i, static_cast<uint16_t>(rng() & 0x7FFF));
  for (uint32_t i = 0; i < 0x18000; ++i) s.vram[i] = static_cast<uint8_t>(rng());
  s.bgcnt(0, 2, 0, 31);
  s.reg16(kWin0H, 0x2090);
  s.reg16(kWin0V, 0x1070);
  s.reg16(kWinIn, 0x1F);
  s.reg16(kWinOut, 0x1D00 | 0x13);
  s.reg16(kMosaic, 0x3300);
  for (unsigned slot = 0; slot < 128; ++slot) random_sprite(rng, s, slot);
  for (unsigned g = 0; g < 32; ++g)
    s.sprite_matrix(g, static_cast<int16_t>(rng() % 512 - 256), static_cast<int16_t>(rng() % 512 - 256),
                    static_cast<int16_t>(rng() % 512 - 256), static_cast<int16_t>(rng() % 512 - 256));
  return s;
}

// With windows; without them (sprites without a semi-transparent one on
// the line go straight into the records, which the index's own record of
// those slots decides); without them and with a brightness change, or with
// every layer a second target, so semi-transparent sprites blend.
struct SpriteDisplay {
  uint16_t dispcnt, bldcnt;
};
constexpr SpriteDisplay kSpriteDisplays[] = {
    {kDispBg0 | kDispObj | kDispObjWin | kDispWin0 | kDisp1d, 0},
    {kDispBg0 | kDispObj | kDisp1d, 0},
    {kDispBg0 | kDispObj | kDisp1d, 0x0091},
    {kDispBg0 | kDispObj | kDisp1d, 0x3F00},
};

TEST(SpriteLineIndex, FollowingOamByGenerationDrawsWhatAFreshIndexDraws) {
  for (const SpriteDisplay& display : kSpriteDisplays) {
    std::mt19937 rng(19);
    Scene s = sprite_scene(rng);
    s.dispcnt = display.dispcnt;
    s.reg16(kBldCnt, display.bldcnt);
    s.reg16(kBldAlpha, 0x0907);
    s.reg16(kBldY, 9);
    auto kept = std::make_unique<gba::ppu::LineCaches>();
    uint64_t generation = 1;
    for (int step = 0; step < 60; ++step) {
      // A few slots rewritten, now and then a parameter group or the mosaic.
      const unsigned changes = rng() % 6;
      for (unsigned k = 0; k < changes; ++k) random_sprite(rng, s, rng() % 128);
      if (step % 7 == 3)
        s.sprite_matrix(rng() % 32, static_cast<int16_t>(rng() % 512 - 256), 0, 0,
                        static_cast<int16_t>(rng() % 512 - 256));
      if (step % 11 == 5) s.reg16(kMosaic, static_cast<uint16_t>(rng() & 0xFF00));
      if (changes != 0 || step % 7 == 3) ++generation;
      kept->refresh(s.io.data(), s.oam.data(), s.pal.data(), generation);
      auto fresh = std::make_unique<gba::ppu::LineCaches>();
      fresh->refresh(s.io.data(), s.oam.data(), s.pal.data());
      const std::string what = "display " + std::to_string(display.dispcnt) + " step " + std::to_string(step);
      ASSERT_EQ(draw_lines(s, kept.get()), draw_lines(s, fresh.get())) << what;
      ASSERT_EQ(draw_lines(s, kept.get()), draw_lines(s, nullptr)) << what;
    }
  }
}

// The index keeps its own image of OAM to find what changed: slots in far
// apart groups rewritten at once and then put back as they were must both
// be seen going back.
TEST(SpriteLineIndex, SlotsPutBackAfterAChangeAreSeenAgain) {
  std::mt19937 rng(35);
  Scene s = sprite_scene(rng);
  const Scene before = s;
  auto kept = std::make_unique<gba::ppu::LineCaches>();
  kept->refresh(s.io.data(), s.oam.data(), s.pal.data(), 1);
  for (const unsigned slot : {5u, 22u, 83u, 126u}) random_sprite(rng, s, slot);
  kept->refresh(s.io.data(), s.oam.data(), s.pal.data(), 2);
  ASSERT_EQ(draw_lines(s, kept.get()), draw_lines(s, nullptr));
  s = before;
  kept->refresh(s.io.data(), s.oam.data(), s.pal.data(), 3);
  EXPECT_EQ(draw_lines(s, kept.get()), draw_lines(s, nullptr));
}

TEST(SpriteLineIndex, PictureUnitCatchesUpAfterSpritesWereOff) {
  std::mt19937 rng(7);
  Scene s = sprite_scene(rng);
  gba::GbaPpu kept, fresh;
  uint64_t generation = 1;
  for (int frame = 0; frame < 6; ++frame) {
    // Sprites and the object window off on odd frames while OAM changes.
    const uint16_t dispcnt = frame % 2 ? static_cast<uint16_t>(s.dispcnt & ~0x9000u) : s.dispcnt;
    for (uint32_t line = 0; line < 228; ++line) {
      if (line % 12 == 0) {
        random_sprite(rng, s, rng() % 128);
        ++generation;
      }
      kept.render_scanline(line, dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(), generation);
      fresh.render_scanline(line, dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    }
    kept.mark_framebuffer_latched();
    fresh.mark_framebuffer_latched();
    ASSERT_EQ(0, std::memcmp(kept.presented_framebuffer(), fresh.presented_framebuffer(), 240 * 160 * 3))
        << "frame " << frame;
  }
}

TEST(GbaBusOam, EveryWayOamChangesMovesItsGeneration) {
  auto bus = std::make_unique<gba::GbaBus>();
  auto other = std::make_unique<gba::GbaBus>();
  EXPECT_NE(bus->oam_generation, other->oam_generation);
  uint64_t g = bus->oam_generation;
  bus->write8(0x07000010, 0x12);  // ignored by OAM
  EXPECT_EQ(bus->oam_generation, g);
  bus->write16(0x07000010, 0x1234);
  EXPECT_NE(bus->oam_generation, g);
  g = bus->oam_generation;
  bus->write32(0x070003FC, 0x12345678);
  EXPECT_NE(bus->oam_generation, g);
  g = bus->oam_generation;
  bus->write32(0x06000000, 1);  // not OAM
  EXPECT_EQ(bus->oam_generation, g);
}

// Palette RAM takes bytes (on both halves), halfwords and words, and a state
// load replaces it: each moves the generation, a write elsewhere does not.
TEST(GbaBusPalette, EveryWayPaletteRamChangesMovesItsGeneration) {
  auto bus = std::make_unique<gba::GbaBus>();
  auto other = std::make_unique<gba::GbaBus>();
  EXPECT_NE(bus->palette_generation, other->palette_generation);
  korvane::debug::SnapshotWriter w;
  other->serialize(w);
  const std::vector<uint8_t> state = w.take();
  const struct {
    const char* what;
    void (*change)(gba::GbaBus&, const std::vector<uint8_t>&);
    bool moves;
  } cases[] = {
      {"byte", [](gba::GbaBus& b, const std::vector<uint8_t>&) { b.write8(0x05000011, 0x12); }, true},
      {"halfword", [](gba::GbaBus& b, const std::vector<uint8_t>&) { b.write16(0x050003FE, 0x1234); }, true},
      {"word, mirror", [](gba::GbaBus& b, const std::vector<uint8_t>&) { b.write32(0x05FFFC00, 0x12345678); }, true},
      {"state load",
       [](gba::GbaBus& b, const std::vector<uint8_t>& st) {
         korvane::debug::SnapshotReader r(st);
         ASSERT_TRUE(b.deserialize(r));
       },
       true},
      {"VRAM", [](gba::GbaBus& b, const std::vector<uint8_t>&) { b.write32(0x06000000, 1); }, false},
      {"OAM", [](gba::GbaBus& b, const std::vector<uint8_t>&) { b.write16(0x07000000, 1); }, false},
  };
  for (const auto& c : cases) {
    const uint64_t g = bus->palette_generation;
    c.change(*bus, state);
    EXPECT_EQ(bus->palette_generation != g, c.moves) << c.what;
  }
}

// The colour table follows palette RAM by its generation: edits of a few
// entries (the generation moved) and none (it stands) give the table a fresh
// one builds; a second palette RAM with the same generation value is still
// compared.
TEST(PaletteRgb, FollowingPaletteByGenerationGivesWhatAFreshTableGives) {
  std::mt19937 rng(31);
  std::vector<uint8_t> pal(1024), second(1024);
  for (auto& b : pal) b = static_cast<uint8_t>(rng());
  for (auto& b : second) b = static_cast<uint8_t>(rng());
  gba::ppu::PaletteRgb kept;
  uint64_t generation = 5;
  for (int step = 0; step < 40; ++step) {
    const unsigned changes = rng() % 4;
    for (unsigned k = 0; k < changes; ++k) {
      const unsigned i = rng() % 512;
      pal[2 * i] = static_cast<uint8_t>(rng());
      pal[2 * i + 1] = static_cast<uint8_t>(rng());
    }
    if (changes != 0) ++generation;
    const bool use_second = step % 9 == 4;
    const uint8_t* ram = use_second ? second.data() : pal.data();
    kept.refresh(ram, generation);
    gba::ppu::PaletteRgb fresh;
    fresh.refresh(ram);
    ASSERT_EQ(0, std::memcmp(kept.rgb(), fresh.rgb(), 512 * sizeof(uint32_t))) << "step " << step;
  }
}

// The same scene through records and composition: a window over the whole
// screen showing every layer changes no pixel.
Scene full_road(const Scene& s) {
  Scene full = s;
  full.dispcnt = static_cast<uint16_t>(full.dispcnt | kDispWin0);
  full.reg16(kWin0H, 0x00F0);
  full.reg16(kWin0V, 0x00A0);
  full.reg16(kWinIn, 0x3F);
  full.reg16(kWinOut, 0x3F);
  return full;
}

// Bitmap scenes in modes 3, 4 and 5: both frames, transforms that step off
// the bitmap and back, background 2 off; the plain line of every build of
// the line passes against the full road of the baseline one.
TEST(PlainBitmapLine, DrawsWhatRecordsAndCompositionDraw) {
  std::vector<const gba::ppu::LineKernels*> builds = {&gba::ppu::baseline_line_kernels()};
  if (gba::ppu::avx2_line_kernels() != nullptr) builds.push_back(gba::ppu::avx2_line_kernels());
  std::mt19937 rng(3);
  for (int round = 0; round < 48; ++round) {
    Scene s;
    const unsigned mode = 3 + round % 3;
    s.dispcnt = static_cast<uint16_t>(mode | (rng() % 2 ? 0x10 : 0) | (round % 8 == 7 ? 0 : kDispBg2));
    for (uint32_t i = 0; i < 0x18000; ++i) s.vram[i] = static_cast<uint8_t>(rng());
    for (unsigned i = 0; i < 512; ++i) Scene::put16(s.pal, 2 * i, static_cast<uint16_t>(rng()));
    if (round % 4 == 0) {
      s.affine(2, 0x100, 0, 0, 0x100, 0, 0);
    } else {
      s.affine(2, static_cast<int16_t>(rng() % 768 - 384), static_cast<int16_t>(rng() % 768 - 384),
               static_cast<int16_t>(rng() % 512 - 256), static_cast<int16_t>(rng() % 768 - 384),
               static_cast<int32_t>(rng() % 0x10000) - 0x8000, static_cast<int32_t>(rng() % 0x10000) - 0x4000);
    }
    s.reg16(kBg0Cnt + 4, static_cast<uint16_t>(rng() % 4));  // BG2 priority, no mosaic
    ASSERT_TRUE(gba::ppu::is_plain_bitmap_line(s.dispcnt, s.io.data()));
    std::vector<std::vector<uint8_t>> plain;
    for (const gba::ppu::LineKernels* build : builds) {
      gba::ppu::use_line_kernels(build);
      plain.push_back(draw_lines(s, nullptr));
    }
    const Scene full = full_road(s);
    ASSERT_FALSE(gba::ppu::is_plain_bitmap_line(full.dispcnt, full.io.data()));
    gba::ppu::use_line_kernels(builds[0]);
    const std::vector<uint8_t> reference = draw_lines(full, nullptr);
    gba::ppu::use_line_kernels(nullptr);
    for (size_t b = 0; b < builds.size(); ++b)
      ASSERT_EQ(plain[b], reference) << "round " << round << " mode " << mode << " build " << builds[b]->name;
  }
}

// The scheduler's way: line by line through the unit, whose reference
// points step by PB and PD and reload when a game writes BG2X or BG2Y mid
// frame. Mode 3 lines that show a bitmap row as it stands (and lines just
// off that: a scroll, a row off the bitmap, a stretch) against the same
// lines forced through records and composition, on every build.
TEST(PlainBitmapLine, ScanlinesDrawWhatTheFullRoadDraws) {
  std::vector<const gba::ppu::LineKernels*> builds = {&gba::ppu::baseline_line_kernels()};
  if (gba::ppu::avx2_line_kernels() != nullptr) builds.push_back(gba::ppu::avx2_line_kernels());
  const int16_t pd_steps[] = {0x100, 0x100, 0x200, -0x100, 0x80, 0};
  std::mt19937 rng(11);
  for (int round = 0; round < 24; ++round) {
    Scene s;
    s.dispcnt = static_cast<uint16_t>((round % 8 == 7 ? 4 : 3) | kDispBg2);
    for (uint32_t i = 0; i < 0x18000; ++i) s.vram[i] = static_cast<uint8_t>(rng());
    for (unsigned i = 0; i < 512; ++i) Scene::put16(s.pal, 2 * i, static_cast<uint16_t>(rng()));
    const int16_t pa = round % 6 == 5 ? 0xC0 : 0x100;
    const int16_t pb = round % 4 == 3 ? 0x40 : 0;
    const int32_t x = round % 5 == 4 ? 0x100 : (round % 7 == 6 ? 0x80 : 0);
    const int32_t y = static_cast<int32_t>(rng() % 0x4000) - 0x1000;
    s.affine(2, pa, pb, 0, pd_steps[round % 6], x, y);
    const Scene full = full_road(s);
    // Where the game writes the references: the same lines in both scenes.
    std::vector<std::pair<uint32_t, int32_t>> writes;
    for (uint32_t line = 0; line < 320; ++line)
      if (rng() % 24 == 0) writes.push_back({line, static_cast<int32_t>(rng() % 0x6000) - 0x1000});
    for (const gba::ppu::LineKernels* build : builds) {
      gba::ppu::use_line_kernels(build);
      gba::GbaPpu plain_unit, full_unit;
      Scene a = s, b = full;
      size_t next = 0;
      for (uint32_t frame = 0; frame < 2; ++frame) {
        for (uint32_t line = 0; line < 160; ++line) {
          for (; next < writes.size() && writes[next].first == frame * 160 + line; ++next) {
            const bool is_y = (writes[next].second & 1) != 0;
            const uint32_t at = is_y ? kBg2Y : kBg2X;
            a.reg32(at, static_cast<uint32_t>(writes[next].second) & 0x0FFFFFFFu);
            b.reg32(at, static_cast<uint32_t>(writes[next].second) & 0x0FFFFFFFu);
            plain_unit.note_affine_reference_write(2, is_y);
            full_unit.note_affine_reference_write(2, is_y);
          }
          ASSERT_TRUE(gba::ppu::is_plain_bitmap_line(a.dispcnt, a.io.data()));
          plain_unit.render_scanline(line, a.dispcnt, a.io.data(), a.vram.data(), a.oam.data(), a.pal.data());
          full_unit.render_scanline(line, b.dispcnt, b.io.data(), b.vram.data(), b.oam.data(), b.pal.data());
        }
        ASSERT_EQ(0, std::memcmp(plain_unit.live_framebuffer(), full_unit.live_framebuffer(), 240 * 160 * 3))
            << "round " << round << " frame " << frame << " build " << build->name;
      }
    }
    gba::ppu::use_line_kernels(nullptr);
  }
}

// Runs of straight mode 3 rows broken mid frame the ways a game breaks
// them: a new PD, PB or PA, an effect or mosaic switched on, forced blank,
// a few lines of mode 2 (whose background 3 shows whether its references
// kept stepping), a BG3 reference write. Each change holds for a few
// lines, then goes back; against the full road on every build.
TEST(PlainBitmapLine, StraightRunsFollowMidFrameChanges) {
  struct Change {
    uint32_t at;  // I/O offset, or 0 for DISPCNT
    uint16_t value;
  };
  const Change changes[] = {
      {kBg2Pd, 0x200},  {kBg2Pd, static_cast<uint16_t>(-0x100)}, {kBg2Pd, 0}, {kBg2Pb, 0x40},
      {kBg2Pa, 0xC0},   {kBldCnt, 0x0044},  {kBg0Cnt + 4, 0x0040}, {0, 0x0080 | 3 | kDispBg2},
      {0, 2 | kDispBg2 | kDispBg3}, {kBg3X, 0x0300},
  };
  std::vector<const gba::ppu::LineKernels*> builds = {&gba::ppu::baseline_line_kernels()};
  if (gba::ppu::avx2_line_kernels() != nullptr) builds.push_back(gba::ppu::avx2_line_kernels());
  std::mt19937 rng(23);
  for (int round = 0; round < 12; ++round) {
    Scene s;
    s.dispcnt = 3 | kDispBg2;
    for (uint32_t i = 0; i < 0x18000; ++i) s.vram[i] = static_cast<uint8_t>(rng());
    for (unsigned i = 0; i < 512; ++i) Scene::put16(s.pal, 2 * i, static_cast<uint16_t>(rng()));
    s.affine(2, 0x100, 0, 0, 0x100, 0, static_cast<int32_t>(rng() % 0x2000));
    s.affine(3, 0x100, 0x20, -0x30, 0xF0, 0x1000, -0x800);
    s.bgcnt(3, 1, 1, 20, true, 1);
    s.reg16(kMosaic, 0x0033);
    s.reg16(kBldAlpha, 0x0808);
    // Which change starts at which line, and how long it holds.
    struct Event {
      uint32_t line, length;
      Change change;
    };
    std::vector<Event> events;
    for (uint32_t line = 1; line < 3 * 160; line += static_cast<uint32_t>(6 + rng() % 30))
      events.push_back({line, static_cast<uint32_t>(1 + rng() % 5), changes[rng() % std::size(changes)]});
    for (const gba::ppu::LineKernels* build : builds) {
      gba::ppu::use_line_kernels(build);
      gba::GbaPpu plain_unit, full_unit;
      Scene a = s, b = full_road(s);
      const uint16_t window = static_cast<uint16_t>(b.dispcnt & ~a.dispcnt);
      std::vector<std::pair<uint32_t, Change>> undo;  // line, what to put back
      size_t next = 0;
      for (uint32_t frame = 0; frame < 3; ++frame) {
        for (uint32_t line = 0; line < 160; ++line) {
          const uint32_t at_line = frame * 160 + line;
          auto apply = [&](const Change& c) {
            if (c.at == 0) {
              a.dispcnt = c.value;
              b.dispcnt = static_cast<uint16_t>(c.value | window);
              return;
            }
            a.reg16(c.at, c.value);
            b.reg16(c.at, c.value);
            if (c.at == kBg3X) {
              plain_unit.note_affine_reference_write(3, false);
              full_unit.note_affine_reference_write(3, false);
            }
          };
          for (auto it = undo.begin(); it != undo.end();)
            if (it->first == at_line) {
              apply(it->second);
              it = undo.erase(it);
            } else {
              ++it;
            }
          for (; next < events.size() && events[next].line == at_line; ++next) {
            const Change& c = events[next].change;
            const uint16_t was = c.at == 0 ? a.dispcnt : static_cast<uint16_t>(a.io[c.at] | a.io[c.at + 1] << 8);
            if (c.at != kBg3X) undo.push_back({at_line + events[next].length, Change{c.at, was}});
            apply(c);
          }
          plain_unit.render_scanline(line, a.dispcnt, a.io.data(), a.vram.data(), a.oam.data(), a.pal.data());
          full_unit.render_scanline(line, b.dispcnt, b.io.data(), b.vram.data(), b.oam.data(), b.pal.data());
        }
        ASSERT_EQ(0, std::memcmp(plain_unit.live_framebuffer(), full_unit.live_framebuffer(), 240 * 160 * 3))
            << "round " << round << " frame " << frame << " build " << build->name;
        plain_unit.mark_framebuffer_latched();
        full_unit.mark_framebuffer_latched();
      }
    }
    gba::ppu::use_line_kernels(nullptr);
  }
}

TEST(PlainBitmapLine, EffectsMosaicSpritesAndWindowsTakeTheFullRoad) {
  Scene s;
  s.dispcnt = 3 | kDispBg2;
  EXPECT_TRUE(gba::ppu::is_plain_bitmap_line(s.dispcnt, s.io.data()));
  EXPECT_FALSE(gba::ppu::is_plain_bitmap_line(static_cast<uint16_t>(s.dispcnt | kDispObj), s.io.data()));
  EXPECT_FALSE(gba::ppu::is_plain_bitmap_line(static_cast<uint16_t>(s.dispcnt | kDispObjWin), s.io.data()));
  EXPECT_FALSE(gba::ppu::is_plain_bitmap_line(static_cast<uint16_t>(s.dispcnt | kDispWin1), s.io.data()));
  EXPECT_FALSE(gba::ppu::is_plain_bitmap_line(static_cast<uint16_t>(1 | kDispBg2), s.io.data()));
  Scene blend = s;
  blend.reg16(kBldCnt, 0x0044);
  EXPECT_FALSE(gba::ppu::is_plain_bitmap_line(blend.dispcnt, blend.io.data()));
  Scene mosaic = s;
  mosaic.reg16(kBg0Cnt + 4, 0x40);
  EXPECT_FALSE(gba::ppu::is_plain_bitmap_line(mosaic.dispcnt, mosaic.io.data()));
}

}  // namespace
