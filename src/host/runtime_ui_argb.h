// The software renderer's primitives and built-in 5x7 font, for the menu's
// own drawing and its tests. Pixels are 0xAARRGGBB, rows `stride` bytes apart.
#pragma once

#include <cstdint>

#include "host/runtime_ui.h"

namespace korvane::runtime_ui {

// One 35-bit glyph per code 0x20..0x5F; row r (top 0) in bits 5r..5r+4, bit 4 of a row leftmost.
extern const uint64_t kFont5x7[64];
uint64_t glyph_for(unsigned char c);

void rect(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h, uint32_t rgb,
          int alpha);
void outline(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h, int thickness,
             uint32_t rgb);
void draw_text(uint32_t* pixels, int width, int height, int stride, int x, int y, int scale, uint32_t rgb,
               const char* text, int right_limit);
void render_toast_argb(OstrikRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride, int unit);

}  // namespace korvane::runtime_ui
