#include "game/surfaces/rect_surface_rows.h"

#include <atomic>

#include "game/scene/native_rasteriser.h"

namespace velt {

namespace {

std::atomic<FlatRows> g_picked_flat_rows{nullptr};

}  // namespace

#if defined(__x86_64__) && defined(__clang__)
namespace avx512 {
int64_t flat_rows(const FlatRowsPart& part, int64_t first, int64_t end);
}
#endif

int64_t flat_rows_baseline(const FlatRowsPart& part, int64_t first, int64_t end) {
  const uint64_t w = uint64_t(part.width);
  int64_t left = part.left, right = part.right;
  for (int64_t i = first; i < end; ++i, left += part.left_step, right += part.right_step) {
    if (left < 0 || right < 0) return i;
    const uint64_t xs = uint64_t(left) / 0xA00000;
    const uint64_t xe = (uint64_t(right) + 0x500000) / 0xA00000;
    if (xe <= xs) continue;
    if (xe > w) return i;
    const size_t row = size_t(i) * w;
    const size_t n = xe - xs;
    // A part's rows run down the surface a row apart: the span three rows
    // below is asked for now, as at HD sizes its lines are store misses.
    const size_t ahead = row + xs + 3 * w;
    if (ahead + n <= part.plane_size) {
      for (size_t k = 0; k < n; k += 64) {
        __builtin_prefetch(part.pixels + ahead + k, 1);
        __builtin_prefetch(part.marks + ahead + k, 1);
      }
      __builtin_prefetch(part.pixels + ahead + n - 1, 1);
      __builtin_prefetch(part.marks + ahead + n - 1, 1);
    }
    raster::fill_run(part.marks + row + xs, 1, n);
    raster::flat_span_fill(part.pixels + row, int32_t(xs), int32_t(xe), part.fill);
  }
  return end;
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
  if (const FlatRows picked = g_picked_flat_rows.load(std::memory_order_relaxed)) return picked;
  static const FlatRows fastest = flat_rows_avx512() ? flat_rows_avx512() : &flat_rows_baseline;
  return fastest;
}

void use_flat_rows(FlatRows rows) { g_picked_flat_rows.store(rows, std::memory_order_relaxed); }

}  // namespace velt
