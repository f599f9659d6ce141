// Screenshots of the launcher's GL framebuffer for the automation script.
#include <GL/gl.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/script/launcher_debug.h"

namespace {

struct PngSink {
  std::vector<unsigned char> bytes;
};

// The PNG writer may hand over its output in several pieces, so each one is added at the end.
void append(void* context, void* data, int size) {
  auto* sink = static_cast<PngSink*>(context);
  const auto* p = static_cast<const unsigned char*>(data);
  sink->bytes.insert(sink->bytes.end(), p, p + size);
}

}  // namespace

// Drops alpha, turns the rows over and encodes, all inside the caller's buffer, which therefore no
// longer holds the RGBA image afterwards, even on failure. A null result comes with a size of 0.
extern "C" unsigned char* launcher_png_encode_bottom_up(unsigned char* rgba, int width, int height,
                                                        size_t* png_size) {
  if (png_size != nullptr) *png_size = 0;
  if (rgba == nullptr || width <= 0 || height <= 0) return nullptr;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Packs four bytes per pixel into three, front to back. The target never runs ahead of the
  // source, so no unread pixel is lost, but the two can overlap: pixel 1 moves from bytes 4-6 to
  // 3-5, hence memmove.
  for (size_t i = 0; i < pixels; ++i) std::memmove(rgba + i * 3, rgba + i * 4, 3);
  // GL rows start at the bottom.
  const size_t row = static_cast<size_t>(width) * 3;
  std::vector<unsigned char> tmp(row);
  // Swaps outer rows inwards; with an odd height the middle row stays where it is.
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    unsigned char* a = rgba + static_cast<size_t>(top) * row;
    unsigned char* b = rgba + static_cast<size_t>(bottom) * row;
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
  PngSink sink;
  if (stbi_write_png_to_func(append, &sink, width, height, 3, rgba, static_cast<int>(row)) == 0 ||
      sink.bytes.empty()) {
    return nullptr;
  }
  // Copied out of the vector because the caller releases the result with free().
  auto* out = static_cast<unsigned char*>(std::malloc(sink.bytes.size()));
  if (out == nullptr) return nullptr;
  std::memcpy(out, sink.bytes.data(), sink.bytes.size());
  if (png_size != nullptr) *png_size = sink.bytes.size();
  return out;
}

extern "C" int launcher_capture_png(const char* path, int width, int height) {
  const char* shown = path != nullptr ? path : "";
  bool ok = false;
  if (path != nullptr && path[0] != '\0' && width > 0 && height > 0) {
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Rows must follow each other without padding, as the buffer is sized for that. With an
    // alignment of 8, a row of 3 pixels would take 16 bytes instead of 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    size_t size = 0;
    unsigned char* png = launcher_png_encode_bottom_up(rgba.data(), width, height, &size);
    if (png != nullptr) {
      FILE* f = std::fopen(path, "wb");
      if (f != nullptr) {
        ok = std::fwrite(png, 1, size, f) == size;
        // The close runs even after a short write, and its result counts too, since buffered data
        // may fail to reach the disk only then.
        ok = std::fclose(f) == 0 && ok;
      }
      std::free(png);
    }
  }
  if (ok) {
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", shown, width, height);
  } else {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", shown);
  }
  return ok ? 1 : 0;
}
