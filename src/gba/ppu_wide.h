// The widescreen scanline renderer: one row of a picture wider and taller
// than the console's, the native picture plus view margins. Text
// backgrounds continue their maps into the margins, affine and bitmap
// backgrounds their transform, sprites may stand in the margins, and the
// widescreen hook globals (gba/ws_globals.h) let game glue supply margin
// content or black it out. Everything else follows the native renderer.
#pragma once

#include <cstdint>

#include "gba/ppu_render.h"

namespace gba::ppu {

// The widest picture: 240 columns and two margins of 328.
inline constexpr int kWideMaxColumns = 896;

// Row `row` of a width-column picture whose native columns start at output
// column left: rows 0-159 are native lines, rows below 0 and above 159
// margin rows. The row lands at byte (top + row) x width x 3 of out.
// Widths outside 240..896 and rows above the picture draw nothing. caches
// may be null; when given they must be refreshed for this io, oam and
// palette.
void render_scanline_wide(uint8_t* out, int32_t row, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                          const uint8_t* oam, const uint8_t* palette, uint32_t width, uint32_t left, uint32_t top,
                          const LineCaches* caches = nullptr);

}  // namespace gba::ppu
