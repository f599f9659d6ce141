// The rotated ground's rows over cached texels, built for the baseline
// instruction set and for AVX2 and picked at run time by what the CPU runs.
// Both give the same bytes.
#pragma once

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

struct RotatedGroundRow {
  int64_t nx, sx, ny, sy, d;
  int64_t origin_x, origin_y, row_step;
  const RotatedGroundSteps* steps = nullptr;  // of sx, sy and d, or null
  // Blocks of 16 pixels from the row's first (bit b of word b / 64) left as
  // they are, or null: a row with many of them is still one row.
  const uint64_t* hidden = nullptr;
};

inline bool rotated_ground_hidden(const uint64_t* hidden, int64_t j) {
  return hidden != nullptr && ((hidden[j >> 10] >> ((j >> 4) & 63)) & 1) != 0;
}

using RotatedGroundRowFn = void (*)(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row);

// One pixel after the other, the quotients stepped by their remainders.
void rotated_ground_row_baseline(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row);
// Null where this build or CPU has none.
RotatedGroundRowFn avx2_rotated_ground_row();
// The fastest the CPU runs, unless a test asked for the baseline one.
RotatedGroundRowFn rotated_ground_row();
// For tests comparing the builds.
void use_baseline_ground_rows(bool baseline);

}  // namespace velt
