// The sprites' row passes built for AVX2; used only where the CPU runs it.
#include "game/sprites/sprite_kernels.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

namespace velt::avx2 {

namespace {

// Products and sums stay apart, never fused: the same roundings as one
// column at a time. Texels are loaded one by one: a gather is slower here
// than eight plain loads.

// floor() of four doubles as four int32.
inline __m128i floor4(__m256d v) { return _mm256_cvttpd_epi32(_mm256_floor_pd(v)); }

// Native x of four columns.
inline __m256d native4(const double* columns, bool continuous) {
  const __m256d c = _mm256_loadu_pd(columns);
  return continuous ? _mm256_sub_pd(c, _mm256_set1_pd(0.5)) : _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(c));
}

// The texels at eight offsets, 0 where an offset is -1: without a branch a
// texel (where a rotated sprite's rows leave its texture the offsets turn
// -1 and back), offset -1 reads texel 0, whose byte the mask of the
// offsets inside then clears; the eight go out in one store.
inline void load8(uint8_t* colours, const uint8_t* texels, __m256i at) {
  const __m256i inside = _mm256_cmpgt_epi32(at, _mm256_set1_epi32(-1));
  alignas(32) int32_t offsets[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), _mm256_and_si256(at, inside));
  uint64_t bytes = 0;
  for (int l = 0; l < 8; ++l) bytes |= uint64_t{texels[offsets[l]]} << (8 * l);
  // The lanes' masks to bytes, in lane order: four of each half a word.
  const __m256i words = _mm256_packs_epi32(inside, inside);
  const __m256i keep = _mm256_packs_epi16(words, words);
  const uint64_t mask = uint64_t{uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(keep)))} |
                        uint64_t{uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(keep, 1)))} << 32;
  bytes &= mask;
  std::memcpy(colours, &bytes, 8);
}

// offset where value lies in [0, size), else -1.
inline __m256i inside_or_minus1(__m256i value, __m256i offset, __m256i size) {
  const __m256i minus1 = _mm256_set1_epi32(-1);
  const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(value, minus1), _mm256_cmpgt_epi32(size, value));
  return _mm256_or_si256(offset, _mm256_andnot_si256(inside, minus1));
}

// A rotated row's texels from its columns' products pa * dx and pc * dx,
// eight columns a step: both row passes end here.
struct AffineLanes {
  explicit AffineLanes(const AffineSpriteRow& r)
      : rb(_mm256_set1_pd(r.row_b)),
        rd(_mm256_set1_pd(r.row_d)),
        scale(_mm256_set1_pd(1.0 / 256)),
        hw(_mm256_set1_epi32(r.w / 2)),
        hh(_mm256_set1_epi32(r.h / 2)),
        w(_mm256_set1_epi32(r.w)),
        h(_mm256_set1_epi32(r.h)),
        shift(_mm_cvtsi32_si128(__builtin_ctz(uint32_t(r.w)))),
        texture(r.texture) {}

  // u and v: the products of the first four columns, then of the next four.
  void colours8(uint8_t* colours, const __m256d u[2], const __m256d v[2]) const {
    auto texel = [&](const __m256d p[2], __m256d row, __m256i centre) {
      const __m128i lo = floor4(_mm256_mul_pd(_mm256_add_pd(p[0], row), scale));
      const __m128i hi = floor4(_mm256_mul_pd(_mm256_add_pd(p[1], row), scale));
      return _mm256_add_epi32(_mm256_set_m128i(hi, lo), centre);
    };
    const __m256i tx = texel(u, rb, hw), ty = texel(v, rd, hh);
    const __m256i at = _mm256_add_epi32(_mm256_sll_epi32(ty, shift), tx);
    load8(colours, texture, inside_or_minus1(ty, inside_or_minus1(tx, at, w), h));
  }

  __m256d rb, rd, scale;
  __m256i hw, hh, w, h;
  __m128i shift;
  const uint8_t* texture;
};

void affine_products_row(uint8_t* colours, const double* pa_dx, const double* pc_dx, uint32_t count,
                         const AffineSpriteRow& r) {
  const AffineLanes lanes(r);
  uint32_t n = 0;
  for (; n + 8 <= count; n += 8) {
    const __m256d u[2] = {_mm256_loadu_pd(pa_dx + n), _mm256_loadu_pd(pa_dx + n + 4)};
    const __m256d v[2] = {_mm256_loadu_pd(pc_dx + n), _mm256_loadu_pd(pc_dx + n + 4)};
    lanes.colours8(colours + n, u, v);
  }
  for (; n < count; ++n) colours[n] = affine_products_colour(r, pa_dx[n], pc_dx[n]);
}

void affine_row(uint8_t* colours, const double* columns, uint32_t count, bool continuous, const AffineSpriteRow& r) {
  const __m256d cx = _mm256_set1_pd(r.cx), pa = _mm256_set1_pd(r.pa), pc = _mm256_set1_pd(r.pc);
  const AffineLanes lanes(r);
  uint32_t n = 0;
  for (; n + 8 <= count; n += 8) {
    const __m256d d0 = _mm256_sub_pd(native4(columns + n, continuous), cx);
    const __m256d d1 = _mm256_sub_pd(native4(columns + n + 4, continuous), cx);
    const __m256d u[2] = {_mm256_mul_pd(pa, d0), _mm256_mul_pd(pa, d1)};
    const __m256d v[2] = {_mm256_mul_pd(pc, d0), _mm256_mul_pd(pc, d1)};
    lanes.colours8(colours + n, u, v);
  }
  for (; n < count; ++n) colours[n] = affine_sprite_colour(r, sprite_native_x(columns[n], continuous));
}

// Bytes of a texel row of up to 64 at sixteen indices, 0 where an index is
// negative (-1 after the packs): four table lookups, each seeing only the
// indices of its sixteen texels.
inline __m128i lookup16(const __m128i tables[4], __m128i index) {
  const __m128i bias = _mm_set1_epi8(0x70);
  __m128i out = _mm_shuffle_epi8(tables[0], _mm_adds_epu8(index, bias));
  for (int q = 1; q < 4; ++q) {
    const __m128i local = _mm_sub_epi8(index, _mm_set1_epi8(static_cast<char>(16 * q)));
    out = _mm_or_si128(out, _mm_shuffle_epi8(tables[q], _mm_adds_epu8(local, bias)));
  }
  return out;
}

void plain_row(uint8_t* colours, const double* columns, uint32_t count, bool continuous, const PlainSpriteRow& r) {
  const __m256d left = _mm256_set1_pd(r.left);
  const __m256i w = _mm256_set1_epi32(r.w), last = _mm256_set1_epi32(r.w - 1);
  // The row's texels, at most 64, as four tables of sixteen.
  alignas(16) uint8_t row[64] = {};
  std::memcpy(row, r.texels, size_t(std::min(r.w, 64)));
  const __m128i tables[4] = {_mm_load_si128(reinterpret_cast<const __m128i*>(row)),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(row + 16)),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(row + 32)),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(row + 48))};
  auto texels8 = [&](uint32_t n) {
    const __m128i lo = floor4(_mm256_sub_pd(native4(columns + n, continuous), left));
    const __m128i hi = floor4(_mm256_sub_pd(native4(columns + n + 4, continuous), left));
    __m256i t = _mm256_set_m128i(hi, lo);
    if (r.flip) t = _mm256_sub_epi32(last, t);
    return inside_or_minus1(t, t, w);
  };
  uint32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    // Sixteen indices in order as bytes: -1 stays -1, 0-63 stay.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(texels8(n), texels8(n + 8)), 0xD8);
    const __m128i index = _mm_packs_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + n), lookup16(tables, index));
  }
  for (; n + 8 <= count; n += 8) load8(colours + n, r.texels, texels8(n));
  for (; n < count; ++n) colours[n] = plain_sprite_colour(r, sprite_native_x(columns[n], continuous));
}

}  // namespace

extern const SpriteKernels kSpriteKernels{"avx2", affine_row, plain_row, affine_products_row};

}  // namespace velt::avx2

#pragma clang attribute pop

#endif
