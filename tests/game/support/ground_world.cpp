/*
 * Fills a ROM image and a work RAM image so that each texel is its byte index in the tile area
 * modulo 251, plus 1. expected() recomputes that value from a map position alone, so code that
 * reads the images can be compared with arithmetic that touches neither.
 */
#include "ground_world.h"

namespace velt::test {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

GroundWorld::GroundWorld(uint32_t blocks_wide, uint32_t blocks_high, uint32_t s) : bw(blocks_wide), bh(blocks_high) {
  const uint32_t blocks = bw * bh;
  rom.assign(kTiles + size_t{blocks} * 25 * 64, 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    put16(rom, kMap + 2 * size_t{b}, b);
    for (uint32_t k = 0; k < 25; ++k) put16(rom, kDefs + 50 * size_t{b} + 2 * k, b * 25 + k);
  }
  for (size_t t = 0; t < size_t{blocks} * 25 * 64; ++t) rom[kTiles + t] = uint8_t(t % 251 + 1);
  ram.assign(262144, 0);
  describe(64 * bw, 64 * bh, s);
}

void GroundWorld::describe(uint32_t w, uint32_t h, uint32_t s, uint32_t map) {
  const size_t d = kWorldDescriptor - 0x02000000;
  put32(ram, d, w);
  put32(ram, d + 4, h);
  put32(ram, d + 8, map);
  put32(ram, d + 12, 0x08000000 + kDefs);
  put32(ram, d + 16, 0x08000000 + kTiles);
  put32(ram, d + 28, s);
}

uint8_t GroundWorld::expected(int64_t tx, int64_t ty) const {
  // The map is 40 texels to a block, five tiles of 8. Texel (47, 9) lies in block 1, tile 25 + 0 +
  // 5 = 30, at 15 inside it: 1935 % 251 + 1 = 179.
  if (tx < 0 || ty < 0 || tx >= 40 * int64_t{bw} || ty >= 40 * int64_t{bh}) return 0;
  const int64_t block = (ty / 40) * bw + tx / 40;
  const int64_t tile = block * 25 + (tx / 8) % 5 + 5 * ((ty / 8) % 5);
  return uint8_t((tile * 64 + (ty % 8) * 8 + tx % 8) % 251 + 1);
}

}  // namespace velt::test
