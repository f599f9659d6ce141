/*
 * Plain C++ and SSE2 forms of the texel passes, and the run-time choice between instruction sets.
 * Callers take a table of function pointers from surface_kernels() and call through it; entries
 * the baseline lacks are null there and need a test first. Index and texel passes share the same
 * arithmetic, so a change to one must be made in its twin. The only state is the picked table's
 * pointer and CPU checks made once on first use.
 */
#include "game/surfaces/surface_kernels.h"

#include <algorithm>
#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velt {

namespace {

void stepped_indices_baseline(int32_t* out, int64_t n, int64_t index, int64_t step, int64_t ru, int64_t dru,
                              int64_t rv, int64_t drv, int64_t d) {
  for (int64_t k = 0; k < n; ++k) {
    out[k] = static_cast<int32_t>(index);
    // Stepping comes after the store, so out[0] is the starting index. With d = 10, ru = 7 and dru
    // = 5, ru reaches 12, wraps to 2 and adds 1 to the move; a carry of rv adds 64.
    step_texel_index(index, step, ru, dru, rv, drv, d);
  }
}

void linear_indices_baseline(int32_t* out, const int64_t* position, int64_t n, int64_t s0, int64_t len, int64_t u,
                             int64_t su, int64_t v, int64_t sv, int32_t base) {
  for (int64_t k = 0; k < n; ++k) {
    // With s0 = 100 and len = 50, position 90 gives offset 0 and position 170 gives 50.
    const int64_t o = std::clamp<int64_t>(position[k] - s0, 0, len);
    // 32 fraction bits are dropped: u = 3 * 2^32, su = 2^30 and o = 6 make 4.5, so uu is 4. A
    // negative sum keeps its two's complement high half.
    const uint32_t uu = static_cast<uint32_t>(static_cast<uint64_t>(u + su * o) >> 32);
    const uint32_t vv = static_cast<uint32_t>(static_cast<uint64_t>(v + sv * o) >> 32);
    // Unsigned sums wrap without undefined behaviour: base 10, uu 0xFFFFFFFF (minus 1) and vv 2
    // give 137.
    out[k] = static_cast<int32_t>(static_cast<uint32_t>(base) + uu + (vv << 6));
  }
}

void stepped_texels_baseline(uint8_t* out, int64_t n, const uint8_t* block, int64_t index, int64_t step, int64_t ru,
                             int64_t dru, int64_t rv, int64_t drv, int64_t d) {
  for (int64_t k = 0; k < n; ++k) {
    out[k] = block[index];
    step_texel_index(index, step, ru, dru, rv, drv, d);
  }
}

void linear_texels_baseline(uint8_t* out, size_t stride, const int64_t* position, int64_t n, const uint8_t* block,
                            int64_t s0, int64_t len, int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base) {
  for (int64_t k = 0; k < n; ++k) {
    const int64_t o = std::clamp<int64_t>(position[k] - s0, 0, len);
    const uint32_t uu = static_cast<uint32_t>(static_cast<uint64_t>(u + su * o) >> 32);
    const uint32_t vv = static_cast<uint32_t>(static_cast<uint64_t>(v + sv * o) >> 32);
    // The cast back to signed comes before the lookup, so a wrapped index below 0 stays negative
    // instead of becoming a huge offset.
    out[size_t(k) * stride] = block[static_cast<int32_t>(static_cast<uint32_t>(base) + uu + (vv << 6))];
  }
}

void table_texels_baseline(uint8_t* out, const uint8_t* index, int64_t n, const uint8_t* table) {
  for (int64_t k = 0; k < n; ++k) out[k] = table[index[k]];
}

// Entries are positional and must follow the struct's field order. The nulls are
// linear_texel_pairs and triangle_rows; linear_rows is left to its null default.
constexpr SurfaceKernels kBaseline{"baseline",           stepped_indices_baseline, linear_indices_baseline,
                                   stepped_texels_baseline, linear_texels_baseline, nullptr,
                                   table_texels_baseline,
                                   nullptr,                 baseline::merge_lines};

std::atomic<const SurfaceKernels*> g_picked{nullptr};

}  // namespace

namespace baseline {

namespace {

// The merge for a surface with marks (kMarked) or without: the choice made
// once a block, not a store.
template <bool kMarked>
void merge_lines_into(uint8_t* pixels, uint8_t* marks, size_t width, int64_t rows,
                      const uint8_t (*buffer)[kMergeLines], int64_t lo, int64_t hi, const int16_t* js,
                      const int16_t* je) {
#if defined(__SSE2__)
  static_assert(kMergeLines % 16 == 0);
  constexpr int kParts = kMergeLines / 16;
  // The bounds hold for the whole block, so they are loaded once: eight 16-bit bounds a register,
  // two registers for each sixteen lines.
  __m128i js0[kParts], js1[kParts], je0[kParts], je1[kParts];
  for (int h = 0; h < kParts; ++h) {
    js0[h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(js + 16 * h));
    js1[h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(js + 16 * h + 8));
    je0[h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(je + 16 * h));
    je1[h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(je + 16 * h + 8));
  }
  const __m128i one = _mm_set1_epi8(1);
  for (int64_t j = lo; j < hi; ++j) {
    prefetch_merge_row(pixels, marks, width, rows, j);
    // Rows are compared as signed 16-bit numbers, so j must stay below 32768.
    const __m128i at = _mm_set1_epi16(static_cast<int16_t>(j));
    for (int h = 0; h < kParts; ++h) {
      // Not (js > j) and je > j: js = 5, je = 8 takes rows 5, 6 and 7, and js = je takes none.
      const __m128i in0 = _mm_andnot_si128(_mm_cmpgt_epi16(js0[h], at), _mm_cmpgt_epi16(je0[h], at));
      const __m128i in1 = _mm_andnot_si128(_mm_cmpgt_epi16(js1[h], at), _mm_cmpgt_epi16(je1[h], at));
      // Signed saturation keeps -1 as 0xFF and 0 as 0, giving one mask byte a line.
      const __m128i mask = _mm_packs_epi16(in0, in1);
      __m128i* p = reinterpret_cast<__m128i*>(pixels + size_t(j) * width + size_t(16 * h));
      __m128i* w = kMarked ? reinterpret_cast<__m128i*>(marks + size_t(j) * width + size_t(16 * h)) : nullptr;
      const __m128i texel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer[j] + 16 * h));
      // A half row that all its sixteen lines cross is stored without
      // reading it first: a read of a row not in the cache held up the merge.
      if (_mm_movemask_epi8(mask) == 0xFFFF) {
        _mm_storeu_si128(p, texel);
        if constexpr (kMarked) _mm_storeu_si128(w, one);
        continue;
      }
      // Bytes outside the mask are written back as read, so no other thread may draw into these
      // sixteen bytes meanwhile.
      _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(mask, texel), _mm_andnot_si128(mask, _mm_loadu_si128(p))));
      // The OR keeps marks set by earlier draws.
      if constexpr (kMarked) _mm_storeu_si128(w, _mm_or_si128(_mm_loadu_si128(w), _mm_and_si128(mask, one)));
    }
  }
#else
  for (int64_t j = lo; j < hi; ++j) {
    for (int k = 0; k < kMergeLines; ++k) {
      if (j >= js[k] && j < je[k]) {
        pixels[size_t(j) * width + size_t(k)] = buffer[j][k];
        if constexpr (kMarked) marks[size_t(j) * width + size_t(k)] = 1;
      }
    }
  }
  (void)rows;
#endif
}

}  // namespace

void merge_lines(uint8_t* pixels, uint8_t* marks, size_t width, int64_t rows, const uint8_t (*buffer)[kMergeLines],
                 int64_t lo, int64_t hi, const int16_t* js, const int16_t* je) {
  if (marks) {
    merge_lines_into<true>(pixels, marks, width, rows, buffer, lo, hi, js, je);
  } else {
    merge_lines_into<false>(pixels, nullptr, width, rows, buffer, lo, hi, js, je);
  }
}

}  // namespace baseline

#if defined(__x86_64__) && defined(__clang__)
namespace avx2 {
extern const SurfaceKernels kSurfaceKernels;
}
namespace avx512 {
extern const SurfaceKernels kSurfaceKernels;
}
#endif

const SurfaceKernels& baseline_surface_kernels() { return kBaseline; }

const SurfaceKernels* avx2_surface_kernels() {
#if defined(__x86_64__) && defined(__clang__)
  // Checked once, with thread-safe initialisation.
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported ? &avx2::kSurfaceKernels : nullptr;
#else
  return nullptr;
#endif
}

const SurfaceKernels* avx512_surface_kernels() {
#if defined(__x86_64__) && defined(__clang__)
  static const bool supported = [] {
    __builtin_cpu_init();
    // Every listed feature is needed: a CPU with avx512f but no avx512vbmi gets null here and
    // falls back to AVX2 where it has that.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  }();
  return supported ? &avx512::kSurfaceKernels : nullptr;
#else
  return nullptr;
#endif
}

const SurfaceKernels& surface_kernels() {
  // Read at each call, so a new pick takes effect at the next one, even after `fastest` is set.
  if (const SurfaceKernels* picked = g_picked.load(std::memory_order_relaxed)) return *picked;
  static const SurfaceKernels* const fastest =
      avx512_surface_kernels() ? avx512_surface_kernels()
                               : (avx2_surface_kernels() ? avx2_surface_kernels() : &kBaseline);
  return *fastest;
}

// Only the pointer is kept, so the table must outlive its use.
void use_surface_kernels(const SurfaceKernels* kernels) { g_picked.store(kernels, std::memory_order_relaxed); }

}  // namespace velt
