// The 64-bit FNV-1a hash the renderer's diagnostics and debug replies give
// pictures by.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velt {

inline constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;

inline uint64_t fnv1a64(const uint8_t* data, size_t n) {
  uint64_t h = kFnvOffsetBasis;
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace velt
