// The line passes built for AVX2; used only where the CPU runs it.
#include "gba/ppu_kernels.h"

#if KORVANE_PPU_AVX2_BUILD

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "gba/ppu.h"

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

namespace gba::ppu::avx2 {
constexpr const char* kKernelsName = "avx2";
#define KORVANE_PPU_AVX2 1
#include "gba/ppu_kernels_body.h"
#undef KORVANE_PPU_AVX2
}  // namespace gba::ppu::avx2

#pragma clang attribute pop

#endif
