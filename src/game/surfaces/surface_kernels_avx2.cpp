// The texel index passes built for AVX2; used only where the CPU runs it.
#include "game/surfaces/surface_kernels.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#include <algorithm>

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
  // The moves hidden from the compiler where they are used: in a loop of
  // lines it hoisted their sign extension out of the pixel loop and, no
  // longer seeing it there, made each product of three multiplies.
  __m256i su = t.su, sv = t.sv;
  asm("" : "+x"(su), "+x"(sv));
  const __m256i hu = high_halves(_mm256_add_epi64(t.a, _mm256_mul_epi32(su, x0)),
                                 _mm256_add_epi64(t.a, _mm256_mul_epi32(su, x1)));
  const __m256i hv = high_halves(_mm256_add_epi64(t.b, _mm256_mul_epi32(sv, x0)),
                                 _mm256_add_epi64(t.b, _mm256_mul_epi32(sv, x1)));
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
  int64_t k = 8;
  // Positions never fall, so the steps from 8 lie within the line (and 32
  // bits) where position 8 does, up to the first position past its end.
  // That is near the end: a line's last native pixel clamps its offsets,
  // fewer than eight HD pixels up to widths of about 1900 and sixteen up to
  // about 3840, and the last step takes the last eight.
  constexpr int64_t k31 = int64_t{1} << 31;
  if (n > 16 && position[8] >= s0 && position[8] >= -k31 && position[8] < k31) {
    const int64_t limit = std::min(s0 + len, k31 - 1);
    const int64_t inner_end = position[n - 9] <= limit ? n - 8 : (position[n - 17] <= limit ? n - 16 : 0);
    const LineTerms inner{_mm256_set1_epi64x(int64_t(ub - uint64_t(su) * uint64_t(s0))),
                          _mm256_set1_epi64x(int64_t(uint64_t(v) - uint64_t(sv) * uint64_t(s0))), clamped.su,
                          clamped.sv};
    for (; k + 8 < n && k + 8 <= inner_end; k += 8) {
      store_eight<kStride>(out + size_t(k) * stride, stride, block,
                           eight_indices(inner, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(position + k)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(position + k + 4))));
    }
  }
  for (; k + 8 < n; k += 8) edge(k);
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
    // Steps whose positions all lie within both lines (and 32 bits) take
    // the positions unclamped, s0 taken into u and v, as linear_texels'
    // inner steps do: positions never fall, so they are one run between
    // the clamped ones (the pair's pixels outside either line).
    constexpr int64_t k31 = int64_t{1} << 31;
    const int64_t inner_from = std::max({a.s0, b.s0, -k31});
    const int64_t inner_to = std::min({a.s0 + a.len, b.s0 + b.len, k31 - 1});
    int64_t k = 0;
    for (; k + 4 < n && position[k] < inner_from; k += 4) four(out + size_t(k) * kMergeLines, both(at(k)));
    if (k + 4 < n && position[k + 3] <= inner_to) {
      auto moved = [&](const LinearLine& l, const Line& m) {
        return Line{m.s0, m.len,
                    _mm256_set1_epi64x(int64_t(uint64_t(l.u) + (uint64_t(uint32_t(base)) << 32) -
                                               uint64_t(l.su) * uint64_t(l.s0))),
                    m.su, _mm256_set1_epi64x(int64_t(uint64_t(l.v) - uint64_t(l.sv) * uint64_t(l.s0))), m.sv};
      };
      const Line ia = moved(a, la), ib = moved(b, lb);
      auto inner_index = [](const Line& l, __m256i p) {
        const __m256i hu = _mm256_add_epi64(l.u, _mm256_mul_epi32(l.su, p));
        const __m256i hv = _mm256_add_epi64(l.v, _mm256_mul_epi32(l.sv, p));
        return _mm256_add_epi32(hu, _mm256_slli_epi32(hv, 6));
      };
      for (; k + 4 < n && position[k + 3] <= inner_to; k += 4) {
        const __m256i p = at(k);
        four(out + size_t(k) * kMergeLines,
             _mm256_blend_epi32(_mm256_srli_epi64(inner_index(ia, p), 32), inner_index(ib, p), 0xAA));
      }
    }
    for (; k + 4 < n; k += 4) four(out + size_t(k) * kMergeLines, both(at(k)));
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

// Textured triangle rows four at a time, one row a 64-bit lane: a row of a
// few dozen pixels cost more in its own set-up (edge positions, four
// quotients by its span, the stepped pass's start, its call) than in its
// pixels. In lanes the set-up is shared by four rows and the stepped pass
// runs the four together, a pixel of each a step.

constexpr int64_t kColumn = 0xA00000;  // an HD column in edge units

// Integers and integer-valued doubles below 2^51 in magnitude convert
// through the bits of 1.5 * 2^52: AVX2 has no 64-bit conversions.
constexpr double kConvert = 6755399441055744.0;

[[gnu::always_inline]] inline __m256d to_double(__m256i x) {
  const __m256d magic = _mm256_set1_pd(kConvert);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, _mm256_castpd_si256(magic))), magic);
}

[[gnu::always_inline]] inline __m256i to_int(__m256d x) {
  const __m256d magic = _mm256_set1_pd(kConvert);
  return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(x, magic)), _mm256_castpd_si256(magic));
}

// floor(a / d) and its remainder for integer-valued doubles, |a| < 2^51 and
// 1 <= d < 2^51, through a product by 1 / d: within a half of a / d, so the
// integer nearest to it (rounded through the bits of 1.5 * 2^52) is the
// floor or one more, and the remainder (exact: the product e * d lies
// within d of a) says which. The quotient comes out as an integer, from
// those bits: one correction and no conversion after a floor.
[[gnu::always_inline]] inline void floor_split4(__m256d a, __m256d d, __m256d reciprocal, __m256i& quotient,
                                                __m256d& remainder) {
  const __m256d magic = _mm256_set1_pd(kConvert);
  const __m256d rounded = _mm256_add_pd(_mm256_mul_pd(a, reciprocal), magic);
  const __m256d e = _mm256_sub_pd(rounded, magic);
  const __m256d r = _mm256_sub_pd(a, _mm256_mul_pd(e, d));
  const __m256d below = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ);
  // below's lanes are all ones, -1 as integers.
  quotient = _mm256_add_epi64(_mm256_sub_epi64(_mm256_castpd_si256(rounded), _mm256_castpd_si256(magic)),
                              _mm256_castpd_si256(below));
  remainder = _mm256_add_pd(r, _mm256_and_pd(below, d));
}

// The low 32 bits of each 64-bit lane, in order.
[[gnu::always_inline]] inline __m128i low_halves(__m256i x) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// Runs as overlapping plain stores of 32, 16, 8 or 4 bytes, as
// raster::fill_run does, without its library call above 64 bytes.
[[gnu::always_inline]] inline void mark_run(uint8_t* p, int64_t n) {
  if (n >= 16) {
    const __m256i one = _mm256_set1_epi8(1);
    if (n >= 32) {
      for (int64_t k = 0; k + 32 < n; k += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), one);
        asm("" : "+r"(k));  // kept a loop: as a library call it cost more than rows of a few dozen bytes
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 32), one);
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), _mm256_castsi256_si128(one));
    return;
  }
  const uint64_t ones = 0x0101010101010101ull;
  if (n >= 8) {
    __builtin_memcpy(p, &ones, 8);
    __builtin_memcpy(p + n - 8, &ones, 8);
  } else if (n >= 4) {
    __builtin_memcpy(p, &ones, 4);
    __builtin_memcpy(p + n - 4, &ones, 4);
  } else if (n > 0) {
    // One to three bytes as three stores that cover them.
    p[0] = 1;
    p[n >> 1] = 1;
    p[n - 1] = 1;
  }
}

// A row block's spans a block below (the rows drawn next) asked for: at HD
// sizes the planes outgrow the caches. kLocality is the prefetch's: 3 into
// the first-level cache, 2 into the second.
template <int kLocality = 3>
[[gnu::always_inline]] inline void prefetch_below(const uint8_t* pixels, const uint8_t* marks, size_t plane_size,
                                                  size_t ahead, size_t n) {
  if (ahead + n > plane_size) return;
  const uint8_t* p = pixels + ahead;
  const uint8_t* w = marks ? marks + ahead : nullptr;
  if (n <= 128) {
    // At most three lines, the middle one (where there are three) holding
    // the span's middle byte: no loop, whose count varies row to row.
    __builtin_prefetch(p, 1, kLocality);
    __builtin_prefetch(p + n / 2, 1, kLocality);
    if (w) {
      __builtin_prefetch(w, 1, kLocality);
      __builtin_prefetch(w + n / 2, 1, kLocality);
    }
  } else {
    for (size_t k = 0; k < n; k += 64) {
      __builtin_prefetch(p + k, 1, kLocality);
      if (w) __builtin_prefetch(w + k, 1, kLocality);
    }
  }
  __builtin_prefetch(p + n - 1, 1, kLocality);
  if (w) __builtin_prefetch(w + n - 1, 1, kLocality);
}

// Planes from this size on outgrow the last-level cache (with their marks,
// twice this), and their lines come from memory too slowly for a block's
// look ahead alone: they are asked for into the second-level cache three
// blocks ahead as well. Smaller planes stay in the caches, where the extra
// prefetches only cost.
constexpr size_t kFarPlaneSize = size_t{4} << 20;
constexpr int64_t kFarRows = 12;

// A row's texels staged: rows are at most 4096 pixels; lines a little more
// than 4 KiB apart do not share cache sets.
constexpr int64_t kStagedStride = 4096 + 64;

// A row's staged texels copied out and its marks set over the same bytes,
// in one pass of overlapping plain stores as in mark_run (marks null where
// the surface keeps none).
[[gnu::always_inline]] inline void copy_and_mark(uint8_t* to, uint8_t* marks, const uint8_t* from, int64_t n) {
  auto copy = [&](int64_t at, auto bytes, auto ones) {
    decltype(bytes) v;
    __builtin_memcpy(&v, from + at, sizeof v);
    __builtin_memcpy(to + at, &v, sizeof v);
    if (marks) __builtin_memcpy(marks + at, &ones, sizeof ones);
  };
  const __m256i one32 = _mm256_set1_epi8(1);
  const __m128i one16 = _mm_set1_epi8(1);
  if (n >= 32) {
    for (int64_t k = 0; k + 32 < n; k += 32) {
      copy(k, __m256i{}, one32);
      asm("" : "+r"(k));  // as in mark_run
    }
    copy(n - 32, __m256i{}, one32);
  } else if (n >= 16) {
    copy(0, __m128i{}, one16);
    copy(n - 16, __m128i{}, one16);
  } else if (n >= 8) {
    copy(0, uint64_t{}, uint64_t{0x0101010101010101ull});
    copy(n - 8, uint64_t{}, uint64_t{0x0101010101010101ull});
  } else if (n >= 4) {
    copy(0, uint32_t{}, uint32_t{0x01010101u});
    copy(n - 4, uint32_t{}, uint32_t{0x01010101u});
  } else {
    copy(0, uint8_t{}, uint8_t{1});
    copy(n >> 1, uint8_t{}, uint8_t{1});
    copy(n - 1, uint8_t{}, uint8_t{1});
  }
}

// The four rows' stepped passes together, for rows whose spans are below
// 2^31, row l's texels into line l of `staged`: the same texels as the
// 64-bit steps. With d = span * 65536 and dru a multiple of 65536, ru + k *
// dru carries past d exactly where floor(ru / 65536) + k * (dru / 65536)
// carries past span, so the remainders fit 32 bits (u in the low four
// lanes, v in the high four), as do the indices (their low halves taken),
// held inside the block as there; ru16 and dru16 are those quotients by
// 65536. Lanes without stepped pixels hold values that mean nothing; their
// indices are held inside the block all the same.
[[gnu::always_inline]] inline void narrow_texels(uint8_t* staged, const uint8_t* block, int64_t longest,
                                                 __m256i index64, __m256i step64, __m256i ru16, __m256i dru16,
                                                 __m256i rv16, __m256i drv16, __m256i span64, int64_t block_last) {
  auto both = [](__m256i u, __m256i v) { return _mm256_set_m128i(low_halves(v), low_halves(u)); };
  __m256i r = both(ru16, rv16);
  const __m256i dr = both(dru16, drv16);
  const __m256i span = both(span64, span64);
  __m128i index = low_halves(index64);
  // The index moves by the step, plus 1 where u carries and 64 where v
  // does: the step plus 65 less 1 and 64 where they do not (their
  // compares' all-ones lanes).
  const __m128i moved = _mm_add_epi32(low_halves(step64), _mm_set1_epi32(65));
  const __m128i last = _mm_set1_epi32(int32_t(block_last));
  auto advance = [&] {
    const __m256i r1 = _mm256_add_epi32(r, dr);
    // r1 less span wraps above r1 unless r1 carries.
    r = _mm256_min_epu32(r1, _mm256_sub_epi32(r1, span));
    const __m256i still = _mm256_cmpeq_epi32(r, r1);
    const __m128i move = _mm_add_epi32(
        moved, _mm_add_epi32(_mm256_castsi256_si128(still), _mm_slli_epi32(_mm256_extracti128_si256(still, 1), 6)));
    // Unsigned, so that an index below 0 is held at the top too.
    index = _mm_min_epu32(_mm_add_epi32(index, move), last);
  };
  // Two steps a round, each row's two texels out as one 16-bit store (a
  // round may fill one staged byte past a row's end). Both steps' indices
  // go out in two stores and come back one by one as the loads' offsets,
  // which costs less than taking them out of the registers.
  for (int64_t k = 0; k < longest; k += 2) {
    alignas(16) uint32_t at_k[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(at_k), index);
    advance();
    _mm_store_si128(reinterpret_cast<__m128i*>(at_k + 4), index);
    advance();
    asm("" : "+m"(at_k));  // left to itself, the compiler takes them out of the registers again
    for (int l = 0; l < 4; ++l) {
      // Row l's second texel loaded straight into the high byte beside its
      // first (as store_pair does); a high byte register is encoded only
      // beside the eight legacy ones, so that load's address takes those.
      uint32_t pair;
      uint64_t x, y;
      asm("movl %[first], %k[x]\n\t"
          "movl %[second], %k[y]\n\t"
          "movzbl (%[block],%q[x]), %k[pair]\n\t"
          "movb (%[block],%q[y]), %h[pair]"
          : [pair] "=&Q"(pair), [x] "=&r"(x), [y] "=&R"(y)
          : [first] "m"(at_k[l]), [second] "m"(at_k[4 + l]), [block] "R"(block));
      __builtin_memcpy(staged + k + l * kStagedStride, &pair, 2);
    }
  }
}

int64_t lane0(__m256i v) { return _mm_cvtsi128_si64(_mm256_castsi256_si128(v)); }

template <bool kMarked>
void triangle_rows_into(const TriangleRowsPart& part, TriangleRowsAt& at, int64_t end) {
  constexpr int kRows = 4;
  const int64_t h = part.height;
  const __m256i zero = _mm256_setzero_si256();
  // Lane l starts at row at.i + l: the edge coordinates stepped there a row
  // at a time, as FloorStepper does; then four rows a step, whose move is
  // floor_split(4 dr, h) more than four dq.
  __m256i q[4], r[4], q4[4], r4[4];
  for (int a = 0; a < 4; ++a) {
    alignas(32) int64_t lq[kRows], lr[kRows];
    int64_t qa = at.q[a], ra = at.r[a];
    for (int l = 0; l < kRows; ++l) {
      lq[l] = qa;
      lr[l] = ra;
      ra += part.dr[a];
      const int64_t carry = int64_t{ra >= h};
      ra -= h & -carry;
      qa = int64_t(uint64_t(qa) + uint64_t(part.dq[a]) + uint64_t(carry));
    }
    q[a] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lq));
    r[a] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lr));
    const int64_t moved = kRows * part.dr[a];
    q4[a] = _mm256_set1_epi64x(int64_t(kRows * uint64_t(part.dq[a]) + uint64_t(moved / h)));
    r4[a] = _mm256_set1_epi64x(moved % h);
  }
  const __m256i below_h = _mm256_set1_epi64x(h - 1);
  __m256i lx = from_lanes(at.lx, part.lx_step), rx = from_lanes(at.rx, part.rx_step);
  const __m256i lx4 = _mm256_set1_epi64x(int64_t(kRows * uint64_t(part.lx_step)));
  const __m256i rx4 = _mm256_set1_epi64x(int64_t(kRows * uint64_t(part.rx_step)));
  const __m256i column = _mm256_set1_epi64x(kColumn), half = _mm256_set1_epi64x(kColumn / 2);
  const __m256i below_column = _mm256_set1_epi64x(kColumn - 1);
  const __m256i width = _mm256_set1_epi64x(part.width);
  // Columns are floor(x / kColumn) = floor(floor(x / 2^21) / 5) for x from
  // 0 to 2^53, the division by 5 of a 32-bit number its product by
  // 0xCCCCCCCD shifted down by 34. Columns (below 2^31) take 32-bit minima
  // and maxima: their lanes' high halves are 0.
  static_assert(kColumn == 5 << 21);
  const __m256i by_five = _mm256_set1_epi64x(0xCCCCCCCD);
  auto columns = [&](__m256i x) {
    return _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 21), by_five), 34);
  };
  const __m256i box_lo = _mm256_set1_epi64x(part.box_lo);
  // Edges from 2^50 on, and texture moves across a row from 2^27 on, leave
  // the exact conversions and quotients (a move times t0 stays below 2^51):
  // the row by row road takes the part from there.
  const __m256i far = _mm256_set1_epi64x((int64_t{1} << 50) - 1);
  const __m256i wide_move = _mm256_set1_epi64x((int64_t{1} << 27) - 1);
  const __m256i narrow_span = _mm256_set1_epi64x((int64_t{1} << 31) - 1);
  const __m256i low16 = _mm256_set1_epi64x(0xFFFF);
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  const uint8_t* const block = part.block;
  // A staged row starts kStagedLead bytes into its line: its left edge
  // texel goes just before it.
  constexpr int64_t kStagedLead = 32;
  alignas(32) uint8_t staged_lines[kRows * kStagedStride + kStagedLead];
  uint8_t* const staged = staged_lines + kStagedLead;
  uint8_t unused;
  const __m256i last_lanes = _mm256_set1_epi64x(part.block_last);
  // Stores through the planes may alias the part, which would be read
  // again at every row.
  uint8_t* const pixels = part.pixels;
  uint8_t* const marks = kMarked ? part.marks : nullptr;
  const size_t plane_size = part.plane_size, next_block = kRows * size_t(part.width);
  const bool far_ahead = plane_size >= kFarPlaneSize;
  const size_t far_block = kFarRows * size_t(part.width);
  auto outside = [&](__m256i x, __m256i bound) {  // |x| > bound
    return _mm256_or_si256(_mm256_cmpgt_epi64(x, bound), _mm256_cmpgt_epi64(_mm256_sub_epi64(zero, bound), x));
  };
  int64_t i = at.i;
  for (; i < end; i += kRows) {
    const __m256i rows = _mm256_cmpgt_epi64(_mm256_set1_epi64x(end - i), lane);
    const __m256i gu = _mm256_sub_epi64(q[2], q[0]), gv = _mm256_sub_epi64(q[3], q[1]);
    // An edge below 0 throws at its row: the row by row road takes the
    // block from here, as it does for the bounds above.
    const __m256i below = _mm256_or_si256(_mm256_cmpgt_epi64(zero, lx), _mm256_cmpgt_epi64(zero, rx));
    const __m256i beyond = _mm256_or_si256(_mm256_cmpgt_epi64(lx, far), _mm256_cmpgt_epi64(rx, far));
    const __m256i moves = _mm256_or_si256(outside(gu, wide_move), outside(gv, wide_move));
    const __m256i stop = _mm256_and_si256(rows, _mm256_or_si256(below, _mm256_or_si256(beyond, moves)));
    if (!_mm256_testz_si256(stop, stop)) break;
    const __m256i xs = _mm256_min_epu32(columns(lx), width);
    const __m256i xe = _mm256_min_epu32(columns(_mm256_add_epi64(rx, half)), width);
    const __m256i live =
        _mm256_and_si256(_mm256_and_si256(rows, _mm256_cmpgt_epi64(rx, lx)), _mm256_cmpgt_epi64(xe, xs));
    const int live_bits = _mm256_movemask_pd(_mm256_castsi256_pd(live));
    if (live_bits) {
      const __m256i span = _mm256_sub_epi64(rx, lx);
      const __m256i lead = _mm256_max_epu32(_mm256_min_epu32(columns(_mm256_add_epi64(lx, half)), xe), xs);
      const __m256i t0 = _mm256_sub_epi64(_mm256_add_epi64(_mm256_mul_epu32(lead, column), half), lx);
      const __m256i inner_rows = _mm256_and_si256(_mm256_cmpgt_epi64(xe, lead), _mm256_cmpgt_epi64(span, t0));
      const __m256i inner_steps = columns(_mm256_add_epi64(_mm256_sub_epi64(span, t0), below_column));
      const __m256i inner =
          _mm256_blendv_epi8(lead, _mm256_min_epu32(xe, _mm256_add_epi64(lead, inner_steps)), inner_rows);
      const __m256i stepped_runs = _mm256_sub_epi64(inner, lead);
      const __m256i stepped_lanes = _mm256_and_si256(live, _mm256_cmpgt_epi64(stepped_runs, zero));
      const int stepped_bits = _mm256_movemask_pd(_mm256_castsi256_pd(stepped_lanes));
      // An index into the block (below 2^24) is its low 32 bits, and those
      // of u >> 16 do not depend on the shift's sign: the sums go in 32
      // bits. Indices are held inside the block (unsigned, so those below
      // 0 too) by a 32-bit minimum, which clears the lanes' high halves.
      auto held_texel = [&](__m256i u, __m256i v) {
        const __m256i x = _mm256_sub_epi64(
            _mm256_add_epi64(_mm256_srli_epi64(u, 16), _mm256_slli_epi64(_mm256_srli_epi64(v, 16), 6)), box_lo);
        return _mm256_min_epu32(x, last_lanes);
      };
      alignas(32) int64_t a_xs[kRows], a_xe[kRows], a_lead[kRows], a_inner[kRows], a_left[kRows], a_right[kRows],
          a_at[kRows];
      _mm256_store_si256(reinterpret_cast<__m256i*>(a_xs), xs);
      _mm256_store_si256(reinterpret_cast<__m256i*>(a_xe), xe);
      _mm256_store_si256(reinterpret_cast<__m256i*>(a_lead), lead);
      _mm256_store_si256(reinterpret_cast<__m256i*>(a_inner), inner);
      _mm256_store_si256(reinterpret_cast<__m256i*>(a_left), held_texel(q[0], q[1]));
      _mm256_store_si256(reinterpret_cast<__m256i*>(a_right), held_texel(q[2], q[3]));
      // Each row's first pixel in the planes (rows and widths below 2^32).
      _mm256_store_si256(reinterpret_cast<__m256i*>(a_at),
                         _mm256_add_epi64(_mm256_mul_epu32(_mm256_add_epi64(_mm256_set1_epi64x(i), lane), width), xs));
      unsigned staged_bits = 0;
      if (stepped_bits) {
        // u and v of each row's first stepped pixel and their moves a
        // pixel, as the row by row road makes them.
        const __m256d spand = to_double(span), t0d = to_double(t0);
        const __m256d span_reciprocal = _mm256_div_pd(_mm256_set1_pd(1.0), spand);
        const __m256d by_columns = _mm256_set1_pd(160.0);
        // An axis's start remainder ru is (m & 0xFFFF) * span + rt and its
        // move dru is drt * 65536, kept in those parts: the lanes' pass
        // takes both divided by 65536, a row's own pass takes them whole.
        struct Axis {
          __m256i q0, low, rt, dq, drt;
        };
        auto axis = [&](__m256i e0, __m256i g) {
          const __m256d gd = to_double(g);
          Axis a;
          __m256i qt;
          __m256d rt, drt;
          floor_split4(_mm256_mul_pd(gd, t0d), spand, span_reciprocal, qt, rt);
          const __m256i m = _mm256_add_epi64(e0, qt);
          a.q0 = _mm256_srli_epi64(m, 16);  // its low half, as for the edge texels
          a.low = _mm256_and_si256(m, low16);
          a.rt = to_int(rt);
          floor_split4(_mm256_mul_pd(gd, by_columns), spand, span_reciprocal, a.dq, drt);
          a.drt = to_int(drt);
          return a;
        };
        const Axis u = axis(q[0], gu), v = axis(q[1], gv);
        // The first stepped texel lies in the block: its index is its low
        // 32 bits, made whole by the minimum (which leaves it as it is).
        const __m256i index = _mm256_min_epu32(
            _mm256_sub_epi64(_mm256_add_epi64(u.q0, _mm256_slli_epi64(v.q0, 6)), box_lo), last_lanes);
        const __m256i step = _mm256_add_epi64(u.dq, _mm256_slli_epi64(v.dq, 6));
        // The stepped rows' longest and total lengths across the lanes (a
        // loop over the rows ended on a guess that often went wrong).
        // Lengths are below 2^32, so their maxima take 32-bit lanes.
        const __m256i lengths = _mm256_and_si256(stepped_runs, stepped_lanes);
        const __m128i halves_max = _mm_max_epu32(_mm256_castsi256_si128(lengths), _mm256_extracti128_si256(lengths, 1));
        const __m128i halves_sum = _mm_add_epi64(_mm256_castsi256_si128(lengths), _mm256_extracti128_si256(lengths, 1));
        const int64_t longest = _mm_cvtsi128_si32(_mm_max_epu32(halves_max, _mm_unpackhi_epi64(halves_max, halves_max)));
        const int64_t total = _mm_cvtsi128_si64(_mm_add_epi64(halves_sum, _mm_unpackhi_epi64(halves_sum, halves_sum)));
        const int count = int((0x4332322132212110ull >> (4 * stepped_bits)) & 15);  // bits set in the four
        const bool narrow = _mm256_testz_si256(stepped_lanes, _mm256_cmpgt_epi64(span, narrow_span));
        // A step of all four lanes costs about a pixel of a row on its own,
        // and a row on its own some twenty pixels' worth to set up: lanes
        // unless one row is far longer than the rest.
        if (narrow && 3 * longest <= total + 20 * count) {
          // Lanes without stepped pixels start at texel 0 of the block.
          // (The products' low halves: spans here are below 2^31.)
          auto by_65536 = [&](const Axis& a) {
            return _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(a.low, span), a.rt), 16);
          };
          narrow_texels(staged, block, longest, _mm256_and_si256(index, stepped_lanes), step, by_65536(u), u.drt,
                        by_65536(v), v.drt, span, part.block_last);
          staged_bits = unsigned(stepped_bits);
        } else {
          // Lengths far apart, or rows too wide for 32-bit lanes: each row
          // its own pass.
          // (m & 0xFFFF) * span, span's two halves multiplied apart.
          auto remainder = [&](const Axis& a) {
            const __m256i times_span =
                _mm256_add_epi64(_mm256_mul_epu32(a.low, span),
                                 _mm256_slli_epi64(_mm256_mul_epu32(a.low, _mm256_srli_epi64(span, 32)), 32));
            return _mm256_add_epi64(times_span, a.rt);
          };
          alignas(32) int64_t a_index[kRows], a_step[kRows], a_ru[kRows], a_dru[kRows], a_rv[kRows], a_drv[kRows],
              a_d[kRows];
          _mm256_store_si256(reinterpret_cast<__m256i*>(a_index), index);
          _mm256_store_si256(reinterpret_cast<__m256i*>(a_step), step);
          _mm256_store_si256(reinterpret_cast<__m256i*>(a_ru), remainder(u));
          _mm256_store_si256(reinterpret_cast<__m256i*>(a_dru), _mm256_slli_epi64(u.drt, 16));
          _mm256_store_si256(reinterpret_cast<__m256i*>(a_rv), remainder(v));
          _mm256_store_si256(reinterpret_cast<__m256i*>(a_drv), _mm256_slli_epi64(v.drt, 16));
          _mm256_store_si256(reinterpret_cast<__m256i*>(a_d), _mm256_slli_epi64(span, 16));
          for (unsigned m = unsigned(stepped_bits); m != 0; m &= m - 1) {
            const int l = __builtin_ctz(m);
            stepped_texels(part.pixels + size_t(i + l) * size_t(part.width) + a_lead[l], a_inner[l] - a_lead[l], block,
                           a_index[l], a_step[l], a_ru[l], a_dru[l], a_rv[l], a_drv[l], a_d[l]);
          }
        }
      }
      // Each row in one visit after the stepped passes: a staged row
      // gets its edge texels beside its stepped ones and goes out with
      // its marks in one pass; another row's edge texels go to their
      // pixels, or to a byte of no use where their run is empty (as
      // branches those were guessed wrong about as often as right). An
      // empty run's index is held inside the block.
      for (unsigned m = unsigned(live_bits); m != 0; m &= m - 1) {
        const int l = __builtin_ctz(m);
        const size_t row_at = size_t(a_at[l]);
        uint8_t* const px = pixels + row_at;
        const int64_t x0 = a_xs[l], x1 = a_xe[l];
        prefetch_below(pixels, marks, plane_size, row_at + next_block, size_t(x1 - x0));
        if (far_ahead) prefetch_below<2>(pixels, marks, plane_size, row_at + far_block, size_t(x1 - x0));
        const uint8_t left = block[a_left[l]];
        const uint8_t right = block[a_right[l]];
        uint8_t* const wr = marks ? marks + row_at : nullptr;
        if ((staged_bits >> l) & 1) {
          // Stepped pixels from lead to inner, at most a pixel of each
          // edge texel around them.
          uint8_t* const line = staged + l * kStagedStride;
          line[-1] = left;
          line[a_inner[l] - a_lead[l]] = right;
          copy_and_mark(px, wr, line - (a_lead[l] - x0), x1 - x0);
          continue;
        }
        uint8_t* const left_at = a_lead[l] > x0 ? px : &unused;
        uint8_t* const right_at = x1 > a_inner[l] ? px + (x1 - x0) - 1 : &unused;
        *left_at = left;
        *right_at = right;
        if (wr) mark_run(wr, x1 - x0);
      }
    }
    lx = _mm256_add_epi64(lx, lx4);
    rx = _mm256_add_epi64(rx, rx4);
    for (int a = 0; a < 4; ++a) {
      const __m256i t = _mm256_add_epi64(r[a], r4[a]);
      const __m256i carry = _mm256_cmpgt_epi64(t, below_h);
      r[a] = _mm256_sub_epi64(t, _mm256_and_si256(carry, _mm256_set1_epi64x(h)));
      q[a] = _mm256_sub_epi64(_mm256_add_epi64(q[a], q4[a]), carry);
    }
  }
  at.i = std::min(i, end);
  at.lx = lane0(lx);
  at.rx = lane0(rx);
  for (int a = 0; a < 4; ++a) {
    at.q[a] = lane0(q[a]);
    at.r[a] = lane0(r[a]);
  }
}

// A surface without marks takes the rows without them (chosen once a part),
// where each row tested for them.
void triangle_rows(const TriangleRowsPart& part, TriangleRowsAt& at, int64_t end) {
  if (part.marks) {
    triangle_rows_into<true>(part, at, end);
  } else {
    triangle_rows_into<false>(part, at, end);
  }
}

// Row-mode lines, one after another: each line's span three rows below
// asked for (as prefetch_rows_below does), its texels and its marks.
template <bool kMarked>
void linear_rows_into(const LinearRowPlanes& planes, const LinearRow* line, int64_t n) {
  const size_t below = 3 * planes.width;
  for (int64_t r = 0; r < n; ++r) {
    const LinearRow& l = line[r];
    const size_t at = size_t(l.at + l.js), count = size_t(l.je - l.js);
    if (at + below + count <= planes.plane_size) {
      const uint8_t* p = planes.pixels + at + below;
      if constexpr (kMarked) {
        const uint8_t* w = planes.marks + at + below;
        for (size_t k = 0; k < count; k += 64) {
          __builtin_prefetch(p + k, 1);
          __builtin_prefetch(w + k, 1);
        }
        __builtin_prefetch(p + count - 1, 1);
        __builtin_prefetch(w + count - 1, 1);
      } else {
        for (size_t k = 0; k < count; k += 64) __builtin_prefetch(p + k, 1);
        __builtin_prefetch(p + count - 1, 1);
      }
    }
    const LinearLine& t = l.terms;
    if (count >= 8) {
      linear_texels_by<1>(planes.pixels + at, 1, planes.position + l.js, int64_t(count), planes.block, t.s0, t.len,
                          t.u, t.su, t.v, t.sv, planes.base);
    } else {
      linear_texels(planes.pixels + at, 1, planes.position + l.js, int64_t(count), planes.block, t.s0, t.len, t.u,
                    t.su, t.v, t.sv, planes.base);
    }
    if constexpr (kMarked) mark_run(planes.marks + at, int64_t(count));
  }
}

void linear_rows(const LinearRowPlanes& planes, const LinearRow* line, int64_t n) {
  if (planes.marks) {
    linear_rows_into<true>(planes, line, n);
  } else {
    linear_rows_into<false>(planes, line, n);
  }
}

}  // namespace

extern const SurfaceKernels kSurfaceKernels{"avx2",        stepped_indices, linear_indices,
                                            stepped_texels, linear_texels,  linear_texel_pairs,
                                            table_texels,
                                            triangle_rows,  merge_lines,
                                            linear_rows};

}  // namespace velt::avx2

#pragma clang attribute pop

#endif
