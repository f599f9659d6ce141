// The rotated ground's rows built for AVX-512 (F, BW, VBMI); used only where
// the CPU runs it. A group of up to 64 pixels reaches at most 9 texels across
// and down, so its texels come from four blocks of 8x8 by two byte
// permutes, not one load per pixel.
#include "game/ground/ground_rows.h"

#if defined(__x86_64__) && defined(__clang__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "game/ground/ground_map.h"

#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)

namespace velt {

namespace avx2 {
void rotated_ground_row(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row);
}

namespace avx512 {

namespace {

// 16 bytes of mask for each of four bits.
constexpr uint64_t kBlockBytes[16] = {
    0x0000000000000000, 0x000000000000FFFF, 0x00000000FFFF0000, 0x00000000FFFFFFFF,
    0x0000FFFF00000000, 0x0000FFFF0000FFFF, 0x0000FFFFFFFF0000, 0x0000FFFFFFFFFFFF,
    0xFFFF000000000000, 0xFFFF00000000FFFF, 0xFFFF0000FFFF0000, 0xFFFF0000FFFFFFFF,
    0xFFFFFFFF00000000, 0xFFFFFFFF0000FFFF, 0xFFFFFFFFFFFF0000, 0xFFFFFFFFFFFFFFFF};

// The carries of lanes [0, G) of a group whose remainder is r: bit l set
// where r >= from[l]. The masks joined by unpacking, fewer mask operations
// than shifts and ors.
template <int G>
inline __mmask64 carries(__m512i r, const __m512i (&from)[G / 16]) {
  const __mmask16 c0 = _mm512_cmpge_epu32_mask(r, from[0]);
  if constexpr (G == 16) {
    return c0;
  } else {
    const __mmask32 c01 = _mm512_kunpackw(_mm512_cmpge_epu32_mask(r, from[1]), c0);
    if constexpr (G == 32) {
      return c01;
    } else {
      const __mmask32 c23 =
          _mm512_kunpackw(_mm512_cmpge_epu32_mask(r, from[3]), _mm512_cmpge_epu32_mask(r, from[2]));
      return _mm512_kunpackd(c23, c01);
    }
  }
}

// One scalar stepper a quotient, a group at a time; the lanes are placed
// from it.
struct GroupStepper {
  int64_t q, r, dq, dr, d;
  void next() {
    r += dr;
    const bool carry = r >= d;
    r -= carry ? d : 0;
    q += dq + int64_t{carry};
  }
};

template <int G>
void window_row(uint8_t* out, int64_t count, const RotatedGroundRow& row) {
  const RotatedGroundWindow& w = *row.window;
  __m512i x_from[G / 16], y_from[G / 16];
  for (int v = 0; v < G / 16; ++v) {
    x_from[v] = _mm512_loadu_si512(w.x_carry_from + 16 * v);
    y_from[v] = _mm512_loadu_si512(w.y_carry_from + 16 * v);
  }
  // Byte sums wrap to a window offset, which lies in [0, 256).
  const __m512i lanes = _mm512_loadu_si512(w.lane_offset);
  const __m512i ones = _mm512_set1_epi8(1), sixteens = _mm512_set1_epi8(16);
  const int64_t d = row.d;
  const int64_t qx0 = ground_detail::floor_div(row.nx, d), qy0 = ground_detail::floor_div(row.ny, d);
  GroupStepper x{qx0 - row.origin_x, row.nx - qx0 * d, w.dqx, w.drx, d};
  GroupStepper y{qy0 - row.origin_y, row.ny - qy0 * d, w.dqy, w.dry, d};
  const bool x_back = row.sx < 0, y_back = row.sy < 0;
  const int64_t band = 64 * ground_blocks_wide(row.row_step);
  const __m512i low_bits = _mm512_set1_epi8(int8_t(0x87)), row_bits = _mm512_set1_epi8(0x38),
                column_block = _mm512_set1_epi8(0x40);
  const uint8_t* const blocks = row.blocks;
  const uint64_t* const hidden = row.hidden;
  for (int64_t j = 0; j < count; j += G, x.next(), y.next()) {
    const int64_t n = std::min<int64_t>(G, count - j);
    uint64_t visible = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    if (hidden != nullptr) visible &= ~kBlockBytes[(hidden[j >> 10] >> ((j >> 4) & 63)) & ((1u << (G / 16)) - 1)];
    if (visible == 0) continue;
    // The least quotients of the group's pixels: at its first, or at its
    // last where the steps go back.
    const int64_t least_x = x_back ? x.q + w.lane_dx[n - 1] + (x.r >= int64_t{w.x_carry_from[n - 1]}) : x.q;
    const int64_t least_y = y_back ? y.q + w.lane_dy[n - 1] + (y.r >= int64_t{w.y_carry_from[n - 1]}) : y.q;
    const int64_t k = least_x >> 3, m = least_y >> 3;
    const uint8_t* const top = blocks + m * band + 64 * k;
    const __m512i r_x = _mm512_set1_epi32(int32_t(uint32_t(x.r))), r_y = _mm512_set1_epi32(int32_t(uint32_t(y.r)));
    const __mmask64 cx = carries<G>(r_x, x_from), cy = carries<G>(r_y, y_from);
    __m512i at = _mm512_add_epi8(lanes, _mm512_set1_epi8(int8_t(uint8_t(16 * (y.q - 8 * m) + (x.q - 8 * k)))));
    at = _mm512_mask_add_epi8(at, cx, at, ones);
    at = _mm512_mask_add_epi8(at, cy, at, sixteens);
    // 16 y + x in the window to the byte of its four blocks: x & 7 and y & 7
    // stay in bits 0-2 and 3-5, x & 8 picks the right-hand block (bit 6),
    // y & 8 the lower pair (bit 7). Each 16-bit shift's bits from the next
    // byte are masked off.
    const __m512i rows = _mm512_ternarylogic_epi64(_mm512_and_si512(at, low_bits), _mm512_srli_epi16(at, 1), row_bits, 0xF8);
    const __m512i index = _mm512_ternarylogic_epi64(rows, _mm512_slli_epi16(at, 3), column_block, 0xF8);
    const __m512i upper = _mm512_permutex2var_epi8(_mm512_loadu_si512(top), index, _mm512_loadu_si512(top + 64));
    const __m512i lower =
        _mm512_permutex2var_epi8(_mm512_loadu_si512(top + band), index, _mm512_loadu_si512(top + band + 64));
    _mm512_mask_storeu_epi8(out + j, visible, _mm512_mask_blend_epi8(_mm512_movepi8_mask(at), upper, lower));
  }
}

}  // namespace

void rotated_ground_row(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row) {
  const int group = row.window != nullptr && row.blocks != nullptr ? row.window->group : 0;
  switch (group) {
    case 64: window_row<64>(out, count, row); return;
    case 32: window_row<32>(out, count, row); return;
    case 16: window_row<16>(out, count, row); return;
    default: avx2::rotated_ground_row(out, count, texels, row); return;
  }
}

}  // namespace avx512

}  // namespace velt

#pragma clang attribute pop

#endif
