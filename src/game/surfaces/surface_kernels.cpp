#include "game/surfaces/surface_kernels.h"

#include <atomic>

namespace velt {

namespace {

void stepped_indices_baseline(int32_t* out, int64_t n, int64_t index, int64_t step, int64_t ru, int64_t dru,
                              int64_t rv, int64_t drv, int64_t d) {
  for (int64_t k = 0; k < n; ++k) {
    out[k] = static_cast<int32_t>(index);
    step_texel_index(index, step, ru, dru, rv, drv, d);
  }
}

void linear_indices_baseline(int32_t* out, const int64_t* position, int64_t n, int64_t s0, int64_t u, int64_t su,
                             int64_t v, int64_t sv, int32_t base) {
  for (int64_t k = 0; k < n; ++k) {
    const int64_t o = position[k] - s0;
    const uint32_t uu = static_cast<uint32_t>(static_cast<uint64_t>(u + su * o) >> 32);
    const uint32_t vv = static_cast<uint32_t>(static_cast<uint64_t>(v + sv * o) >> 32);
    out[k] = static_cast<int32_t>(static_cast<uint32_t>(base) + uu + (vv << 6));
  }
}

void stepped_texels_baseline(uint8_t* out, int64_t n, const uint8_t* block, int64_t index, int64_t step, int64_t ru,
                             int64_t dru, int64_t rv, int64_t drv, int64_t d) {
  for (int64_t k = 0; k < n; ++k) {
    out[k] = block[index];
    step_texel_index(index, step, ru, dru, rv, drv, d);
  }
}

void linear_texels_baseline(uint8_t* out, size_t stride, const int64_t* position, int64_t n, const uint8_t* block,
                            int64_t s0, int64_t u, int64_t su, int64_t v, int64_t sv, int32_t base) {
  for (int64_t k = 0; k < n; ++k) {
    const int64_t o = position[k] - s0;
    const uint32_t uu = static_cast<uint32_t>(static_cast<uint64_t>(u + su * o) >> 32);
    const uint32_t vv = static_cast<uint32_t>(static_cast<uint64_t>(v + sv * o) >> 32);
    out[size_t(k) * stride] = block[static_cast<int32_t>(static_cast<uint32_t>(base) + uu + (vv << 6))];
  }
}

void table_texels_baseline(uint8_t* out, const uint8_t* index, int64_t n, const uint8_t* table) {
  for (int64_t k = 0; k < n; ++k) out[k] = table[index[k]];
}

constexpr SurfaceKernels kBaseline{"baseline",           stepped_indices_baseline, linear_indices_baseline,
                                   stepped_texels_baseline, linear_texels_baseline, table_texels_baseline,
                                   nullptr};

std::atomic<const SurfaceKernels*> g_picked{nullptr};

}  // namespace

#if defined(__x86_64__) && defined(__clang__)
namespace avx2 {
extern const SurfaceKernels kSurfaceKernels;
}
namespace avx512 {
extern const SurfaceKernels kSurfaceKernels;
}
#endif

const SurfaceKernels& baseline_surface_kernels() { return kBaseline; }

const SurfaceKernels* avx2_surface_kernels() {
#if defined(__x86_64__) && defined(__clang__)
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported ? &avx2::kSurfaceKernels : nullptr;
#else
  return nullptr;
#endif
}

const SurfaceKernels* avx512_surface_kernels() {
#if defined(__x86_64__) && defined(__clang__)
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  }();
  return supported ? &avx512::kSurfaceKernels : nullptr;
#else
  return nullptr;
#endif
}

const SurfaceKernels& surface_kernels() {
  if (const SurfaceKernels* picked = g_picked.load(std::memory_order_relaxed)) return *picked;
  static const SurfaceKernels* const fastest =
      avx512_surface_kernels() ? avx512_surface_kernels()
                               : (avx2_surface_kernels() ? avx2_surface_kernels() : &kBaseline);
  return *fastest;
}

void use_surface_kernels(const SurfaceKernels* kernels) { g_picked.store(kernels, std::memory_order_relaxed); }

}  // namespace velt
