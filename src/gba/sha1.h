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
// The same digest by the portable rounds alone, which sha1 takes only where
// the processor has no SHA instructions (for the tests of both).
Sha1Digest sha1_portable(const void* data, uint64_t size);
bool sha1_uses_sha_instructions();

}  // namespace gba
