// Frame dumps and screenshots: tightly packed 8-bit RGB, rows top to bottom.
// No image library: the PNG is stored (uncompressed) deflate.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// True when the file was written whole; callers print their own messages.
bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);
bool write_bmp(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

}  // namespace korvane
