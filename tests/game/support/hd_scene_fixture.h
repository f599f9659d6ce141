// A synthetic captured scene on a real bus: the object ROM with a small world
// map written into it, the picture unit's registers laid out as the game's
// scene leaves them (mode 1, the object layer on background 0, the ground on
// background 2 with its tile window in video RAM), random sprites, and the
// frame's object commands drawn on the scene's surface as the live hook
// draws them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/capture/hd_scene.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "random_commands.h"

namespace velt::test {

struct HdSceneFixture {
  explicit HdSceneFixture(uint32_t seed = 7);

  std::vector<uint8_t> rom;
  std::unique_ptr<gba::GbaBus> bus;
  gba::GbaPpu ppu;
  uint32_t seed;

  void io16(uint32_t offset, uint16_t value);
  uint16_t io_read(uint32_t offset) const;
  // BG2's reference point and matrix; the tile window around it is filled
  // so that the native background shows the world (for unrotated cameras
  // near the world's middle).
  void set_camera(int32_t x, int32_t y, int16_t pa = 256, int16_t pb = 0, int16_t pc = 0, int16_t pd = 256);
  // A frame: `count` commands drawn from the bus's current object bitmap on
  // a surface of width x height, owned copies kept; the completed bitmap
  // and (with a few bytes lagging) the committed tiles written to the bus.
  HdScene capture(uint32_t width, uint32_t height, size_t count, uint32_t command_seed, int extent = 60);
  // The same frame without commands: the bitmap as the bus holds it.
  HdScene empty_scene(uint32_t width, uint32_t height) const;
  // Random sprites, a few of them of priority 3, half of those affine.
  void random_sprites(uint32_t sprite_seed, int count);
  // `count` priority-3 actors of 32x32 over the screen, every other one
  // rotated by about 30 degrees.
  void actors(uint32_t sprite_seed, int count);
  // Background 1 shown too: a 256-colour text layer over random tiles.
  void show_background_1();

  static uint8_t world_texel(int64_t tx, int64_t ty);
};

}  // namespace velt::test
