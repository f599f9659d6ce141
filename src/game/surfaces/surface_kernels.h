// The per-pixel passes of the textured surface primitives: texel indices of
// one HD span and the texels at them, built for the baseline instruction set
// and for AVX2 and picked at run time by what the CPU runs. Both give the
// same bytes. The primitives call the texel passes; the index passes say
// which texels those read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velt {

// A textured triangle part's rows for triangle_rows: the part's own values
// and where its edges stand at row i (the left and right x, and the four
// edge texture coordinates floor(edge / height) as quotient and remainder:
// left u, left v, right u, right v).
struct TriangleRowsPart {
  uint8_t* pixels;
  uint8_t* marks;
  size_t plane_size;
  int64_t width;
  const uint8_t* block;  // every texel of the part, at box_lo
  int64_t box_lo;
  int64_t block_last;    // the block's last index
  int64_t height;        // the edge coordinates' divisor
  int64_t lx_step, rx_step;
  int64_t dq[4], dr[4];  // the edge coordinates' move a row
};
struct TriangleRowsAt {
  int64_t i, lx, rx;
  int64_t q[4], r[4];
};

// A column-mode quad's lines are drawn this many at a time into a buffer of
// rows this wide and merged into the planes a row at a time: 32 lines make
// each merged row one 32-byte store where 16 made two half-filled ones, and
// halve the block set-ups a quad.
constexpr int kMergeLines = 32;

// One line's terms for linear_texel_pairs, as linear_texels takes them.
struct LinearLine {
  int64_t s0, len, u, su, v, sv;
};

// A run of row-mode quad lines for linear_rows: the planes and block they
// share, and each line's row (its first byte in the planes), its pixels
// [js, je) and its terms, as linear_texels takes them.
struct LinearRowPlanes {
  uint8_t* pixels;
  uint8_t* marks;  // null on a surface without them
  size_t plane_size;
  size_t width;
  const int64_t* position;
  const uint8_t* block;
  int32_t base;
};
struct LinearRow {
  int64_t at, js, je;
  LinearLine terms;
};

struct SurfaceKernels {
  const char* name;
  // out[k] for k < n: index, then index += step + cu + 64 * cv after each
  // pixel, where cu (cv) is the carry of ru += dru (rv += drv) past d
  // (0 <= ru, rv, dru, drv < d < 2^61). Every index fits in 32 bits. May
  // write up to three more entries past out[n - 1].
  void (*stepped_indices)(int32_t* out, int64_t n, int64_t index, int64_t step, int64_t ru, int64_t dru, int64_t rv,
                          int64_t drv, int64_t d);
  // out[k] = base + ((u + su * o) >> 32) + 64 * ((v + sv * o) >> 32), wrapped
  // to 32 bits, with o = position[k] - s0 clamped to [0, len], len in
  // [0, 2^31), |position[k] - s0| < 2^62, su and sv in 32 bits and |u|,
  // |v| < 2^61.
  void (*linear_indices)(int32_t* out, const int64_t* position, int64_t n, int64_t s0, int64_t len, int64_t u,
                         int64_t su, int64_t v, int64_t sv, int32_t base);
  // out[k] = block[i_k] for k < n, i_k the indices stepped_indices gives,
  // without storing them.
  void (*stepped_texels)(uint8_t* out, int64_t n, const uint8_t* block, int64_t index, int64_t step, int64_t ru,
                         int64_t dru, int64_t rv, int64_t drv, int64_t d);
  // out[k * stride] = block[the index linear_indices gives at k] likewise,
  // every such index lying in 32 bits before the wrap (as one into a block
  // does) and the positions never falling along the line (as an axis's
  // pixel positions do).
  void (*linear_texels)(uint8_t* out, size_t stride, const int64_t* position, int64_t n, const uint8_t* block,
                        int64_t s0, int64_t len, int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base);
  // Two column-mode lines side by side over the same pixels: out[k *
  // kMergeLines] and out[k * kMergeLines + 1] for k < n get what
  // linear_texels gives at k for line a and for line b, every such index
  // lying in [0, 2^31) (inside the block). Null where a build has none.
  void (*linear_texel_pairs)(uint8_t* out, const int64_t* position, int64_t n, const uint8_t* block,
                             const LinearLine& a, const LinearLine& b, int32_t base);
  // out[k] = table[index[k]] for k < n, every index below 128 and the
  // table 128 bytes.
  void (*table_texels)(uint8_t* out, const uint8_t* index, int64_t n, const uint8_t* table);
  // Draws a textured triangle part's rows from at.i towards end as
  // draw_textured_triangle_surface does where the part's texels lie in one
  // block and its moves are small, several rows at once; stops before rows
  // it cannot take (an edge below 0 or past 2^52) and leaves `at` at the
  // first row not drawn. Null where a build has none.
  void (*triangle_rows)(const TriangleRowsPart& part, TriangleRowsAt& at, int64_t end);
  // A column-mode quad's block of kMergeLines lines, drawn into buffer[j]
  // (one row per surface row j), into the planes: for rows j in [lo, hi) and
  // k < kMergeLines, pixels[j * width + k] = buffer[j][k] and
  // marks[j * width + k] = 1 where js[k] <= j < je[k]; no other byte changes.
  // Marks are 0 or 1; a null `marks` (a surface without them) takes none. Rows below `rows` (the planes' height) may be asked
  // for ahead.
  void (*merge_lines)(uint8_t* pixels, uint8_t* marks, size_t width, int64_t rows,
                      const uint8_t (*buffer)[kMergeLines], int64_t lo, int64_t hi, const int16_t* js,
                      const int16_t* je);
  // Row-mode quad lines line[0, n), each drawn as linear_texels draws it at
  // stride 1 into pixels + at + js, its marks set over the same bytes and
  // the span three rows below asked for as prefetch_rows_below asks: one
  // call for a run of lines, where a call a line spilled the quad's line
  // steppers around each. Every line is nonempty and on its own row, its
  // terms as linear_texels takes them. Null where a build has none.
  void (*linear_rows)(const LinearRowPlanes& planes, const LinearRow* line, int64_t n) = nullptr;
};

namespace baseline {
void merge_lines(uint8_t* pixels, uint8_t* marks, size_t width, int64_t rows, const uint8_t (*buffer)[kMergeLines],
                 int64_t lo, int64_t hi, const int16_t* js, const int16_t* je);
}  // namespace baseline

// merge_lines' look ahead: rows run down the planes a row apart, and at HD
// sizes they outgrow the caches, so the block's bytes three rows on are
// fetched early.
inline void prefetch_merge_row(uint8_t* pixels, uint8_t* marks, size_t width, int64_t rows, int64_t j) {
  if (j + 3 >= rows) return;
  __builtin_prefetch(pixels + size_t(j + 3) * width, 1);
  __builtin_prefetch(pixels + size_t(j + 3) * width + (kMergeLines - 1), 1);
  if (!marks) return;
  __builtin_prefetch(marks + size_t(j + 3) * width, 1);
  __builtin_prefetch(marks + size_t(j + 3) * width + (kMergeLines - 1), 1);
}

// One pixel's step of stepped_indices.
inline void step_texel_index(int64_t& index, int64_t step, int64_t& ru, int64_t dru, int64_t& rv, int64_t drv,
                             int64_t d) {
  ru += dru;
  const bool cu = ru >= d;
  ru -= cu ? d : 0;
  rv += drv;
  const bool cv = rv >= d;
  rv -= cv ? d : 0;
  index += step + int64_t{cu} + (int64_t{cv} << 6);
}

const SurfaceKernels& baseline_surface_kernels();
// Null where this build or CPU has none.
const SurfaceKernels* avx2_surface_kernels();
const SurfaceKernels* avx512_surface_kernels();
// The fastest the CPU runs, unless a test picked one.
const SurfaceKernels& surface_kernels();
// For tests comparing the builds; null goes back to the fastest.
void use_surface_kernels(const SurfaceKernels* kernels);

}  // namespace velt
