// The affine sprite row built for AVX-512 (F, BW, VL); used only where the CPU
// runs it. Eight doubles a step, floor and conversion in one instruction;
// the unrotated rows stay with the AVX2 build (they are mostly given again
// from the last row of the same texel row).
#include "game/sprites/sprite_kernels.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#include <algorithm>

#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), apply_to = function)

namespace velt::avx512 {

namespace {

// Products and sums stay apart, never fused: the same roundings as one
// column at a time.

// Native x of eight columns (of those in m; 0 in the others).
inline __m512d native8(const double* columns, __mmask8 m, bool continuous) {
  const __m512d c = _mm512_maskz_loadu_pd(m, columns);
  return continuous ? _mm512_sub_pd(c, _mm512_set1_pd(0.5)) : _mm512_cvtepi32_pd(_mm512_cvttpd_epi32(c));
}

// floor() of eight doubles far inside int32_t.
inline __m256i floor8(__m512d v) { return _mm512_cvt_roundpd_epi32(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }

// The texel coordinates of sixteen columns of a row, made once for it.
struct AffineLanes {
  explicit AffineLanes(const AffineSpriteRow& r)
      : cx(_mm512_set1_pd(r.cx)),
        pa(_mm512_set1_pd(r.pa)),
        pc(_mm512_set1_pd(r.pc)),
        rb(_mm512_set1_pd(r.row_b)),
        rd(_mm512_set1_pd(r.row_d)),
        scale(_mm512_set1_pd(1.0 / 256)),
        hw(_mm512_set1_epi32(r.w / 2)),
        hh(_mm512_set1_epi32(r.h / 2)),
        w(_mm512_set1_epi32(r.w)),
        h(_mm512_set1_epi32(r.h)),
        shift(_mm_cvtsi32_si128(__builtin_ctz(uint32_t(r.w)))) {}

  // The columns' products pa * (sx - cx) (u) and pc * (sx - cx) (v), eight
  // columns a register.
  void products(const double* columns, __mmask16 m, bool continuous, __m512d u[2], __m512d v[2]) const {
    const __m512d d0 = _mm512_sub_pd(native8(columns, __mmask8(m), continuous), cx);
    const __m512d d1 = _mm512_sub_pd(native8(columns + 8, __mmask8(m >> 8), continuous), cx);
    u[0] = _mm512_mul_pd(pa, d0);
    u[1] = _mm512_mul_pd(pa, d1);
    v[0] = _mm512_mul_pd(pc, d0);
    v[1] = _mm512_mul_pd(pc, d1);
  }
  static void load_products(const double* pa_dx, const double* pc_dx, __mmask16 m, __m512d u[2], __m512d v[2]) {
    u[0] = _mm512_maskz_loadu_pd(__mmask8(m), pa_dx);
    u[1] = _mm512_maskz_loadu_pd(__mmask8(m >> 8), pa_dx + 8);
    v[0] = _mm512_maskz_loadu_pd(__mmask8(m), pc_dx);
    v[1] = _mm512_maskz_loadu_pd(__mmask8(m >> 8), pc_dx + 8);
  }

  // tx and ty of the columns in m from their products; inside: those in m
  // within the texture; at: ty * w + tx.
  void of(const __m512d u[2], const __m512d v[2], __mmask16 m, __m512i& ty, __mmask16& inside, __m512i& at) const {
    auto texel = [&](const __m512d p[2], __m512d row, __m512i centre) {
      const __m256i lo = floor8(_mm512_mul_pd(_mm512_add_pd(p[0], row), scale));
      const __m256i hi = floor8(_mm512_mul_pd(_mm512_add_pd(p[1], row), scale));
      return _mm512_add_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1), centre);
    };
    const __m512i tx = texel(u, rb, hw);
    ty = texel(v, rd, hh);
    // Unsigned: negative coordinates are outside too.
    inside = _mm512_cmplt_epu32_mask(tx, w) & _mm512_cmplt_epu32_mask(ty, h) & m;
    at = _mm512_add_epi32(_mm512_sll_epi32(ty, shift), tx);
  }

  __m512d cx, pa, pc, rb, rd, scale;
  __m512i hw, hh, w, h;
  __m128i shift;
};

inline __mmask16 lanes_below(uint32_t n) { return n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1); }

// Four bytes at each texel inside, its own the lowest; 0 outside.
inline void gathered(uint8_t* colours, const uint8_t* texture, __mmask16 m, __mmask16 inside, __m512i at) {
  const __m512i got = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, at, texture, 1);
  _mm_mask_storeu_epi8(colours, m, _mm512_cvtepi32_epi8(got));
}

}  // namespace

// The row's last columns go through masked lanes too, not through the
// one-column formula: inlined here, that would be fused into multiply-adds.
void affine_row(uint8_t* colours, const double* columns, uint32_t count, bool continuous, const AffineSpriteRow& r) {
  const AffineLanes lanes(r);
  for (uint32_t n = 0; n < count; n += 16) {
    const __mmask16 m = lanes_below(count - n);
    __m512d u[2], v[2];
    __m512i ty, at;
    __mmask16 inside;
    lanes.products(columns + n, m, continuous, u, v);
    lanes.of(u, v, m, ty, inside, at);
    gathered(colours + n, r.texture, m, inside, at);
  }
}

void affine_products_row(uint8_t* colours, const double* pa_dx, const double* pc_dx, uint32_t count,
                         const AffineSpriteRow& r) {
  const AffineLanes lanes(r);
  for (uint32_t n = 0; n < count; n += 16) {
    const __mmask16 m = lanes_below(count - n);
    __m512d u[2], v[2];
    __m512i ty, at;
    __mmask16 inside;
    AffineLanes::load_products(pa_dx + n, pc_dx + n, m, u, v);
    lanes.of(u, v, m, ty, inside, at);
    gathered(colours + n, r.texture, m, inside, at);
  }
}

}  // namespace velt::avx512

#pragma clang attribute pop

#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))), apply_to = function)

namespace velt::avx512 {

// A magnified sprite's sixteen columns mostly fall on two or three texel
// rows: those rows, 128 bytes from the first, are two registers, and one
// byte permute picks the texels, much cheaper than a gather. Along a row
// ty only grows or only falls (each step of its formula keeps the order),
// so its first and last lanes bound every lane inside the texture.
template <class Products>
inline void window_row(uint8_t* colours, uint32_t count, const AffineSpriteRow& r, const AffineLanes& lanes,
                       Products&& products) {
  const int32_t w = r.w, last_row = r.h - 1, window_rows = 128 / r.w;
  const uint8_t* const texture = r.texture;
  for (uint32_t n = 0; n < count; n += 16) {
    const uint32_t left = count - n;
    const __mmask16 m = lanes_below(left);
    __m512d u[2], v[2];
    __m512i ty, at;
    __mmask16 inside;
    products(n, m, u, v);
    lanes.of(u, v, m, ty, inside, at);
    const int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(ty));
    const __m512i last_lane = _mm512_set1_epi32(static_cast<int>(std::min(left, 16u) - 1));
    const int32_t last = _mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_permutexvar_epi32(last_lane, ty)));
    const int32_t lo = std::clamp(std::min(first, last), 0, last_row);
    const int32_t hi = std::clamp(std::max(first, last), 0, last_row);
    if (hi - lo >= window_rows) {
      gathered(colours + n, texture, m, inside, at);
      continue;
    }
    const uint8_t* const window = texture + lo * w;
    const __m512i low = _mm512_loadu_si512(window), high = _mm512_loadu_si512(window + 64);
    // Lanes inside index the window's 128 bytes; the others are dropped.
    const __m128i local = _mm512_cvtepi32_epi8(_mm512_sub_epi32(at, _mm512_set1_epi32(lo * w)));
    const __m512i got = _mm512_permutex2var_epi8(low, _mm512_castsi128_si512(local), high);
    _mm_mask_storeu_epi8(colours + n, m, _mm_maskz_mov_epi8(inside, _mm512_castsi512_si128(got)));
  }
}

void affine_row_window(uint8_t* colours, const double* columns, uint32_t count, bool continuous,
                       const AffineSpriteRow& r) {
  const AffineLanes lanes(r);
  window_row(colours, count, r, lanes, [&](uint32_t n, __mmask16 m, __m512d u[2], __m512d v[2]) {
    lanes.products(columns + n, m, continuous, u, v);
  });
}

void affine_products_row_window(uint8_t* colours, const double* pa_dx, const double* pc_dx, uint32_t count,
                                const AffineSpriteRow& r) {
  const AffineLanes lanes(r);
  window_row(colours, count, r, lanes, [&](uint32_t n, __mmask16 m, __m512d u[2], __m512d v[2]) {
    AffineLanes::load_products(pa_dx + n, pc_dx + n, m, u, v);
  });
}

// A row of at most 64 texels is one register (its texture's padding makes
// the whole load readable).
void plain_columns_row(uint8_t* colours, const uint8_t* at, uint32_t count, const uint8_t* texels) {
  const __m512i row = _mm512_loadu_si512(texels);
  for (uint32_t n = 0; n < count; n += 64) {
    const __mmask64 m = count - n >= 64 ? ~__mmask64{0} : (__mmask64{1} << (count - n)) - 1;
    const __m512i index = _mm512_maskz_loadu_epi8(m, at + n);
    // kOffSprite has its top bit set, no texel's index does.
    const __mmask64 on = ~_mm512_movepi8_mask(index);
    _mm512_mask_storeu_epi8(colours + n, m, _mm512_maskz_permutexvar_epi8(on, index, row));
  }
}

}  // namespace velt::avx512

#pragma clang attribute pop

#endif
