/*
 * Fills rows of sprite colours, one byte per output column, with 0 where the column falls outside
 * the sprite. Each kernel turns columns into texel coordinates, rejects those out of range and
 * loads the rest. The baseline set works four columns at a time with SSE2 where the build has it,
 * and one by one otherwise. The second half chooses a table of kernels by what the CPU supports
 * and keeps the choice in one atomic pointer, which use_sprite_kernels can replace.
 */
#include "game/sprites/sprite_kernels.h"

#include <atomic>

#include "game/surfaces/surface_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velt {

namespace {

#if defined(__SSE2__)
// floor() of two doubles as two int32 in the low half.
inline __m128i floor2(__m128d v) {
  // The conversion truncates towards zero, so a negative fraction comes out one too high: -2.5
  // gives -2. The comparison then yields -1 for that lane, and the sum is -3. The shuffle brings
  // one half of each 64-bit mask into the low two lanes; the upper two lanes may hold leftovers,
  // so callers must read the low half alone.
  const __m128i t = _mm_cvttpd_epi32(v);
  const __m128d below = _mm_cmplt_pd(v, _mm_cvtepi32_pd(t));
  return _mm_add_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(below), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Native x of two columns.
inline __m128d native2(const double* columns, bool continuous) {
  const __m128d c = _mm_loadu_pd(columns);
  // Column 12.75 becomes 12.25 when continuous, and 12 when snapped to the native pixel.
  return continuous ? _mm_sub_pd(c, _mm_set1_pd(0.5)) : _mm_cvtepi32_pd(_mm_cvttpd_epi32(c));
}

// The texels at four offsets, 0 where an offset is -1.
inline void load4(uint8_t* colours, const uint8_t* texels, __m128i at) {
  alignas(16) int32_t offsets[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets), at);
  // The sign is tested before the load, so a rejected column does not touch the texels.
  for (int l = 0; l < 4; ++l) colours[l] = offsets[l] < 0 ? 0 : texels[offsets[l]];
}

// -1 where outside (a signed value not in [0, size)), else value.
inline __m128i inside_or_minus1(__m128i value, __m128i offset, __m128i size) {
  const __m128i minus1 = _mm_set1_epi32(-1);
  const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(value, minus1), _mm_cmpgt_epi32(size, value));
  // OR with all ones gives -1, OR with zero keeps the offset. For size 16, value 15 passes while
  // 16 and -1 are rejected. An offset that is already -1 stays so, which lets calls be nested.
  return _mm_or_si128(offset, _mm_andnot_si128(inside, minus1));
}

// A rotated row's texels from its columns' products pa * dx and pc * dx,
// four columns a step (the arithmetic in vectors, the texel loads one by
// one): both row passes end here.
struct AffineLanes {
  // The width must be a power of two, because its trailing zero count serves as the row shift: 32
  // gives 5. The scale of 1/256 removes the matrix's eight fraction bits, and the half sizes move
  // the origin from the sprite's centre to its corner.
  explicit AffineLanes(const AffineSpriteRow& r)
      : rb(_mm_set1_pd(r.row_b)),
        rd(_mm_set1_pd(r.row_d)),
        scale(_mm_set1_pd(1.0 / 256)),
        hw(_mm_set1_epi32(r.w / 2)),
        hh(_mm_set1_epi32(r.h / 2)),
        w(_mm_set1_epi32(r.w)),
        h(_mm_set1_epi32(r.h)),
        shift(_mm_cvtsi32_si128(__builtin_ctz(uint32_t(r.w)))),
        texture(r.texture) {}

  // u and v: the products of the first two columns, then of the next two.
  void colours4(uint8_t* colours, const __m128d u[2], const __m128d v[2]) const {
    auto texel = [&](const __m128d p[2], __m128d row, __m128i centre) {
      const __m128i lo = floor2(_mm_mul_pd(_mm_add_pd(p[0], row), scale));
      const __m128i hi = floor2(_mm_mul_pd(_mm_add_pd(p[1], row), scale));
      return _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), centre);
    };
    const __m128i tx = texel(u, rb, hw), ty = texel(v, rd, hh);
    // With a 32x32 texture, a sum of -896 for x is -3.5, floored to -4, plus 16 is 12; a sum of
    // 512 for y is 2, plus 16 is 18. The offset is 18 x 32 + 12 = 588.
    const __m128i at = _mm_add_epi32(_mm_sll_epi32(ty, shift), tx);
    // Both coordinates are tested, not the offset alone: x 32 in row 0 of a 32-wide texture would
    // otherwise read the first texel of row 1.
    load4(colours, texture, inside_or_minus1(ty, inside_or_minus1(tx, at, w), h));
  }

  __m128d rb, rd, scale;
  __m128i hw, hh, w, h;
  __m128i shift;
  const uint8_t* texture;
};

void affine_row_baseline(uint8_t* colours, const double* columns, uint32_t count, bool continuous,
                         const AffineSpriteRow& r) {
  const __m128d cx = _mm_set1_pd(r.cx), pa = _mm_set1_pd(r.pa), pc = _mm_set1_pd(r.pc);
  const AffineLanes lanes(r);
  uint32_t n = 0;
  // Ten columns take two steps of four, and the scalar loop does the last two. Both must agree on
  // every colour, or a pixel would depend on its place in the row.
  for (; n + 4 <= count; n += 4) {
    const __m128d d0 = _mm_sub_pd(native2(columns + n, continuous), cx);
    const __m128d d1 = _mm_sub_pd(native2(columns + n + 2, continuous), cx);
    const __m128d u[2] = {_mm_mul_pd(pa, d0), _mm_mul_pd(pa, d1)};
    const __m128d v[2] = {_mm_mul_pd(pc, d0), _mm_mul_pd(pc, d1)};
    lanes.colours4(colours + n, u, v);
  }
  for (; n < count; ++n) colours[n] = affine_sprite_colour(r, sprite_native_x(columns[n], continuous));
}

// The caller supplies the products, which do not depend on the row, so they can serve several rows
// of one sprite; row_b and row_d bring in the row's share.
void affine_products_row_baseline(uint8_t* colours, const double* pa_dx, const double* pc_dx, uint32_t count,
                                  const AffineSpriteRow& r) {
  const AffineLanes lanes(r);
  uint32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const __m128d u[2] = {_mm_loadu_pd(pa_dx + n), _mm_loadu_pd(pa_dx + n + 2)};
    const __m128d v[2] = {_mm_loadu_pd(pc_dx + n), _mm_loadu_pd(pc_dx + n + 2)};
    lanes.colours4(colours + n, u, v);
  }
  for (; n < count; ++n) colours[n] = affine_products_colour(r, pa_dx[n], pc_dx[n]);
}

void plain_row_baseline(uint8_t* colours, const double* columns, uint32_t count, bool continuous,
                        const PlainSpriteRow& r) {
  const __m128d left = _mm_set1_pd(r.left);
  const __m128i w = _mm_set1_epi32(r.w), last = _mm_set1_epi32(r.w - 1);
  uint32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const __m128i lo = floor2(_mm_sub_pd(native2(columns + n, continuous), left));
    const __m128i hi = floor2(_mm_sub_pd(native2(columns + n + 2, continuous), left));
    __m128i t = _mm_unpacklo_epi64(lo, hi);
    // Mirroring before the range test is sound because outside stays outside: for width 16, 3
    // becomes 12, -1 becomes 16 and 16 becomes -1.
    if (r.flip) t = _mm_sub_epi32(last, t);
    load4(colours + n, r.texels, inside_or_minus1(t, t, w));
  }
  for (; n < count; ++n) colours[n] = plain_sprite_colour(r, sprite_native_x(columns[n], continuous));
}
#else
// Without SSE2 the scalar helpers that finish the vector loops do the whole row.
void affine_row_baseline(uint8_t* colours, const double* columns, uint32_t count, bool continuous,
                         const AffineSpriteRow& r) {
  for (uint32_t n = 0; n < count; ++n) colours[n] = affine_sprite_colour(r, sprite_native_x(columns[n], continuous));
}

void plain_row_baseline(uint8_t* colours, const double* columns, uint32_t count, bool continuous,
                        const PlainSpriteRow& r) {
  for (uint32_t n = 0; n < count; ++n) colours[n] = plain_sprite_colour(r, sprite_native_x(columns[n], continuous));
}

void affine_products_row_baseline(uint8_t* colours, const double* pa_dx, const double* pc_dx, uint32_t count,
                                  const AffineSpriteRow& r) {
  for (uint32_t n = 0; n < count; ++n) colours[n] = affine_products_colour(r, pa_dx[n], pc_dx[n]);
}
#endif

constexpr SpriteKernels kBaseline{"baseline", affine_row_baseline, plain_row_baseline, affine_products_row_baseline};

}  // namespace

// Null until a first pick or a call to use_sprite_kernels.
std::atomic<const SpriteKernels*> sprite_detail::g_kernels{nullptr};

#if defined(__x86_64__) && defined(__clang__)
namespace avx2 {
extern const SpriteKernels kSpriteKernels;
}
namespace avx512 {
void affine_row(uint8_t* colours, const double* columns, uint32_t count, bool continuous, const AffineSpriteRow& row);
void affine_row_window(uint8_t* colours, const double* columns, uint32_t count, bool continuous,
                       const AffineSpriteRow& row);
void affine_products_row(uint8_t* colours, const double* pa_dx, const double* pc_dx, uint32_t count,
                         const AffineSpriteRow& row);
void affine_products_row_window(uint8_t* colours, const double* pa_dx, const double* pc_dx, uint32_t count,
                                const AffineSpriteRow& row);
void plain_columns_row(uint8_t* colours, const uint8_t* at, uint32_t count, const uint8_t* texels);
}
#endif

const SpriteKernels& baseline_sprite_kernels() { return kBaseline; }

const SpriteKernels* avx2_sprite_kernels() {
#if defined(__x86_64__) && defined(__clang__)
  // The surfaces' kernels already ask the CPU once.
  return avx2_surface_kernels() != nullptr ? &avx2::kSpriteKernels : nullptr;
#else
  return nullptr;
#endif
}

const SpriteKernels* avx512_sprite_kernels() {
#if defined(__x86_64__) && defined(__clang__)
  // The plain row is borrowed from the AVX2 table. Without AVX2 that entry is null, but the table
  // is then not handed out, since supported requires AVX2 too.
  static const SpriteKernels kernels{"avx512", avx512::affine_row,
                                     avx2_sprite_kernels() ? avx2_sprite_kernels()->plain_row : nullptr,
                                     avx512::affine_products_row};
  static const bool supported = avx2_sprite_kernels() != nullptr && __builtin_cpu_supports("avx512f") != 0 &&
                                __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
  return supported ? &kernels : nullptr;
#else
  return nullptr;
#endif
}

const SpriteKernels* avx512_vbmi_sprite_kernels() {
#if defined(__x86_64__) && defined(__clang__)
  static const SpriteKernels kernels{"avx512vbmi", avx512::affine_row_window,
                                     avx2_sprite_kernels() ? avx2_sprite_kernels()->plain_row : nullptr,
                                     avx512::affine_products_row_window, avx512::plain_columns_row};
  // Building on the AVX-512 check makes the sets a chain: a CPU that gets this table also passes
  // the checks for AVX-512 and AVX2.
  static const bool supported = avx512_sprite_kernels() != nullptr && __builtin_cpu_supports("avx512vbmi") != 0;
  return supported ? &kernels : nullptr;
#else
  return nullptr;
#endif
}

namespace {
const SpriteKernels& fastest_sprite_kernels() {
  // Tried from the most demanding set down, once per process; the baseline ends the chain, so the
  // result is not null.
  static const SpriteKernels* const fastest = avx512_vbmi_sprite_kernels() ? avx512_vbmi_sprite_kernels()
                                              : avx512_sprite_kernels()      ? avx512_sprite_kernels()
                                              : avx2_sprite_kernels()        ? avx2_sprite_kernels()
                                                                             : &kBaseline;
  return *fastest;
}
}  // namespace

const SpriteKernels& sprite_detail::pick_sprite_kernels() {
  const SpriteKernels& fastest = fastest_sprite_kernels();
  // Only where no test picked some meanwhile.
  const SpriteKernels* none = nullptr;
  // If use_sprite_kernels stored a table in between, the exchange fails and the load below returns
  // that table instead of the fastest. The strong form matters: a spurious failure could leave the
  // pointer null just before it is dereferenced.
  g_kernels.compare_exchange_strong(none, &fastest, std::memory_order_relaxed);
  return *g_kernels.load(std::memory_order_relaxed);
}

// Null means back to the fastest set, not an empty pointer. The table is kept by address, so it
// must outlive its use, and the CPU must be able to run it.
void use_sprite_kernels(const SpriteKernels* kernels) {
  sprite_detail::g_kernels.store(kernels != nullptr ? kernels : &fastest_sprite_kernels(), std::memory_order_relaxed);
}

}  // namespace velt
