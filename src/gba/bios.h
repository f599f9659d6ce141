// The console BIOS image supplied by the user: exactly 16384 bytes, checked
// against an expected SHA-1 when one is given.
#pragma once

#include <cstdint>
#include <string>

namespace gba {

class GbaBios {
 public:
  static constexpr uint32_t kSize = 0x4000;

  GbaBios();

  // Reads and checks the image. `expected_sha1` is compared exactly
  // (callers pass lower case); empty skips the digest check. On failure
  // `error` (may be null) receives the reason and the image is unreadable.
  bool load_from_file(const std::string& path, const std::string& expected_sha1, std::string* error);

  // No alignment and no mirroring: the offset is used as given. Zero unless
  // loaded and every byte lies inside the image.
  uint8_t read8(uint32_t offset) const { return loaded && offset < kSize ? data[offset] : 0; }
  uint16_t read16(uint32_t offset) const {
    if (!loaded || offset > kSize - 2) return 0;
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
  }
  uint32_t read32(uint32_t offset) const {
    if (!loaded || offset > kSize - 4) return 0;
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
  }

  bool loaded = false;
  uint8_t data[kSize];
  std::string sha1_hex;
};

}  // namespace gba
