/*
 * Steps the texel position along a row of the ground picture for a turned camera, and works out
 * beforehand the tables that let several pixels be stepped together. Positions are floor quotients
 * with remainders in 0..d-1, so a step adds fixed amounts plus at most one carry per axis.
 * GroundSurfaceCache::start_rows builds the windows and the block copy of the texels. draw_rows
 * then asks rotated_ground_row for a row function and hands it those tables through
 * RotatedGroundRow.
 */
#include "game/ground/ground_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "game/ground/ground_map.h"
#include "game/surfaces/surface_kernels.h"

namespace velt {

namespace {

// Relaxed access is enough, as the flag publishes no other data.
std::atomic<bool> g_baseline{false};

}  // namespace

#if defined(__x86_64__) && defined(__clang__)
namespace avx2 {
void rotated_ground_row(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row);
}
namespace avx512 {
void rotated_ground_row(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row);
}
#endif

// Floor division keeps remainders non-negative for backward steps: sx = -3 with d = 8 gives
// quotient -1 and remainder 5, and eight such steps give -3 and 0.
RotatedGroundSteps rotated_ground_steps(int64_t sx, int64_t sy, int64_t d) {
  const ground_detail::Stepper x(0, sx, d), y(0, sy, d), x8(0, 8 * sx, d), y8(0, 8 * sy, d);
  return RotatedGroundSteps{x.dq, x.dr, y.dq, y.dr, x8.dq, x8.dr, y8.dq, y8.dr};
}

// A group of 0 in the result means no window fits, and draw_rows then passes none.
RotatedGroundWindow rotated_ground_window(int64_t sx, int64_t sy, int64_t d) {
  RotatedGroundWindow w;
  // The carry limits below reach d itself, so d has to fit in 32 bits.
  if (d < 1 || d > int64_t{UINT32_MAX}) return w;
  // A group's quotients then differ by at most 8 between its first and last
  // pixel, so from the block column (and band) of the least they stay
  // inside 16.
  auto fits = [d](int64_t group, int64_t s) { return s > -8 * d && s < 8 * d && (group - 1) * (s < 0 ? -s : s) < 8 * d; };
  // Widest group first: with d = 512 and s = 128, 63 * 128 is past 4096 but 31 * 128 = 3968 is
  // not, so 32 is taken.
  for (const int group : {64, 32, 16}) {
    if (fits(group, sx) && fits(group, sy)) {
      w.group = group;
      break;
    }
  }
  if (w.group == 0) return w;
  const ground_detail::Stepper x(0, w.group * sx, d), y(0, w.group * sy, d);
  w.dqx = x.dq;
  w.drx = x.dr;
  w.dqy = y.dq;
  w.dry = y.dr;
  for (int l = 0; l < w.group; ++l) {
    const ground_detail::Stepper lx(0, l * sx, d), ly(0, l * sy, d);
    w.lane_dx[l] = int8_t(lx.dq);
    w.lane_dy[l] = int8_t(ly.dq);
    // Negative offsets wrap modulo 256: one row up and two texels right is -14, stored as 242.
    w.lane_offset[l] = uint8_t(16 * ly.dq + lx.dq);
    // A remainder r < d carries at r + dr >= d; with dr = 0 never.
    w.x_carry_from[l] = uint32_t(d - lx.dr);
    w.y_carry_from[l] = uint32_t(d - ly.dr);
  }
  return w;
}

// Returning early leaves fits unset, which makes draw_rows pass no quads.
RotatedGroundQuads rotated_ground_quads(int64_t sx, int64_t sy, int64_t d) {
  RotatedGroundQuads w;
  if (d < 1 || d > int64_t{UINT32_MAX}) return w;
  // Each pixel's texel lies lane_d or lane_d + 1 (where its remainder can
  // carry) from the group's first one; the window spans all of them.
  int64_t lane_dx[16], lane_dy[16];
  int64_t low_x = 0, high_x = 0, low_y = 0, high_y = 0;
  for (int l = 0; l < 16; ++l) {
    const ground_detail::Stepper lx(0, l * sx, d), ly(0, l * sy, d);
    lane_dx[l] = lx.dq;
    lane_dy[l] = ly.dq;
    low_x = std::min(low_x, lx.dq);
    // A carry only ever adds one, so it can widen the high end but not the low.
    high_x = std::max(high_x, lx.dq + int64_t{lx.dr != 0});
    low_y = std::min(low_y, ly.dq);
    high_y = std::max(high_y, ly.dq + int64_t{ly.dr != 0});
    // A remainder r < d carries at r + dr >= d, so above d - dr - 1; with
    // dr = 0 never, d - 1 being the largest remainder.
    w.x_carry_above[l] = int32_t(uint32_t(d - lx.dr - 1) ^ 0x80000000u);
    // Flipping the top bit makes a signed compare order unsigned values correctly, provided the
    // remainder is flipped too.
    w.y_carry_above[l] = int32_t(uint32_t(d - ly.dr - 1) ^ 0x80000000u);
    // The 16-bit limits hold the true values only for small d, which narrow records.
    w.x_carry_above16[l] = int16_t(d - lx.dr - 1);
    w.y_carry_above16[l] = int16_t(d - ly.dr - 1);
  }
  // Four texels per axis at most: with d = 512, a step of 100 spans 0..3 with its carry and fits,
  // while 128 reaches 4 and does not.
  if (high_x - low_x > 3 || high_y - low_y > 3) return w;
  const ground_detail::Stepper x(0, 16 * sx, d), y(0, 16 * sy, d);
  w.dqx = x.dq;
  w.drx = x.dr;
  w.dqy = y.dq;
  w.dry = y.dr;
  // Entry n advances n whole groups of sixteen in one addition and one carry; entry 0 moves
  // nothing.
  for (int n = 0; n <= 64; ++n) {
    const ground_detail::Stepper xn(0, 16 * n * sx, d), yn(0, 16 * n * sy, d);
    w.skip_dqx[n] = xn.dq;
    w.skip_dqy[n] = yn.dq;
    w.skip_dr[n][0] = int32_t(uint32_t(xn.dr));
    w.skip_dr[n][1] = int32_t(uint32_t(yn.dr));
    w.skip_carry_above[n][0] = int32_t(uint32_t(d - xn.dr - 1) ^ 0x80000000u);
    w.skip_carry_above[n][1] = int32_t(uint32_t(d - yn.dr - 1) ^ 0x80000000u);
  }
  w.corner_dx = low_x;
  w.corner_dy = low_y;
  // Position in the 4x4 window before carries, which add 1 for x and 4 for y; a lane one row below
  // the corner and two texels right gets 6.
  for (int l = 0; l < 16; ++l) w.index[l] = uint8_t(4 * (lane_dy[l] - low_y) + (lane_dx[l] - low_x));
  w.narrow = d < 0x8000;
  w.fits = true;
  return w;
}

// Rounded up, plus a spare column so that a window two blocks wide starting in the last real one
// stays inside the buffer.
int64_t ground_blocks_wide(int64_t width) { return (width + 7) / 8 + 1; }

// One spare band below, for the same reason.
size_t ground_blocks_size(int64_t width, int64_t height) {
  return size_t(((height + 7) / 8 + 1) * ground_blocks_wide(width) * 64);
}

// Lays texels out as 8x8 blocks of 64 consecutive bytes. With width 64 a band has 9 blocks, so
// texel (10, 9) lands at 576 + 8 + 64 + 2 = 650.
void make_ground_blocks(uint8_t* blocks, const uint8_t* texels, int64_t width, int64_t height) {
  const int64_t wide = ground_blocks_wide(width);
  // Spare blocks and the unfilled parts of edge blocks must read as 0, since the copy below never
  // reaches them.
  std::memset(blocks, 0, ground_blocks_size(width, height));
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* band_row = blocks + (y / 8) * wide * 64 + (y % 8) * 8;
    const uint8_t* src = texels + y * width;
    for (int64_t k = 0; 8 * k < width; ++k)
      std::memcpy(band_row + 64 * k, src + 8 * k, size_t(std::min<int64_t>(8, width - 8 * k)));
  }
}

// Does no bounds checks: the caller must have cached the texels the row reaches, as prepare does.
void rotated_ground_row_baseline(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row) {
  // Everything the loop reads in locals: its byte stores could alias what
  // it reaches through references, which the compiler would then load
  // again after every pixel.
  const RotatedGroundSteps* const steps = row.steps;
  const ground_detail::Stepper tx = steps ? ground_detail::Stepper(row.nx, steps->dqx, steps->drx, row.d)
                                          : ground_detail::Stepper(row.nx, row.sx, row.d);
  const ground_detail::Stepper ty = steps ? ground_detail::Stepper(row.ny, steps->dqy, steps->dry, row.d)
                                          : ground_detail::Stepper(row.ny, row.sy, row.d);
  const uint8_t* const texel = texels;
  const int64_t d = row.d, row_step = row.row_step;
  // Both coordinates are folded into one offset, so a carry in x adds 1 and a carry in y adds a
  // cached row.
  int64_t at = (ty.q - row.origin_y) * row_step + (tx.q - row.origin_x);
  const int64_t step = tx.dq + ty.dq * row_step, drx = tx.dr, dry = ty.dr;
  int64_t rx = tx.r, ry = ty.r;
  const uint64_t* const hidden = row.hidden;
  for (int64_t j = 0; j < count; ++j) {
    // A hidden pixel keeps its old byte, but the stepping below still runs so that later pixels
    // stay in place.
    if (!rotated_ground_hidden(hidden, j)) out[j] = texel[at];
    rx += drx;
    const bool carry_x = rx >= d;
    // One subtraction suffices, as the remainder and its step are both below d.
    rx -= carry_x ? d : 0;
    ry += dry;
    const bool carry_y = ry >= d;
    ry -= carry_y ? d : 0;
    at += step + int64_t{carry_x} + (carry_y ? row_step : 0);
  }
}

// Null where the CPU or build lacks it; start_rows then skips the quads.
RotatedGroundRowFn avx2_rotated_ground_row() {
#if defined(__x86_64__) && defined(__clang__)
  // The surfaces' kernels already ask the CPU once.
  return avx2_surface_kernels() != nullptr ? &avx2::rotated_ground_row : nullptr;
#else
  return nullptr;
#endif
}

RotatedGroundRowFn avx512_rotated_ground_row() {
#if defined(__x86_64__) && defined(__clang__)
  // Tested once, on first use, and AVX2 support is required as well.
  static const bool supported = avx2_rotated_ground_row() != nullptr && __builtin_cpu_supports("avx512f") != 0 &&
                                __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
  return supported ? &avx512::rotated_ground_row : nullptr;
#else
  return nullptr;
#endif
}

RotatedGroundRowFn rotated_ground_row() {
  static const RotatedGroundRowFn fastest = avx512_rotated_ground_row()  ? avx512_rotated_ground_row()
                                            : avx2_rotated_ground_row() ? avx2_rotated_ground_row()
                                                                        : &rotated_ground_row_baseline;
  // The flag is read on each call, so a change applies from the next draw_rows, not to one already
  // running.
  return g_baseline.load(std::memory_order_relaxed) ? &rotated_ground_row_baseline : fastest;
}

// Affects only what rotated_ground_row returns; start_rows asks the AVX functions directly and
// still builds their tables.
void use_baseline_ground_rows(bool baseline) { g_baseline.store(baseline, std::memory_order_relaxed); }

}  // namespace velt
