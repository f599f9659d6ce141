// The hot passes of the line renderers, built twice from one source
// (ppu_kernels_body.h): once for the baseline instruction set and once for
// AVX2, picked at run time by what the CPU runs. Both give the same records
// and pixels; only their speed differs.
#pragma once

#include <atomic>
#include <cstdint>

#include "gba/ppu_render.h"

// Whether this build has the AVX2 one (x86-64 with clang).
#if defined(__x86_64__) && defined(__clang__)
#define KORVANE_PPU_AVX2_BUILD 1
#else
#define KORVANE_PPU_AVX2_BUILD 0
#endif

namespace gba::ppu {

struct LineKernels {
  const char* name;
  void (*native_line)(uint8_t* row_out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                      const uint8_t* oam, const uint8_t* palette, const LineCaches* caches);
  // A plain bitmap line that straight_bitmap_source (ppu_render.h) finds a
  // row for: its 240 colours as they stand.
  void (*straight_bitmap_row)(uint8_t* row_out, const uint8_t* source);
  bool (*sprite_layer)(uint32_t* sprites, int line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                       Mosaic mosaic, int x_begin, int count, const SpriteLineIndex* index,
                       const SpriteSlotOptions* options);
  void (*obj_window)(bool* flags, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                     uint32_t width, uint32_t height, uint16_t mosaic, const SpriteLineIndex* index);
  void (*line_records)(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count, const LineTargets& t);
  void (*merge_sprite_layer)(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count, const LineTargets& t);
  void (*insert_background)(uint32_t* top, uint32_t* second, const uint32_t* layer, int count, unsigned bg,
                            const LineTargets& t);
  void (*line_backgrounds)(uint32_t* top, uint32_t* second, const LineTargets& targets, const BackgroundPass* passes,
                           int n, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, int x_begin,
                           int count, uint32_t* layer, bool ask_provider);
  void (*compose_line)(uint8_t* out, const uint32_t* top, const uint32_t* second, int count, const Effects& e,
                       const uint8_t* palette, const PaletteRgb* palette_rgb);
};

// The baseline build, which every CPU runs.
const LineKernels& baseline_line_kernels();
// The AVX2 build, or null where the CPU (or this build's target) lacks it.
const LineKernels* avx2_line_kernels();
namespace detail {
// The build in use, null until first asked for.
extern std::atomic<const LineKernels*> g_line_kernels;
const LineKernels& pick_line_kernels();
}  // namespace detail

// The build every renderer uses: the fastest this CPU runs, chosen once,
// unless use_line_kernels picked another. Asked for on every line, so the
// common case is one load.
inline const LineKernels& line_kernels() {
  if (const LineKernels* in_use = detail::g_line_kernels.load(std::memory_order_relaxed)) return *in_use;
  return detail::pick_line_kernels();
}
// The build in use, or null before line_kernels first picked one.
inline const LineKernels* line_kernels_if_picked() { return detail::g_line_kernels.load(std::memory_order_relaxed); }
// Lets tests run every renderer on a given build; null goes back to the
// fastest.
void use_line_kernels(const LineKernels* kernels);

}  // namespace gba::ppu
