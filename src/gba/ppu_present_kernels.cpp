/*
 * Gives the plain C++ build of the presentation row pass and picks which build callers get. A row
 * takes the smallest record at each pixel, looks its colour up and reports the columns that need
 * the full composer; the packed form then turns the colours into bytes. The getters return null
 * for a build the CPU or target lacks, and each wider build is offered only if the narrower one
 * is. present_kernels() falls back to the baseline table here.
 */
#include "gba/ppu_present_kernels.h"

#include <algorithm>

#include "gba/ppu_compose.h"
#include "gba/ppu_kernels.h"

namespace gba::ppu {

namespace {

uint32_t row_baseline(uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                      const PresentRowInputs& in, uint32_t* slow) {
  uint32_t slow_count = 0;
  for (uint32_t k = 0; k < width; ++k) {
    const uint32_t native_top = in.top[k];
    uint32_t t = native_top;
    bool valid = false;
    if (fine != nullptr) {
      // ORing in a gate of kNone sets all of its bits in the record, so a masked sprite sample
      // counts as absent.
      const uint32_t f = fine[k] | in.fine_gate[k];
      valid = pixel::is_valid(f);
      const uint32_t nearest = std::min(in.sprites[k], f);
      const uint32_t gate = in.first_gate[k];
      // The last term moves the bit two places above kFirstTarget down onto it, so a record
      // carrying that bit becomes a first target where the gate is open.
      const uint32_t rec = nearest | in.sprite_second | (in.sprite_first & gate) | ((nearest >> 2) & gate);
      // The native top may already hold a native sprite, so the pixel restarts from the top
      // without sprites; rec has merged native and replaced sprites.
      if (valid) t = std::min(in.base_top[k], rec);
    }
    for (int a = 0; a < in.layer_count; ++a) {
      const uint32_t byte = layers[a][k];
      t = std::min(t, byte != 0 ? in.layer_record[a][k] | byte : pixel::kNone);
    }
    // Nothing replaced this pixel, so its finished native colour stands and it skips the composer,
    // even if its record is direct or semi-transparent.
    if (!valid && t == native_top) {
      rgb[k] = in.native_rgb[k];
      continue;
    }
    // Bit 17 of the record selects the brightened half: entry 5 reads index 5, or 517 with that
    // bit set.
    rgb[k] = in.colours[(t & 0x1FFu) | ((t >> 8) & 512u)];
    if (t & (pixel::kDirect | pixel::kSemiTransparent)) slow[slow_count++] = k;
  }
  return slow_count;
}

void pack_baseline(uint8_t* out, const uint32_t* rgb, uint32_t count) {
  if (count == 0) return;
  // Each store writes four bytes and the next pixel overwrites the fourth. The last pixel goes
  // bytewise so nothing past 3 x count is touched.
  for (uint32_t k = 0; k + 1 < count; ++k) store32(out + 3 * k, rgb[k]);
  const uint32_t last = rgb[count - 1];
  out[3 * (count - 1)] = static_cast<uint8_t>(last);
  out[3 * (count - 1) + 1] = static_cast<uint8_t>(last >> 8);
  out[3 * (count - 1) + 2] = static_cast<uint8_t>(last >> 16);
}

uint32_t row_packed_baseline(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers,
                             uint32_t width, const PresentRowInputs& in, uint32_t* slow) {
  const uint32_t slow_count = row_baseline(rgb, fine, layers, width, in, slow);
  pack_baseline(out, rgb, width);
  return slow_count;
}

void sprite_run_baseline(uint32_t* records, const uint8_t* indices, uint32_t count, uint32_t base) {
  const uint32_t depth = base >> pixel::kDepthShift;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t candidate = base + indices[k], r = records[k];
    // The depth test keeps a sprite's first shown sample: after base + 3 is stored, a later index
    // 1 would be smaller but is refused.
    const bool take = (indices[k] != 0) & ((r >> pixel::kDepthShift) != depth) & (candidate < r);
    records[k] = take ? candidate : r;
  }
}

void spread_baseline(uint32_t* out, const uint32_t* per_column, const uint16_t* native_of, uint32_t width) {
  for (uint32_t k = 0; k < width; ++k) out[k] = per_column[native_of[k]];
}

constexpr PresentKernels kBaseline{"baseline",          row_baseline, row_packed_baseline, pack_baseline,
                                   sprite_run_baseline, spread_baseline};

}  // namespace

#if KORVANE_PPU_AVX2_BUILD
namespace avx2 {
extern const PresentKernels kPresentKernels;
HiddenBlocksFn avx2_hidden_blocks_form();
EmptyRecordsFn avx2_empty_records_form();
}
namespace avx512 {
extern const PresentKernels kPresentKernels;
extern const PresentKernels kPresentKernelsVbmi;
}
#endif

const PresentKernels& baseline_present_kernels() { return kBaseline; }

const PresentKernels* avx2_present_kernels() {
#if KORVANE_PPU_AVX2_BUILD
  // The line renderers' build already asks the CPU once.
  return avx2_line_kernels() != nullptr ? &avx2::kPresentKernels : nullptr;
#else
  return nullptr;
#endif
}

HiddenBlocksFn avx2_hidden_blocks() {
#if KORVANE_PPU_AVX2_BUILD
  return avx2_present_kernels() != nullptr ? avx2::avx2_hidden_blocks_form() : nullptr;
#else
  return nullptr;
#endif
}

EmptyRecordsFn avx2_empty_records() {
#if KORVANE_PPU_AVX2_BUILD
  return avx2_present_kernels() != nullptr ? avx2::avx2_empty_records_form() : nullptr;
#else
  return nullptr;
#endif
}

const PresentKernels* avx512_present_kernels() {
#if KORVANE_PPU_AVX2_BUILD
  static const bool supported = avx2_present_kernels() != nullptr && __builtin_cpu_supports("avx512f") != 0 &&
                                __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
  return supported ? &avx512::kPresentKernels : nullptr;
#else
  return nullptr;
#endif
}

const PresentKernels* avx512_vbmi_present_kernels() {
#if KORVANE_PPU_AVX2_BUILD
  static const bool supported = avx512_present_kernels() != nullptr && __builtin_cpu_supports("avx512vbmi") != 0;
  return supported ? &avx512::kPresentKernelsVbmi : nullptr;
#else
  return nullptr;
#endif
}

const PresentKernels& present_kernels() {
  static const PresentKernels* const fastest = avx512_vbmi_present_kernels() != nullptr ? avx512_vbmi_present_kernels()
                                               : avx512_present_kernels() != nullptr    ? avx512_present_kernels()
                                                                                        : avx2_present_kernels();
  // The switch is compared on each call, so changing the line renderers' build takes effect here
  // although the fastest build is cached.
  return fastest != nullptr && &line_kernels() != &baseline_line_kernels() ? *fastest : kBaseline;
}

}  // namespace gba::ppu
