/*
 * Makes a repeatable cartridge image: pseudorandom bytes throughout, then the lookup tables
 * written over them at their fixed offsets. object_rom() builds it on first use and hands out the
 * same image afterwards.
 */
#include "object_rom.h"

namespace velt::test {

namespace {

void put32(std::span<uint8_t> rom, uint32_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) rom[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

uint16_t object_reciprocal(uint32_t n) {
  if (n == 0) return 0;
  // Rounds 65536 / n to nearest, so 3 gives 21845. For n = 1 the result 65536 does not fit 16 bits
  // and is held at 65535.
  const uint32_t r = (65536 + n / 2) / n;
  return static_cast<uint16_t>(r > 0xFFFF ? 0xFFFF : r);
}

void write_object_tables(std::span<uint8_t> rom) {
  for (uint32_t n = 0; n < kReciprocalCount; ++n) {
    const uint16_t r = object_reciprocal(n);
    rom[kReciprocalOffset + 2 * n] = static_cast<uint8_t>(r);
    rom[kReciprocalOffset + 2 * n + 1] = static_cast<uint8_t>(r >> 8);
  }
  for (uint32_t i = 0; i < 256; ++i) {
    put32(rom, kQuadRowOffset + 4 * i, 0x02036A00 + (i / 8) * 1920 + (i % 8) * 8);
    put32(rom, kQuadColumnOffset + 4 * i, (i / 8) * 64 + i % 8);
    // Steps from one pixel to the next through 8x8 tiles: 57 leaves a tile's last column for the
    // next tile, 64 - 7, and 1864 leaves its last row for the tile below, 1920 - 56.
    put32(rom, kQuadStepOffset + 4 * i, i % 8 == 7 ? 57 : 1);
    put32(rom, kQuadStepOffset + 1024 + 4 * i, i % 8 == 7 ? 1864 : 8);
  }
  for (uint32_t k = 0; k < 6; ++k) put32(rom, kRectTextureTable - 0x08000000 + 4 * k, kRectTextures + k * 0x4000);
}

const std::vector<uint8_t>& object_rom() {
  static const std::vector<uint8_t> rom = [] {
    std::vector<uint8_t> r(kObjectRomSize);
    uint32_t s = 0x9E3779B9;
    for (uint32_t i = 0; i < r.size(); ++i) {
      s = s * 1664525 + 1013904223;
      r[i] = static_cast<uint8_t>(s >> 24);
    }
    write_object_tables(r);
    return r;
  }();
  return rom;
}

}  // namespace velt::test
