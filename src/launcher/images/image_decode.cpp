// Image files to RGBA through stb_image, and the colour key.
#include <cstdlib>
#include <cstring>

#include <stb_image.h>

#include "launcher/images/launcher_images.h"

extern "C" unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
  // Zeroed before anything can fail, so a null result comes with a size of 0 by 0.
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  int w = 0;
  int h = 0;
  int channels = 0;
  // The final 4 makes stb_image expand every file to four bytes per pixel; channels receives the
  // file's own count.
  unsigned char* pixels = stbi_load(path, &w, &h, &channels, 4);
  if (pixels == nullptr) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(pixels);
    return nullptr;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return pixels;
}

extern "C" void launcher_image_free(unsigned char* pixels) {
  if (pixels != nullptr) stbi_image_free(pixels);
}

extern "C" void launcher_image_colorkey(unsigned char* rgba, int width, int height, int tolerance) {
  if (rgba == nullptr || width <= 0 || height <= 0) return;
  const int tol = tolerance < 0 ? 0 : tolerance;
  const int kr = rgba[0];
  const int kg = rgba[1];
  const int kb = rgba[2];
  // Widened before multiplying, so a large picture does not overflow int.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // One pass with a store on every pixel, so the compiler can vectorise it.
  for (size_t i = 0; i < count; ++i) {
    unsigned char* p = rgba + i * 4;
    const int dr = p[0] - kr;
    const int dg = p[1] - kg;
    const int db = p[2] - kb;
    // With a key of 250, 250, 250 and tolerance 8, the pixel 243, 250, 255 differs by 7, 0 and 5
    // and is keyed; a red of 240 differs by 10 and keeps its alpha.
    const bool near = (dr < 0 ? -dr : dr) <= tol && (dg < 0 ? -dg : dg) <= tol && (db < 0 ? -db : db) <= tol;
    p[3] = near ? 0 : p[3];
  }
}
