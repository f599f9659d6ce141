// The texel passes built for AVX-512 (F, BW, DQ, VL and VBMI); used only
// where the CPU runs them all. Linear passes take eight pixels a step in
// 64-bit lanes, the short last step under a mask instead of pixel by pixel;
// the table pass looks up sixty-four texels an instruction.
#include "game/surfaces/surface_kernels.h"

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

// Eight texels by their indices, one load each.
void fetch8(uint8_t* out, size_t stride, const uint8_t* block, __m512i i8) {
  const __m128i a = _mm512_castsi512_si128(i8), b = _mm512_extracti64x2_epi64(i8, 1);
  const __m128i c = _mm512_extracti64x2_epi64(i8, 2), e = _mm512_extracti64x2_epi64(i8, 3);
  out[0] = block[_mm_cvtsi128_si64(a)];
  out[stride] = block[_mm_extract_epi64(a, 1)];
  out[2 * stride] = block[_mm_cvtsi128_si64(b)];
  out[3 * stride] = block[_mm_extract_epi64(b, 1)];
  out[4 * stride] = block[_mm_cvtsi128_si64(c)];
  out[5 * stride] = block[_mm_extract_epi64(c, 1)];
  out[6 * stride] = block[_mm_cvtsi128_si64(e)];
  out[7 * stride] = block[_mm_extract_epi64(e, 1)];
}

// The first n (below 8) of them.
void fetch_some(uint8_t* out, size_t stride, const uint8_t* block, __m512i i8, int64_t n) {
  alignas(64) int64_t at[8];
  _mm512_store_si512(at, i8);
  for (int64_t j = 0; j < n; ++j) out[size_t(j) * stride] = block[at[j]];
}

// Eight pixels' linear texel indices at a time, in 64-bit lanes.
class LinearIndices {
 public:
  LinearIndices(int64_t s0, int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base)
      : vs0_(_mm512_set1_epi64(s0)),
        vu_(_mm512_set1_epi64(u)),
        vv_(_mm512_set1_epi64(v)),
        vsu_(_mm512_set1_epi64(su)),
        vsv_(_mm512_set1_epi64(sv)),
        vbase_(_mm512_set1_epi64(base)) {}
  // The indices of position[0, 8), of the lanes in `lanes` (others 0).
  __m512i at(const int64_t* position, __mmask8 lanes) const {
    const __m512i o = _mm512_sub_epi64(_mm512_maskz_loadu_epi64(lanes, position), vs0_);
    const __m512i hu = _mm512_srli_epi64(_mm512_add_epi64(vu_, _mm512_mul_epi32(vsu_, o)), 32);
    const __m512i hv = _mm512_srli_epi64(_mm512_add_epi64(vv_, _mm512_mul_epi32(vsv_, o)), 32);
    // base + hu + 64 hv wrapped to 32 bits, sign-extended back to 64.
    const __m512i sum = _mm512_add_epi64(vbase_, _mm512_add_epi64(hu, _mm512_slli_epi64(hv, 6)));
    return _mm512_maskz_mov_epi64(lanes, _mm512_srai_epi64(_mm512_slli_epi64(sum, 32), 32));
  }

 private:
  __m512i vs0_, vu_, vv_, vsu_, vsv_, vbase_;
};

void linear_indices(int32_t* out, const int64_t* position, int64_t n, int64_t s0, int64_t u, int64_t su, int64_t v,
                    int64_t sv, int32_t base) {
  const LinearIndices indices(s0, u, su, v, sv, base);
  for (int64_t k = 0; k < n; k += 8) {
    const __mmask8 lanes = first_lanes(n - k);
    _mm512_mask_cvtepi64_storeu_epi32(out + k, lanes, indices.at(position + k, lanes));
  }
}

void linear_texels(uint8_t* out, size_t stride, const int64_t* position, int64_t n, const uint8_t* block, int64_t s0,
                   int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base) {
  const LinearIndices indices(s0, u, su, v, sv, base);
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) fetch8(out + size_t(k) * stride, stride, block, indices.at(position + k, 0xFF));
  if (k < n) {
    const __mmask8 lanes = first_lanes(n - k);
    fetch_some(out + size_t(k) * stride, stride, block, indices.at(position + k, lanes), n - k);
  }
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

}  // namespace

// The stepped passes stay AVX2's: eight lanes of them ran slower there
// (the carries' masks cost more than the lanes save).
extern const SurfaceKernels kSurfaceKernels{"avx512",           avx2::stepped_indices, linear_indices,
                                            avx2::stepped_texels, linear_texels,         table_texels};

}  // namespace avx512
}  // namespace velt

#pragma clang attribute pop

#endif
