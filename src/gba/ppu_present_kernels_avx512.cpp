// The presentation row pass built for AVX-512 (F, BW, VL); used only where
// the CPU runs it. Sixteen pixels a step, the colour tables read with one
// gather (faster than sixteen plain loads on the processors that have
// these instructions), and a row's last pixels in masked lanes instead of a
// one-pixel-at-a-time tail. Where the CPU has byte permutes (VBMI) a second
// build of the row passes looks the colours up in byte planes instead.
#include "gba/ppu_kernels.h"
#include "gba/ppu_present_kernels.h"

#if KORVANE_PPU_AVX2_BUILD

#include <immintrin.h>

#include "gba/ppu_compose.h"

#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), apply_to = function)

namespace gba::ppu::avx512 {

namespace {

inline __mmask16 lanes_below(uint32_t n) { return n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1); }

inline __m512i load16x32(const uint32_t* p, __mmask16 m) { return _mm512_maskz_loadu_epi32(m, p); }
inline __m512i load16x8(const uint8_t* p, __mmask16 m) {
  return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, p));
}

// Sixteen pixels (red lowest) as 48 bytes, the first 3 x n of them stored.
__attribute__((always_inline)) inline void store_packed(uint8_t* out, __m512i rgb, uint32_t n) {
  __m512i in_lanes = _mm512_shuffle_epi8(
      rgb, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
  // Kept two shuffles: the compiler would otherwise merge them into a
  // longer chain of narrower ones.
  __asm__("" : "+v"(in_lanes));
  const __m512i together = _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15),
                                                    in_lanes);
  const __mmask64 bytes = n >= 16 ? __mmask64{0xFFFFFFFFFFFF} : (__mmask64{1} << (3 * n)) - 1;
  _mm512_mask_storeu_epi8(out, bytes, together);
}

// The nearest record of sixteen pixels, as both row passes find it: the
// native top record, under the fine layer (kFine) and the layers over it.
// Its fields are kept here, not read from `in`: the stores may alias
// anything, so fields of `in` would be loaded again every step.
template <bool kFine, int kLayers>
struct NearestRecords {
  NearestRecords(const uint32_t* fine_records, const uint8_t* const* layers, const PresentRowInputs& in)
      : none(_mm512_set1_epi32(static_cast<int>(pixel::kNone))),
        empty_depth(_mm512_set1_epi32(0x3FF)),
        sprite_second(_mm512_set1_epi32(static_cast<int>(in.sprite_second))),
        sprite_first(_mm512_set1_epi32(static_cast<int>(in.sprite_first))),
        fine(fine_records),
        top(in.top),
        base_top(in.base_top),
        sprites(in.sprites),
        first_gate(in.first_gate),
        fine_gate(in.fine_gate),
        front_blocks(in.front_blocks) {
    for (int a = 0; a < kLayers; ++a) {
      layer_record[a] = in.layer_record[a];
      layer[a] = layers[a];
    }
    if (front_blocks != nullptr) {
      front_record = in.layer_record[in.front_layer];
      front_layer = layers[in.front_layer];
    }
  }

  // Pixels at to at + 15 (lanes m): their nearest record, with the native
  // top record and the lanes that have no fine record.
  __attribute__((always_inline)) __m512i at(uint32_t at, __mmask16 m, __m512i* native_top, __mmask16* invalid) const {
    if (front_blocks != nullptr && ((front_blocks[at >> 10] >> ((at >> 4) & 63)) & 1)) {
      // Only the front layer shows (a whole block: every lane is in m).
      *native_top = _mm512_setzero_si512();
      *invalid = 0;
      return _mm512_or_si512(load16x32(front_record + at, m), load16x8(front_layer + at, m));
    }
    *native_top = load16x32(top + at, m);
    __m512i t = *native_top;
    *invalid = 0xFFFF;
    if constexpr (kFine) {
      const __m512i f = _mm512_or_si512(load16x32(fine + at, m), load16x32(fine_gate + at, m));
      *invalid = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(f, pixel::kDepthShift), empty_depth);
      const __m512i nearest = _mm512_min_epu32(load16x32(sprites + at, m), f);
      const __m512i gate = load16x32(first_gate + at, m);
      const __m512i rec = _mm512_or_si512(
          _mm512_or_si512(nearest, sprite_second),
          _mm512_or_si512(_mm512_and_si512(sprite_first, gate), _mm512_and_si512(_mm512_srli_epi32(nearest, 2), gate)));
      t = _mm512_mask_min_epu32(*native_top, static_cast<__mmask16>(~*invalid), load16x32(base_top + at, m), rec);
    }
    for (int a = 0; a < kLayers; ++a) {
      const __m512i byte = load16x8(layer[a] + at, m);
      const __m512i absent = _mm512_maskz_mov_epi32(_mm512_testn_epi32_mask(byte, byte), none);
      t = _mm512_min_epu32(t, _mm512_or_si512(_mm512_or_si512(load16x32(layer_record[a] + at, m), byte), absent));
    }
    return t;
  }

  __m512i none, empty_depth, sprite_second, sprite_first;
  const uint32_t* fine;
  const uint32_t* top;
  const uint32_t* base_top;
  const uint32_t* sprites;
  const uint32_t* first_gate;
  const uint32_t* fine_gate;
  const uint32_t* layer_record[4] = {};
  const uint8_t* layer[4] = {};
  const uint64_t* front_blocks;
  const uint32_t* front_record = nullptr;
  const uint8_t* front_layer = nullptr;
};

// row_baseline sixteen lanes at a time; kPacked: the colours go to out as
// bytes instead of to rgb.
template <bool kFine, int kLayers, bool kPacked>
uint32_t row_lanes(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                   const PresentRowInputs& in, uint32_t* slow) {
  const NearestRecords<kFine, kLayers> records(fine, layers, in);
  const __m512i index_mask = _mm512_set1_epi32(0x1FF);
  const __m512i lit_bit = _mm512_set1_epi32(512);
  const __m512i needs_composer = _mm512_set1_epi32(static_cast<int>(pixel::kDirect | pixel::kSemiTransparent));
  const int* colours = reinterpret_cast<const int*>(in.colours);
  const uint32_t* const native_rgb = in.native_rgb;
  uint32_t slow_count = 0;
  for (uint32_t k = 0; k < width; k += 16) {
    const uint32_t n = width - k;
    const __mmask16 m = lanes_below(n);
    __m512i native_top;
    __mmask16 invalid;
    const __m512i t = records.at(k, m, &native_top, &invalid);
    const __mmask16 native = invalid & _mm512_cmpeq_epi32_mask(t, native_top);
    const __m512i index =
        _mm512_or_si512(_mm512_and_si512(t, index_mask), _mm512_and_si512(_mm512_srli_epi32(t, 8), lit_bit));
    const __m512i colour = _mm512_mask_i32gather_epi32(load16x32(native_rgb + k, m),
                                                       static_cast<__mmask16>(~native & m), index, colours, 4);
    if constexpr (kPacked)
      store_packed(out + 3 * k, colour, n);
    else
      _mm512_mask_storeu_epi32(rgb + k, m, colour);
    uint32_t lanes = static_cast<uint32_t>(~native & m & _mm512_test_epi32_mask(t, needs_composer));
    while (lanes != 0) {
      slow[slow_count++] = k + static_cast<uint32_t>(__builtin_ctz(lanes));
      lanes &= lanes - 1;
    }
  }
  return slow_count;
}

template <bool kFine, bool kPacked>
uint32_t row_lanes_of(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                      const PresentRowInputs& in, uint32_t* slow) {
  switch (in.layer_count) {
    case 0: return row_lanes<kFine, 0, kPacked>(out, rgb, fine, layers, width, in, slow);
    case 1: return row_lanes<kFine, 1, kPacked>(out, rgb, fine, layers, width, in, slow);
    case 2: return row_lanes<kFine, 2, kPacked>(out, rgb, fine, layers, width, in, slow);
    case 3: return row_lanes<kFine, 3, kPacked>(out, rgb, fine, layers, width, in, slow);
    default: return row_lanes<kFine, 4, kPacked>(out, rgb, fine, layers, width, in, slow);
  }
}

uint32_t row(uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
             const PresentRowInputs& in, uint32_t* slow) {
  return fine != nullptr ? row_lanes_of<true, false>(nullptr, rgb, fine, layers, width, in, slow)
                         : row_lanes_of<false, false>(nullptr, rgb, fine, layers, width, in, slow);
}

// The bytes go to the picture at once: rgb is not needed.
uint32_t row_packed(uint8_t* out, uint32_t* /*rgb*/, const uint32_t* fine, const uint8_t* const* layers,
                    uint32_t width, const PresentRowInputs& in, uint32_t* slow) {
  return fine != nullptr ? row_lanes_of<true, true>(out, nullptr, fine, layers, width, in, slow)
                         : row_lanes_of<false, true>(out, nullptr, fine, layers, width, in, slow);
}

void pack(uint8_t* out, const uint32_t* rgb, uint32_t count) {
  for (uint32_t k = 0; k < count; k += 16) store_packed(out + 3 * k, load16x32(rgb + k, lanes_below(count - k)), count - k);
}

void sprite_run(uint32_t* records, const uint8_t* indices, uint32_t count, uint32_t base) {
  const __m512i base_v = _mm512_set1_epi32(static_cast<int>(base));
  const __m512i depth = _mm512_set1_epi32(static_cast<int>(base >> pixel::kDepthShift));
  for (uint32_t k = 0; k < count; k += 16) {
    const __mmask16 m = lanes_below(count - k);
    const __m512i index = load16x8(indices + k, m);
    const __m512i r = load16x32(records + k, m);
    const __m512i candidate = _mm512_add_epi32(base_v, index);
    // Records and candidates have their top two bits clear: signed
    // comparisons order them.
    const __mmask16 take = _mm512_test_epi32_mask(index, index) &
                           _mm512_cmpneq_epi32_mask(_mm512_srli_epi32(r, pixel::kDepthShift), depth) &
                           _mm512_cmpgt_epi32_mask(r, candidate) & m;
    _mm512_mask_storeu_epi32(records + k, take, candidate);
  }
}

// Sixteen output columns span at most sixteen native ones (the picture is
// at least 240 wide): one masked load of those (nothing past the 240
// columns) and one permute.
void spread(uint32_t* out, const uint32_t* per_column, const uint16_t* native_of, uint32_t width) {
  for (uint32_t k = 0; k < width; k += 16) {
    const __mmask16 m = lanes_below(width - k);
    const uint32_t base = native_of[k];
    const __m512i at = _mm512_sub_epi32(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, native_of + k)),
                                        _mm512_set1_epi32(static_cast<int>(base)));
    const __m512i columns = load16x32(per_column + base, lanes_below(kLineWidth - base));
    _mm512_mask_storeu_epi32(out + k, m, _mm512_permutexvar_epi32(at, columns));
  }
}

}  // namespace

extern const PresentKernels kPresentKernels;
const PresentKernels kPresentKernels{"avx512", row, row_packed, pack, sprite_run, spread};

}  // namespace gba::ppu::avx512

#pragma clang attribute pop

#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))), apply_to = function)

namespace gba::ppu::avx512 {

namespace {

// Byte i of the 192 that 64 packed pixels make, in its third c of 64:
// pixel (64 c + i) / 3, from the red plane (index p), the green (64 + p)
// or, where blue_bytes has its bit, the blue (p).
struct PackedBytes {
  alignas(64) uint8_t red_green[3][64];
  alignas(64) uint8_t pixel[3][64];
  __mmask64 blue_bytes[3];
};

constexpr PackedBytes packed_bytes() {
  PackedBytes t{};
  for (int c = 0; c < 3; ++c) {
    t.blue_bytes[c] = 0;
    for (int i = 0; i < 64; ++i) {
      const int o = 64 * c + i, p = o / 3, channel = o % 3;
      t.pixel[c][i] = static_cast<uint8_t>(p);
      t.red_green[c][i] = static_cast<uint8_t>(channel == 1 ? 64 + p : p);
      if (channel == 2) t.blue_bytes[c] |= __mmask64{1} << i;
    }
  }
  return t;
}

constexpr PackedBytes kPackedAt = packed_bytes();

// A gather of sixteen colours costs about as much as the rest of their
// pixels' pass. Sixty-four pixels' table indices instead go into bytes
// (low seven bits, and the rest), and each 128-entry eighth of the colour
// planes that some of them use is two registers a byte permute reads from:
// at most eight permutes a plane for the sixty-four.
template <bool kFine, int kLayers, bool kPacked>
uint32_t row_permuted(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                      const PresentRowInputs& in, uint32_t* slow) {
  const NearestRecords<kFine, kLayers> records(fine, layers, in);
  const __m512i index_mask = _mm512_set1_epi32(0x1FF);
  const __m512i lit_bit = _mm512_set1_epi32(512);
  const __m512i needs_composer = _mm512_set1_epi32(static_cast<int>(pixel::kDirect | pixel::kSemiTransparent));
  // Each pixel's colour bytes as the low three of a dword: red from the
  // first plane register, green from the second, blue from the third.
  const __m512i red_green = _mm512_set_epi32(0x00004F0F, 0x00004E0E, 0x00004D0D, 0x00004C0C, 0x00004B0B, 0x00004A0A,
                                             0x00004909, 0x00004808, 0x00004707, 0x00004606, 0x00004505, 0x00004404,
                                             0x00004303, 0x00004202, 0x00004101, 0x00004000);
  const __m512i blue = _mm512_set_epi32(0x000F0000, 0x000E0000, 0x000D0000, 0x000C0000, 0x000B0000, 0x000A0000,
                                        0x00090000, 0x00080000, 0x00070000, 0x00060000, 0x00050000, 0x00040000,
                                        0x00030000, 0x00020000, 0x00010000, 0x00000000);
  const __m512i sixteen = _mm512_set1_epi8(16);
  const uint8_t* const planes = in.colour_planes;
  const uint32_t* const native_rgb = in.native_rgb;
  uint32_t slow_count = 0;
  // The record of the 64 pixels from k on where they are four front blocks
  // with one record that needs no composer, else kNotWhole.
  constexpr uint32_t kNotWhole = ~uint32_t{0};
  auto whole_front = [&](uint32_t k) -> uint32_t {
    if (records.front_blocks == nullptr || k + 64 > width ||
        ((records.front_blocks[k >> 10] >> ((k >> 4) & 63)) & 0xF) != 0xF)
      return kNotWhole;
    const uint32_t r = records.front_record[k];
    const __m512i first = _mm512_set1_epi32(static_cast<int>(r));
    __mmask16 same = 0xFFFF;
    for (uint32_t g = 0; g < 4; ++g)
      same &= _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(records.front_record + k + 16 * g), first);
    return same == 0xFFFF && (r & (pixel::kDirect | pixel::kSemiTransparent)) == 0 ? r : kNotWhole;
  };
  for (uint32_t k = 0; k < width; k += 64) {
    // The layers' bytes come from pictures far larger than the caches and
    // their loads stall the pass: asked for a kilobyte ahead (into the next
    // row at the end, which comes next). So do the picture's bytes, whose
    // stores wait for their lines: those are asked for 256 pixels ahead.
    for (int a = 0; a < kLayers; ++a)
      _mm_prefetch(reinterpret_cast<const char*>(records.layer[a] + k + 1024), _MM_HINT_T0);
    if constexpr (kPacked)
      for (int c = 0; c < 3; ++c) _mm_prefetch(reinterpret_cast<const char*>(out + 3 * k + 768 + 64 * c), _MM_HINT_T0);
    __m512i red = _mm512_setzero_si512(), green = red, blue_bytes = red;
    __mmask16 lanes[4], native[4];
    if (const uint32_t r = whole_front(k); r != kNotWhole) {
      // Sixty-four pixels of the front layer alone with one record:
      // their indices are its bytes (with the record's low byte) in the
      // eighth the record's palette half and brightness pick, or the next
      // one where bit 7 is set.
      const __m512i bytes =
          _mm512_or_si512(_mm512_loadu_si512(records.front_layer + k), _mm512_set1_epi8(static_cast<char>(r)));
      const __mmask64 upper = _mm512_movepi8_mask(bytes);
      const uint8_t* const eighth = planes + 128 * ((((r & 0x100u) | ((r >> 8) & 512u)) >> 7));
      auto pick = [&](const uint8_t* plane) {
        auto half = [&](const uint8_t* at) {
          return _mm512_permutex2var_epi8(_mm512_loadu_si512(at), bytes, _mm512_loadu_si512(at + 64));
        };
        return _mm512_mask_mov_epi8(half(plane), upper, half(plane + 128));
      };
      red = pick(eighth);
      green = pick(eighth + 1024);
      blue_bytes = pick(eighth + 2048);
      for (uint32_t g = 0; g < 4; ++g) {
        lanes[g] = 0xFFFF;
        native[g] = 0;
      }
    } else {
      __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
      __mmask64 wanted = 0;
      for (uint32_t g = 0; g < 4; ++g) {
        const uint32_t at = k + 16 * g;
        const __mmask16 m = at < width ? lanes_below(width - at) : __mmask16(0);
        __m512i native_top;
        __mmask16 invalid;
        const __m512i t = records.at(at, m, &native_top, &invalid);
        const __mmask16 from_table = static_cast<__mmask16>(~(invalid & _mm512_cmpeq_epi32_mask(t, native_top)) & m);
        const __m512i index =
            _mm512_or_si512(_mm512_and_si512(t, index_mask), _mm512_and_si512(_mm512_srli_epi32(t, 8), lit_bit));
        // Into bytes 16g to 16g + 15.
        const __mmask64 part = __mmask64{0xFFFF} << (16 * g);
        low = _mm512_mask_mov_epi8(low, part, _mm512_broadcast_i32x4(_mm512_cvtepi32_epi8(index)));
        high = _mm512_mask_mov_epi8(high, part,
                                    _mm512_broadcast_i32x4(_mm512_cvtepi32_epi8(_mm512_srli_epi32(index, 7))));
        wanted |= __mmask64{from_table} << (16 * g);
        lanes[g] = m;
        native[g] = static_cast<__mmask16>(~from_table);
        uint32_t to_composer = static_cast<uint32_t>(from_table & _mm512_test_epi32_mask(t, needs_composer));
        while (to_composer != 0) {
          slow[slow_count++] = at + static_cast<uint32_t>(__builtin_ctz(to_composer));
          to_composer &= to_composer - 1;
        }
      }
      for (int j = 0; j < 8; ++j) {
        const __mmask64 in_j = _mm512_mask_cmpeq_epi8_mask(wanted, high, _mm512_set1_epi8(static_cast<char>(j)));
        if (in_j == 0) continue;
        const uint8_t* const eighth = planes + 128 * j;
        auto pick = [&](const uint8_t* plane) {
          return _mm512_permutex2var_epi8(_mm512_loadu_si512(plane), low, _mm512_loadu_si512(plane + 64));
        };
        red = _mm512_mask_mov_epi8(red, in_j, pick(eighth));
        green = _mm512_mask_mov_epi8(green, in_j, pick(eighth + 1024));
        blue_bytes = _mm512_mask_mov_epi8(blue_bytes, in_j, pick(eighth + 2048));
      }
    }
    if constexpr (kPacked) {
      // Sixty-four pixels all from the tables: their 192 bytes as three
      // whole stores, each picking its bytes straight from the planes.
      if (k + 64 <= width && (native[0] | native[1] | native[2] | native[3]) == 0) {
        for (int c = 0; c < 3; ++c) {
          const __m512i red_or_green = _mm512_permutex2var_epi8(red, _mm512_load_si512(kPackedAt.red_green[c]), green);
          _mm512_storeu_si512(out + 3 * k + 64 * c,
                              _mm512_mask_permutexvar_epi8(red_or_green, kPackedAt.blue_bytes[c],
                                                           _mm512_load_si512(kPackedAt.pixel[c]), blue_bytes));
        }
        continue;
      }
    }
    __m512i rg_at = red_green, b_at = blue;
    for (uint32_t g = 0; g < 4 && lanes[g] != 0; ++g) {
      const uint32_t at = k + 16 * g;
      __m512i colour = _mm512_maskz_permutex2var_epi8(__mmask64{0x3333333333333333}, red, rg_at, green);
      colour = _mm512_mask_permutexvar_epi8(colour, __mmask64{0x4444444444444444}, b_at, blue_bytes);
      colour = _mm512_mask_mov_epi32(colour, native[g], load16x32(native_rgb + at, lanes[g]));
      if constexpr (kPacked)
        store_packed(out + 3 * at, colour, width - at);
      else
        _mm512_mask_storeu_epi32(rgb + at, lanes[g], colour);
      rg_at = _mm512_add_epi8(rg_at, sixteen);
      b_at = _mm512_add_epi8(b_at, sixteen);
    }
  }
  return slow_count;
}

template <bool kFine, bool kPacked>
uint32_t row_permuted_of(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers,
                         uint32_t width, const PresentRowInputs& in, uint32_t* slow) {
  switch (in.layer_count) {
    case 0: return row_permuted<kFine, 0, kPacked>(out, rgb, fine, layers, width, in, slow);
    case 1: return row_permuted<kFine, 1, kPacked>(out, rgb, fine, layers, width, in, slow);
    case 2: return row_permuted<kFine, 2, kPacked>(out, rgb, fine, layers, width, in, slow);
    case 3: return row_permuted<kFine, 3, kPacked>(out, rgb, fine, layers, width, in, slow);
    default: return row_permuted<kFine, 4, kPacked>(out, rgb, fine, layers, width, in, slow);
  }
}

// Without the colour planes, the gathering build's passes.
uint32_t row_vbmi(uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                  const PresentRowInputs& in, uint32_t* slow) {
  if (in.colour_planes == nullptr) return row(rgb, fine, layers, width, in, slow);
  return fine != nullptr ? row_permuted_of<true, false>(nullptr, rgb, fine, layers, width, in, slow)
                         : row_permuted_of<false, false>(nullptr, rgb, fine, layers, width, in, slow);
}

uint32_t row_packed_vbmi(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers,
                         uint32_t width, const PresentRowInputs& in, uint32_t* slow) {
  if (in.colour_planes == nullptr) return row_packed(out, rgb, fine, layers, width, in, slow);
  return fine != nullptr ? row_permuted_of<true, true>(out, nullptr, fine, layers, width, in, slow)
                         : row_permuted_of<false, true>(out, nullptr, fine, layers, width, in, slow);
}

}  // namespace

extern const PresentKernels kPresentKernelsVbmi;
const PresentKernels kPresentKernelsVbmi{"avx512vbmi", row_vbmi, row_packed_vbmi, pack, sprite_run, spread};

}  // namespace gba::ppu::avx512

#pragma clang attribute pop

#endif
