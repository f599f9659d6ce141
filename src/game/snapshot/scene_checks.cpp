/*
 * Reads emulated memory and registers to tell whether a frame has the layout the HD drawing
 * expects. A failed ground check yields a fixed reason string, the layout tests a plain bool. The
 * two object buffers are returned as views, not copies.
 */
#include "game/snapshot/scene_checks.h"

#include <cstdio>

#include "game/capture/hd_scene.h"
#include "game/scene/object_layout.h"
#include "gba/bus.h"
#include "runtime/env_switch.h"

namespace velt {

std::span<const uint8_t> object_bitmap_of(const gba::GbaBus& bus) {
  return {bus.ewram + (kObjectBitmapAddress - 0x02000000), kObjectBitmapSize};
}

std::span<const uint8_t> committed_tiles_of(const gba::GbaBus& bus) { return {bus.vram, kObjectBitmapSize}; }

GroundCheck check_ground(std::span<const uint8_t> rom, const gba::GbaBus& bus) {
  GroundCheck c;
  c.map = GroundMap::from_ram(rom, {bus.ewram, sizeof bus.ewram});
  c.camera = ground_camera_from_io({bus.io.regs, sizeof bus.io.regs});
  if (!c.map) {
    c.refusal = "ground-map";
  } else if (!c.camera) {
    c.refusal = "ground-camera";
  }
  return c;
}

bool background_layout_ok(gba::GbaBus& bus) {
  // The mask drops the two priority bits, so any priority passes. The rest puts the map at block
  // 21, and 21 x 0x800 is the 0xA800 read by object_tile_map_ok.
  return (bus.io.read16(0x08) & 0xFFFC) == 0x1580 && bus.io.read16(0x10) == 0 && bus.io.read16(0x12) == 0;
}

bool object_bitmap_base_ok(gba::GbaBus& bus) { return bus.read32(kObjectBitmapPointer) == kObjectBitmapAddress; }

bool object_tile_map_ok(const gba::GbaBus& bus) {
  for (uint32_t r = 0; r < 20; ++r) {
    for (uint32_t c = 0; c < 30; ++c) {
      // Map rows are 32 entries of two bytes: row 1, column 0 lies at 0xA840 and must hold 30.
      // Comparing whole entries also refuses flipped tiles.
      const size_t at = 0xA800 + 2 * (32 * r + c);
      if ((bus.vram[at] | bus.vram[at + 1] << 8) != int(30 * r + c)) return false;
    }
  }
  return true;
}

}  // namespace velt

std::vector<uint8_t> reject_hd_scene(const HdScene& scene, const char* reason, gba::GbaBus& bus) {
  if (korvane::env::exactly_one("VELT_HD_DIAGNOSTICS")) {
    std::fprintf(stderr, "hd_skip: reason=%s commands=%u objects=%d dispcnt=%04X bg0=%04X bg2=%04X scroll=%u,%u\n",
                 reason, scene.command_count, scene.objects ? 1 : 0, bus.io.read16(0x00), bus.io.read16(0x08),
                 bus.io.read16(0x0C), bus.io.read16(0x10), bus.io.read16(0x12));
  }
  return {};
}
