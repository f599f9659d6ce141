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
inline __m256d native(__m256d c, bool continuous) {
  return continuous ? _mm256_sub_pd(c, _mm256_set1_pd(0.5)) : _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(c));
}
inline __m256d native4(const double* columns, bool continuous) { return native(_mm256_loadu_pd(columns), continuous); }

// The texels at eight offsets (none negative), in lane order in the low
// eight bytes. Each byte is loaded straight into its place, from an offset
// taken as unsigned: assembled in a general register, each offset widened
// with its sign, it took three more instructions a byte. The offsets go
// through memory, one store and a load each: taken out of the register
// (as the compiler would, hence the barrier) each costs two
// micro-operations of the vector unit here, the one the rest of a step
// keeps busy.
inline __m128i texels8_unmasked(const uint8_t* texels, __m256i offsets) {
  // Kept to 16 bytes' alignment: 32 would cost every caller a frame of its own.
  alignas(16) uint32_t at[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), offsets);
  asm("" : "+m"(at));
  __m128i b = _mm_cvtsi32_si128(texels[at[0]]);
  b = _mm_insert_epi8(b, texels[at[1]], 1);
  b = _mm_insert_epi8(b, texels[at[2]], 2);
  b = _mm_insert_epi8(b, texels[at[3]], 3);
  b = _mm_insert_epi8(b, texels[at[4]], 4);
  b = _mm_insert_epi8(b, texels[at[5]], 5);
  b = _mm_insert_epi8(b, texels[at[6]], 6);
  b = _mm_insert_epi8(b, texels[at[7]], 7);
  return b;
}

// The texels at eight offsets, 0 in the lanes not inside (or where an
// offset is -1), as a word's bytes in lane order. Without a branch a texel
// (where a rotated sprite's rows leave its texture they turn outside and
// back), a lane outside reads texel 0, whose byte the mask then clears.
inline uint64_t texels8(const uint8_t* texels, __m256i at, __m256i inside) {
  const __m128i b = texels8_unmasked(texels, _mm256_and_si256(at, inside));
  // The lanes' masks to bytes, in lane order: four of each half.
  const __m256i words = _mm256_packs_epi32(inside, inside);
  const __m256i keep = _mm256_packs_epi16(words, words);
  const __m128i mask = _mm_unpacklo_epi32(_mm256_castsi256_si128(keep), _mm256_extracti128_si256(keep, 1));
  return uint64_t(_mm_cvtsi128_si64(_mm_and_si128(b, mask)));
}
inline uint64_t texels8(const uint8_t* texels, __m256i at) {
  return texels8(texels, at, _mm256_cmpgt_epi32(at, _mm256_set1_epi32(-1)));
}

// Entry m keeps byte l of a word (0xFF) where bit l of m is set: the mask
// of eight lanes' bytes from their sign bits in one load.
struct KeepBytes {
  uint64_t entry[256];
};
constexpr KeepBytes keep_bytes_table() {
  KeepBytes t{};
  for (uint32_t m = 0; m < 256; ++m)
    for (uint32_t l = 0; l < 8; ++l)
      if (m >> l & 1) t.entry[m] |= uint64_t{0xFF} << (8 * l);
  return t;
}
alignas(64) constexpr KeepBytes kKeepBytes = keep_bytes_table();

// The eight go out in one store.
inline void load8(uint8_t* colours, const uint8_t* texels, __m256i at) {
  const uint64_t bytes = texels8(texels, at);
  std::memcpy(colours, &bytes, 8);
}

// The first count (below 8) bytes of a word's, lowest first.
inline void store_first(uint8_t* out, uint64_t bytes, uint32_t count) {
  if (count & 4) {
    std::memcpy(out, &bytes, 4);
    out += 4;
    bytes >>= 32;
  }
  if (count & 2) {
    std::memcpy(out, &bytes, 2);
    out += 2;
    bytes >>= 16;
  }
  if (count & 1) *out = uint8_t(bytes);
}

// The first count (below 8) of eight doubles, the rest 0: a row's last
// columns in one step of eight, reading nothing past them.
inline void load_first(const double* from, uint32_t count, __m256d out[2]) {
  const __m256i lane = _mm256_set_epi64x(3, 2, 1, 0), n = _mm256_set1_epi64x(count);
  out[0] = _mm256_maskload_pd(from, _mm256_cmpgt_epi64(n, lane));
  out[1] = _mm256_maskload_pd(from + 4, _mm256_cmpgt_epi64(n, _mm256_add_epi64(lane, _mm256_set1_epi64x(4))));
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
        hw(_mm256_set1_epi32(r.w / 2)),
        hh(_mm256_set1_epi32(r.h / 2)),
        w_less_1(_mm256_set1_epi32(r.w - 1)),
        h_less_1(_mm256_set1_epi32(r.h - 1)),
        shift(_mm_cvtsi32_si128(__builtin_ctz(uint32_t(r.w)))),
        texture(r.texture) {}

  // u and v: the products of the first four columns, then of the next four.
  // floor(x / 256) is floor(floor(x) / 256), the whole part shifted right
  // by 8 (the row's bounds keep |x| far below 2^31): no product a lane.
  uint64_t texels(const __m256d u[2], const __m256d v[2]) const {
    auto texel = [&](const __m256d p[2], __m256d row, __m256i centre) {
      const __m128i lo = floor4(_mm256_add_pd(p[0], row)), hi = floor4(_mm256_add_pd(p[1], row));
      return _mm256_add_epi32(_mm256_srai_epi32(_mm256_set_m128i(hi, lo), 8), centre);
    };
    const __m256i tx = texel(u, rb, hw), ty = texel(v, rd, hh);
    const __m256i at = _mm256_add_epi32(_mm256_sll_epi32(ty, shift), tx);
    // Inside where both lie in [0, size), sizes being powers of two: no
    // bit of either at or above its size's.
    const __m256i inside = _mm256_cmpeq_epi32(
        _mm256_or_si256(_mm256_andnot_si256(w_less_1, tx), _mm256_andnot_si256(h_less_1, ty)), _mm256_setzero_si256());
    const __m128i b = texels8_unmasked(texture, _mm256_and_si256(at, inside));
    // The lanes outside cleared by their mask's bytes, looked up from the
    // mask's sign bits.
    const uint32_t m = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    const __m128i keep = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeepBytes.entry + m));
    return uint64_t(_mm_cvtsi128_si64(_mm_and_si128(b, keep)));
  }
  void colours8(uint8_t* colours, const __m256d u[2], const __m256d v[2]) const {
    const uint64_t bytes = texels(u, v);
    std::memcpy(colours, &bytes, 8);
  }

  __m256d rb, rd;
  __m256i hw, hh, w_less_1, h_less_1;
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
  if (n < count) {  // the last columns as one step, its other lanes' texels dropped
    __m256d u[2], v[2];
    load_first(pa_dx + n, count - n, u);
    load_first(pc_dx + n, count - n, v);
    store_first(colours + n, lanes.texels(u, v), count - n);
  }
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
  if (n < count) {
    __m256d c[2];
    load_first(columns + n, count - n, c);
    const __m256d d0 = _mm256_sub_pd(native(c[0], continuous), cx), d1 = _mm256_sub_pd(native(c[1], continuous), cx);
    const __m256d u[2] = {_mm256_mul_pd(pa, d0), _mm256_mul_pd(pa, d1)};
    const __m256d v[2] = {_mm256_mul_pd(pc, d0), _mm256_mul_pd(pc, d1)};
    store_first(colours + n, lanes.texels(u, v), count - n);
  }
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
  auto offsets8 = [&](uint32_t n) {
    const __m128i lo = floor4(_mm256_sub_pd(native4(columns + n, continuous), left));
    const __m128i hi = floor4(_mm256_sub_pd(native4(columns + n + 4, continuous), left));
    __m256i t = _mm256_set_m128i(hi, lo);
    if (r.flip) t = _mm256_sub_epi32(last, t);
    return inside_or_minus1(t, t, w);
  };
  uint32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    // Sixteen indices in order as bytes: -1 stays -1, 0-63 stay.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(offsets8(n), offsets8(n + 8)), 0xD8);
    const __m128i index = _mm_packs_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + n), lookup16(tables, index));
  }
  for (; n + 8 <= count; n += 8) load8(colours + n, r.texels, offsets8(n));
  for (; n < count; ++n) colours[n] = plain_sprite_colour(r, sprite_native_x(columns[n], continuous));
}

// The row's texels at each column's texel in the row, sixteen columns a
// step: the row's first 64 bytes are readable (the textures' padding),
// and kOffSprite, like every index past the row's texels, looks up 0.
void plain_columns_row(uint8_t* colours, const uint8_t* at, uint32_t count, const uint8_t* texels) {
  const __m128i tables[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 32)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 48))};
  uint32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + n), lookup16(tables, index));
  }
  if (n + 8 <= count) {
    const __m128i index = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + n));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(colours + n), lookup16(tables, index));
    n += 8;
  }
  for (; n < count; ++n) colours[n] = at[n] == kOffSprite ? 0 : texels[at[n]];
}

// SpriteRaster::slot_row's narrowing of a rotated row and its clamp of the
// box's columns, for four rows at once: each lane takes the same IEEE
// operations in the same order (none fused), and the min and max keep
// std::min's and std::max's operand order, so each lane is its row's run.
// A divisor of 0, which slot_row passes over, gives bounds that are not
// finite, which it passes over too.
void affine_runs(uint32_t* runs, uint32_t first_row, uint32_t count, uint32_t width, uint32_t height,
                 const AffineRunShape& s) {
  const __m256d cx = _mm256_set1_pd(s.cx), cy = _mm256_set1_pd(s.cy), one = _mm256_set1_pd(1);
  const __m256d top = _mm256_set1_pd(s.top), bottom = _mm256_set1_pd(s.bottom);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256d infinity = _mm256_set1_pd(__builtin_inf());
  const __m256d w = _mm256_set1_pd(double(width)), zero = _mm256_setzero_pd();
  const __m128i box_begin = _mm_set1_epi32(int32_t(s.box_begin)), box_stop = _mm_set1_epi32(int32_t(s.box_stop));
  for (uint32_t n = 0; n < count; n += 4) {
    const __m128i y = _mm_add_epi32(_mm_set1_epi32(int32_t(first_row + n)), _mm_set_epi32(3, 2, 1, 0));
    const __m256d hc = _mm256_div_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(y), _mm256_set1_pd(0.5)), _mm256_set1_pd(160.0)),
        _mm256_set1_pd(double(height)));
    const __m256d sy = s.continuous ? _mm256_sub_pd(hc, _mm256_set1_pd(0.5)) : _mm256_floor_pd(hc);
    const __m256d on = _mm256_and_pd(_mm256_cmp_pd(top, sy, _CMP_LE_OQ), _mm256_cmp_pd(sy, bottom, _CMP_LT_OQ));
    const __m256d dy = _mm256_sub_pd(sy, cy);
    __m256d lower = _mm256_set1_pd(s.left), upper = _mm256_set1_pd(s.right);
    auto narrow = [&](double p, double q, double half_size) {
      const __m256d qdy = _mm256_mul_pd(_mm256_set1_pd(q), dy), pv = _mm256_set1_pd(p);
      const __m256d a = _mm256_add_pd(cx, _mm256_div_pd(_mm256_sub_pd(_mm256_set1_pd(-128 * half_size), qdy), pv));
      const __m256d b = _mm256_add_pd(cx, _mm256_div_pd(_mm256_sub_pd(_mm256_set1_pd(128 * half_size), qdy), pv));
      const __m256d finite = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(a, magnitude), infinity, _CMP_LT_OQ),
                                           _mm256_cmp_pd(_mm256_and_pd(b, magnitude), infinity, _CMP_LT_OQ));
      // std::max(lower, std::min(a, b) - 1), std::min(upper, std::max(a, b) + 1)
      const __m256d l = _mm256_max_pd(_mm256_sub_pd(_mm256_min_pd(b, a), one), lower);
      const __m256d u = _mm256_min_pd(_mm256_add_pd(_mm256_max_pd(b, a), one), upper);
      lower = _mm256_blendv_pd(lower, l, finite);
      upper = _mm256_blendv_pd(upper, u, finite);
    };
    narrow(s.pa, s.pb, s.w);
    narrow(s.pc, s.pd, s.h);
    // box_columns_between: nothing where lower >= upper (or off the row),
    // else the box's columns clamped to the bounds' columns, each of those
    // clamped to [0, width].
    const __m256d shown = _mm256_and_pd(on, _mm256_cmp_pd(lower, upper, _CMP_LT_OQ));
    const __m256d w240 = _mm256_set1_pd(240);
    auto clamp = [&](__m256d v) {
      return _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_max_pd(_mm256_min_pd(w, v), zero), shown));
    };
    const __m128i lo = clamp(_mm256_floor_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(lower, one), w), w240)));
    const __m128i hi = clamp(_mm256_ceil_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_add_pd(upper, one), w), w240)));
    const __m128i x_begin = _mm_min_epi32(_mm_max_epi32(box_begin, lo), hi);
    const __m128i x_stop = _mm_min_epi32(_mm_max_epi32(box_stop, x_begin), hi);
    const __m128i word =
        _mm_and_si128(_mm_cmpgt_epi32(x_stop, x_begin), _mm_or_si128(x_begin, _mm_slli_epi32(x_stop, 16)));
    if (count - n >= 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(runs + n), word);
    } else {
      alignas(16) uint32_t last[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), word);
      std::memcpy(runs + n, last, 4 * size_t(count - n));
    }
  }
}

}  // namespace

extern const SpriteKernels kSpriteKernels{"avx2", affine_row, plain_row, affine_products_row, plain_columns_row,
                                          affine_runs};

}  // namespace velt::avx2

#pragma clang attribute pop

#endif
