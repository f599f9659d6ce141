// Presentation rendering: the native line renderer drawing each native line
// as a band of a larger picture (240-4096 x 160-4096), in which some
// backgrounds and sprites are replaced by finer versions. Windows,
// priorities, the other layers and the colour effects still come from the
// native registers and memory.
#pragma once

#include <cstdint>
#include <vector>

#include "gba/ppu.h"
#include "gba/ppu_render.h"

namespace gba::ppu {

// RGB888 of every palette entry as it stands and as a first target under
// brightness, for the palette and effects they were made from.
struct PresentationColourTables {
  uint8_t palette[1024] = {};
  Effects effects;
  bool built = false;
  uint32_t colours[1024] = {};  // plain, then lit (plain again without brightness)
  uint8_t planes[3][1024] = {};  // the same colours' red, green and blue bytes
};

// What presentation rendering keeps for one whole picture (or, reused, for
// one band of lines after another): the nearest
// replaced-sprite record of every output pixel of the current band, the
// spans of records the band touched as begin and end pairs (only those are
// emptied for the next band), the colour tables, and
// the picture's column geometry and replaced OAM slots.
struct PresentationObjectScratch {
  PresentationColourTables tables;
  std::vector<uint32_t> fine;
  std::vector<uint32_t> touched;
  std::vector<uint32_t> pixels;  // the band's inputs per output pixel, a row of colours, slow pixels
  // Which of the band's ten per-pixel inputs in `pixels` hold one value over
  // the whole width (spread_width), and that value: a later band whose
  // input is that same value leaves it as it is.
  uint32_t spread_width = 0;
  bool spread_constant[10] = {};
  uint32_t spread_value[10] = {};
  std::vector<uint16_t> native_of;  // output column -> native column (2k + 1) x 240 / (2W)
  uint32_t column_begin[241] = {};  // native column -> its first output column
  // Of each whole block of 16 output columns, its first native column and,
  // for blocks over at most eight native columns (block_spans_fit), a byte
  // of 1 for each of them in a word (lowest first).
  std::vector<uint16_t> block_first;
  std::vector<uint64_t> block_ones;
  bool block_spans_fit = false;
  uint32_t width = 0;
  const GbaPpu::PresentationObjects* objects = nullptr;
  bool replaced[128] = {};
  // Cleared to reuse the scratch for another picture (its buffers kept):
  // the next line prepares it again whatever line that is.
  bool prepared = false;
  // The picture (next_presentation_picture) the scratch was last used for.
  uint64_t picture = 0;
};

// A number no earlier picture had (never 0), for scratch.picture.
uint64_t next_presentation_picture();

// Native line `line` (0-159) as output rows (line x H + 79) / 160 up to
// ((line + 1) x H + 79) / 160 of the W x H RGB888 picture at out. caches
// may be null; when given they must be refreshed for this io, oam and
// palette.
void render_presentation_line(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette,
                              const GbaPpu::PresentationBackgrounds& backgrounds, PresentationObjectScratch& scratch,
                              const LineCaches* caches = nullptr);

// One row's blocks of 16 columns hidden under a replacement layer: those
// open in block_open (bit b of word b / 64 for block b) whose 16 layer bytes
// at layer_row + 16 b are all set. Blocks from full_blocks on (a last block
// short of 16 columns among them) are never hidden.
constexpr uint32_t kMaxHiddenWords = 4;  // 4096 columns in blocks of 16
void presentation_hidden_blocks(uint64_t* hidden, const uint8_t* layer_row, const uint64_t* block_open,
                                uint32_t full_blocks);

// Lets tests turn off leaving out the replaced sprites' samples that
// nearer layers hide: the same pictures, made the long way.
void use_presentation_hiding(bool on);

// Off: a line's column passes look at one column after another, making
// each view where a column first needs it (the benchmarks and tests compare
// the two ways, which give the same pictures).
void use_whole_column_passes(bool on);

// Off: the records without sprites are spread for the row pass on every
// line, also where they equal those with them (the same pictures).
void use_shared_record_rows(bool on);

// Off: the row pass is never told that the front layer's record is one
// value over the row, so no build takes its blocks' colours from the bytes
// and that record alone (the same pictures).
void use_uniform_front_records(bool on);

// Off: the row pass is never told that its gates and the layers' records
// are one value over the row, so every build reads them pixel by pixel (the
// same pictures).
void use_uniform_row_gates(bool on);

}  // namespace gba::ppu
