/*
 * Computes the reflected CRC-32 one byte at a time with a 256-entry table built at compile time.
 */
#include "gba/crc32.h"

#include <array>

namespace gba {
namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto kCrcTable = make_table();

}  // namespace

uint32_t crc32(const void* data, size_t length) {
  // The loop would give 0 here too, 0xFFFFFFFF xor itself; `data` is not touched.
  if (length == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace gba
