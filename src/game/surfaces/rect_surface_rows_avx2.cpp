// The row fills built for AVX2; used only where the CPU runs it. A span goes
// out as overlapping plain stores of 32, 16, 8 or 4 bytes a plane (no
// masked byte stores before AVX-512), where the baseline's row took a
// pattern loop of 16-byte stores and a library call for its marks: a flat
// span's bytes blended from its two patterns by lane, a rectangle's texels
// looked up once into a staged row that every row of the run copies.
#include "game/surfaces/rect_surface_rows.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "game/surfaces/surface_kernels.h"

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

namespace velt {
namespace avx2 {

namespace {

uint32_t rotate_right(uint32_t v, unsigned bits) { return bits ? (v >> bits | v << (32 - bits)) : v; }

// n bytes (n >= 1) at `to` from the 32-byte windows bytes(c) (the span's
// bytes c to c + 31), as overlapping stores of the widest size n allows,
// with their marks (none where `marks` is null).
template <class Bytes>
[[gnu::always_inline]] inline void store_span(uint8_t* to, uint8_t* marks, int64_t n, Bytes&& bytes) {
  const __m256i one = _mm256_set1_epi8(1);
  if (n >= 32) {
    for (int64_t c = 0; c + 32 < n; c += 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + c), bytes(c));
      if (marks) _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks + c), one);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n - 32), bytes(n - 32));
    if (marks) _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks + n - 32), one);
    return;
  }
  const __m128i one16 = _mm256_castsi256_si128(one);
  auto low = [&](int64_t c) { return _mm256_castsi256_si128(bytes(c)); };
  if (n >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low(0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), low(n - 16));
    if (marks) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(marks), one16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(marks + n - 16), one16);
    }
  } else if (n >= 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low(0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + n - 8), low(n - 8));
    if (marks) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(marks), one16);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(marks + n - 8), one16);
    }
  } else if (n >= 4) {
    const uint32_t a = uint32_t(_mm_cvtsi128_si32(low(0))), b = uint32_t(_mm_cvtsi128_si32(low(n - 4)));
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
    if (marks) {
      const uint32_t ones = 0x01010101u;
      std::memcpy(marks, &ones, 4);
      std::memcpy(marks + n - 4, &ones, 4);
    }
  } else {
    // One to three bytes as three stores that cover them.
    for (const int64_t k : {int64_t{0}, n >> 1, n - 1}) {
      to[k] = uint8_t(_mm_cvtsi128_si32(low(k)));
      if (marks) marks[k] = 1;
    }
  }
}

}  // namespace

int64_t flat_rows(const FlatRowsPart& part, int64_t first, int64_t end) {
  const uint64_t w = uint64_t(part.width);
  const uint32_t fill = part.fill;
  // A fill of one byte repeated has one pattern: every byte is a group's.
  const bool uniform = fill == (fill & 0xFF) * 0x01010101u;
  const uint32_t pair = (fill & 0xFFFF) * 0x00010001u;
  const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                        21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i one = _mm256_set1_epi8(1);
  // Stores through the planes may alias the part, which would be read
  // again at every row.
  uint8_t* const pixels = part.pixels;
  uint8_t* const marks = part.marks;
  const size_t plane_size = part.plane_size;
  const int64_t left_step = part.left_step, right_step = part.right_step;
  int64_t left = part.left, right = part.right;
  for (int64_t i = first; i < end; ++i, left += left_step, right += right_step) {
    if (left < 0 || right < 0) return i;
    const uint64_t xs = uint64_t(left) / 0xA00000;
    const uint64_t xe = (uint64_t(right) + 0x500000) / 0xA00000;
    if (xe <= xs) continue;
    if (xe > w) return i;
    const size_t row = size_t(i) * w;
    const int64_t n = int64_t(xe - xs);
    prefetch_span_below(pixels, marks, plane_size, w, row + xs, size_t(n));
    // The span's bytes by x, as raster::flat_span_fill puts them: fill byte
    // x & 3 in the whole eight-byte groups [g0, g_end) from the first
    // multiple of 8, fill byte x & 1 around them (fewer than eight bytes at
    // either end), and byte 0 at an odd first x (stored last, over the
    // window's). Lanes count from xs.
    const int64_t g0 = uniform ? 0 : int64_t((xs + 7) & ~uint64_t{7}) - int64_t(xs);
    const int64_t g_end = uniform ? n : (n - g0 >= 8 ? g0 + ((n - g0) & ~int64_t{7}) : g0);
    // The window of 32 bytes from lane c, its groups' lanes [lo, hi).
    auto window = [&](int64_t c, int64_t lo, int64_t hi) {
      const unsigned turn = unsigned((xs + uint64_t(c)) & 3) * 8;
      const __m256i groups = _mm256_set1_epi32(static_cast<int>(rotate_right(fill, turn)));
      const __m256i pairs = _mm256_set1_epi32(static_cast<int>(rotate_right(pair, turn)));
      const __m256i in = _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(char(lo)), lane),
                                             _mm256_cmpgt_epi8(_mm256_set1_epi8(char(hi)), lane));
      return _mm256_blendv_epi8(pairs, groups, in);
    };
    auto bytes = [&](int64_t c) {
      return window(c, std::clamp<int64_t>(g0 - c, 0, 32), std::clamp<int64_t>(g_end - c, 0, 32));
    };
    uint8_t* const px = pixels + row + xs;
    uint8_t* const mk = marks ? marks + row + xs : nullptr;
    if (n >= 32) {
      // Windows from 32 on start past the head's pairs (g0 < 8) and at
      // multiples of 32, so those before the tail's pairs are all groups
      // turned as the first.
      auto put = [&](int64_t c, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + c), v);
        if (mk) _mm256_storeu_si256(reinterpret_cast<__m256i*>(mk + c), one);
      };
      put(0, window(0, g0, std::min<int64_t>(g_end, 32)));
      const __m256i groups = _mm256_set1_epi32(static_cast<int>(rotate_right(fill, unsigned(xs & 3) * 8)));
      int64_t c = 32;
      for (; c + 32 < n && c + 32 <= g_end; c += 32) put(c, groups);
      for (; c + 32 < n; c += 32) put(c, window(c, 0, g_end - c));
      put(n - 32, bytes(n - 32));
    } else if (n >= 8) {
      // One window holds the span; its tail taken out by shuffles.
      const __m256i v = bytes(0);
      const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
      const __m128i from = _mm_add_epi8(_mm256_castsi256_si128(lane), _mm_set1_epi8(char(n >= 16 ? n - 16 : n - 8)));
      // Lanes 16 on come from the high half (the low half's shuffle gives 0
      // where bit 7 is set, the high half's below 16).
      const __m128i tail =
          _mm_or_si128(_mm_shuffle_epi8(low, _mm_or_si128(from, _mm_cmpgt_epi8(from, _mm_set1_epi8(15)))),
                       _mm_shuffle_epi8(high, _mm_sub_epi8(from, _mm_set1_epi8(16))));
      if (n >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + n - 16), tail);
        if (mk) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(mk), _mm256_castsi256_si128(one));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(mk + n - 16), _mm256_castsi256_si128(one));
        }
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(px), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(px + n - 8), tail);
        if (mk) {
          const uint64_t ones = 0x0101010101010101ull;
          std::memcpy(mk, &ones, 8);
          std::memcpy(mk + n - 8, &ones, 8);
        }
      }
    } else {
      // Below eight bytes there is no group: byte x & 1 throughout.
      auto pairs_from = [&](int64_t k) { return rotate_right(pair, unsigned((xs + uint64_t(k)) & 1) * 8); };
      if (n >= 4) {
        const uint32_t a = pairs_from(0), b = pairs_from(n - 4);
        std::memcpy(px, &a, 4);
        std::memcpy(px + n - 4, &b, 4);
        if (mk) {
          const uint32_t ones = 0x01010101u;
          std::memcpy(mk, &ones, 4);
          std::memcpy(mk + n - 4, &ones, 4);
        }
      } else {
        // One to three bytes as three stores that cover them.
        for (const int64_t k : {int64_t{0}, n >> 1, n - 1}) {
          px[k] = uint8_t(pairs_from(k));
          if (mk) mk[k] = 1;
        }
      }
    }
    if (xs & 1) px[0] = uint8_t(fill);
  }
  return end;
}

namespace {

// A rectangle run's texels at offsets[0, n) (n >= 32) into staged[0, n),
// from the first kParts of the texel row's parts as their changes (see
// table_rows), a part a shuffle and an xor: the count fixed, so that the
// parts stay in registers.
template <int kParts>
[[gnu::always_inline]] inline void look_up_row(uint8_t* staged, const uint8_t* offsets, int64_t n,
                                               const __m256i (&change)[8]) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  auto look_up = [&](int64_t k) {
    __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + k));
    __m256i texel = _mm256_shuffle_epi8(change[0], at);
    for (int c = 1; c < kParts; ++c) {
      at = _mm256_sub_epi8(at, sixteen);
      texel = _mm256_xor_si256(texel, _mm256_shuffle_epi8(change[c], at));
    }
    return texel;
  };
  for (int64_t k = 0; k + 32 < n; k += 32) _mm256_store_si256(reinterpret_cast<__m256i*>(staged + k), look_up(k));
  // The last window ends on the last pixel, over some looked up already.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(staged + n - 32), look_up(n - 32));
}

// A surface without marks takes the rows without them (chosen once a call).
template <bool kMarked>
void table_rows_into(const TableRowsPart& part, const uint8_t* texels, int64_t first, int64_t end) {
  const size_t w = size_t(part.width);
  const int64_t n = part.n;
  // The run's texels looked up once into a staged row, which each row
  // copies from the cache, where the baseline copied the row above through
  // a library call. The lookup takes each sixteen-byte part of the texel
  // row by the indices' low four bits less 16 a part: a part's shuffle
  // gives 0 where that goes below 0 (bit 7 set), so the parts' differences
  // from the part before, added up by xor, leave the indices' own part.
  // Only the parts the texels fill are taken, straight from their row.
  const int64_t count = part.texel_count;
  alignas(32) uint8_t staged[4096];
  if (n >= 32) {
    const int parts = int((count + 15) >> 4);
    const __m128i lane16 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m256i change[8];
    __m128i before = _mm_setzero_si128();
    for (int c = 0; c < parts; ++c) {
      __m128i here;
      if (16 * c + 16 <= count) {
        here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16 * c));
      } else if (count >= 16) {
        // A part short of 16: the sixteen bytes ending on the last texel,
        // moved down to the part's start (its lanes past the texels are
        // never looked up). Nothing past the texel row is read.
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + count - 16));
        here = _mm_shuffle_epi8(tail, _mm_add_epi8(lane16, _mm_set1_epi8(char(16 * c + 16 - count))));
      } else {
        alignas(16) uint8_t few[16] = {};
        for (int64_t k = 0; k < count; ++k) few[k] = texels[k];
        here = _mm_load_si128(reinterpret_cast<const __m128i*>(few));
      }
      change[c] = _mm256_broadcastsi128_si256(_mm_xor_si128(here, before));
      before = here;
    }
    switch (parts) {
      case 1: look_up_row<1>(staged, part.offsets, n, change); break;
      case 2: look_up_row<2>(staged, part.offsets, n, change); break;
      case 3: look_up_row<3>(staged, part.offsets, n, change); break;
      case 4: look_up_row<4>(staged, part.offsets, n, change); break;
      case 5: look_up_row<5>(staged, part.offsets, n, change); break;
      case 6: look_up_row<6>(staged, part.offsets, n, change); break;
      case 7: look_up_row<7>(staged, part.offsets, n, change); break;
      default: look_up_row<8>(staged, part.offsets, n, change); break;
    }
  } else {
    for (int64_t k = 0; k < n; ++k) staged[k] = texels[part.offsets[k]];
  }
  auto bytes = [&](int64_t c) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(staged + c)); };
  uint8_t* const pixels = part.pixels;
  uint8_t* const marks = kMarked ? part.marks : nullptr;
  for (int64_t i = first; i < end; ++i) {
    const size_t at = size_t(i) * w + size_t(part.col_begin);
    prefetch_span_below(pixels, marks, part.plane_size, w, at, size_t(n));
    store_span(pixels + at, kMarked ? marks + at : nullptr, n, bytes);
  }
}

}  // namespace

void table_rows(const TableRowsPart& part, const uint8_t* texels, int64_t first, int64_t end) {
  if (part.marks) {
    table_rows_into<true>(part, texels, first, end);
  } else {
    table_rows_into<false>(part, texels, first, end);
  }
}

}  // namespace avx2
}  // namespace velt

#pragma clang attribute pop

#endif
