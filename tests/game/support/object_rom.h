// A synthetic cartridge image for the object rasterisers: the reciprocal,
// quad row, column and step tables at the offsets the game's routines read,
// rectangle texture tables and texels everywhere else. The tables are ours,
// derived from the bitmap layout; one generator makes them for host tests,
// benchmarks and cartridges alike.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velt::test {

inline constexpr uint32_t kObjectRomSize = 16u << 20;
inline constexpr uint32_t kReciprocalOffset = 0xC9A528;
inline constexpr uint32_t kReciprocalCount = 4096;
inline constexpr uint32_t kQuadRowOffset = 0xFD1474;
inline constexpr uint32_t kQuadColumnOffset = 0xFD1874;
inline constexpr uint32_t kQuadStepOffset = 0xFD1C74;  // row mode; column mode 1024 further
// A rectangle texture table (two words per level) and its six 128x128 images.
inline constexpr uint32_t kRectTextureTable = 0x08200000;
inline constexpr uint32_t kRectTextures = 0x08210000;
// A texel area for triangles and quads.
inline constexpr uint32_t kTexelArea = 0x08100000;

uint16_t object_reciprocal(uint32_t n);

// Writes the tables into an image of at least kObjectRomSize bytes.
void write_object_tables(std::span<uint8_t> rom);

// The whole synthetic image (made once, shared).
const std::vector<uint8_t>& object_rom();

}  // namespace velt::test
