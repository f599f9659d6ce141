// The AVX2 row pass's per-pixel loop (row_lanes) in all its forms, and the
// choice among them for a row (row_lanes_of). Each of row_lanes_of's four
// forms is compiled in a file of its own (ppu_present_rows_avx2_*.cpp): in
// one file a sanitizer build spent twenty minutes of one processor on them
// while the rest of the build waited; apart, they compile side by side.
#pragma once

#include "gba/ppu_kernels.h"
#include "gba/ppu_present_kernels.h"

#if KORVANE_PPU_AVX2_BUILD

#include <immintrin.h>

#include "gba/ppu_compose.h"

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

namespace gba::ppu::avx2 {

inline __m256i load8x32(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The shuffle of pack: four pixels of each half to twelve bytes.
inline __m256i pack_shuffle() {
  return _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13,
                          14, -1, -1, -1, -1);
}

// Eight packed pixels to out: each store writes four bytes past them, which
// the next one (or the tail) writes again.
inline void store_packed(uint8_t* out, __m256i rgb, __m256i shuffle) {
  const __m256i packed = _mm256_shuffle_epi8(rgb, shuffle);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
}

// Eight pixels of row_baseline, eight lanes at a time. kPacked: the groups
// up to packed_end go to out as bytes, the others to rgb. A block of the
// front layer is 16 pixels, two groups: its bit is tested once for both.
// kFrontTable: the front blocks' colours come from front_colours, indexed
// by the front layer's bytes (see front_table). kUniform: the rows told
// one value over the row (gates_uniform) are read at their start alone, so
// that a group's loads from memory are the rows that vary.
template <bool kFine, int kLayers, bool kPacked, bool kFrontTable, bool kUniform>
// Inlined into its one caller, as it was while that was the file's own.
[[gnu::always_inline]] inline uint32_t row_lanes(uint8_t* out, uint32_t* rgb, const uint32_t* fine,
                                                 const uint8_t* const* layers, uint32_t width,
                                                 const PresentRowInputs& in, uint32_t* slow, uint32_t& k_done,
                                                 uint32_t packed_end, const uint32_t* front_colours) {
  // Records have their top two bits clear: a fine record is empty (depth
  // 0x3FF) where it is above the last valid one as a signed number.
  const __m256i last_valid = _mm256_set1_epi32(static_cast<int>((0x3FFu << pixel::kDepthShift) - 1));
  const __m256i sprite_second = _mm256_set1_epi32(static_cast<int>(in.sprite_second));
  const __m256i sprite_first = _mm256_set1_epi32(static_cast<int>(in.sprite_first));
  // A record's palette entry and first-target flag (bit 17, so 2 in its
  // upper half word), and the weights that make them entry + 512 x flag.
  const __m256i index_bits = _mm256_set1_epi32(0x1FF | static_cast<int>(pixel::kFirstTarget));
  const __m256i index_weights = _mm256_set1_epi32(0x01000001);
  const __m256i needs_composer = _mm256_set1_epi32(static_cast<int>(pixel::kDirect | pixel::kSemiTransparent));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i shuffle = pack_shuffle();
  const int* colours = reinterpret_cast<const int*>(in.colours);
  // Kept in registers: the vector stores may alias anything, so fields of
  // `in` would be loaded again every group.
  const uint32_t* const top = in.top;
  const uint32_t* const base_top = in.base_top;
  const uint32_t* const sprites = in.sprites;
  const uint32_t* const first_gate = in.first_gate;
  const uint32_t* const fine_gate = in.fine_gate;
  const uint32_t* const native_rgb = in.native_rgb;
  const uint32_t* layer_record[4] = {};
  const uint8_t* layer[4] = {};
  for (int a = 0; a < kLayers; ++a) {
    layer_record[a] = in.layer_record[a];
    layer[a] = layers[a];
  }
  uint32_t slow_count = 0;
  const uint64_t* const front_blocks = in.front_blocks;
  const uint32_t* const front_record = front_blocks != nullptr ? in.layer_record[in.front_layer] : nullptr;
  const uint8_t* const front_layer = front_blocks != nullptr ? layers[in.front_layer] : nullptr;
  // kUniform: the told rows' one value each, held as vectors over the pass
  // (neither their rows nor their pointers are loaded again a group).
  auto held = [&](const uint32_t* p) {
    return kUniform && p != nullptr && width != 0 ? _mm256_set1_epi32(static_cast<int>(p[0])) : zero;
  };
  const __m256i sprites_v = held(sprites), first_gate_v = held(first_gate);
  // With told gates the sprite record's flags are nearest | told_flags |
  // (nearest >> 2 & gate): the sprite-first term taken apart, as the gate
  // is one value.
  const __m256i told_flags = _mm256_or_si256(sprite_second, _mm256_and_si256(sprite_first, first_gate_v));
  const __m256i front_record_v = held(front_record);
  __m256i layer_record_v[4];
  for (int a = 0; a < 4; ++a) layer_record_v[a] = a < kLayers ? held(layer_record[a]) : zero;
  // Eight lanes of a row at at_k, or the one value of a told row.
  auto told = [](const uint32_t* p, __m256i value, uint32_t at) __attribute__((always_inline)) {
    return kUniform ? value : load8x32(p + at);
  };
  // packed: the colours go to out as bytes, else to rgb. first_lane > 0:
  // the row's last eight pixels, the first first_lane of them done before:
  // only the others count for the composer (and packed bytes would run past
  // the row).
  auto group = [&](uint32_t at_k, bool front, bool packed, uint32_t first_lane = 0) __attribute__((always_inline)) {
    __m256i native_top, t, invalid;
    if (front) {
      // Only the front layer shows: nothing else is looked at.
      native_top = zero;
      invalid = zero;
      t = _mm256_or_si256(told(front_record, front_record_v, at_k),
                          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(front_layer + at_k))));
    } else {
      native_top = load8x32(top + at_k);
      t = native_top;
      invalid = _mm256_set1_epi32(-1);
      if constexpr (kFine) {
        __m256i rec;
        if constexpr (kUniform) {
          // A told fine gate is 0 here (see row_lanes_of): the fine records
          // as they are.
          const __m256i f = load8x32(fine + at_k);
          invalid = _mm256_cmpgt_epi32(f, last_valid);
          const __m256i nearest = _mm256_min_epu32(sprites_v, f);
          rec = _mm256_or_si256(_mm256_or_si256(nearest, told_flags),
                                _mm256_and_si256(_mm256_srli_epi32(nearest, 2), first_gate_v));
        } else {
          const __m256i f = _mm256_or_si256(load8x32(fine + at_k), load8x32(fine_gate + at_k));
          invalid = _mm256_cmpgt_epi32(f, last_valid);
          const __m256i nearest = _mm256_min_epu32(load8x32(sprites + at_k), f);
          const __m256i gate = load8x32(first_gate + at_k);
          rec = _mm256_or_si256(_mm256_or_si256(nearest, sprite_second),
                                _mm256_and_si256(_mm256_or_si256(sprite_first, _mm256_srli_epi32(nearest, 2)), gate));
        }
        t = _mm256_blendv_epi8(_mm256_min_epu32(load8x32(base_top + at_k), rec), native_top, invalid);
      }
      for (int a = 0; a < kLayers; ++a) {
        // An empty byte gives all ones, above every record (each a subset
        // of pixel::kNone's bits), so the minimum keeps t as with kNone.
        __m256i byte = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(layer[a] + at_k)));
        // Hidden from the compiler, which would otherwise compare the
        // bytes before widening them and widen both (two instructions more).
        asm("" : "+x"(byte));
        const __m256i absent = _mm256_cmpeq_epi32(byte, zero);
        t = _mm256_min_epu32(t, _mm256_or_si256(_mm256_or_si256(told(layer_record[a], layer_record_v[a], at_k), byte), absent));
      }
    }
    const __m256i native = _mm256_and_si256(invalid, _mm256_cmpeq_epi32(t, native_top));
    const __m256i index = _mm256_madd_epi16(_mm256_and_si256(t, index_bits), index_weights);
    // Eight plain loads: a gather is slower here. The indices go through
    // memory (volatile, so that the compiler does not take them out of the
    // register by extracts, which cost more instructions and, here, two
    // operations each).
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    const volatile int32_t* const at_v = at;
    auto got = [&](int l) __attribute__((always_inline)) { return colours[at_v[l]]; };
    const __m256i colour =
        _mm256_blendv_epi8(_mm256_setr_epi32(got(0), got(1), got(2), got(3), got(4), got(5), got(6), got(7)),
                           load8x32(native_rgb + at_k), native);
    if (packed)
      store_packed(out + 3 * at_k, colour, shuffle);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgb + at_k), colour);
    // Mostly no lane needs the composer: one test of the flags over all
    // lanes (native lanes with them, which are rare, only cost the closer
    // look), and the lanes only where some lane has them.
    if (!_mm256_testz_si256(t, needs_composer)) [[unlikely]] {
      const __m256i flags = _mm256_and_si256(t, needs_composer);
      const __m256i composer = _mm256_andnot_si256(native, _mm256_cmpgt_epi32(flags, zero));
      uint32_t lanes = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(composer))) >> first_lane
                       << first_lane;
      while (lanes != 0) {
        slow[slow_count++] = at_k + static_cast<uint32_t>(__builtin_ctz(lanes));
        lanes &= lanes - 1;
      }
    }
  };
  // Eight front pixels from front_colours: each byte loaded on its own as
  // the index of its colour's load, which takes fewer instructions than
  // picking the bytes out of one load.
  auto front_table_group = [&](uint32_t at_k, bool packed) __attribute__((always_inline)) {
    const uint8_t* const bytes = front_layer + at_k;
    auto at = [&](int l) { return static_cast<int>(front_colours[bytes[l]]); };
    const __m256i colour = _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    if (packed)
      store_packed(out + 3 * at_k, colour, shuffle);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgb + at_k), colour);
  };
  // k starts at 0 and steps by blocks. A local: the caller's one, which the
  // stores may alias, would be stored and loaded again around every group.
  uint32_t k = 0;
  // The front layer's bits of the blocks from k on, lowest first: a word
  // is loaded every 64 blocks and shifted a block at a time.
  uint64_t front_bits = 0;
  // As in the AVX-512 build: the layers' bytes and the picture's lines
  // asked for ahead of the pass, once every 64 pixels (k a multiple of 64).
  auto ask_ahead = [&]() __attribute__((always_inline)) {
    for (int a = 0; a < kLayers; ++a)
      _mm_prefetch(reinterpret_cast<const char*>(layer[a] + k + 1024), _MM_HINT_T0);
    if constexpr (kPacked)
      for (int c = 0; c < 3; ++c)
        _mm_prefetch(reinterpret_cast<const char*>(out + 3 * k + 768 + 64 * c), _MM_HINT_T0);
    if ((k & 1023) == 0) front_bits = front_blocks != nullptr ? front_blocks[k >> 10] : 0;
  };
  auto next_front = [&]() __attribute__((always_inline)) {
    const bool front = (front_bits & 1) != 0;
    front_bits >>= 1;
    return front;
  };
  auto block_head = [&]() __attribute__((always_inline)) {
    if ((k & 63) == 0) ask_ahead();
    return next_front();
  };
  auto block = [&](bool front, bool packed_first, bool packed_second) __attribute__((always_inline)) {
    if (kFrontTable && front) {
      front_table_group(k, packed_first);
      front_table_group(k + 8, packed_second);
    } else if (front) {
      group(k, true, packed_first);
      group(k + 8, true, packed_second);
    } else {
      group(k, false, packed_first);
      group(k + 8, false, packed_second);
    }
  };
  // The blocks whose packed stores (and the four bytes past them) all stay
  // inside the row, then at most one block that has its last group to rgb.
  const uint32_t packed_blocks_end = kPacked ? (width >= 2 ? width - 2 : 0) : width;
  // Four of those blocks a step, the prefetch's 64 pixels: the head's
  // tests are made once a step, not once a block.
  for (; k + 64 <= packed_blocks_end;) {
    ask_ahead();
#pragma clang loop unroll(full)
    for (int b = 0; b < 4; ++b, k += 16) block(next_front(), kPacked, kPacked);
  }
  for (; k + 16 <= packed_blocks_end; k += 16) block(block_head(), kPacked, kPacked);
  for (; k + 16 <= width; k += 16) {
    const bool front = block_head();
    block(front, kPacked && k < packed_end, kPacked && k + 8 < packed_end);
  }
  if (k + 8 <= width) {
    // The row ends inside this block: one group of eight is left.
    const bool front = block_head();
    if (kFrontTable && front)
      front_table_group(k, kPacked && k < packed_end);
    else
      group(k, front, kPacked && k < packed_end);
    k += 8;
  }
  if (k < width && width >= 8) {
    // The last pixels: the row's last eight again, without its blocks (the
    // front layer's block bits count whole blocks only).
    group(width - 8, false, false, k - (width - 8));
    k = width;
  }
  k_done = k;
  return slow_count;
}

// With one front record over the row, holding no palette entry, no direct
// colour and no semi-transparency, a front pixel's index is its byte plus
// the record's index bits, and it never needs the composer: its colour is
// one load from the colours at those bits. Null where that does not hold.
inline const uint32_t* front_table(const PresentRowInputs& in, uint32_t width) {
  if (in.front_blocks == nullptr || !in.front_record_uniform || width == 0) return nullptr;
  const uint32_t r = in.layer_record[in.front_layer][0];
  if ((r & (0xFFu | pixel::kDirect | pixel::kSemiTransparent)) != 0) return nullptr;
  return in.colours + ((r & 0x100u) | ((r >> 8) & 512u));
}

template <bool kFine, bool kPacked>
uint32_t row_lanes_of(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                      const PresentRowInputs& in, uint32_t* slow, uint32_t& k, uint32_t packed_end) {
  // Front blocks come with a layer; rows told nothing keep the form without
  // the table, whose other groups then have one pointer more to hold.
  const uint32_t* const front_colours = front_table(in, width);
  auto with_told = [&]<int kLayers, bool kUniform>() {
    if constexpr (kLayers > 0) {
      if (front_colours != nullptr)
        return row_lanes<kFine, kLayers, kPacked, true, kUniform>(out, rgb, fine, layers, width, in, slow, k,
                                                                  packed_end, front_colours);
    }
    return row_lanes<kFine, kLayers, kPacked, false, kUniform>(out, rgb, fine, layers, width, in, slow, k, packed_end,
                                                               nullptr);
  };
  // The told form with replaced sprites takes the fine gate as 0; a row
  // told kNone there comes without them (see row_of).
  const bool told = in.gates_uniform && (!kFine || (width != 0 && in.fine_gate != nullptr && in.fine_gate[0] == 0));
  auto with = [&]<int kLayers>() {
    return told ? with_told.template operator()<kLayers, true>() : with_told.template operator()<kLayers, false>();
  };
  switch (in.layer_count) {
    case 0: return with.template operator()<0>();
    case 1: return with.template operator()<1>();
    case 2: return with.template operator()<2>();
    case 3: return with.template operator()<3>();
    default: return with.template operator()<4>();
  }
}

extern template uint32_t row_lanes_of<false, false>(uint8_t*, uint32_t*, const uint32_t*, const uint8_t* const*,
                                                    uint32_t, const PresentRowInputs&, uint32_t*, uint32_t&, uint32_t);
extern template uint32_t row_lanes_of<false, true>(uint8_t*, uint32_t*, const uint32_t*, const uint8_t* const*,
                                                   uint32_t, const PresentRowInputs&, uint32_t*, uint32_t&, uint32_t);
extern template uint32_t row_lanes_of<true, false>(uint8_t*, uint32_t*, const uint32_t*, const uint8_t* const*,
                                                   uint32_t, const PresentRowInputs&, uint32_t*, uint32_t&, uint32_t);
extern template uint32_t row_lanes_of<true, true>(uint8_t*, uint32_t*, const uint32_t*, const uint8_t* const*, uint32_t,
                                                  const PresentRowInputs&, uint32_t*, uint32_t&, uint32_t);

}  // namespace gba::ppu::avx2

#pragma clang attribute pop

#endif
