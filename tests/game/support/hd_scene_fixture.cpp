/*
 * Sets up a bus in a known display state and builds scenes from it. The constructor writes the
 * world into ROM, its descriptor into work RAM and the backgrounds into registers and video RAM,
 * with sprites hidden until random_sprites() or actors() fills them. capture() starts from the
 * object bitmap in work RAM and writes the finished one back, so successive captures build on each
 * other. The ROM tiles, the tile window and world_texel() share one pair of formulas and must keep
 * doing so to agree.
 */
#include "hd_scene_fixture.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include "game/ground/ground_map.h"
#include "game/scene/object_layout.h"
#include "ground_world.h"
#include "object_rom.h"

namespace velt::test {

namespace {

constexpr uint32_t kBlocks = 16;  // 16 x 16 blocks: 640 x 640 texels
// These ranges stay clear of the texel area, rectangle textures and lookup tables that
// object_rom() places, so object drawing is unaffected by the world.
constexpr size_t kMapAt = 0x400000, kDefsAt = 0x410000, kTilesAt = 0x420000;
constexpr uint32_t kTileKinds = 200;  // fits the 256 slots of the tile window

uint32_t tile_of(uint32_t block, uint32_t cell) { return (block * 7 + cell * 3) % kTileKinds; }
// The result runs from 1 to 255, never 0, because index 0 is transparent on a background and is
// what world_texel() returns outside the world.
uint8_t tile_pixel(uint32_t tile, uint32_t p) { return uint8_t((tile * 13 + p) % 255 + 1); }

}  // namespace

// Texel (47, 9) is in block 1, cell 5, so tile (7 + 15) % 200 = 22, and at pixel 15 the value is
// (286 + 15) % 255 + 1 = 47.
uint8_t HdSceneFixture::world_texel(int64_t tx, int64_t ty) {
  if (tx < 0 || ty < 0 || tx >= 40 * kBlocks || ty >= 40 * kBlocks) return 0;
  const uint32_t block = uint32_t(ty / 40) * kBlocks + uint32_t(tx / 40);
  const uint32_t cell = uint32_t((tx / 8) % 5 + 5 * ((ty / 8) % 5));
  return tile_pixel(tile_of(block, cell), uint32_t((ty % 8) * 8 + tx % 8));
}

// rom is the fixture's own copy of the shared image, so writing the world into it leaves other
// users of object_rom() alone.
HdSceneFixture::HdSceneFixture(uint32_t s) : rom(object_rom()), bus(std::make_unique<gba::GbaBus>()), seed(s) {
  for (uint32_t b = 0; b < kBlocks * kBlocks; ++b) {
    put16(rom, kMapAt + 2 * b, b);
    for (uint32_t k = 0; k < 25; ++k) put16(rom, kDefsAt + 50 * b + 2 * k, tile_of(b, k));
  }
  for (uint32_t t = 0; t < kTileKinds; ++t) {
    for (uint32_t p = 0; p < 64; ++p) rom[kTilesAt + 64 * t + p] = tile_pixel(t, p);
  }
  bus->set_rom(rom.data(), rom.size());
  std::vector<uint8_t> ram(bus->ewram, bus->ewram + sizeof bus->ewram);
  const size_t d = kWorldDescriptor - 0x02000000;
  put32(ram, d, 64 * kBlocks);
  put32(ram, d + 4, 64 * kBlocks);
  put32(ram, d + 8, 0x08000000 + kMapAt);
  put32(ram, d + 12, 0x08000000 + kDefsAt);
  put32(ram, d + 16, 0x08000000 + kTilesAt);
  // The shift for 16 blocks a row, 2 to the power 4; it has to change together with kBlocks.
  put32(ram, d + 28, 4);
  std::copy(ram.begin(), ram.end(), bus->ewram);
  const uint32_t base = 0x02036A00;
  // Stores the address of the object bitmap, the same place that capture() reads as ewram +
  // 0x36A00.
  for (int k = 0; k < 4; ++k) bus->iwram[0x38 + k] = uint8_t(base >> (8 * k));

  io16(0x00, 0x1541);  // mode 1, BG0, BG2, sprites, one-dimensional mapping
  io16(0x08, 0x1580);  // BG0: 256 colours, map at 0xA800
  io16(0x0C, 0xB68F);  // BG2 behind everything: tiles at 0xC000, map at 0xB000, 512x512, wrapping
  for (uint32_t r = 0; r < 32; ++r) {
    for (uint32_t c = 0; c < 32; ++c) {
      // Tiles count 30 to a row, 0 to 599, so tile memory from offset 0 shows as one 240x160
      // picture.
      const uint32_t v = (r < 20 && c < 30) ? 30 * r + c : 0x3FF;  // columns 30, 31: anything
      bus->vram[0xA800 + 2 * (32 * r + c)] = uint8_t(v);
      bus->vram[0xA800 + 2 * (32 * r + c) + 1] = uint8_t(v >> 8);
    }
  }
  // Each tile sits in the slot of its own number, which lets set_camera() write tile_of() straight
  // into the map. The 200 tiles end at 0xF200, below the sprite tiles at 0x10000.
  for (uint32_t t = 0; t < kTileKinds; ++t) {
    for (uint32_t p = 0; p < 64; ++p) bus->vram[0xC000 + 64 * t + p] = tile_pixel(t, p);
  }
  std::mt19937 rng(seed);
  for (auto& b : bus->palette) b = uint8_t(rng());
  // The mask keeps both 4-bit halves between 0 and 7, so 16-colour sprites use the lower half of
  // their palette bank and have some transparent pixels.
  for (size_t i = 0x10000; i < 0x18000; ++i) bus->vram[i] = uint8_t(rng() & 0x77);
  for (int i = 0; i < 128; ++i) bus->oam[8 * i + 1] = 0x02;  // every sprite hidden
  set_camera(200 * 256, 150 * 256);
}

void HdSceneFixture::io16(uint32_t offset, uint16_t value) {
  bus->io.regs[offset] = uint8_t(value);
  bus->io.regs[offset + 1] = uint8_t(value >> 8);
}

uint16_t HdSceneFixture::io_read(uint32_t offset) const {
  return uint16_t(bus->io.regs[offset] | bus->io.regs[offset + 1] << 8);
}

void HdSceneFixture::set_camera(int32_t x, int32_t y, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
  io16(0x20, uint16_t(pa));
  io16(0x22, uint16_t(pb));
  io16(0x24, uint16_t(pc));
  io16(0x26, uint16_t(pd));
  io16(0x28, uint16_t(uint32_t(x)));
  // The reference point is a signed 28-bit number with 8 fraction bits, so the top four bits of
  // the upper half are dropped.
  io16(0x2A, uint16_t(uint32_t(x) >> 16) & 0x0FFF);
  io16(0x2C, uint16_t(uint32_t(y)));
  io16(0x2E, uint16_t(uint32_t(y) >> 16) & 0x0FFF);
  // The game's tile window: every world tile the screen can reach, at its
  // wrapped map cell, naming the slot that holds its pixels.
  const int64_t x0 = (x >> 8) / 8 - 4, y0 = (y >> 8) / 8 - 4;
  for (int64_t ty = y0; ty < y0 + 60; ++ty) {
    for (int64_t tx = x0; tx < x0 + 60; ++tx) {
      // Slot 0 holds the pixels of tile 0, not blanks, so beyond the world's edge the native
      // background still shows texels where world_texel() gives 0.
      uint8_t slot = 0;
      if (tx >= 0 && ty >= 0 && tx < 5 * kBlocks && ty < 5 * kBlocks) {
        slot = uint8_t(tile_of(uint32_t(ty / 5) * kBlocks + uint32_t(tx / 5), uint32_t(tx % 5 + 5 * (ty % 5))));
      }
      // Adding 64 before the second remainder keeps negative tiles in range: tile -1 goes to cell
      // 63.
      bus->vram[0xB000 + size_t(((ty % 64 + 64) % 64) * 64 + (tx % 64 + 64) % 64)] = slot;
    }
  }
}

void HdSceneFixture::random_sprites(uint32_t sprite_seed, int count) {
  std::mt19937 rng(sprite_seed);
  auto uni = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  for (int i = 0; i < count && i < 128; ++i) {
    const bool affine = uni(0, 1) == 1;
    // Shape stops at 2 because 3 is not a valid sprite shape; one sprite in four uses 256 colours.
    uint32_t a0 = uni(0, 170) | uni(0, 2) << 14 | (uni(0, 3) == 0 ? 0x2000 : 0);
    if (affine) a0 |= 0x100 | (uni(0, 1) ? 0x200 : 0);
    const uint32_t a1 = uni(0, 511) | uni(0, 3) << 14 | (affine ? uni(0, 31) << 9 : uni(0, 3) << 12);
    // Three sprites in four get priority 3 and the rest 2. Tile numbers are even, as 256-colour
    // sprites take two 32-byte units per tile.
    const uint32_t a2 = uni(0, 255) * 2 | (uni(0, 3) == 0 ? 2u : 3u) << 10 | uni(0, 15) << 12;
    const uint32_t attrs[3] = {a0, a1, a2};
    for (int k = 0; k < 3; ++k) {
      bus->oam[8 * i + 2 * k] = uint8_t(attrs[k]);
      bus->oam[8 * i + 2 * k + 1] = uint8_t(attrs[k] >> 8);
    }
  }
  for (int g = 0; g < 32; ++g) {
    // The matrix maps screen to texture, hence the division by scale: a larger scale gives smaller
    // entries and a bigger sprite.
    const double angle = uni(0, 628) / 100.0, scale = 0.6 + uni(0, 100) / 100.0;
    const int16_t m[4] = {int16_t(256 * std::cos(angle) / scale), int16_t(256 * std::sin(angle) / scale),
                          int16_t(-256 * std::sin(angle) / scale), int16_t(256 * std::cos(angle) / scale)};
    for (int k = 0; k < 4; ++k) {
      // Matrix entries live in the fourth halfword of four successive sprite entries, which the
      // attribute loop above skips, so neither loop overwrites the other.
      bus->oam[32 * g + 6 + 8 * k] = uint8_t(uint16_t(m[k]));
      bus->oam[32 * g + 7 + 8 * k] = uint8_t(uint16_t(m[k]) >> 8);
    }
  }
}

void HdSceneFixture::actors(uint32_t sprite_seed, int count) {
  std::mt19937 rng(sprite_seed);
  for (int g = 0; g < 32; ++g) {
    // 256 times the cosine and sine of 30 degrees, rounded: 222 and 128.
    const int16_t m[4] = {222, -128, 128, 222};
    for (int k = 0; k < 4; ++k) {
      bus->oam[32 * g + 6 + 8 * k] = uint8_t(uint16_t(m[k]));
      bus->oam[32 * g + 7 + 8 * k] = uint8_t(uint16_t(m[k]) >> 8);
    }
  }
  for (int i = 0; i < count && i < 128; ++i) {
    const bool affine = i % 2 == 1;
    const uint32_t a0 = uint32_t(rng() % 140) | (affine ? 0x100u : 0u);
    const uint32_t a1 = uint32_t(rng() % 220) | 2u << 14 | (affine ? uint32_t(i % 32) << 9 : 0u);
    // A 32x32 sprite of 16 colours takes 16 tiles. From i = 64 the product spills into bit 10,
    // which priority 3 has already set, so the tile wraps to 0 and the priority holds.
    const uint32_t a2 = uint32_t(16 * i) | 3u << 10;
    const uint32_t attrs[3] = {a0, a1, a2};
    for (int k = 0; k < 3; ++k) {
      bus->oam[8 * i + 2 * k] = uint8_t(attrs[k]);
      bus->oam[8 * i + 2 * k + 1] = uint8_t(attrs[k] >> 8);
    }
  }
}

void HdSceneFixture::show_background_1() {
  io16(0x00, io_read(0x00) | 0x200);
  io16(0x0A, 0x1482);  // 256 colours, tiles 600 to 639 (past the object tiles), map at 0xA000
  for (uint32_t k = 0; k < 1024; ++k) {
    const uint32_t tile = 600 + k % 40;
    bus->vram[0xA000 + 2 * k] = uint8_t(tile);
    bus->vram[0xA000 + 2 * k + 1] = uint8_t(tile >> 8);
  }
  std::mt19937 rng(seed + 1);
  // Tiles 600 to 639 end at 40960, which is 0xA000, exactly where this layer's map begins. About a
  // third of the pixels are 0, so what lies behind shows through.
  for (uint32_t i = 600 * 64; i < 640 * 64; ++i) bus->vram[i] = uint8_t(rng() % 3 == 0 ? 0 : rng());
}

HdScene HdSceneFixture::empty_scene(uint32_t width, uint32_t height) const {
  HdScene scene;
  scene.width = width;
  scene.height = height;
  return scene;
}

HdScene HdSceneFixture::capture(uint32_t width, uint32_t height, size_t count, uint32_t command_seed, int extent) {
  HdScene scene = empty_scene(width, height);
  uint8_t* bitmap = bus->ewram + 0x36A00;
  // Taken before any drawing, since the probe and the surface must both start from the bitmap as
  // it was before the frame.
  scene.base_bitmap.assign(bitmap, bitmap + kObjectBitmapSize);
  // Commands the native routine refuses midway are left out, as the game
  // never hands them over: a probe scene finds them.
  NativeObjectScene probe(rom, scene.base_bitmap);
  scene.objects = std::make_unique<ObjectSurface>(rom, scene.base_bitmap, width, height);
  const std::array<uint32_t, 48> no_motion{};
  for (const auto& c : random_commands(command_seed, count, {.wild = false, .max_extent = extent})) {
    const ObjectSceneCommand view = c.view();
    // A refused command may already have written part of its output, so bitmap and vertices are
    // both put back before the next command is tried.
    const auto saved_bitmap = probe.object_bitmap;
    const auto saved_vertices = probe.vertices;
    try {
      probe.draw(view);
    } catch (const std::exception&) {
      probe.object_bitmap = saved_bitmap;
      probe.vertices = saved_vertices;
      continue;
    }
    ++scene.command_count;
    // At width 240 draw() runs alone with native writes mirrored; at other widths the command also
    // needs the separate draw_fine() pass.
    scene.objects->mirror_native_writes = scene.objects->surface.width == 240;
    scene.objects->draw(view);
    if (!scene.objects->mirror_native_writes) scene.objects->draw_fine(view);
    scene.commands.emplace_back(view, ObjectMotionIdentity::capture(no_motion));
  }
  const auto& completed = scene.objects->scene.object_bitmap;
  std::copy(completed.begin(), completed.end(), bitmap);
  // The display commits the bitmap a frame late here and there.
  std::copy(completed.begin(), completed.end(), bus->vram);
  // Up to 200 bytes of the committed copy differ from the completed bitmap, fewer where positions
  // repeat or the random value happens to match. The work RAM copy stays exact.
  std::mt19937 rng(command_seed);
  for (int k = 0; k < 200; ++k) bus->vram[rng() % kObjectBitmapSize] = uint8_t(rng());
  return scene;
}

}  // namespace velt::test
