// The object bitmap's tiled layout and the HD block a native pixel covers,
// shared by the native scene, the surfaces and the rasterisers.
#pragma once

#include <cstdint>

namespace velt {

inline constexpr uint32_t kObjectBitmapBase = 0x02036A00;
inline constexpr uint32_t kObjectBitmapSize = 38400;
inline constexpr uint32_t kObjectWidth = 240;
inline constexpr uint32_t kObjectHeight = 160;
inline constexpr uint32_t kPrivateVertexBase = 0x01000000;
inline constexpr uint32_t kPrivateVertexSize = 64;
inline constexpr uint32_t kRomBase = 0x08000000;
inline constexpr uint32_t kReciprocalTable = 0x08C9A528;
inline constexpr uint32_t kRowInstructionAddress = 0x030007FC;
inline constexpr uint32_t kRowInstruction = 0xE0813000;
inline constexpr uint32_t kQuadRowTable = 0x08FD1474;
inline constexpr uint32_t kQuadColumnTable = 0x08FD1874;
inline constexpr uint32_t kQuadStepTable = 0x08FD1C74;

// 8x8 tiles of one byte per pixel, 30 tiles to a tile row.
constexpr uint32_t object_pixel_offset(uint32_t x, uint32_t y) {
  return (y / 8) * 1920 + (x / 8) * 64 + (y % 8) * 8 + x % 8;
}

struct ObjectPixel {
  uint32_t x;
  uint32_t y;
};

// Inverse of object_pixel_offset for offsets below kObjectBitmapSize.
constexpr ObjectPixel object_pixel_at(uint32_t offset) {
  const uint32_t tile_row = offset / 1920;
  const uint32_t in_row = offset % 1920;
  const uint32_t tile = in_row / 64;
  const uint32_t in_tile = in_row % 64;
  return {tile * 8 + in_tile % 8, tile_row * 8 + in_tile / 8};
}

struct HdRange {
  uint32_t begin;
  uint32_t end;  // exclusive; begin == end for an empty block
};

// HD rows of native row y on a surface of height h (and columns likewise).
constexpr HdRange hd_rows_of(uint32_t y, uint32_t h) {
  return {(y * h + 79) / 160, ((y + 1) * h + 79) / 160};
}
constexpr HdRange hd_columns_of(uint32_t x, uint32_t w) {
  return {(x * w + 119) / 240, ((x + 1) * w + 119) / 240};
}

}  // namespace velt
