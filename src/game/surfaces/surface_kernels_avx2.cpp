// The texel index passes built for AVX2; used only where the CPU runs it.
#include "game/surfaces/surface_kernels.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

namespace velt::avx2 {

namespace {

// Four pixels a step: lane l holds the state of pixel k + l, and four steps
// of one pixel are a fixed whole carry plus at most one more.
void stepped_indices(int32_t* out, int64_t n, int64_t index, int64_t step, int64_t ru, int64_t dru, int64_t rv,
                     int64_t drv, int64_t d) {
  if (n >= 8) {
    int64_t lane_index[4], lane_ru[4], lane_rv[4];
    for (int l = 0; l < 4; ++l) {
      lane_index[l] = index;
      lane_ru[l] = ru;
      lane_rv[l] = rv;
      step_texel_index(index, step, ru, dru, rv, drv, d);
    }
    int64_t bu = 4 * dru, bv = 4 * drv, whole_u = 0, whole_v = 0;
    while (bu >= d) {
      bu -= d;
      ++whole_u;
    }
    while (bv >= d) {
      bv -= d;
      ++whole_v;
    }
    const __m256i step4 = _mm256_set1_epi64x(4 * step + whole_u + (whole_v << 6));
    const __m256i vbu = _mm256_set1_epi64x(bu), vbv = _mm256_set1_epi64x(bv);
    const __m256i vd = _mm256_set1_epi64x(d), vd1 = _mm256_set1_epi64x(d - 1);
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    // Built from registers: a vector load of just-stored lanes would wait on
    // the stores.
    __m256i vi = _mm256_setr_epi64x(lane_index[0], lane_index[1], lane_index[2], lane_index[3]);
    __m256i vu = _mm256_setr_epi64x(lane_ru[0], lane_ru[1], lane_ru[2], lane_ru[3]);
    __m256i vv = _mm256_setr_epi64x(lane_rv[0], lane_rv[1], lane_rv[2], lane_rv[3]);
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                       _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(vi, pick)));
      vu = _mm256_add_epi64(vu, vbu);
      const __m256i cu = _mm256_cmpgt_epi64(vu, vd1);
      vu = _mm256_sub_epi64(vu, _mm256_and_si256(cu, vd));
      vv = _mm256_add_epi64(vv, vbv);
      const __m256i cv = _mm256_cmpgt_epi64(vv, vd1);
      vv = _mm256_sub_epi64(vv, _mm256_and_si256(cv, vd));
      vi = _mm256_sub_epi64(_mm256_add_epi64(vi, step4), _mm256_add_epi64(cu, _mm256_slli_epi64(cv, 6)));
    }
    out += k;
    n -= k;
    index = _mm256_extract_epi64(vi, 0);
    ru = _mm256_extract_epi64(vu, 0);
    rv = _mm256_extract_epi64(vv, 0);
  }
  baseline_surface_kernels().stepped_indices(out, n, index, step, ru, dru, rv, drv, d);
}

void linear_indices(int32_t* out, const int64_t* position, int64_t n, int64_t s0, int64_t u, int64_t su, int64_t v,
                    int64_t sv, int32_t base) {
  const __m256i vs0 = _mm256_set1_epi64x(s0), vu = _mm256_set1_epi64x(u), vv = _mm256_set1_epi64x(v);
  const __m256i vsu = _mm256_set1_epi64x(su), vsv = _mm256_set1_epi64x(sv);
  const __m256i vbase = _mm256_set1_epi32(base);
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256i o = _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(position + k)), vs0);
    const __m256i hu = _mm256_srli_epi64(_mm256_add_epi64(vu, _mm256_mul_epi32(vsu, o)), 32);
    const __m256i hv = _mm256_srli_epi64(_mm256_add_epi64(vv, _mm256_mul_epi32(vsv, o)), 32);
    const __m256i at = _mm256_add_epi32(vbase, _mm256_add_epi32(hu, _mm256_slli_epi32(hv, 6)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(at, pick)));
  }
  baseline_surface_kernels().linear_indices(out + k, position + k, n - k, s0, u, su, v, sv, base);
}

}  // namespace

extern const SurfaceKernels kSurfaceKernels{"avx2", stepped_indices, linear_indices};

}  // namespace velt::avx2

#pragma clang attribute pop

#endif
