// The rotated ground's rows built for AVX2; used only where the CPU runs it.
#include "game/ground/ground_rows.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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

// The texels at the eight offsets of a0 and a1, in lane order, each byte
// loaded straight into its place: assembling them in a general register
// costs a shift and an or a byte.
inline __m128i texels8(const uint8_t* texels, __m256i a0, __m256i a1) {
  const __m128i a0_lo = _mm256_castsi256_si128(a0), a0_hi = _mm256_extracti128_si256(a0, 1);
  const __m128i a1_lo = _mm256_castsi256_si128(a1), a1_hi = _mm256_extracti128_si256(a1, 1);
  __m128i b = _mm_cvtsi32_si128(texels[_mm_cvtsi128_si64(a0_lo)]);
  b = _mm_insert_epi8(b, texels[_mm_extract_epi64(a0_lo, 1)], 1);
  b = _mm_insert_epi8(b, texels[_mm_cvtsi128_si64(a0_hi)], 2);
  b = _mm_insert_epi8(b, texels[_mm_extract_epi64(a0_hi, 1)], 3);
  __m128i c = _mm_cvtsi32_si128(texels[_mm_cvtsi128_si64(a1_lo)]);
  c = _mm_insert_epi8(c, texels[_mm_extract_epi64(a1_lo, 1)], 1);
  c = _mm_insert_epi8(c, texels[_mm_cvtsi128_si64(a1_hi)], 2);
  c = _mm_insert_epi8(c, texels[_mm_extract_epi64(a1_hi, 1)], 3);
  return _mm_unpacklo_epi32(b, c);
}

// The row's first pixel, stepped one pixel at a time.
inline ground_detail::Stepper first_x(const RotatedGroundRow& row) {
  return row.steps ? ground_detail::Stepper(row.nx, row.steps->dqx, row.steps->drx, row.d)
                   : ground_detail::Stepper(row.nx, row.sx, row.d);
}
inline ground_detail::Stepper first_y(const RotatedGroundRow& row) {
  return row.steps ? ground_detail::Stepper(row.ny, row.steps->dqy, row.steps->dry, row.d)
                   : ground_detail::Stepper(row.ny, row.sy, row.d);
}

// The texels at the eight 32-bit offsets of a, in lane order, each byte
// loaded straight into its place.
inline __m128i texels8_32(const uint8_t* texels, __m256i a) {
  const __m128i lo = _mm256_castsi256_si128(a), hi = _mm256_extracti128_si256(a, 1);
  __m128i b = _mm_cvtsi32_si128(texels[uint32_t(_mm_cvtsi128_si32(lo))]);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(lo, 1))], 1);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(lo, 2))], 2);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(lo, 3))], 3);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_cvtsi128_si32(hi))], 4);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(hi, 1))], 5);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(hi, 2))], 6);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(hi, 3))], 7);
  return b;
}

// The texels at the eight 32-bit offsets of a, in lane order, into bytes 8
// to 15 of b (its low eight kept).
inline __m128i high_texels8_32(__m128i b, const uint8_t* texels, __m256i a) {
  const __m128i lo = _mm256_castsi256_si128(a), hi = _mm256_extracti128_si256(a, 1);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_cvtsi128_si32(lo))], 8);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(lo, 1))], 9);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(lo, 2))], 10);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(lo, 3))], 11);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_cvtsi128_si32(hi))], 12);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(hi, 1))], 13);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(hi, 2))], 14);
  b = _mm_insert_epi8(b, texels[uint32_t(_mm_extract_epi32(hi, 3))], 15);
  return b;
}

// rotated_ground_row in 32-bit lanes, eight pixels a register, where the
// denominator (so every remainder) and the steps fit: half the lane work
// of 64 bits. A lane carries where its remainder is at or past d - dr
// (unsigned), found before the step; the remainders are kept less 2^31,
// so that one signed compare finds it for any d below 2^32. The row goes
// a block of sixteen pixels at a time, the block's hidden bit read once
// and a shown block's texels stored as one 16 bytes.
// x8 and y8 step the numerators eight pixels on; step8 is their offset's.
template <bool kHidden>
void rotated_ground_row32(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row,
                         const ground_detail::Stepper& x8, const ground_detail::Stepper& y8, int64_t step8) {
  alignas(32) int32_t at[8], rx[8], ry[8];
  ground_detail::Stepper tx = first_x(row), ty = first_y(row);
  for (int l = 0; l < 8; ++l, tx.next(), ty.next()) {
    at[l] = int32_t((ty.q - row.origin_y) * row.row_step + (tx.q - row.origin_x));
    rx[l] = int32_t(uint32_t(tx.r) ^ 0x80000000u);
    ry[l] = int32_t(uint32_t(ty.r) ^ 0x80000000u);
  }
  auto lanes = [](int64_t v) { return _mm256_set1_epi32(int32_t(uint32_t(v))); };
  // Carry where the biased remainder is above (d - dr - 1) - 2^31.
  auto carry_above = [&](int64_t dr) { return lanes(int64_t(uint32_t(row.d - dr - 1) ^ 0x80000000u)); };
  const __m256i d = lanes(row.d), drx = lanes(x8.dr), dry = lanes(y8.dr);
  const __m256i x_carries = carry_above(x8.dr), y_carries = carry_above(y8.dr);
  const __m256i step = lanes(step8), row_step = lanes(row.row_step);
  __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
  __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(rx));
  __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(ry));
  // A hidden block is passed over in one step of sixteen pixels, whose
  // quotients and remainders are twice those of eight brought below d.
  const int64_t x16_carry = 2 * x8.dr >= row.d, y16_carry = 2 * y8.dr >= row.d;
  const int64_t drx16 = 2 * x8.dr - (x16_carry ? row.d : 0), dry16 = 2 * y8.dr - (y16_carry ? row.d : 0);
  const __m256i drx_16 = lanes(drx16), dry_16 = lanes(dry16);
  const __m256i x_carries_16 = carry_above(drx16), y_carries_16 = carry_above(dry16);
  const __m256i step_16 = lanes(2 * x8.dq + x16_carry + (2 * y8.dq + y16_carry) * row.row_step);
  auto advance = [&](__m256i dx, __m256i dy, __m256i x_above, __m256i y_above, __m256i offset_step) {
    const __m256i cx = _mm256_cmpgt_epi32(x, x_above), cy = _mm256_cmpgt_epi32(y, y_above);
    x = _mm256_sub_epi32(_mm256_add_epi32(x, dx), _mm256_and_si256(cx, d));
    y = _mm256_sub_epi32(_mm256_add_epi32(y, dy), _mm256_and_si256(cy, d));
    a = _mm256_add_epi32(_mm256_sub_epi32(_mm256_add_epi32(a, offset_step), cx), _mm256_and_si256(cy, row_step));
  };
  const uint64_t* const hidden = row.hidden;
  const int64_t blocks = count / 16;
  uint64_t word = 0;
  for (int64_t b = 0; b < blocks; ++b) {
    if constexpr (kHidden) {
      if ((b & 63) == 0) word = hidden[b >> 6];
      const bool left = word & 1;
      word >>= 1;
      if (left) {
        advance(drx_16, dry_16, x_carries_16, y_carries_16, step_16);
        continue;
      }
    }
    const __m128i first = texels8_32(texels, a);
    advance(drx, dry, x_carries, y_carries, step);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), high_texels8_32(first, texels, a));
    advance(drx, dry, x_carries, y_carries, step);
  }
  int64_t j = 16 * blocks;
  if (j + 8 <= count) {
    if (!rotated_ground_hidden(hidden, j))
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), texels8_32(texels, a));
    advance(drx, dry, x_carries, y_carries, step);
    j += 8;
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), a);
  for (int l = 0; j < count; ++j, ++l)
    if (!rotated_ground_hidden(hidden, j)) out[j] = texels[uint32_t(at[l])];
}

// rotated_ground_row a group of sixteen pixels at a time from the window
// of 4x4 texels the group lies in: its four rows of four bytes make one
// table, each pixel's byte in it is its lane's place plus its carries
// (sixteen compares of the group's remainders), and one byte shuffle takes
// the sixteen texels, where each was loaded by itself. Only the group's
// first pixel is stepped.
template <bool kHidden, bool kNarrow>
void rotated_ground_row_quads(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row) {
  const RotatedGroundQuads& w = *row.quads;
  const ground_detail::Stepper tx = first_x(row), ty = first_y(row);
  const int64_t row_step = row.row_step, step = w.dqx + w.dqy * row_step;
  const uint8_t* at =
      texels + ((ty.q + w.corner_dy - row.origin_y) * row_step + (tx.q + w.corner_dx - row.origin_x));
  auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  auto load8 = [](const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); };
  const __m128i index = load(w.index);
  // Where the remainders fit in 16 bits, eight lanes' thresholds a
  // register: half the compares and packs.
  const __m128i x_above[4] = {load(kNarrow ? static_cast<const void*>(w.x_carry_above16) : w.x_carry_above),
                              load(kNarrow ? static_cast<const void*>(w.x_carry_above16 + 8) : w.x_carry_above + 4),
                              load(w.x_carry_above + 8), load(w.x_carry_above + 12)};
  const __m128i y_above[4] = {load(kNarrow ? static_cast<const void*>(w.y_carry_above16) : w.y_carry_above),
                              load(kNarrow ? static_cast<const void*>(w.y_carry_above16 + 8) : w.y_carry_above + 4),
                              load(w.y_carry_above + 8), load(w.y_carry_above + 12)};
  // The remainders of the group's first pixel, x then y, less 2^31 (so
  // that a signed compare orders them as unsigned), stepped together in
  // one register: the carries come out as a mask of both, and the general
  // registers keep only the texels' place.
  __m128i r = _mm_set_epi32(0, 0, int32_t(uint32_t(ty.r) ^ 0x80000000u), int32_t(uint32_t(tx.r) ^ 0x80000000u));
  const __m128i d = _mm_set_epi32(0, 0, int32_t(uint32_t(row.d)), int32_t(uint32_t(row.d)));
  const __m128i dr = load8(w.skip_dr[1]), above = load8(w.skip_carry_above[1]);
  // Each lane's carry as a byte of all ones, in lane order, from the
  // remainder broadcast to every lane: as a 16-bit word where narrow (the
  // bias is in the high word only).
  auto carries = [](__m128i remainder, const __m128i lanes[4]) __attribute__((always_inline)) {
    if constexpr (kNarrow) {
      return _mm_packs_epi16(_mm_cmpgt_epi16(remainder, lanes[0]), _mm_cmpgt_epi16(remainder, lanes[1]));
    } else {
      const __m128i lo = _mm_packs_epi32(_mm_cmpgt_epi32(remainder, lanes[0]), _mm_cmpgt_epi32(remainder, lanes[1]));
      const __m128i hi = _mm_packs_epi32(_mm_cmpgt_epi32(remainder, lanes[2]), _mm_cmpgt_epi32(remainder, lanes[3]));
      return _mm_packs_epi16(lo, hi);
    }
  };
  // x's remainder (lane 0) and y's (lane 1), each in every lane.
  auto x_remainder = [&] { return kNarrow ? _mm_broadcastw_epi16(r) : _mm_shuffle_epi32(r, 0x00); };
  auto y_remainder = [&] { return kNarrow ? _mm_shuffle_epi8(r, _mm_set1_epi16(0x0504)) : _mm_shuffle_epi32(r, 0x55); };
  auto texels16 = [&] {
    auto four = [&](int64_t k) {
      uint32_t v;
      std::memcpy(&v, at + k * row_step, 4);
      return _mm_cvtsi32_si128(int32_t(v));
    };
    const __m128i table =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(four(0), four(1)), _mm_unpacklo_epi32(four(2), four(3)));
    // A carry of all ones, subtracted, moves one texel; its row's, four.
    const __m128i x = _mm_sub_epi8(index, carries(x_remainder(), x_above));
    const __m128i y = carries(y_remainder(), y_above);
    return _mm_shuffle_epi8(table, _mm_add_epi8(x, _mm_and_si128(y, _mm_set1_epi8(4))));
  };
  // Both remainders stepped by dr, each carrying above its threshold; the
  // texels' place moves by moves[k] for the carries' signs k (x's bit 0,
  // y's bit 1): one texel across for x's, one row down for y's, and dq.
  auto step_by = [&](__m128i steps, __m128i carry_above, const int64_t moves[4]) __attribute__((always_inline)) {
    const __m128i carry = _mm_cmpgt_epi32(r, carry_above);
    r = _mm_sub_epi32(_mm_add_epi32(r, steps), _mm_and_si128(carry, d));
    at += moves[_mm_movemask_ps(_mm_castsi128_ps(carry))];
  };
  const int64_t group_moves[4] = {step, step + 1, step + row_step, step + 1 + row_step};
  auto advance = [&] { step_by(dr, above, group_moves); };
  const uint64_t* const hidden = row.hidden;
  const int64_t blocks = count / 16, j = 16 * blocks, next_row = row.next_row;
  // A short last group's pixels, from its whole window.
  auto last_group = [&] {
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), texels16());
    std::memcpy(out + j, last, size_t(count - j));
  };
  if constexpr (kHidden) {
    // Each run of shown groups is taken off its word of hidden bits with
    // one addition (the carry runs through it), and the state is brought to
    // its first group in one step from wherever the last run ended, where
    // every hidden run was found and passed over by itself.
    auto skip = [&](int64_t n) __attribute__((always_inline)) {
      const int64_t dq = w.skip_dqx[n] + w.skip_dqy[n] * row_step;
      const int64_t moves[4] = {dq, dq + 1, dq + row_step, dq + 1 + row_step};
      step_by(load8(w.skip_dr[n]), load8(w.skip_carry_above[n]), moves);
    };
    // From group b on to group `to` (past b): more than 64 groups only
    // where a whole word is hidden.
    auto skip_to = [&](int64_t b, int64_t to) __attribute__((always_inline)) {
      int64_t n = to - b;
      for (; n > 64; n -= 64) skip(64);
      skip(n);
    };
    int64_t b = 0;  // the group the state is at
    for (int64_t base = 0; base < blocks; base += 64) {
      uint64_t shown = ~hidden[base >> 6];
      if (blocks - base < 64) shown &= ~(~uint64_t{0} << (blocks - base));
      while (shown != 0) {
        const uint64_t past = shown + (shown & (~shown + 1));
        const int64_t first = base + std::countr_zero(shown), stop = base + std::countr_zero(past);
        if (first != b) skip_to(b, first);
        for (uint8_t *o = out + 16 * first, *end = out + 16 * stop; o != end; o += 16) {
          __builtin_prefetch(o + next_row, 1);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), texels16());
          advance();
        }
        b = stop;
        shown &= past;
      }
    }
    if (j < count && !rotated_ground_hidden(hidden, j)) {
      if (b != blocks) skip_to(b, blocks);
      last_group();
    }
  } else {
    for (int64_t b = 0; b < blocks; ++b) {
      __builtin_prefetch(out + 16 * b + next_row, 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), texels16());
      advance();
    }
    if (j < count) last_group();
  }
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
  if (row.quads != nullptr && row.quads->fits && row.d <= int64_t{UINT32_MAX}) {
    const bool narrow = row.quads->narrow && row.d < 0x8000;
    if (row.hidden != nullptr && narrow)
      rotated_ground_row_quads<true, true>(out, count, texels, row);
    else if (row.hidden != nullptr)
      rotated_ground_row_quads<true, false>(out, count, texels, row);
    else if (narrow)
      rotated_ground_row_quads<false, true>(out, count, texels, row);
    else
      rotated_ground_row_quads<false, false>(out, count, texels, row);
    return;
  }
  const RotatedGroundSteps* const steps = row.steps;
  const ground_detail::Stepper x8 = steps ? ground_detail::Stepper(0, steps->dqx8, steps->drx8, row.d)
                                          : ground_detail::Stepper(0, 8 * row.sx, row.d);
  const ground_detail::Stepper y8 = steps ? ground_detail::Stepper(0, steps->dqy8, steps->dry8, row.d)
                                          : ground_detail::Stepper(0, 8 * row.sy, row.d);
  // The texels' offsets lie in the cache, far below 2^31; the steps
  // between them must fit too.
  const int64_t step8 = x8.dq + y8.dq * row.row_step;
  auto fits = [](int64_t v) { return v >= INT32_MIN / 2 && v <= INT32_MAX / 2; };
  if (row.d <= int64_t{UINT32_MAX} && fits(step8) && fits(row.row_step)) {
    if (row.hidden != nullptr)
      rotated_ground_row32<true>(out, count, texels, row, x8, y8, step8);
    else
      rotated_ground_row32<false>(out, count, texels, row, x8, y8, step8);
    return;
  }
  alignas(32) int64_t at[8], rx[8], ry[8];
  ground_detail::Stepper tx = first_x(row), ty = first_y(row);
  for (int l = 0; l < 8; ++l, tx.next(), ty.next()) {
    at[l] = (ty.q - row.origin_y) * row.row_step + (tx.q - row.origin_x);
    rx[l] = tx.r;
    ry[l] = ty.r;
  }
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
  const uint64_t* const hidden = row.hidden;
  for (; j + 8 <= count; j += 8) {
    if (!rotated_ground_hidden(hidden, j))
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), texels8(texels, a0, a1));
    const __m256i cx0 = advance(x0, drx, d, d_less_1), cx1 = advance(x1, drx, d, d_less_1);
    const __m256i cy0 = advance(y0, dry, d, d_less_1), cy1 = advance(y1, dry, d, d_less_1);
    // A carry is -1 in its lane: subtracted, it moves one texel; its row
    // moves one cached row.
    a0 = _mm256_add_epi64(_mm256_sub_epi64(_mm256_add_epi64(a0, step), cx0), _mm256_and_si256(cy0, row_step));
    a1 = _mm256_add_epi64(_mm256_sub_epi64(_mm256_add_epi64(a1, step), cx1), _mm256_and_si256(cy1, row_step));
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), a0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(at + 4), a1);
  for (int l = 0; j < count; ++j, ++l)
    if (!rotated_ground_hidden(hidden, j)) out[j] = texels[at[l]];
}

}  // namespace velt::avx2

#pragma clang attribute pop

#endif
