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
struct RotatedGroundRow {
  int64_t nx, sx, ny, sy, d;
  int64_t origin_x, origin_y, row_step;
};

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
