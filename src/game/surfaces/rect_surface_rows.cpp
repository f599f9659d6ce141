/*
 * Decides at run time which build of the two row fills draws, and holds the baseline builds.
 * Callers get a function pointer from flat_rows or table_rows: one stored through use_flat_rows or
 * use_table_rows wins, otherwise the widest build the CPU supports, worked out once and
 * remembered. Outside x86-64 clang builds the AVX getters return nullptr, which leaves the
 * baselines as the default.
 */
#include "game/surfaces/rect_surface_rows.h"

#include <atomic>

#include <cstring>

#include "game/scene/native_rasteriser.h"
#include "game/surfaces/surface_kernels.h"

namespace velt {

namespace {

std::atomic<FlatRows> g_picked_flat_rows{nullptr};
std::atomic<TableRows> g_picked_table_rows{nullptr};

}  // namespace

#if defined(__x86_64__) && defined(__clang__)
namespace avx2 {
int64_t flat_rows(const FlatRowsPart& part, int64_t first, int64_t end);
void table_rows(const TableRowsPart& part, const uint8_t* texels, int64_t first, int64_t end);
}
namespace avx512 {
int64_t flat_rows(const FlatRowsPart& part, int64_t first, int64_t end);
void table_rows(const TableRowsPart& part, const uint8_t* texels, int64_t first, int64_t end);
}

namespace {
bool runs_avx2() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}
}  // namespace
#endif

int64_t flat_rows_baseline(const FlatRowsPart& part, int64_t first, int64_t end) {
  const uint64_t w = uint64_t(part.width);
  // These are the edges at row `first`, not at row 0, so a caller that splits a part has to step
  // them to each piece's first row.
  int64_t left = part.left, right = part.right;
  for (int64_t i = first; i < end; ++i, left += part.left_step, right += part.right_step) {
    // Tested while still signed: the casts below would turn a negative edge into a huge x. Rows
    // before i are already drawn when this returns.
    if (left < 0 || right < 0) return i;
    // A pixel is 0xA00000 units wide; left rounds down, right to nearest with halves up. Left
    // 0x1400000 and right 0x1E00000 + 0x500000 give xs 2 and xe 4, so pixels 2 and 3.
    const uint64_t xs = uint64_t(left) / 0xA00000;
    const uint64_t xe = (uint64_t(right) + 0x500000) / 0xA00000;
    // Comes before the width test, so an empty span beyond the right side is skipped, not refused.
    if (xe <= xs) continue;
    if (xe > w) return i;
    const size_t row = size_t(i) * w;
    const size_t n = xe - xs;
    prefetch_span_below(part.pixels, part.marks, part.plane_size, w, row + xs, n);
    if (part.marks) raster::fill_run(part.marks + row + xs, 1, n);
    raster::flat_span_fill(part.pixels + row, int32_t(xs), int32_t(xe), part.fill);
  }
  return end;
}

FlatRows flat_rows_avx2() {
#if defined(__x86_64__) && defined(__clang__)
  return runs_avx2() ? &avx2::flat_rows : nullptr;
#else
  return nullptr;
#endif
}

FlatRows flat_rows_avx512() {
#if defined(__x86_64__) && defined(__clang__)
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("bmi2");
  }();
  return supported ? &avx512::flat_rows : nullptr;
#else
  return nullptr;
#endif
}

FlatRows flat_rows() {
  // Relaxed order is enough, as the pointer leads to code and no other data is published with it.
  if (const FlatRows picked = g_picked_flat_rows.load(std::memory_order_relaxed)) return picked;
  static const FlatRows fastest =
      flat_rows_avx512() ? flat_rows_avx512() : (flat_rows_avx2() ? flat_rows_avx2() : &flat_rows_baseline);
  return fastest;
}

void use_flat_rows(FlatRows rows) { g_picked_flat_rows.store(rows, std::memory_order_relaxed); }

// The first row through the table, the rest copies of the row above.
void table_rows_baseline(const TableRowsPart& part, const uint8_t* texels, int64_t first, int64_t end) {
  const size_t w = size_t(part.width), n = size_t(part.n);
  alignas(16) uint8_t table[128] = {};
  // The lookup gets a full 128-byte table, zero past the texels; a texel_count above 128 would
  // overrun it.
  std::memcpy(table, texels, size_t(part.texel_count));
  for (int64_t i = first; i < end; ++i) {
    const size_t at = size_t(i) * w + size_t(part.col_begin);
    prefetch_span_below(part.pixels, part.marks, part.plane_size, w, at, n);
    // Compared with `first`, not 0: the row above a run's first row may hold other texels.
    if (i == first) {
      surface_kernels().table_texels(part.pixels + at, part.offsets, part.n, table);
    } else {
      std::memcpy(part.pixels + at, part.pixels + at - w, n);
    }
    if (part.marks) raster::fill_run(part.marks + at, 1, n);
  }
}

TableRows table_rows_avx2() {
#if defined(__x86_64__) && defined(__clang__)
  return runs_avx2() ? &avx2::table_rows : nullptr;
#else
  return nullptr;
#endif
}

TableRows table_rows_avx512() {
#if defined(__x86_64__) && defined(__clang__)
  // Asks for VBMI on top of what flat_rows_avx512 needs, for the byte permute across two
  // registers, so a CPU may get AVX-512 flat rows and AVX2 table rows.
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
  }();
  return supported ? &avx512::table_rows : nullptr;
#else
  return nullptr;
#endif
}

TableRows table_rows() {
  if (const TableRows picked = g_picked_table_rows.load(std::memory_order_relaxed)) return picked;
  static const TableRows fastest =
      table_rows_avx512() ? table_rows_avx512() : (table_rows_avx2() ? table_rows_avx2() : &table_rows_baseline);
  return fastest;
}

void use_table_rows(TableRows rows) { g_picked_table_rows.store(rows, std::memory_order_relaxed); }

}  // namespace velt
