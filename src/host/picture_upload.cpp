/*
 * Turns RGB888 pictures into the 32-bit words of a streaming texture. `upload_picture` locks the
 * texture and lets `fill_xrgb8888` write the rows straight into its memory. Each row goes either
 * through a packed colour table, built beforehand by `pack_color_table`, or through a plain
 * expansion chosen once for the processor. Source rows are tightly packed at three bytes a pixel,
 * while the destination rows follow the pitch SDL reports.
 */
#include "host/picture_upload.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane {

SDL_Texture* create_picture_texture(SDL_Renderer* renderer, int width, int height) {
  return SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
}

std::vector<uint32_t> pack_color_table(const runtime::ColorLut& lut) {
  std::vector<uint32_t> packed;
  // An empty vector means there is nothing to look up; the raw model is then drawn by passing a
  // null `packed` to the fill.
  if (lut.identity || !lut.table) return packed;
  packed.resize(runtime::ColorLut::kEntries);
  const uint8_t* t = lut.table.get();
  for (size_t c = 0; c < runtime::ColorLut::kEntries; ++c, t += 3) {
    packed[c] = 0xFF000000u | uint32_t{t[0]} << 16 | uint32_t{t[1]} << 8 | t[2];
  }
  return packed;
}

namespace {

// Pixels [x, width) of one row, four bytes read per pixel (its three and the
// next one's first); the row's last pixel on its own so nothing past the
// picture is read.
void expand_row_tail(const uint8_t* s, uint32_t* d, int x, int width) {
  s += static_cast<size_t>(x) * 3;
  for (; x + 1 < width; ++x, s += 3) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    // On a little-endian machine the bytes 12 34 56 78 load as 0x78563412; the swap gives
    // 0x12345678 and the shift drops the neighbour's byte, leaving 0x123456 under the opaque top
    // byte.
    d[x] = 0xFF000000u | (__builtin_bswap32(v) >> 8);
  }
  // Written unconditionally, so `width` must be at least 1 and `x` below it on entry.
  d[width - 1] = 0xFF000000u | uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
}

void expand_row(const uint8_t* s, uint32_t* d, int width) { expand_row_tail(s, d, 0, width); }

#if defined(__x86_64__)
// Four pixels per shuffle; a 16-byte load covers 5 1/3 pixels, so the vector
// part stops six pixels before the row's end.
__attribute__((target("ssse3"))) void expand_row_ssse3(const uint8_t* s, uint32_t* d, int width) {
  // Reverses each RGB triple into the B, G, R byte order of a little-endian word; an index of -1
  // yields a zero byte, which `alpha` then fills.
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  // At width 240 the last load starts at pixel 232 and the loop leaves x at 236, so the tail does
  // the final four pixels. The bound leaves at least two pixels for the tail when the loop has
  // run.
  for (; x + 6 <= width; x += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + static_cast<size_t>(x) * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_or_si128(_mm_shuffle_epi8(in, order), alpha));
  }
  expand_row_tail(s, d, x, width);
}
#endif

using ExpandRow = void (*)(const uint8_t*, uint32_t*, int);

ExpandRow pick_expand_row() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return expand_row_ssse3;
#endif
  return expand_row;
}

}  // namespace

void fill_xrgb8888(const uint8_t* src, int width, int height, uint8_t* dst, int pitch, const uint32_t* packed) {
  // Needed before expanding, since the row tail writes its last pixel without a check.
  if (width <= 0 || height <= 0) return;
  static const ExpandRow expand = pick_expand_row();
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* __restrict s = src + static_cast<size_t>(y) * row_bytes;
    uint32_t* __restrict d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * static_cast<size_t>(pitch));
    if (packed != nullptr) {
      for (int x = 0; x < width; ++x, s += 3) {
        // Red forms the low five bits, green the middle and blue the high ones: (255, 0, 8) gives
        // 31 | 0 | 1 << 10 = 1055. The table must be laid out in the same order.
        d[x] = packed[(s[0] >> 3) | (s[1] >> 3) << 5 | (s[2] >> 3) << 10];
      }
    } else {
      expand(s, d, width);
    }
  }
}

bool upload_picture(SDL_Texture* texture, const uint8_t* rgb, int width, int height, const uint32_t* packed) {
  void* pixels = nullptr;
  int pitch = 0;
  if (texture == nullptr || SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return false;
  fill_xrgb8888(rgb, width, height, static_cast<uint8_t*>(pixels), pitch, packed);
  SDL_UnlockTexture(texture);
  return true;
}

}  // namespace korvane
