// Pictures and read-backs shared by the window tests.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace host_test {

// An RGB888 picture whose every pixel differs from its neighbours.
inline std::vector<uint8_t> pattern(int w, int h, int seed = 0) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<uint8_t>(x * 7 + seed);
      px[1] = static_cast<uint8_t>(y * 5 + seed * 3);
      px[2] = static_cast<uint8_t>((x ^ y) * 3 + seed);
    }
  }
  return p;
}

inline std::vector<uint8_t> scale_nearest(const std::vector<uint8_t>& src, int w, int h, int k) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * k * h * k * 3);
  for (int y = 0; y < h * k; ++y) {
    for (int x = 0; x < w * k; ++x) {
      const uint8_t* s = &src[(static_cast<size_t>(y / k) * w + x / k) * 3];
      uint8_t* d = &out[(static_cast<size_t>(y) * w * k + x) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return out;
}

// The renderer's whole output as RGB24 (the software renderer keeps the
// presented picture in the window surface).
inline std::vector<uint8_t> read_back(SDL_Renderer* r, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(r, &lw, &lh);
  SDL_RenderSetLogicalSize(r, 0, 0);
  SDL_RenderSetViewport(r, nullptr);
  const SDL_Rect all{0, 0, w, h};
  if (SDL_RenderReadPixels(r, &all, SDL_PIXELFORMAT_RGB24, out.data(), w * 3) != 0) out.clear();
  if (lw > 0) SDL_RenderSetLogicalSize(r, lw, lh);
  return out;
}

inline uint64_t fnv1a64(const std::vector<uint8_t>& data) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : data) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace host_test
