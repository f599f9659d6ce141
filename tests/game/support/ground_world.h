// A synthetic world for the ground tests and benchmarks: its descriptor in
// a work RAM image and its block map, block definitions and tiles in a ROM
// image; every texel is nonzero and known from its place.
#pragma once

#include <cstdint>
#include <vector>

#include "game/ground/ground_map.h"

namespace velt::test {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v);
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v);

// blocks_wide x blocks_high blocks (blocks_wide = 2 to the power s): block
// (r, c) is number r * blocks_wide + c and its cell k is tile 25 * block + k.
struct GroundWorld {
  std::vector<uint8_t> rom, ram;
  uint32_t bw, bh;
  static constexpr uint32_t kMap = 0x1000, kDefs = 0x100000, kTiles = 0x200000;

  GroundWorld(uint32_t blocks_wide, uint32_t blocks_high, uint32_t s);
  void describe(uint32_t w, uint32_t h, uint32_t s, uint32_t map = 0x08000000 + kMap);
  uint8_t expected(int64_t tx, int64_t ty) const;
  GroundMap map() const { return *GroundMap::from_ram(rom, ram); }
};

}  // namespace velt::test
