// The row fills built for AVX-512 (F, BW, VBMI) and BMI2; used only where the
// CPU runs them. A span takes one masked 64-byte store a plane for each 64
// pixels (most spans are one): a flat span's byte pattern blended under
// masks, a rectangle's texels looked up once for all its rows that read the
// same texel row.
#include "game/surfaces/rect_surface_rows.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2"))), apply_to = function)

namespace velt {
namespace avx512 {

namespace {

// Bits [lo, hi) of a 64-bit mask, each bound clamped to [0, 64].
uint64_t bit_range(int64_t lo, int64_t hi) {
  const uint64_t l = uint64_t(lo < 0 ? 0 : (lo > 64 ? 64 : lo));
  const uint64_t h = uint64_t(hi < 0 ? 0 : (hi > 64 ? 64 : hi));
  return _bzhi_u64(~uint64_t{0}, unsigned(h)) & ~_bzhi_u64(~uint64_t{0}, unsigned(l));
}

uint32_t rotate_right(uint32_t v, unsigned bits) { return bits ? (v >> bits | v << (32 - bits)) : v; }

}  // namespace

int64_t flat_rows(const FlatRowsPart& part, int64_t first, int64_t end) {
  const uint64_t w = uint64_t(part.width);
  const uint32_t fill = part.fill;
  const uint32_t pair = (fill & 0xFFFF) * 0x00010001u;
  const __m512i first_byte = _mm512_set1_epi8(static_cast<char>(fill));
  const __m512i ones = _mm512_set1_epi8(1);
  int64_t left = part.left, right = part.right;
  for (int64_t i = first; i < end; ++i, left += part.left_step, right += part.right_step) {
    if (left < 0 || right < 0) return i;
    const uint64_t xs = uint64_t(left) / 0xA00000;
    const uint64_t xe = (uint64_t(right) + 0x500000) / 0xA00000;
    if (xe <= xs) continue;
    if (xe > w) return i;
    const size_t row = size_t(i) * w;
    const int64_t n = int64_t(xe - xs);
    const size_t ahead = row + xs + 3 * w;
    if (ahead + size_t(n) <= part.plane_size) {
      for (int64_t k = 0; k < n; k += 64) {
        __builtin_prefetch(part.pixels + ahead + k, 1);
        if (part.marks) __builtin_prefetch(part.marks + ahead + k, 1);
      }
      __builtin_prefetch(part.pixels + ahead + n - 1, 1);
      if (part.marks) __builtin_prefetch(part.marks + ahead + n - 1, 1);
    }
    // The span's bytes by x: fill byte x & 3 in the whole eight-byte groups
    // from the first multiple of 8, fill byte x & 1 around them, and byte 0
    // at an odd first x. Lanes count from xs.
    const unsigned turn = unsigned(xs & 3) * 8;
    const __m512i groups = _mm512_set1_epi32(static_cast<int>(rotate_right(fill, turn)));
    const __m512i pairs = _mm512_set1_epi32(static_cast<int>(rotate_right(pair, turn)));
    const int64_t g0 = int64_t((xs + 7) & ~uint64_t{7}) - int64_t(xs);
    const int64_t g_len = n - g0 >= 8 ? ((n - g0) & ~int64_t{7}) : 0;
    uint8_t* px = part.pixels + row + xs;
    // No marks plane: the surface keeps none.
    uint8_t* mk = part.marks ? part.marks + row + xs : nullptr;
    for (int64_t c = 0; c < n; c += 64) {
      const __mmask64 span = _bzhi_u64(~uint64_t{0}, unsigned(n - c < 64 ? n - c : 64));
      __m512i v = _mm512_mask_blend_epi8(bit_range(g0 - c, g0 + g_len - c), pairs, groups);
      if (c == 0) v = _mm512_mask_blend_epi8(__mmask64(xs & 1), v, first_byte);
      _mm512_mask_storeu_epi8(px + c, span, v);
      if (mk) _mm512_mask_storeu_epi8(mk + c, span, ones);
    }
  }
  return end;
}

void table_rows(const TableRowsPart& part, const uint8_t* texels, int64_t first, int64_t end) {
  const size_t w = size_t(part.width), n = size_t(part.n);
  const size_t start = size_t(first) * w + size_t(part.col_begin);
  for (int64_t i = first; i < end; ++i) {
    const size_t ahead = start + size_t(i - first + 3) * w;
    if (ahead + n > part.plane_size) break;
    for (size_t k = 0; k < n; k += 64) {
      __builtin_prefetch(part.pixels + ahead + k, 1);
      if (part.marks) __builtin_prefetch(part.marks + ahead + k, 1);
    }
    __builtin_prefetch(part.pixels + ahead + n - 1, 1);
    if (part.marks) __builtin_prefetch(part.marks + ahead + n - 1, 1);
  }
  // The texels straight from their row under masks: a copy of them in a
  // table, stored bytewise and loaded whole, stalls on the loads.
  const int64_t count = part.texel_count;
  const __m512i low = _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t{0}, unsigned(count < 64 ? count : 64)), texels);
  const __m512i high = _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t{0}, unsigned(count > 64 ? count - 64 : 0)),
                                               texels + 64);
  const __m512i ones = _mm512_set1_epi8(1);
  for (size_t k = 0; k < n; k += 64) {
    const __mmask64 lanes = _bzhi_u64(~uint64_t{0}, unsigned(n - k < 64 ? n - k : 64));
    const __m512i texels = _mm512_permutex2var_epi8(low, _mm512_maskz_loadu_epi8(lanes, part.offsets + k), high);
    uint8_t* px = part.pixels + start + k;
    if (!part.marks) {
      for (int64_t i = first; i < end; ++i, px += w) _mm512_mask_storeu_epi8(px, lanes, texels);
      continue;
    }
    uint8_t* mk = part.marks + start + k;
    for (int64_t i = first; i < end; ++i, px += w, mk += w) {
      _mm512_mask_storeu_epi8(px, lanes, texels);
      _mm512_mask_storeu_epi8(mk, lanes, ones);
    }
  }
}

}  // namespace avx512
}  // namespace velt

#pragma clang attribute pop

#endif
