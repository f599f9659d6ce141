// The per-pixel pass of presentation rendering for lines whose colours come
// from palette tables (no alpha mode): every output pixel of a row takes the
// nearest of its native records, its replaced-sprite record and the bytes of
// its replacement layers, and the colour of that record. Built for the
// baseline instruction set, for AVX2 and for AVX-512; the build follows the line
// renderers' (line_kernels), so both are run by the same switch. Both give
// the same colours.
#pragma once

#include <cstdint>

namespace gba::ppu {

// What every output pixel of one band needs, laid out per output pixel (the
// band's rows share them).
struct PresentRowInputs {
  const uint32_t* top = nullptr;       // native top record
  const uint32_t* base_top = nullptr;  // native top record without sprites
  const uint32_t* sprites = nullptr;   // native sprite layer record, pixel::kNone where none
  const uint32_t* first_gate = nullptr;  // pixel::kFirstTarget where the window lets effects through, else 0
  const uint32_t* fine_gate = nullptr;   // 0 where a replaced sprite may show, else pixel::kNone
  const uint32_t* native_rgb = nullptr;  // the native colour
  const uint32_t* layer_record[4] = {};  // each layer's record but for its byte, pixel::kNone where masked
  int layer_count = 0;
  uint32_t sprite_second = 0;  // pixel::kSecondTarget when sprites are second targets
  uint32_t sprite_first = 0;   // pixel::kFirstTarget when sprites are first targets
  const uint32_t* colours = nullptr;  // RGB888 of palette entries 0-511, then the same brightened
  // The same colours as three planes of 1024 bytes (red, green, blue), or
  // null; a build that looks colours up with byte permutes needs them.
  const uint8_t* colour_planes = nullptr;
  // The row's blocks of 16 pixels (bit b of word b / 64 for pixels 16 b to
  // 16 b + 15) where layer front_layer's byte is set on every pixel and its
  // record is nearer than every other record there, or null. A build may
  // take those pixels' colours from that layer alone; all give the same.
  const uint64_t* front_blocks = nullptr;
  int front_layer = 0;
  // The front layer's record is one value over the whole row (its first
  // entry). A build may then take a front block's colours from the layer's
  // bytes and that record alone; all give the same.
  bool front_record_uniform = false;
  // Every layer_record row and, with replaced sprites, the sprites,
  // first_gate and fine_gate rows hold one value over the whole row (as
  // without windows and native sprites). A build may then read each one's
  // first entries alone; all give the same.
  bool gates_uniform = false;
};

struct PresentKernels {
  const char* name;
  // Colours of one row of width pixels into rgb. fine is the row's
  // replaced-sprite records (null: none), layers[a] the row of layer a.
  // Pixels whose nearest record is a direct colour or semi-transparent need
  // the whole composer: their columns go to slow (returns how many), their
  // colours are left to the caller.
  uint32_t (*row)(uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                  const PresentRowInputs& in, uint32_t* slow);
  // row, with the colours going on as RGB888 bytes to out (3 a pixel, as
  // pack gives them; rgb is scratch of width entries). The bytes of the
  // slow pixels are left to the caller too.
  uint32_t (*row_packed)(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers,
                         uint32_t width, const PresentRowInputs& in, uint32_t* slow);
  // count RGB888 pixels of rgb (red lowest) as 3 bytes each.
  void (*pack)(uint8_t* out, const uint32_t* rgb, uint32_t count);
  // One replaced sprite's run of samples into a row of its nearest records:
  // a shown sample (index non-zero) becomes base + index where that is
  // nearer, unless the record is already this sprite's (same depth as base).
  void (*sprite_run)(uint32_t* records, const uint8_t* indices, uint32_t count, uint32_t base);
  // out[k] = per_column[native_of[k]] for k < width: a band's value of
  // each native column (240 of them) over the output columns it covers.
  void (*spread)(uint32_t* out, const uint32_t* per_column, const uint16_t* native_of, uint32_t width);
};

// presentation_hidden_blocks (ppu_present.h) of one build.
using HiddenBlocksFn = void (*)(uint64_t* hidden, const uint8_t* layer_row, const uint64_t* block_open,
                                uint32_t full_blocks);
// The AVX2 build's, or null where the CPU (or this build's target) lacks
// it; presentation_hidden_blocks takes it wherever present_kernels is not
// the baseline.
HiddenBlocksFn avx2_hidden_blocks();
// count replaced-sprite records emptied (pixel::kNone) by one build.
using EmptyRecordsFn = void (*)(uint32_t* records, uint32_t count);
// The AVX2 build's, or null as avx2_hidden_blocks.
EmptyRecordsFn avx2_empty_records();

const PresentKernels& baseline_present_kernels();
// The AVX2 build, or null where the CPU (or this build's target) lacks it.
const PresentKernels* avx2_present_kernels();
// The AVX-512 build, or null where the CPU (or this build's target) lacks
// it.
const PresentKernels* avx512_present_kernels();
// The AVX-512 build whose row passes look colours up in the colour planes
// with byte permutes (VBMI) instead of gathers, or null where the CPU lacks
// them.
const PresentKernels* avx512_vbmi_present_kernels();
// The build the line renderers use: AVX-512 where the CPU has it, else
// AVX2, unless they were set to the baseline one.
const PresentKernels& present_kernels();

}  // namespace gba::ppu
