/*
 * Routes the per-line drawing functions to one of two builds of the same kernels, a baseline one
 * and, where compiled in and supported by the processor, an AVX2 one. pick_line_kernels installs
 * the fastest build unless use_line_kernels has already set one, and both keep g_straight_row_pass
 * in step with the chosen table. The remaining functions forward their arguments through
 * line_kernels().
 */
#include "gba/ppu_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gba/ppu.h"

namespace gba::ppu {

namespace baseline {
// The body is included as text inside this namespace, so its definitions become baseline's own and
// can't clash with those in avx2. The name and the macro have to come before the include for the
// body to see them.
constexpr const char* kKernelsName = "baseline";
#define KORVANE_PPU_AVX2 0
#include "gba/ppu_kernels_body.h"
#undef KORVANE_PPU_AVX2
}  // namespace baseline

#if KORVANE_PPU_AVX2_BUILD
namespace avx2 {
// A const object at namespace scope has internal linkage by default; extern makes this refer to
// the table defined in another translation unit.
extern const LineKernels kKernels;
}
#endif

const LineKernels& baseline_line_kernels() { return baseline::kKernels; }

const LineKernels* avx2_line_kernels() {
#if KORVANE_PPU_AVX2_BUILD
  // The processor is asked once, on the first call; later calls reuse the answer. Null tells the
  // caller to use the baseline table.
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported ? &avx2::kKernels : nullptr;
#else
  return nullptr;
#endif
}

std::atomic<const LineKernels*> detail::g_line_kernels{nullptr};
std::atomic<StraightRowPass> g_straight_row_pass{nullptr};

const LineKernels& detail::pick_line_kernels() {
  static const LineKernels* const fastest = avx2_line_kernels() ? avx2_line_kernels() : &baseline::kKernels;
  // A build picked meanwhile by use_line_kernels stays.
  const LineKernels* expected = nullptr;
  // Only an empty slot is filled. On failure the exchange writes the table already installed into
  // expected, so the return below hands back that one; on success expected stays null and fastest
  // is returned.
  if (g_line_kernels.compare_exchange_strong(expected, fastest, std::memory_order_relaxed))
    g_straight_row_pass.store(fastest->straight_bitmap_row, std::memory_order_relaxed);
  return *(expected != nullptr ? expected : fastest);
}

// Null clears both pointers, which leaves the slot open for pick_line_kernels to fill again.
void use_line_kernels(const LineKernels* kernels) {
  detail::g_line_kernels.store(kernels, std::memory_order_relaxed);
  g_straight_row_pass.store(kernels != nullptr ? kernels->straight_bitmap_row : nullptr, std::memory_order_relaxed);
}

void render_native_line(uint8_t* row_out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                        const uint8_t* oam, const uint8_t* palette, const LineCaches* caches) {
  line_kernels().native_line(row_out, line, dispcnt, io, vram, oam, palette, caches);
}

bool draw_sprite_layer(uint32_t* sprites, int line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                       Mosaic mosaic, int x_begin, int count, const SpriteLineIndex* index,
                       const SpriteSlotOptions* options) {
  return line_kernels().sprite_layer(sprites, line, dispcnt, vram, oam, mosaic, x_begin, count, index, options);
}

void mark_obj_window_scanline(bool* flags, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                              uint32_t width, uint32_t height, uint16_t mosaic, const SpriteLineIndex* index) {
  line_kernels().obj_window(flags, line, dispcnt, vram, oam, width, height, mosaic, index);
}

void draw_line_backgrounds(uint32_t* top, uint32_t* second, const LineTargets& targets, const BackgroundPass* passes,
                           int n, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, int x_begin,
                           int count, uint32_t* layer, bool ask_provider) {
  line_kernels().line_backgrounds(top, second, targets, passes, n, line, dispcnt, io, vram, x_begin, count, layer,
                                  ask_provider);
}

void init_records(uint32_t* top, uint32_t* second, int count, const LineTargets& t) {
  // Shares one kernel with init_records_with_sprites; the null sprite pointer means there is no
  // layer to merge.
  line_kernels().line_records(top, second, nullptr, count, t);
}

void init_records_with_sprites(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count,
                               const LineTargets& t) {
  line_kernels().line_records(top, second, sprites, count, t);
}

void insert_background(uint32_t* top, uint32_t* second, const uint32_t* layer, int count, unsigned bg,
                       const LineTargets& t) {
  line_kernels().insert_background(top, second, layer, count, bg, t);
}

// Works on records that already hold values, whereas init_records_with_sprites starts them from
// the backdrop.
void merge_sprite_layer(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count, const LineTargets& t) {
  line_kernels().merge_sprite_layer(top, second, sprites, count, t);
}

// __restrict promises that out overlaps none of the inputs, so a caller must not compose in place.
void compose_line(uint8_t* __restrict out, const uint32_t* top, const uint32_t* second, int count, const Effects& e,
                  const uint8_t* palette, const PaletteRgb* palette_rgb) {
  line_kernels().compose_line(out, top, second, count, e, palette, palette_rgb);
}

}  // namespace gba::ppu
