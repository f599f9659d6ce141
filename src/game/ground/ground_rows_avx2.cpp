// The rotated ground's rows built for AVX2; used only where the CPU runs it.
#include "game/ground/ground_rows.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#include <cstring>

#include "game/ground/ground_map.h"

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

namespace velt::avx2 {

namespace {

// Remainders of four pixels stepped eight pixels on: each lane's carry as
// all ones, the remainder brought back below d.
inline __m256i advance(__m256i& r, __m256i dr, __m256i d, __m256i d_less_1) {
  r = _mm256_add_epi64(r, dr);
  const __m256i carry = _mm256_cmpgt_epi64(r, d_less_1);
  r = _mm256_sub_epi64(r, _mm256_and_si256(carry, d));
  return carry;
}

}  // namespace

// Eight pixels side by side, each lane its own quotients and remainders
// stepped eight pixels at a time: the same integers as one pixel after the
// other, without the one chain of carries through every pixel. The texels
// are loaded one by one (a gather is no faster here).
void rotated_ground_row(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row) {
  if (count < 16) {
    rotated_ground_row_baseline(out, count, texels, row);
    return;
  }
  alignas(32) int64_t at[8], rx[8], ry[8];
  ground_detail::Stepper tx(row.nx, row.sx, row.d), ty(row.ny, row.sy, row.d);
  for (int l = 0; l < 8; ++l, tx.next(), ty.next()) {
    at[l] = (ty.q - row.origin_y) * row.row_step + (tx.q - row.origin_x);
    rx[l] = tx.r;
    ry[l] = ty.r;
  }
  const ground_detail::Stepper x8(0, 8 * row.sx, row.d), y8(0, 8 * row.sy, row.d);
  const __m256i d = _mm256_set1_epi64x(row.d), d_less_1 = _mm256_set1_epi64x(row.d - 1);
  const __m256i drx = _mm256_set1_epi64x(x8.dr), dry = _mm256_set1_epi64x(y8.dr);
  const __m256i step = _mm256_set1_epi64x(x8.dq + y8.dq * row.row_step), row_step = _mm256_set1_epi64x(row.row_step);
  __m256i a0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
  __m256i a1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(at + 4));
  __m256i x0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(rx));
  __m256i x1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(rx + 4));
  __m256i y0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ry));
  __m256i y1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ry + 4));
  int64_t j = 0;
  for (; j + 8 <= count; j += 8) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), a0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at + 4), a1);
    uint8_t bytes[8];
    for (int l = 0; l < 8; ++l) bytes[l] = texels[at[l]];
    std::memcpy(out + j, bytes, 8);
    const __m256i cx0 = advance(x0, drx, d, d_less_1), cx1 = advance(x1, drx, d, d_less_1);
    const __m256i cy0 = advance(y0, dry, d, d_less_1), cy1 = advance(y1, dry, d, d_less_1);
    // A carry is -1 in its lane: subtracted, it moves one texel; its row
    // moves one cached row.
    a0 = _mm256_add_epi64(_mm256_sub_epi64(_mm256_add_epi64(a0, step), cx0), _mm256_and_si256(cy0, row_step));
    a1 = _mm256_add_epi64(_mm256_sub_epi64(_mm256_add_epi64(a1, step), cx1), _mm256_and_si256(cy1, row_step));
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), a0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(at + 4), a1);
  for (int l = 0; j < count; ++j, ++l) out[j] = texels[at[l]];
}

}  // namespace velt::avx2

#pragma clang attribute pop

#endif
