// The rotated ground's rows over cached texels, built for the baseline
// instruction set and for AVX2 and picked at run time by what the CPU runs.
// Both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velt {

// One output row: pixel j samples the cached texel of
//   tx = floor((nx + j * sx) / d), ty = floor((ny + j * sy) / d)
// (d > 0), at (ty - origin_y) * row_step + (tx - origin_x), which the
// cache holds for every pixel of the row.
// What sx, sy and d divide into, one pixel and eight pixels on: the same on
// every row of a picture, so made once for all its rows and their runs.
struct RotatedGroundSteps {
  int64_t dqx = 0, drx = 0, dqy = 0, dry = 0;
  int64_t dqx8 = 0, drx8 = 0, dqy8 = 0, dry8 = 0;
};
RotatedGroundSteps rotated_ground_steps(int64_t sx, int64_t sy, int64_t d);

// A row's pixels taken a group at a time from one window of 16x16 cached
// texels, when sx and sy are small enough that every group of `group`
// pixels stays inside one: pixel l of a group starting at (qx, rx),
// (qy, ry) lies lane_dx[l] + (rx >= x_carry_from[l]) texels across and
// lane_dy[l] + (ry >= y_carry_from[l]) down from it. Made once a picture.
struct RotatedGroundWindow {
  int group = 0;  // 16, 32 or 64 pixels; 0 where none fits
  int64_t dqx = 0, drx = 0, dqy = 0, dry = 0;  // one group on
  int8_t lane_dx[64] = {}, lane_dy[64] = {};
  uint8_t lane_offset[64] = {};  // 16 lane_dy + lane_dx, wrapped to a byte
  uint32_t x_carry_from[64] = {}, y_carry_from[64] = {};
};
// For denominators up to 2^32 - 1; group 0 otherwise.
RotatedGroundWindow rotated_ground_window(int64_t sx, int64_t sy, int64_t d);

// A row's pixels taken sixteen at a time from one window of 4x4 cached
// texels, when sx and sy are small enough that every group of sixteen stays
// inside one (a table of sixteen bytes, one byte shuffle a group): the
// window's corner lies corner_dx texels across and corner_dy down from the
// texel of the group's first pixel, and pixel l of a group whose first
// pixel has remainders (rx, ry) takes window byte
//   index[l] + (rx >= x_carry_from[l]) + 4 (ry >= y_carry_from[l]).
// The thresholds are kept as the compares take them: (from - 1) - 2^31.
// Made once a picture.
struct RotatedGroundQuads {
  bool fits = false;
  int64_t dqx = 0, drx = 0, dqy = 0, dry = 0;  // sixteen pixels on
  // The same n groups on (n up to 64): a run of hidden groups passed over
  // in one step. The remainders' steps x then y side by side, as one
  // register takes them, and the thresholds above which each carries, kept
  // as the compares take them.
  int64_t skip_dqx[65] = {}, skip_dqy[65] = {};
  int32_t skip_dr[65][2] = {}, skip_carry_above[65][2] = {};
  int64_t corner_dx = 0, corner_dy = 0;
  uint8_t index[16] = {};
  int32_t x_carry_above[16] = {}, y_carry_above[16] = {};
  // Denominators below 2^15: every remainder fits in 16 bits, and the
  // thresholds are kept so too (from - 1, as a signed compare takes them).
  bool narrow = false;
  int16_t x_carry_above16[16] = {}, y_carry_above16[16] = {};
};
// For denominators up to 2^32 - 1; fits false otherwise.
RotatedGroundQuads rotated_ground_quads(int64_t sx, int64_t sy, int64_t d);

// The cached texels as blocks of 8 by 8: block (m, k), 64 bytes from
// blocks + 64 * (m * ground_blocks_wide(width) + k), holds rows 8m to
// 8m + 7 and columns 8k to 8k + 7, 0 past the texels, with a column and a
// band of zero blocks after the last. Any 16x16 window from multiples of 8
// is then two pairs of blocks side by side.
int64_t ground_blocks_wide(int64_t width);
size_t ground_blocks_size(int64_t width, int64_t height);
void make_ground_blocks(uint8_t* blocks, const uint8_t* texels, int64_t width, int64_t height);

struct RotatedGroundRow {
  int64_t nx, sx, ny, sy, d;
  int64_t origin_x, origin_y, row_step;
  const RotatedGroundSteps* steps = nullptr;  // of sx, sy and d, or null
  // Blocks of 16 pixels from the row's first (bit b of word b / 64) left as
  // they are, or null: a row with many of them is still one row.
  const uint64_t* hidden = nullptr;
  // Of sx, sy and d, and the texels' blocks (row_step wide), or null: the
  // builds without windows ignore them.
  const RotatedGroundWindow* window = nullptr;
  const uint8_t* blocks = nullptr;
  // Of sx, sy and d, or null: the AVX2 build then reads each group's whole
  // window, up to 3 texels and 3 rows past those its pixels sample (and a
  // short last group's window as if the row went on), which the texels
  // must hold; the other builds ignore it.
  const RotatedGroundQuads* quads = nullptr;
  // Where the picture's next row lies from this one's pixels (in bytes),
  // or 0: the AVX2 windowed rows ask for its lines while they write this
  // row's, which would otherwise each wait for memory when that row is
  // written (the picture is far larger than the caches).
  int64_t next_row = 0;
};

inline bool rotated_ground_hidden(const uint64_t* hidden, int64_t j) {
  return hidden != nullptr && ((hidden[j >> 10] >> ((j >> 4) & 63)) & 1) != 0;
}

using RotatedGroundRowFn = void (*)(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row);

// One pixel after the other, the quotients stepped by their remainders.
void rotated_ground_row_baseline(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row);
// Null where this build or CPU has none.
RotatedGroundRowFn avx2_rotated_ground_row();
// AVX-512 (with VBMI): rows with a window take their texels from the
// blocks; the others go to the AVX2 build.
RotatedGroundRowFn avx512_rotated_ground_row();
// The fastest the CPU runs, unless a test asked for the baseline one.
RotatedGroundRowFn rotated_ground_row();
// For tests comparing the builds.
void use_baseline_ground_rows(bool baseline);

}  // namespace velt
