// Row fills of the surface primitives: a flat triangle part's spans and the
// rows of a rectangle that read one texel row, built for the baseline
// instruction set, for AVX2 and for AVX-512 and picked at run time by what
// the CPU runs. All give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velt {

// A flat triangle part's rows: the planes, the left and right edge x at the
// part's first row (native units times 65536 * height) and their move a row.
struct FlatRowsPart {
  uint8_t* pixels;
  uint8_t* marks;
  size_t plane_size;
  int64_t width;
  int64_t left, right;
  int64_t left_step, right_step;
  uint32_t fill;
};

// Draws rows [first, end) of a part: row i's span runs from left / 0xA00000
// to (right + 0x500000) / 0xA00000 (nothing when empty), its pixels as
// raster::flat_span_fill puts them and its marks 1. Returns the first row not
// drawn: end, or the first row with an edge below 0 or a span past the width,
// which the caller refuses.
using FlatRows = int64_t (*)(const FlatRowsPart& part, int64_t first, int64_t end);

int64_t flat_rows_baseline(const FlatRowsPart& part, int64_t first, int64_t end);
// nullptr where the CPU lacks AVX2.
FlatRows flat_rows_avx2();
// nullptr where the CPU lacks AVX-512 (F, BW) or BMI2.
FlatRows flat_rows_avx512();
// The fastest the CPU runs, unless use_flat_rows picked one (nullptr: the
// fastest again).
FlatRows flat_rows();
void use_flat_rows(FlatRows rows);

// A rectangle's columns over a texel row's bytes: offsets[k] (below
// texel_count, at most 128) for pixel col_begin + k, k < n.
struct TableRowsPart {
  uint8_t* pixels;
  uint8_t* marks;
  size_t plane_size;
  int64_t width;
  int64_t col_begin, n;
  const uint8_t* offsets;
  int64_t texel_count;
};

// Draws rows [first, end), which read the same texels: pixel col_begin + k
// of each takes texels[offsets[k]], its mark 1.
using TableRows = void (*)(const TableRowsPart& part, const uint8_t* texels, int64_t first, int64_t end);

void table_rows_baseline(const TableRowsPart& part, const uint8_t* texels, int64_t first, int64_t end);
// nullptr where the CPU lacks AVX2.
TableRows table_rows_avx2();
// nullptr where the CPU lacks AVX-512 (F, BW, VBMI) or BMI2.
TableRows table_rows_avx512();
// As flat_rows and use_flat_rows.
TableRows table_rows();
void use_table_rows(TableRows rows);

// A primitive's rows run down the surface a row apart: the span three rows
// below is asked for while this one is drawn, as at HD sizes its lines are
// store misses. Shared by the baseline and AVX2 row fills.
[[gnu::always_inline]] inline void prefetch_span_below(uint8_t* pixels, uint8_t* marks, size_t plane_size,
                                                       size_t width, size_t at, size_t n) {
  const size_t ahead = at + 3 * width;
  if (ahead + n > plane_size) return;
  for (size_t k = 0; k < n; k += 64) {
    __builtin_prefetch(pixels + ahead + k, 1);
    if (marks) __builtin_prefetch(marks + ahead + k, 1);
  }
  __builtin_prefetch(pixels + ahead + n - 1, 1);
  if (marks) __builtin_prefetch(marks + ahead + n - 1, 1);
}

}  // namespace velt
