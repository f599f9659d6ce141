// The texel passes built for AVX-512 (F, BW, DQ, VL and VBMI); used only
// where the CPU runs them all. Linear passes take eight pixels a step in
// 64-bit lanes, the last step ending on the last pixel (lines below eight
// pixels under a mask); the table pass looks up sixty-four texels an
// instruction.
#include "game/surfaces/surface_kernels.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi"))), \
                             apply_to = function)

namespace velt {
namespace avx2 {
void stepped_indices(int32_t* out, int64_t n, int64_t index, int64_t step, int64_t ru, int64_t dru, int64_t rv,
                     int64_t drv, int64_t d);
void stepped_texels(uint8_t* out, int64_t n, const uint8_t* block, int64_t index, int64_t step, int64_t ru,
                    int64_t dru, int64_t rv, int64_t drv, int64_t d);
}  // namespace avx2

namespace avx512 {

namespace {

__mmask8 first_lanes(int64_t n) { return static_cast<__mmask8>(n >= 8 ? 0xFF : (1u << n) - 1); }

// Eight texels by their indices, one load each, the indices as they stand
// in the lanes.
[[gnu::always_inline]] inline void fetch8(uint8_t* out, size_t stride, const uint8_t* block, __m512i i8) {
  const __m128i a = _mm512_castsi512_si128(i8), b = _mm512_extracti64x2_epi64(i8, 1);
  const __m128i c = _mm512_extracti64x2_epi64(i8, 2), e = _mm512_extracti64x2_epi64(i8, 3);
  auto at = [](__m128i x, int lane) { return lane ? _mm_extract_epi64(x, 1) : _mm_cvtsi128_si64(x); };
  out[0] = block[at(a, 0)];
  out[stride] = block[at(a, 1)];
  out[2 * stride] = block[at(b, 0)];
  out[3 * stride] = block[at(b, 1)];
  out[4 * stride] = block[at(c, 0)];
  out[5 * stride] = block[at(c, 1)];
  out[6 * stride] = block[at(e, 0)];
  out[7 * stride] = block[at(e, 1)];
}

// The first n (below 8) of them.
void fetch_some(uint8_t* out, size_t stride, const uint8_t* block, __m512i i8, int64_t n) {
  // Unaligned: an aligned one made every line's pass realign its frame.
  int64_t at[8];
  _mm512_storeu_si512(at, i8);
  for (int64_t j = 0; j < n; ++j) out[size_t(j) * stride] = block[at[j]];
}

// Eight pixels' linear texel indices at a time, in 64-bit lanes.
class LinearIndices {
 public:
  LinearIndices(int64_t s0, int64_t len, int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base)
      : vs0_(_mm512_set1_epi64(s0)),
        vlen_(_mm512_set1_epi64(len)),
        vu_(_mm512_set1_epi64(u)),
        vv_(_mm512_set1_epi64(v)),
        vsu_(_mm512_set1_epi64(su)),
        vsv_(_mm512_set1_epi64(sv)),
        vbase_(_mm512_set1_epi64(base)) {}
  // The indices of position[0, 8), of the lanes in `lanes` (others 0).
  __m512i at(const int64_t* position, __mmask8 lanes) const {
    const __m512i sum = low_at(position, lanes);
    return _mm512_maskz_mov_epi64(lanes, _mm512_srai_epi64(_mm512_slli_epi64(sum, 32), 32));
  }
  // The same without the wrap, floor((u + su o) / 2^32) and floor((v + sv
  // o) / 2^32) by arithmetic shifts: where the sum lies in 32 bits, as every
  // index into a block does, it is the wrapped index, and the two shifts
  // that would sign-extend its low half are saved.
  __m512i exact_at(const int64_t* position, __mmask8 lanes) const {
    return exact_of(_mm512_maskz_loadu_epi64(lanes, position));
  }
  __m512i exact_of(__m512i positions) const {
    const __m512i offset = _mm512_sub_epi64(positions, vs0_);
    const __m512i o = _mm512_min_epi64(_mm512_max_epi64(offset, _mm512_setzero_si512()), vlen_);
    const __m512i hu = _mm512_srai_epi64(_mm512_add_epi64(vu_, _mm512_mul_epi32(vsu_, o)), 32);
    const __m512i hv = _mm512_srai_epi64(_mm512_add_epi64(vv_, _mm512_mul_epi32(vsv_, o)), 32);
    return _mm512_add_epi64(vbase_, _mm512_add_epi64(hu, _mm512_slli_epi64(hv, 6)));
  }
  // base + hu + 64 hv in each lane's low 32 bits (wrapped there), the high
  // ones left as they come.
  __m512i low_at(const int64_t* position, __mmask8 lanes) const {
    const __m512i offset = _mm512_sub_epi64(_mm512_maskz_loadu_epi64(lanes, position), vs0_);
    const __m512i o = _mm512_min_epi64(_mm512_max_epi64(offset, _mm512_setzero_si512()), vlen_);
    const __m512i hu = _mm512_srli_epi64(_mm512_add_epi64(vu_, _mm512_mul_epi32(vsu_, o)), 32);
    const __m512i hv = _mm512_srli_epi64(_mm512_add_epi64(vv_, _mm512_mul_epi32(vsv_, o)), 32);
    return _mm512_add_epi64(vbase_, _mm512_add_epi64(hu, _mm512_slli_epi64(hv, 6)));
  }

 private:
  __m512i vs0_, vlen_, vu_, vv_, vsu_, vsv_, vbase_;
};

void linear_indices(int32_t* out, const int64_t* position, int64_t n, int64_t s0, int64_t len, int64_t u, int64_t su,
                    int64_t v, int64_t sv, int32_t base) {
  const LinearIndices indices(s0, len, u, su, v, sv, base);
  for (int64_t k = 0; k < n; k += 8) {
    const __mmask8 lanes = first_lanes(n - k);
    _mm512_mask_cvtepi64_storeu_epi32(out + k, lanes, indices.at(position + k, lanes));
  }
}

// kStride is the output stride where it is known when built (0: `stride`).
template <size_t kStride>
[[gnu::always_inline]] inline void linear_texels_by(uint8_t* out, size_t stride, const int64_t* position, int64_t n,
                                                    const uint8_t* block, const LinearIndices& indices) {
  if constexpr (kStride != 0) stride = kStride;
  if (n >= 8) {
    for (int64_t k = 0; k + 8 < n; k += 8) {
      fetch8(out + size_t(k) * stride, stride, block, indices.exact_at(position + k, 0xFF));
    }
    // The last eight end on the last pixel, over a few already written with
    // the same texels: a line's pixel-by-pixel tail (its loop, its exit
    // guessed wrong for lines of every length) cost more than the rewrites.
    fetch8(out + size_t(n - 8) * stride, stride, block, indices.exact_at(position + n - 8, 0xFF));
    return;
  }
  fetch_some(out, stride, block, indices.exact_at(position, first_lanes(n)), n);
}

// Row-mode quads write at stride 1 and column-mode ones into their block's
// rows of kMergeLines bytes: with the stride known, the eight stores of a
// step take fixed offsets instead of a chain of address additions.
void linear_texels(uint8_t* out, size_t stride, const int64_t* position, int64_t n, const uint8_t* block, int64_t s0,
                   int64_t len, int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base) {
  const LinearIndices indices(s0, len, u, su, v, sv, base);
  if (stride == 1) {
    linear_texels_by<1>(out, stride, position, n, block, indices);
  } else if (stride == kMergeLines) {
    linear_texels_by<kMergeLines>(out, stride, position, n, block, indices);
  } else {
    linear_texels_by<0>(out, stride, position, n, block, indices);
  }
}

// Two lines' texels of one pixel as one 16-bit store: `both` holds line a's
// index in its low half and line b's in its high half; b's texel is loaded
// straight into the high byte beside a's (a shift and a merge less a pair).
// Those loads take no REX prefix, so their address registers are among the
// first eight; as in narrow_texels, nothing writes the block here.
[[gnu::always_inline]] inline void store_pair(uint8_t* to, const uint8_t* block, uint64_t both) {
  uint32_t pair;
  uint64_t a;
  asm("movl %k[both], %k[a]\n\t"
      "shrq $32, %q[both]\n\t"
      "movzbl (%[block],%q[a]), %k[pair]\n\t"
      "movb (%[block],%q[both]), %h[pair]"
      : [pair] "=&Q"(pair), [a] "=&r"(a), [both] "+R"(both)
      : [block] "S"(block));
  __builtin_memcpy(to, &pair, 2);
}

// Eight pixels of both lines: each lane's two indices side by side, so that
// one move out of the register serves two texels.
[[gnu::always_inline]] inline void fetch8_pairs(uint8_t* out, const uint8_t* block, __m512i both) {
  const __m128i a = _mm512_castsi512_si128(both), b = _mm512_extracti64x2_epi64(both, 1);
  const __m128i c = _mm512_extracti64x2_epi64(both, 2), e = _mm512_extracti64x2_epi64(both, 3);
  auto at = [](__m128i x, int lane) { return uint64_t(lane ? _mm_extract_epi64(x, 1) : _mm_cvtsi128_si64(x)); };
  store_pair(out, block, at(a, 0));
  store_pair(out + kMergeLines, block, at(a, 1));
  store_pair(out + 2 * kMergeLines, block, at(b, 0));
  store_pair(out + 3 * kMergeLines, block, at(b, 1));
  store_pair(out + 4 * kMergeLines, block, at(c, 0));
  store_pair(out + 5 * kMergeLines, block, at(c, 1));
  store_pair(out + 6 * kMergeLines, block, at(e, 0));
  store_pair(out + 7 * kMergeLines, block, at(e, 1));
}

// Two neighbouring column lines in one pass: one load of the positions, one
// loop and its exit, and half the moves out of the register and the stores
// of two passes.
void linear_texel_pairs(uint8_t* out, const int64_t* position, int64_t n, const uint8_t* block, const LinearLine& a,
                        const LinearLine& b, int32_t base) {
  const LinearIndices ia(a.s0, a.len, a.u, a.su, a.v, a.sv, base), ib(b.s0, b.len, b.u, b.su, b.v, b.sv, base);
  auto both = [&](__m512i p) { return _mm512_or_si512(ia.exact_of(p), _mm512_slli_epi64(ib.exact_of(p), 32)); };
  if (n >= 8) {
    for (int64_t k = 0; k + 8 < n; k += 8) {
      fetch8_pairs(out + size_t(k) * kMergeLines, block, both(_mm512_loadu_si512(position + k)));
    }
    // As in linear_texels_by: the last eight end on the last pixel.
    fetch8_pairs(out + size_t(n - 8) * kMergeLines, block, both(_mm512_loadu_si512(position + n - 8)));
    return;
  }
  // Lanes past n take position 0, whose clamped offset is still the line's.
  uint64_t at[8];
  _mm512_storeu_si512(at, both(_mm512_maskz_loadu_epi64(first_lanes(n), position)));
  for (int64_t k = 0; k < n; ++k) store_pair(out + size_t(k) * kMergeLines, block, at[k]);
}

// Sixty-four texels a step: one two-table byte permute looks up all 128
// table bytes by the indices' low seven bits.
void table_texels(uint8_t* out, const uint8_t* index, int64_t n, const uint8_t* table) {
  const __m512i low = _mm512_loadu_si512(table), high = _mm512_loadu_si512(table + 64);
  for (int64_t k = 0; k < n; k += 64) {
    const __mmask64 lanes = n - k >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - k)) - 1;
    const __m512i at = _mm512_maskz_loadu_epi8(lanes, index + k);
    _mm512_mask_storeu_epi8(out + k, lanes, _mm512_permutex2var_epi8(low, at, high));
  }
}

// Textured triangle rows eight at a time, one row a lane. A row of a few
// dozen pixels cost more in its set-up (edge positions, quotients by its
// span, the pass's start) than in its pixels; in lanes the set-up is shared
// by eight rows and the stepped pass runs all eight together, a pixel of
// each a step.

constexpr int64_t kColumn = 0xA00000;  // an HD column in edge units

// floor(a / d) and its remainder, through a product by 1 / d in doubles (a
// division for each split held up a row block's set-up): exact where |a| <
// 2^52 + 2^23, as every caller's is. The product lies within |a / d| * 2^-52
// of a / d (it is a itself at d = 1), under a half for d >= 2, so its floor
// is one off at most and the remainder says which way.
[[gnu::always_inline]] inline void floor_split8(__m512i a, __m512i d, __m512d reciprocal, __m512i& quotient,
                                                __m512i& remainder) {
  const __m512i q = _mm512_cvt_roundpd_epi64(_mm512_mul_pd(_mm512_cvtepi64_pd(a), reciprocal),
                                             _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512i r = _mm512_sub_epi64(a, _mm512_mullo_epi64(q, d));
  const __mmask8 below = _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512());
  const __mmask8 above = _mm512_cmpge_epi64_mask(r, d);
  const __m512i one = _mm512_set1_epi64(1);
  quotient = _mm512_mask_add_epi64(_mm512_mask_sub_epi64(q, below, q, one), above, q, one);
  remainder = _mm512_mask_sub_epi64(_mm512_mask_add_epi64(r, below, r, d), above, r, d);
}

// Runs as overlapping plain stores of 32, 16, 8 or 4 bytes, as
// raster::fill_run does: a masked store's retirement showed in profiles.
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
    // One to three bytes as three stores that cover them: a loop here
    // became a library call.
    p[0] = 1;
    p[n >> 1] = 1;
    p[n - 1] = 1;
  }
}

// As surface_detail::prefetch_rows_below, but eight rows down: the rows
// three below are drawn with this one, the next eight rows' spans are the
// ones to ask for.
void prefetch_below(const TriangleRowsPart& part, size_t at, size_t n) {
  const size_t ahead = at + 8 * size_t(part.width);
  if (ahead + n > part.plane_size) return;
  const uint8_t* p = part.pixels + ahead;
  // A surface without marks has only its pixels to ask for.
  const uint8_t* w = part.marks ? part.marks + ahead : nullptr;
  if (n <= 128) {
    // At most three lines, the middle one (where there are three) holding
    // the span's middle byte: no loop, whose count and exit varied row to
    // row.
    __builtin_prefetch(p, 1);
    __builtin_prefetch(p + n / 2, 1);
    if (w) {
      __builtin_prefetch(w, 1);
      __builtin_prefetch(w + n / 2, 1);
    }
  } else {
    for (size_t k = 0; k < n; k += 64) {
      __builtin_prefetch(p + k, 1);
      if (w) __builtin_prefetch(w + k, 1);
    }
  }
  __builtin_prefetch(p + n - 1, 1);
  if (w) __builtin_prefetch(w + n - 1, 1);
}

// A row's texels staged: rows are at most 4096 pixels; lines a little
// more than 4 KiB apart do not share cache sets.
constexpr int64_t kStagedStride = 4096 + 64;

[[gnu::always_inline]] inline void copy_run(uint8_t* to, const uint8_t* from, int64_t n) {
  auto copy = [&](int64_t at, auto bytes) {
    decltype(bytes) v;
    __builtin_memcpy(&v, from + at, sizeof v);
    __builtin_memcpy(to + at, &v, sizeof v);
  };
  if (n >= 32) {
    for (int64_t k = 0; k + 32 < n; k += 32) {
      copy(k, __m256i{});
      asm("" : "+r"(k));  // as in mark_run
    }
    copy(n - 32, __m256i{});
  } else if (n >= 16) {
    copy(0, __m128i{});
    copy(n - 16, __m128i{});
  } else if (n >= 8) {
    copy(0, uint64_t{});
    copy(n - 8, uint64_t{});
  } else if (n >= 4) {
    copy(0, uint32_t{});
    copy(n - 4, uint32_t{});
  } else if (n > 0) {
    to[0] = from[0];
    to[n >> 1] = from[n >> 1];
    to[n - 1] = from[n - 1];
  }
}

// triangle_rows' stepped pass for rows whose spans are below 2^31, into
// line l of `staged` for lane l: the same texels as its 64-bit steps. With
// d = span * 65536 and dru a multiple of 65536, ru + k * dru carries past d
// exactly where floor(ru / 65536) + k * (dru / 65536) carries past span, so
// the remainders fit 32 bits (u in the low eight lanes, v in the high
// eight), as do the indices, held inside the block as there. Lanes without
// stepped pixels hold values that mean nothing; their indices are held
// inside the block all the same.
[[gnu::always_inline]] inline void narrow_texels(uint8_t* staged, const uint8_t* block, int64_t longest, __m512i index64,
                                                 __m512i step64, __m512i ru, __m512i dru, __m512i rv, __m512i drv,
                                                 __m512i span64, int64_t block_last) {
  auto both = [](__m512i u, __m512i v) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(u)), _mm512_cvtepi64_epi32(v), 1);
  };
  __m512i r = both(_mm512_srli_epi64(ru, 16), _mm512_srli_epi64(rv, 16));
  const __m512i dr = both(_mm512_srli_epi64(dru, 16), _mm512_srli_epi64(drv, 16));
  const __m512i span = both(span64, span64);
  __m256i index = _mm512_cvtepi64_epi32(index64);
  const __m256i step = _mm512_cvtepi64_epi32(step64);
  const __m256i last = _mm256_set1_epi32(int32_t(block_last));
  // The index's move by lane from the carry mask: the step plus 1 where u
  // carries (low half), plus 64 where v does (high half). Split into its
  // two bytes for two masked additions, the mask went through memory.
  const __m512i still = _mm512_zextsi256_si512(step);
  const __m512i carry = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_add_epi32(step, _mm256_set1_epi32(1))),
                                           _mm256_set1_epi32(64), 1);
  auto advance = [&] {
    const __m512i r1 = _mm512_add_epi32(r, dr);
    r = _mm512_min_epu32(r1, _mm512_sub_epi32(r1, span));
    const __m512i move = _mm512_mask_mov_epi32(still, _mm512_cmpge_epu32_mask(r1, span), carry);
    index = _mm256_min_epu32(
        _mm256_add_epi32(index, _mm256_add_epi32(_mm512_castsi512_si256(move), _mm512_extracti64x4_epi64(move, 1))),
        last);
  };
  // Two steps a round, each row's two texels out as one 16-bit store (a
  // round may fill one staged byte past a row's end). The first step's
  // indices come out of the register, the second's go out in one store and
  // come back as four 64-bit loads: all through memory, the loads set the
  // pace; all out of the register, the moves did.
  for (int64_t k = 0; k < longest; k += 2) {
    const __m256i first = index;
    advance();
    alignas(32) uint64_t at_k[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at_k), index);
    asm("" : "+m"(at_k));  // as in triangle_rows
    advance();
    const __m128i f0 = _mm256_castsi256_si128(first), f1 = _mm256_extracti128_si256(first, 1);
    const uint64_t fa[4] = {uint64_t(_mm_cvtsi128_si64(f0)), uint64_t(_mm_extract_epi64(f0, 1)),
                            uint64_t(_mm_cvtsi128_si64(f1)), uint64_t(_mm_extract_epi64(f1, 1))};
    for (int l = 0; l < 4; ++l) {
      // Rows 2l and 2l + 1, each row's second texel loaded straight into
      // the high byte beside its first: a shift and a merge less a row
      // (the compiler makes no high-byte loads). Those loads take no REX
      // prefix, so their address registers are among the first eight. The
      // asm need not say it reads the block: nothing writes it here.
      uint64_t a = fa[l], b = at_k[l];
      uint32_t even, odd;
      uint64_t x, y;
      asm("movl %k[a], %k[x]\n\t"
          "movl %k[b], %k[y]\n\t"
          "movzbl (%[block],%q[x]), %k[even]\n\t"
          "movb (%[block],%q[y]), %h[even]\n\t"
          "shrq $32, %q[a]\n\t"
          "shrq $32, %q[b]\n\t"
          "movzbl (%[block],%q[a]), %k[odd]\n\t"
          "movb (%[block],%q[b]), %h[odd]"
          : [even] "=&Q"(even), [odd] "=&Q"(odd), [x] "=&r"(x), [y] "=&R"(y), [a] "+r"(a), [b] "+R"(b)
          : [block] "S"(block));  // in one register for the whole pass: "R" left it spilled
      __builtin_memcpy(staged + k + 2 * l * kStagedStride, &even, 2);
      __builtin_memcpy(staged + k + (2 * l + 1) * kStagedStride, &odd, 2);
    }
  }
}

int64_t lane0(__m512i v) { return _mm_cvtsi128_si64(_mm512_castsi512_si128(v)); }

void triangle_rows(const TriangleRowsPart& part, TriangleRowsAt& at, int64_t end) {
  const int64_t h = part.height;
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  const __m512i one = _mm512_set1_epi64(1), zero = _mm512_setzero_si512();
  // Lane l starts at row at.i + l: the edge coordinates stepped there a row
  // at a time, as FloorStepper does; then eight rows a step, whose move is
  // floor_split(8 dr, h) more than eight dq.
  __m512i q[4], r[4], q8[4], r8[4];
  for (int a = 0; a < 4; ++a) {
    alignas(64) int64_t lq[8], lr[8];
    int64_t qa = at.q[a], ra = at.r[a];
    for (int l = 0; l < 8; ++l) {
      lq[l] = qa;
      lr[l] = ra;
      ra += part.dr[a];
      const int64_t carry = int64_t{ra >= h};
      ra -= h & -carry;
      qa = int64_t(uint64_t(qa) + uint64_t(part.dq[a]) + uint64_t(carry));
    }
    q[a] = _mm512_load_si512(lq);
    r[a] = _mm512_load_si512(lr);
    const int64_t moved = 8 * part.dr[a];
    q8[a] = _mm512_set1_epi64(int64_t(8 * uint64_t(part.dq[a]) + uint64_t(moved / h)));
    r8[a] = _mm512_set1_epi64(moved % h);
  }
  const __m512i vh = _mm512_set1_epi64(h);
  __m512i lx = _mm512_add_epi64(_mm512_set1_epi64(at.lx), _mm512_mullo_epi64(lane, _mm512_set1_epi64(part.lx_step)));
  __m512i rx = _mm512_add_epi64(_mm512_set1_epi64(at.rx), _mm512_mullo_epi64(lane, _mm512_set1_epi64(part.rx_step)));
  const __m512i lx8 = _mm512_set1_epi64(int64_t(8 * uint64_t(part.lx_step)));
  const __m512i rx8 = _mm512_set1_epi64(int64_t(8 * uint64_t(part.rx_step)));
  const __m512i column = _mm512_set1_epi64(kColumn), half = _mm512_set1_epi64(kColumn / 2);
  const __m512d column_reciprocal = _mm512_set1_pd(1.0 / double(kColumn));
  const __m512i width = _mm512_set1_epi64(part.width), box_lo = _mm512_set1_epi64(part.box_lo);
  const __m512i far = _mm512_set1_epi64(int64_t{1} << 52);
  const uint8_t* const block = part.block;
  alignas(64) uint8_t staged[8 * kStagedStride];
  uint8_t unused;
  const uint64_t last_index = uint64_t(part.block_last);
  int64_t i = at.i;
  for (; i < end; i += 8) {
    const __mmask8 rows = end - i >= 8 ? __mmask8(0xFF) : __mmask8((1u << (end - i)) - 1);
    // An edge below 0 throws at its row, one past 2^52 leaves the exact
    // double quotients: the row by row road takes the block from here.
    const __mmask8 stop = _mm512_mask_cmplt_epi64_mask(rows, lx, zero) | _mm512_mask_cmplt_epi64_mask(rows, rx, zero) |
                          _mm512_mask_cmpge_epi64_mask(rows, lx, far) | _mm512_mask_cmpge_epi64_mask(rows, rx, far);
    if (stop) break;
    __m512i xs, xe, lead, rest;
    floor_split8(lx, column, column_reciprocal, xs, rest);
    xs = _mm512_min_epi64(xs, width);
    floor_split8(_mm512_add_epi64(rx, half), column, column_reciprocal, xe, rest);
    xe = _mm512_min_epi64(xe, width);
    const __mmask8 live = rows & _mm512_cmplt_epi64_mask(lx, rx) & _mm512_cmpgt_epi64_mask(xe, xs);
    if (live) {
      const __m512i span = _mm512_sub_epi64(rx, lx);
      floor_split8(_mm512_add_epi64(lx, half), column, column_reciprocal, lead, rest);
      lead = _mm512_max_epi64(_mm512_min_epi64(lead, xe), xs);
      const __m512i t0 = _mm512_sub_epi64(_mm512_add_epi64(_mm512_mullo_epi64(lead, column), half), lx);
      const __mmask8 inner_rows = _mm512_cmplt_epi64_mask(lead, xe) & _mm512_cmplt_epi64_mask(t0, span);
      __m512i inner_steps;
      floor_split8(_mm512_add_epi64(_mm512_sub_epi64(span, t0), _mm512_set1_epi64(kColumn - 1)), column,
                   column_reciprocal, inner_steps, rest);
      const __m512i inner =
          _mm512_mask_mov_epi64(lead, inner_rows, _mm512_min_epi64(xe, _mm512_add_epi64(lead, inner_steps)));
      const __m512i n = _mm512_sub_epi64(inner, lead);
      const __mmask8 stepped = live & _mm512_cmpgt_epi64_mask(n, zero);
      auto texel_at = [&](__m512i u, __m512i v) {
        return _mm512_sub_epi64(
            _mm512_add_epi64(_mm512_srai_epi64(u, 16), _mm512_slli_epi64(_mm512_srai_epi64(v, 16), 6)), box_lo);
      };
      alignas(64) int64_t a_xs[8], a_xe[8], a_lead[8], a_inner[8], a_left[8], a_right[8];
      _mm512_store_si512(a_xs, xs);
      _mm512_store_si512(a_xe, xe);
      _mm512_store_si512(a_lead, lead);
      _mm512_store_si512(a_inner, inner);
      _mm512_store_si512(a_left, texel_at(q[0], q[1]));
      _mm512_store_si512(a_right, texel_at(q[2], q[3]));
      // The edge texels' runs, at most a pixel each (where the row by row
      // road stores one that a stepped pixel then covers, this leaves it
      // to the stepped pass).
      for (unsigned m = live; m != 0; m &= m - 1) {
        const int l = __builtin_ctz(m);
        const size_t at_row = size_t(i + l) * size_t(part.width);
        uint8_t* px = part.pixels + at_row;
        const int64_t x0 = a_xs[l], x1 = a_xe[l];
        prefetch_below(part, at_row + size_t(x0), size_t(x1 - x0));
        // Each edge texel goes to its pixel, or to a byte of no use where
        // its run is empty: whether it is empty follows where the edge
        // falls in its column, and as branches those were guessed wrong
        // about as often as right. An empty run's index is held inside
        // the block.
        uint8_t* const left_at = a_lead[l] > x0 ? px + x0 : &unused;
        uint8_t* const right_at = x1 > a_inner[l] ? px + x1 - 1 : &unused;
        *left_at = block[std::min(uint64_t(a_left[l]), last_index)];
        *right_at = block[std::min(uint64_t(a_right[l]), last_index)];
        if (part.marks) mark_run(part.marks + at_row + x0, x1 - x0);
      }
      if (stepped) {
        // u and v of each row's first stepped pixel and their moves a
        // pixel, as the row by row road makes them.
        const __m512d span_reciprocal = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_cvtepi64_pd(span));
        auto axis = [&](__m512i e0, __m512i e1, __m512i& q0, __m512i& r0, __m512i& dq, __m512i& dr) {
          const __m512i g = _mm512_sub_epi64(e1, e0);
          __m512i qt, rt;
          floor_split8(_mm512_mullo_epi64(g, t0), span, span_reciprocal, qt, rt);
          const __m512i m = _mm512_add_epi64(e0, qt);
          q0 = _mm512_srai_epi64(m, 16);
          r0 = _mm512_add_epi64(_mm512_mullo_epi64(_mm512_and_si512(m, _mm512_set1_epi64(0xFFFF)), span), rt);
          floor_split8(_mm512_mullo_epi64(g, _mm512_set1_epi64(160)), span, span_reciprocal, dq, dr);
          dr = _mm512_slli_epi64(dr, 16);
        };
        __m512i u0, ru, du, dru, v0, rv, dv, drv;
        axis(q[0], q[2], u0, ru, du, dru);
        axis(q[1], q[3], v0, rv, dv, drv);
        __m512i index = _mm512_sub_epi64(_mm512_add_epi64(u0, _mm512_slli_epi64(v0, 6)), box_lo);
        const __m512i step = _mm512_add_epi64(du, _mm512_slli_epi64(dv, 6));
        const __m512i d = _mm512_slli_epi64(span, 16);
        const int64_t longest = _mm512_mask_reduce_max_epi64(stepped, n);
        const int64_t total = _mm512_mask_reduce_add_epi64(stepped, n);
        const int count = __builtin_popcount(stepped);
        // A step of all eight lanes costs about three pixels of a row on
        // its own, and a row on its own some twenty pixels' worth to set
        // up: lanes unless one row is far longer than the rest.
        if (3 * longest <= total + 20 * count) {
          // All rows together, a pixel of each a step, each row's texels
          // into its own line of `staged` and then out to its row in wide
          // stores: byte stores a row apart went out slower than the pass
          // made them.
          // Lanes without stepped pixels (no row, or none in it) start at
          // texel 0 of the block.
          index = _mm512_maskz_mov_epi64(stepped, index);
          const __m512i sixty_four = _mm512_set1_epi64(64);
          const __m512i last = _mm512_set1_epi64(part.block_last);
          // Every lane steps at every step, also past its row's end and in
          // lanes without a row (whose terms mean nothing): what those read
          // lands in staged bytes not copied, and the index is held inside
          // the block so that the read stays in it. A row's own indices lie
          // in the block, so the bound never moves them. Checking lane by
          // lane whether to step cost more than the stepping.
          // The remainders' carries come from an unsigned minimum (r + dr
          // less d wraps above r + dr unless it carries), and the index's
          // move from them beside it: each step waits on three operations,
          // not on a compare into a mask and the operations after it.
          auto advance = [&] {
            const __m512i u1 = _mm512_add_epi64(ru, dru);
            const __m512i v1 = _mm512_add_epi64(rv, drv);
            ru = _mm512_min_epu64(u1, _mm512_sub_epi64(u1, d));
            rv = _mm512_min_epu64(v1, _mm512_sub_epi64(v1, d));
            __m512i move = _mm512_mask_add_epi64(step, _mm512_cmpge_epu64_mask(u1, d), step, one);
            move = _mm512_mask_add_epi64(move, _mm512_cmpge_epu64_mask(v1, d), move, sixty_four);
            // Unsigned, so that an index below 0 is held at the top too.
            index = _mm512_min_epu64(_mm512_add_epi64(index, move), last);
          };
          // Rows up to 2^31 edge units wide (about 200 columns) step in
          // 32-bit lanes: 64-bit lanes took twice the vector work a step,
          // and that set the pace.
          if ((stepped & _mm512_cmpge_epi64_mask(span, _mm512_set1_epi64(int64_t{1} << 31))) == 0) {
            narrow_texels(staged, block, longest, index, step, ru, dru, rv, drv, span, part.block_last);
          } else {
            // The step's eight indices go out in one store and come back as
            // scalar loads, nine operations; taken out of the register one
            // by one (three extracts, then a move or a two-operation
            // extract each) they were fifteen.
            for (int64_t k = 0; k < longest; ++k) {
              alignas(64) int64_t at_k[8];
              _mm512_store_si512(at_k, index);
              asm("" : "+m"(at_k));  // left to itself, the compiler takes them out of the register again
              for (int l = 0; l < 8; ++l) staged[k + l * kStagedStride] = block[at_k[l]];
              advance();
            }
          }
          for (unsigned m = stepped; m != 0; m &= m - 1) {
            const int l = __builtin_ctz(m);
            copy_run(part.pixels + size_t(i + l) * size_t(part.width) + a_lead[l], staged + l * kStagedStride,
                     a_inner[l] - a_lead[l]);
          }
        } else {
          // Lengths far apart: each row its own pass.
          alignas(64) int64_t a_index[8], a_step[8], a_ru[8], a_dru[8], a_rv[8], a_drv[8], a_d[8];
          _mm512_store_si512(a_index, index);
          _mm512_store_si512(a_step, step);
          _mm512_store_si512(a_ru, ru);
          _mm512_store_si512(a_dru, dru);
          _mm512_store_si512(a_rv, rv);
          _mm512_store_si512(a_drv, drv);
          _mm512_store_si512(a_d, d);
          for (unsigned m = stepped; m != 0; m &= m - 1) {
            const int l = __builtin_ctz(m);
            avx2::stepped_texels(part.pixels + size_t(i + l) * size_t(part.width) + a_lead[l], a_inner[l] - a_lead[l],
                                 block, a_index[l], a_step[l], a_ru[l], a_dru[l], a_rv[l], a_drv[l], a_d[l]);
          }
        }
      }
    }
    lx = _mm512_add_epi64(lx, lx8);
    rx = _mm512_add_epi64(rx, rx8);
    for (int a = 0; a < 4; ++a) {
      r[a] = _mm512_add_epi64(r[a], r8[a]);
      const __mmask8 carry = _mm512_cmpge_epi64_mask(r[a], vh);
      r[a] = _mm512_mask_sub_epi64(r[a], carry, r[a], vh);
      q[a] = _mm512_mask_add_epi64(_mm512_add_epi64(q[a], q8[a]), carry, _mm512_add_epi64(q[a], q8[a]), one);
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

// The merge by byte-masked stores: a row only partly crossed by the lines
// is not read first (a read of a row not in the cache held up the merge; a
// store that misses waits in the store queue instead).
template <bool kMarked>
void merge_lines_into(uint8_t* pixels, uint8_t* marks, size_t width, int64_t rows,
                      const uint8_t (*buffer)[kMergeLines], int64_t lo, int64_t hi, const int16_t* js,
                      const int16_t* je) {
  static_assert(kMergeLines == 32);
  const __m512i vjs = _mm512_loadu_si512(js);
  const __m512i vje = _mm512_loadu_si512(je);
  const __m256i one = _mm256_set1_epi8(1);
  for (int64_t j = lo; j < hi; ++j) {
    prefetch_merge_row(pixels, marks, width, rows, j);
    const __m512i at = _mm512_set1_epi16(static_cast<int16_t>(j));
    const __mmask32 in = _mm512_cmple_epi16_mask(vjs, at) & _mm512_cmpgt_epi16_mask(vje, at);
    const __m256i texel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer[j]));
    if (in == 0xFFFFFFFFu) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + size_t(j) * width), texel);
      if constexpr (kMarked) _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks + size_t(j) * width), one);
      continue;
    }
    _mm256_mask_storeu_epi8(pixels + size_t(j) * width, in, texel);
    if constexpr (kMarked) _mm256_mask_storeu_epi8(marks + size_t(j) * width, in, one);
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

// The stepped passes stay AVX2's for single rows: eight pixels of one row
// in lanes ran slower (the carries' masks cost more than the lanes save).
extern const SurfaceKernels kSurfaceKernels{"avx512",           avx2::stepped_indices, linear_indices,
                                            avx2::stepped_texels, linear_texels,         linear_texel_pairs,
                                            table_texels,
                                            triangle_rows,        merge_lines};

}  // namespace avx512
}  // namespace velt

#pragma clang attribute pop

#endif
