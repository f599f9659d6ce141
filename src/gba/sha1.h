// SHA-1 (FIPS 180-4) for the BIOS and ROM checks.
#pragma once

#include <cstdint>
#include <string>

namespace gba {

struct Sha1Digest {
  uint8_t bytes[20] = {};
  // 40 lower-case hexadecimal digits.
  std::string hex() const;
};

Sha1Digest sha1(const void* data, uint64_t size);

}  // namespace gba
