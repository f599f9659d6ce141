// The texel index passes built for AVX2; used only where the CPU runs it.
#include "game/surfaces/surface_kernels.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

namespace velt::avx2 {

namespace {

// Four pixels a step: lane l holds the state of pixel k + l. From a
// remainder below d, up to three steps of dru < d carry at most three times,
// found by comparing against d, 2d and 3d (4d < 2^63): no scalar stepping and
// no branch on the data, which short spans could not amortise.

// x (below 4d) less its whole multiples of d; *count gets minus their number.
__m256i reduce_below_d(__m256i x, __m256i vd, __m256i d1, __m256i d2, __m256i d3, __m256i* count) {
  const __m256i m1 = _mm256_cmpgt_epi64(x, d1), m2 = _mm256_cmpgt_epi64(x, d2), m3 = _mm256_cmpgt_epi64(x, d3);
  *count = _mm256_add_epi64(_mm256_add_epi64(m1, m2), m3);  // minus the carries
  return _mm256_sub_epi64(
      x, _mm256_add_epi64(_mm256_and_si256(m1, vd), _mm256_add_epi64(_mm256_and_si256(m2, vd), _mm256_and_si256(m3, vd))));
}

uint64_t wrap_mul(int64_t a, uint64_t b) { return static_cast<uint64_t>(a) * b; }

// base + l * x in lane l, wrapping: x in the odd lanes plus 2x in the upper two.
__m256i from_lanes(int64_t base, int64_t x) {
  const __m256i vx = _mm256_set1_epi64x(x);
  const __m256i odd = _mm256_setr_epi64x(0, -1, 0, -1), upper = _mm256_setr_epi64x(0, 0, -1, -1);
  const __m256i times_lane = _mm256_add_epi64(_mm256_and_si256(vx, odd), _mm256_and_si256(_mm256_add_epi64(vx, vx), upper));
  return _mm256_add_epi64(_mm256_set1_epi64x(base), times_lane);
}

// Four pixels' texel indices at a time, stepped four pixels on.
class SteppedIndices {
 public:
  SteppedIndices(int64_t index, int64_t step, int64_t ru, int64_t dru, int64_t rv, int64_t drv, int64_t d)
      : vd_(_mm256_set1_epi64x(d)), d1_(_mm256_set1_epi64x(d - 1)) {
    const __m256i d2 = _mm256_set1_epi64x(2 * d - 1), d3 = _mm256_set1_epi64x(3 * d - 1);
    // Lane l starts l pixels in: remainders ru + l * dru less their carries.
    __m256i cu0, cv0;
    vu_ = reduce_below_d(from_lanes(ru, dru), vd_, d1_, d2, d3, &cu0);
    vv_ = reduce_below_d(from_lanes(rv, drv), vd_, d1_, d2, d3, &cv0);
    vi_ = _mm256_sub_epi64(from_lanes(index, step), _mm256_add_epi64(cu0, _mm256_slli_epi64(cv0, 6)));
    // Four steps at once: a whole number of carries plus at most one (u in
    // lane 0, v in lane 1; `whole` holds minus their counts).
    __m256i whole;
    const __m256i four = reduce_below_d(_mm256_setr_epi64x(4 * dru, 4 * drv, 0, 0), vd_, d1_, d2, d3, &whole);
    vbu_ = _mm256_permute4x64_epi64(four, 0x00);
    vbv_ = _mm256_permute4x64_epi64(four, 0x55);
    step4_ = _mm256_sub_epi64(_mm256_set1_epi64x(int64_t(wrap_mul(step, 4))),
                              _mm256_add_epi64(_mm256_permute4x64_epi64(whole, 0x00),
                                               _mm256_slli_epi64(_mm256_permute4x64_epi64(whole, 0x55), 6)));
  }
  // The next four indices as 32-bit lanes.
  __m128i next() {
    const __m128i out =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(vi_, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    advance();
    return out;
  }
  // The next four indices as they are held, in 64-bit lanes.
  __m256i next_wide() {
    const __m256i out = vi_;
    advance();
    return out;
  }

 private:
  void advance() {
    vu_ = _mm256_add_epi64(vu_, vbu_);
    const __m256i cu = _mm256_cmpgt_epi64(vu_, d1_);
    vu_ = _mm256_sub_epi64(vu_, _mm256_and_si256(cu, vd_));
    vv_ = _mm256_add_epi64(vv_, vbv_);
    const __m256i cv = _mm256_cmpgt_epi64(vv_, d1_);
    vv_ = _mm256_sub_epi64(vv_, _mm256_and_si256(cv, vd_));
    vi_ = _mm256_sub_epi64(_mm256_add_epi64(vi_, step4_), _mm256_add_epi64(cu, _mm256_slli_epi64(cv, 6)));
  }

  __m256i vd_, d1_, vu_, vv_, vi_, vbu_, vbv_, step4_;
};

}  // namespace

// The AVX-512 build takes these two as they are.
void stepped_indices(int32_t* out, int64_t n, int64_t index, int64_t step, int64_t ru, int64_t dru, int64_t rv,
                     int64_t drv, int64_t d) {
  if (n <= 0) return;
  SteppedIndices at(index, step, ru, dru, rv, drv, d);
  for (int64_t k = 0; k < n; k += 4) {  // the last store may run up to three past n
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), at.next());
  }
}

void stepped_texels(uint8_t* out, int64_t n, const uint8_t* block, int64_t index, int64_t step, int64_t ru,
                    int64_t dru, int64_t rv, int64_t drv, int64_t d) {
  if (n <= 0) return;
  SteppedIndices at(index, step, ru, dru, rv, drv, d);
  // The indices go from their lanes straight to the loads: every one fits
  // in 32 bits, so the 64-bit lanes hold them sign-extended.
  int64_t k = 0;
  __m256i last = _mm256_setzero_si256();
  for (; k + 4 <= n; k += 4) {
    const __m256i i4 = at.next_wide();
    const __m128i low = _mm256_castsi256_si128(i4), high = _mm256_extracti128_si256(i4, 1);
    out[k] = block[_mm_cvtsi128_si64(low)];
    out[k + 1] = block[_mm_extract_epi64(low, 1)];
    out[k + 2] = block[_mm_cvtsi128_si64(high)];
    out[k + 3] = block[_mm_extract_epi64(high, 1)];
    last = i4;
  }
  if (k == n) return;
  alignas(32) int64_t i8[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(i8), last);
  _mm256_store_si256(reinterpret_cast<__m256i*>(i8 + 4), at.next_wide());
  if (n >= 4) {
    // The last four pixels again, from the last whole step's indices and the
    // next step's: no loop over a tail whose length changes row to row.
    const int64_t t = n - k;
    uint8_t* to = out + n - 4;
    to[0] = block[i8[t]];
    to[1] = block[i8[t + 1]];
    to[2] = block[i8[t + 2]];
    to[3] = block[i8[t + 3]];
    return;
  }
  for (int64_t j = 0; j < n; ++j) out[j] = block[i8[4 + j]];
}

namespace {

// Four pixels' linear texel indices at a time.
class LinearIndices {
 public:
  LinearIndices(int64_t s0, int64_t len, int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base)
      : vs0_(_mm256_set1_epi64x(s0)),
        vlen_(_mm256_set1_epi64x(len)),
        vu_(_mm256_set1_epi64x(u)),
        vv_(_mm256_set1_epi64x(v)),
        vsu_(_mm256_set1_epi64x(su)),
        vsv_(_mm256_set1_epi64x(sv)),
        vbase_(_mm256_set1_epi32(base)) {}
  // The indices of position[0, 4) as 32-bit lanes.
  __m128i at(const int64_t* position) const {
    // o clamped to [0, len]: no 64-bit min or max before AVX-512.
    const __m256i offset = _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(position)), vs0_);
    const __m256i ahead = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), offset), offset);
    const __m256i o = _mm256_blendv_epi8(ahead, vlen_, _mm256_cmpgt_epi64(ahead, vlen_));
    const __m256i hu = _mm256_srli_epi64(_mm256_add_epi64(vu_, _mm256_mul_epi32(vsu_, o)), 32);
    const __m256i hv = _mm256_srli_epi64(_mm256_add_epi64(vv_, _mm256_mul_epi32(vsv_, o)), 32);
    const __m256i index = _mm256_add_epi32(vbase_, _mm256_add_epi32(hu, _mm256_slli_epi32(hv, 6)));
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(index, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  }

 private:
  __m256i vs0_, vlen_, vu_, vv_, vsu_, vsv_, vbase_;
};

void linear_indices(int32_t* out, const int64_t* position, int64_t n, int64_t s0, int64_t len, int64_t u, int64_t su,
                    int64_t v, int64_t sv, int32_t base) {
  const LinearIndices indices(s0, len, u, su, v, sv, base);
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), indices.at(position + k));
  baseline_surface_kernels().linear_indices(out + k, position + k, n - k, s0, len, u, su, v, sv, base);
}

// Eight pixels' texel indices from their offsets x (two halves of four, 32
// bits each): the index is the high half of a + su * x plus the high half
// of b + sv * x times 64 (a holds base in its high half), so the two
// halves' high halves are packed as they are, with no shifts down. Lanes
// come out as pixels 0 1 4 5 | 2 3 6 7.
struct LineTerms {
  __m256i a, b, su, sv;
};

[[gnu::always_inline]] inline __m256i high_halves(__m256i x, __m256i y) {
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(x), _mm256_castsi256_ps(y), 0xDD));
}

[[gnu::always_inline]] inline __m256i eight_indices(const LineTerms& t, __m256i x0, __m256i x1) {
  const __m256i hu = high_halves(_mm256_add_epi64(t.a, _mm256_mul_epi32(t.su, x0)),
                                 _mm256_add_epi64(t.a, _mm256_mul_epi32(t.su, x1)));
  const __m256i hv = high_halves(_mm256_add_epi64(t.b, _mm256_mul_epi32(t.sv, x0)),
                                 _mm256_add_epi64(t.b, _mm256_mul_epi32(t.sv, x1)));
  return _mm256_add_epi32(hu, _mm256_slli_epi32(hv, 6));
}

// Two neighbouring pixels' texels as one 16-bit store: `both` holds the
// first's index in its low half and the second's in its high half, each
// sign-extended; the second texel is loaded straight into the high byte.
// Those loads take no REX prefix, so their address registers are among the
// first eight; nothing writes the block here.
[[gnu::always_inline]] inline void store_pair(uint8_t* to, const uint8_t* block, uint64_t both) {
  uint32_t pair;
  uint64_t a;
  asm("movslq %k[both], %q[a]\n\t"
      "sarq $32, %q[both]\n\t"
      "movzbl (%[block],%q[a]), %k[pair]\n\t"
      "movb (%[block],%q[both]), %h[pair]"
      : [pair] "=&Q"(pair), [a] "=&r"(a), [both] "+R"(both)
      : [block] "S"(block));
  __builtin_memcpy(to, &pair, 2);
}

// The eight texels at out[0, 8 * stride) by stride; rows (stride 1) store
// them in pairs.
template <size_t kStride>
[[gnu::always_inline]] inline void store_eight(uint8_t* to, size_t stride, const uint8_t* block, __m256i index) {
  const __m128i lo = _mm256_castsi256_si128(index), hi = _mm256_extracti128_si256(index, 1);
  const uint64_t w0 = uint64_t(_mm_cvtsi128_si64(lo)), w1 = uint64_t(_mm_extract_epi64(lo, 1));
  const uint64_t w2 = uint64_t(_mm_cvtsi128_si64(hi)), w3 = uint64_t(_mm_extract_epi64(hi, 1));
  if constexpr (kStride == 1) {
    store_pair(to, block, w0);
    store_pair(to + 4, block, w1);
    store_pair(to + 2, block, w2);
    store_pair(to + 6, block, w3);
  } else {
    if constexpr (kStride != 0) stride = kStride;
    auto low = [](uint64_t w) { return int64_t(int32_t(uint32_t(w))); };
    auto high = [](uint64_t w) { return int64_t(w) >> 32; };
    to[0] = block[low(w0)];
    to[stride] = block[high(w0)];
    to[4 * stride] = block[low(w1)];
    to[5 * stride] = block[high(w1)];
    to[2 * stride] = block[low(w2)];
    to[3 * stride] = block[high(w2)];
    to[6 * stride] = block[low(w3)];
    to[7 * stride] = block[high(w3)];
  }
}

// Eight pixels a step, the last step ending on the last pixel (over a few
// already written with the same texels), as the AVX-512 build does; four a
// step took twice the packing and the loop's exits. Offsets are clamped to
// [0, len] only where they can be: the first and last steps, and every step
// of a line whose inner positions reach past either end (or past 32 bits);
// inner steps multiply the positions themselves, s0 taken into a and b.
template <size_t kStride>
[[gnu::always_inline]] inline void linear_texels_by(uint8_t* out, size_t stride, const int64_t* position, int64_t n,
                                                    const uint8_t* block, int64_t s0, int64_t len, int64_t u,
                                                    int64_t su, int64_t v, int64_t sv, int32_t base) {
  if constexpr (kStride != 0) stride = kStride;
  const uint64_t ub = uint64_t(u) + (uint64_t(uint32_t(base)) << 32);
  const LineTerms clamped{_mm256_set1_epi64x(int64_t(ub)), _mm256_set1_epi64x(v), _mm256_set1_epi64x(su),
                          _mm256_set1_epi64x(sv)};
  const __m256i vs0 = _mm256_set1_epi64x(s0), vlen = _mm256_set1_epi64x(len);
  // o clamped to [0, len]: no 64-bit min or max before AVX-512.
  auto offsets = [&](const int64_t* p) {
    const __m256i offset = _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), vs0);
    const __m256i ahead = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), offset), offset);
    return _mm256_blendv_epi8(ahead, vlen, _mm256_cmpgt_epi64(ahead, vlen));
  };
  auto edge = [&](int64_t k) {
    store_eight<kStride>(out + size_t(k) * stride, stride, block,
                         eight_indices(clamped, offsets(position + k), offsets(position + k + 4)));
  };
  edge(0);
  // Positions never fall, so the inner ones (8 to n - 2) lie within the
  // line where these two do.
  constexpr int64_t k31 = int64_t{1} << 31;
  if (n > 16 && position[8] >= s0 && position[n - 2] - s0 <= len && position[8] >= -k31 && position[n - 2] < k31) {
    const LineTerms inner{_mm256_set1_epi64x(int64_t(ub - uint64_t(su) * uint64_t(s0))),
                          _mm256_set1_epi64x(int64_t(uint64_t(v) - uint64_t(sv) * uint64_t(s0))), clamped.su,
                          clamped.sv};
    for (int64_t k = 8; k + 8 < n; k += 8) {
      store_eight<kStride>(out + size_t(k) * stride, stride, block,
                           eight_indices(inner, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(position + k)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(position + k + 4))));
    }
  } else {
    for (int64_t k = 8; k + 8 < n; k += 8) edge(k);
  }
  edge(n - 8);
}

// Rows write at stride 1 and column blocks into their rows of kMergeLines
// bytes: with the stride known, a step's stores take fixed offsets.
void linear_texels(uint8_t* out, size_t stride, const int64_t* position, int64_t n, const uint8_t* block, int64_t s0,
                   int64_t len, int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base) {
  if (n < 8) {
    const LinearIndices indices(s0, len, u, su, v, sv, base);
    auto four = [&](int64_t k) {
      alignas(16) int32_t i4[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(i4), indices.at(position + k));
      uint8_t* to = out + size_t(k) * stride;
      to[0] = block[i4[0]];
      to[stride] = block[i4[1]];
      to[2 * stride] = block[i4[2]];
      to[3 * stride] = block[i4[3]];
    };
    if (n >= 4) {
      // The last four pixels again: those before the tail get their own
      // texels once more.
      four(0);
      four(n - 4);
      return;
    }
    baseline_surface_kernels().linear_texels(out, stride, position, n, block, s0, len, u, su, v, sv, base);
    return;
  }
  if (stride == 1) {
    linear_texels_by<1>(out, stride, position, n, block, s0, len, u, su, v, sv, base);
  } else if (stride == kMergeLines) {
    linear_texels_by<kMergeLines>(out, stride, position, n, block, s0, len, u, su, v, sv, base);
  } else {
    linear_texels_by<0>(out, stride, position, n, block, s0, len, u, su, v, sv, base);
  }
}

// Two neighbouring column lines in one pass, four pixels a step: one load
// of the positions, one loop and its exit, both lines' indices side by side
// in each lane (a's in the low half, b's in the high) so that one move out
// of the register serves two texels, and each pair of texels one 16-bit
// store into the block's buffer row, where two passes made two byte stores.
void linear_texel_pairs(uint8_t* out, const int64_t* position, int64_t n, const uint8_t* block, const LinearLine& a,
                        const LinearLine& b, int32_t base) {
  struct Line {
    __m256i s0, len, u, su, v, sv;
  };
  auto line = [&](const LinearLine& l) {
    return Line{_mm256_set1_epi64x(l.s0),
                _mm256_set1_epi64x(l.len),
                _mm256_set1_epi64x(int64_t(uint64_t(l.u) + (uint64_t(uint32_t(base)) << 32))),
                _mm256_set1_epi64x(l.su),
                _mm256_set1_epi64x(l.v),
                _mm256_set1_epi64x(l.sv)};
  };
  const Line la = line(a), lb = line(b);
  // The line's index in each lane's high half (as eight_indices makes it).
  auto high_index = [](const Line& l, __m256i p) {
    const __m256i offset = _mm256_sub_epi64(p, l.s0);
    const __m256i ahead = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), offset), offset);
    const __m256i o = _mm256_blendv_epi8(ahead, l.len, _mm256_cmpgt_epi64(ahead, l.len));
    const __m256i hu = _mm256_add_epi64(l.u, _mm256_mul_epi32(l.su, o));
    const __m256i hv = _mm256_add_epi64(l.v, _mm256_mul_epi32(l.sv, o));
    return _mm256_add_epi32(hu, _mm256_slli_epi32(hv, 6));
  };
  auto both = [&](__m256i p) {
    return _mm256_blend_epi32(_mm256_srli_epi64(high_index(la, p), 32), high_index(lb, p), 0xAA);
  };
  auto four = [&](uint8_t* to, __m256i pairs) {
    const __m128i lo = _mm256_castsi256_si128(pairs), hi = _mm256_extracti128_si256(pairs, 1);
    store_pair(to, block, uint64_t(_mm_cvtsi128_si64(lo)));
    store_pair(to + kMergeLines, block, uint64_t(_mm_extract_epi64(lo, 1)));
    store_pair(to + 2 * kMergeLines, block, uint64_t(_mm_cvtsi128_si64(hi)));
    store_pair(to + 3 * kMergeLines, block, uint64_t(_mm_extract_epi64(hi, 1)));
  };
  auto at = [&](int64_t k) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(position + k)); };
  if (n >= 4) {
    for (int64_t k = 0; k + 4 < n; k += 4) four(out + size_t(k) * kMergeLines, both(at(k)));
    // The last four end on the last pixel, as in linear_texels.
    four(out + size_t(n - 4) * kMergeLines, both(at(n - 4)));
    return;
  }
  // Lanes past n take position 0, whose clamped offset is still the line's.
  const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
  alignas(32) uint64_t pairs[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(pairs),
                     both(_mm256_maskload_epi64(reinterpret_cast<const long long*>(position), lanes)));
  for (int64_t k = 0; k < n; ++k) store_pair(out + size_t(k) * kMergeLines, block, pairs[k]);
}

// Thirty-two texels a step: each sixteen-byte part of the table is looked
// up by the indices' low four bits and kept where their high bits name it.
void table_texels(uint8_t* out, const uint8_t* index, int64_t n, const uint8_t* table) {
  __m256i part[8];
  for (int c = 0; c < 8; ++c) {
    part[c] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * c)));
  }
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  int64_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + k));
    const __m256i low = _mm256_and_si256(at, low4);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(at, 4), low4);
    __m256i texel = _mm256_setzero_si256();
    for (int c = 0; c < 8; ++c) {
      const __m256i here = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(c)));
      texel = _mm256_or_si256(texel, _mm256_and_si256(here, _mm256_shuffle_epi8(part[c], low)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), texel);
  }
  for (; k < n; ++k) out[k] = table[index[k]];
}

// The merge a 32-byte row at a time: each row's mask of crossed lines from
// two compares of sixteen 16-bit bounds, a row all its lines cross stored
// without reading it first (as the baseline's halves are), any other one
// blended with what it held.
template <bool kMarked>
void merge_lines_into(uint8_t* pixels, uint8_t* marks, size_t width, int64_t rows,
                      const uint8_t (*buffer)[kMergeLines], int64_t lo, int64_t hi, const int16_t* js,
                      const int16_t* je) {
  static_assert(kMergeLines == 32);
  const __m256i js0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(js));
  const __m256i js1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(js + 16));
  const __m256i je0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(je));
  const __m256i je1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(je + 16));
  const __m256i one = _mm256_set1_epi8(1);
  for (int64_t j = lo; j < hi; ++j) {
    prefetch_merge_row(pixels, marks, width, rows, j);
    const __m256i at = _mm256_set1_epi16(static_cast<int16_t>(j));
    const __m256i in0 = _mm256_andnot_si256(_mm256_cmpgt_epi16(js0, at), _mm256_cmpgt_epi16(je0, at));
    const __m256i in1 = _mm256_andnot_si256(_mm256_cmpgt_epi16(js1, at), _mm256_cmpgt_epi16(je1, at));
    // The packs interleave the two halves by 128-bit lane; the permute puts
    // lines 0 to 31 in order.
    const __m256i mask = _mm256_permute4x64_epi64(_mm256_packs_epi16(in0, in1), 0xD8);
    __m256i* p = reinterpret_cast<__m256i*>(pixels + size_t(j) * width);
    const __m256i texel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer[j]));
    if (_mm256_movemask_epi8(mask) == -1) {
      _mm256_storeu_si256(p, texel);
      if constexpr (kMarked) _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks + size_t(j) * width), one);
      continue;
    }
    _mm256_storeu_si256(p, _mm256_blendv_epi8(_mm256_loadu_si256(p), texel, mask));
    if constexpr (kMarked) {
      __m256i* w = reinterpret_cast<__m256i*>(marks + size_t(j) * width);
      _mm256_storeu_si256(w, _mm256_or_si256(_mm256_loadu_si256(w), _mm256_and_si256(mask, one)));
    }
  }
}

// A surface without marks takes the merge without them (chosen once a block).
void merge_lines(uint8_t* pixels, uint8_t* marks, size_t width, int64_t rows, const uint8_t (*buffer)[kMergeLines],
                 int64_t lo, int64_t hi, const int16_t* js, const int16_t* je) {
  if (marks) {
    merge_lines_into<true>(pixels, marks, width, rows, buffer, lo, hi, js, je);
  } else {
    merge_lines_into<false>(pixels, nullptr, width, rows, buffer, lo, hi, js, je);
  }
}

}  // namespace

extern const SurfaceKernels kSurfaceKernels{"avx2",        stepped_indices, linear_indices,
                                            stepped_texels, linear_texels,  linear_texel_pairs,
                                            table_texels,
                                            nullptr,        merge_lines};

}  // namespace velt::avx2

#pragma clang attribute pop

#endif
