#include "game/ground/ground_rows.h"

#include <atomic>

#include "game/ground/ground_map.h"
#include "game/surfaces/surface_kernels.h"

namespace velt {

namespace {

std::atomic<bool> g_baseline{false};

}  // namespace

#if defined(__x86_64__) && defined(__clang__)
namespace avx2 {
void rotated_ground_row(uint8_t* out, int64_t count, const uint8_t* texels, const RotatedGroundRow& row);
}
#endif

RotatedGroundSteps rotated_ground_steps(int64_t sx, int64_t sy, int64_t d) {
  const ground_detail::Stepper x(0, sx, d), y(0, sy, d), x8(0, 8 * sx, d), y8(0, 8 * sy, d);
  return RotatedGroundSteps{x.dq, x.dr, y.dq, y.dr, x8.dq, x8.dr, y8.dq, y8.dr};
}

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
  int64_t at = (ty.q - row.origin_y) * row_step + (tx.q - row.origin_x);
  const int64_t step = tx.dq + ty.dq * row_step, drx = tx.dr, dry = ty.dr;
  int64_t rx = tx.r, ry = ty.r;
  const uint64_t* const hidden = row.hidden;
  for (int64_t j = 0; j < count; ++j) {
    if (!rotated_ground_hidden(hidden, j)) out[j] = texel[at];
    rx += drx;
    const bool carry_x = rx >= d;
    rx -= carry_x ? d : 0;
    ry += dry;
    const bool carry_y = ry >= d;
    ry -= carry_y ? d : 0;
    at += step + int64_t{carry_x} + (carry_y ? row_step : 0);
  }
}

RotatedGroundRowFn avx2_rotated_ground_row() {
#if defined(__x86_64__) && defined(__clang__)
  // The surfaces' kernels already ask the CPU once.
  return avx2_surface_kernels() != nullptr ? &avx2::rotated_ground_row : nullptr;
#else
  return nullptr;
#endif
}

RotatedGroundRowFn rotated_ground_row() {
  static const RotatedGroundRowFn fastest =
      avx2_rotated_ground_row() ? avx2_rotated_ground_row() : &rotated_ground_row_baseline;
  return g_baseline.load(std::memory_order_relaxed) ? &rotated_ground_row_baseline : fastest;
}

void use_baseline_ground_rows(bool baseline) { g_baseline.store(baseline, std::memory_order_relaxed); }

}  // namespace velt
