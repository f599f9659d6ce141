// Builders for the game's scene packets, for tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velt::test {

// Converting to unsigned before shifting stores negative coordinates as little-endian two's
// complement: -2 becomes FE FF FF FF.
inline void put_word(std::vector<uint8_t>& p, uint32_t at, int32_t v) {
  for (int k = 0; k < 4; ++k) p[at + k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
}

// Byte 3 holds the packet's length: 8 bytes of header and fill, then six words, make 32.
inline std::vector<uint8_t> flat_triangle_packet(std::array<int32_t, 6> xy, uint32_t fill) {
  std::vector<uint8_t> p(32);
  p[0] = 3;
  p[3] = 32;
  put_word(p, 4, static_cast<int32_t>(fill));
  for (uint32_t k = 0; k < 6; ++k) put_word(p, 8 + 4 * k, xy[k]);
  return p;
}

// Kind 19 (three vertices) or 28 (four), each (x, y, u, v).
inline std::vector<uint8_t> vertex_packet(uint8_t kind, uint8_t flags, std::initializer_list<int32_t> words) {
  // There is room for 16 words after the header. Three vertices use 12 and leave the rest zero; a
  // longer list would write past the end.
  std::vector<uint8_t> p(72);
  p[0] = kind;
  p[1] = flags;
  p[3] = 72;
  uint32_t at = 8;
  for (int32_t w : words) {
    put_word(p, at, w);
    at += 4;
  }
  return p;
}

inline std::vector<uint8_t> rect_packet(uint8_t flags, std::array<int32_t, 4> a, std::array<int32_t, 4> b) {
  std::vector<uint8_t> p(72);
  p[0] = 20;
  p[1] = flags;
  p[3] = 72;
  for (uint32_t k = 0; k < 4; ++k) {
    put_word(p, 8 + 4 * k, a[k]);
    // Each corner has a 32-byte slot of which only the first 16 bytes are filled; the others stay
    // zero.
    put_word(p, 40 + 4 * k, b[k]);
  }
  return p;
}

}  // namespace velt::test
