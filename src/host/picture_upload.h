// Pictures into streaming textures. SDL's GL renderer has no RGB24 format and
// would convert every update, so the window's picture textures are XRGB8888,
// filled in one pass from the RGB888 picture: a plain expansion for the raw
// screen model, one packed-table lookup per pixel for the others.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "gba/color_lut.h"

namespace korvane {

// A streaming XRGB8888 texture; null on failure (SDL_GetError says why).
SDL_Texture* create_picture_texture(SDL_Renderer* renderer, int width, int height);

// The colour table's entries as XRGB8888 words (empty for the raw model).
std::vector<uint32_t> pack_color_table(const runtime::ColorLut& lut);

// RGB888 rows into XRGB8888 rows of `pitch` bytes; `packed` null copies the
// colours unchanged. The lookup uses the top 5 bits of each channel.
void fill_xrgb8888(const uint8_t* src, int width, int height, uint8_t* dst, int pitch, const uint32_t* packed);

// Locks, fills and unlocks `texture` (width x height); false when SDL refuses.
bool upload_picture(SDL_Texture* texture, const uint8_t* rgb, int width, int height, const uint32_t* packed);

}  // namespace korvane
