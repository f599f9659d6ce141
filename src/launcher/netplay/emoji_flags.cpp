// The flag sheet (26 x 26 cells, row = first letter, column = second), the
// renderer dispatch and the back-end probe (the desktop renderer is in
// emoji_freetype.cpp).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb_image.h>

#include "launcher/netplay/launcher_emoji.h"

namespace {

// Renders an emoji cluster to an RGBA image, from a sheet of flags when it has the flag and
// otherwise through the FreeType renderer. ostrik_emoji_flags_load fills the sheet, the cell size
// and the table of drawn cells, which the other flag functions read. ostrik_emoji_render
// recognises a flag pair, looks it up and has emoji_box_scale shrink or enlarge its cell to the
// asked height; the rest goes to the back end if its one-time probe succeeded. Images handed out
// are released with ostrik_emoji_free.
std::vector<unsigned char> g_sheet;
int g_sheet_w = 0;
int g_cell_w = 0, g_cell_h = 0;
// Nonzero where the cell has at least one pixel that isn't fully transparent.
unsigned char g_present[26][26];
bool g_probed = false;
bool g_backend = false;

int letter_index(int c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

}  // namespace

// Matches the malloc in emoji_box_scale. Clearing the struct makes a second call harmless, since
// free accepts null.
extern "C" void ostrik_emoji_free(OstrikEmojiImage* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  *image = OstrikEmojiImage{};
}

extern "C" int ostrik_emoji_flags_load(const char* path) {
  if (path == nullptr) return 0;
  int w = 0, h = 0, channels = 0;
  // stbi_load reduces 16-bit images to 8 bits.
  unsigned char* rgba = stbi_load(path, &w, &h, &channels, 4);
  if (rgba == nullptr) return 0;
  // Cells must divide the sheet evenly: 832 x 624 gives cells of 32 x 24. A rejected file leaves
  // an earlier sheet in place, as nothing has been stored yet.
  if (w < 26 || h < 26 || w % 26 != 0 || h % 26 != 0) {
    stbi_image_free(rgba);
    return 0;
  }
  g_sheet.assign(rgba, rgba + size_t(w) * size_t(h) * 4);
  stbi_image_free(rgba);
  g_sheet_w = w;
  g_cell_w = w / 26;
  g_cell_h = h / 26;
  for (int r = 0; r < 26; ++r) {
    for (int c = 0; c < 26; ++c) {
      unsigned char any = 0;
      for (int y = 0; y < g_cell_h && any == 0; ++y) {
        const unsigned char* row = &g_sheet[(size_t(r * g_cell_h + y) * size_t(w) + size_t(c * g_cell_w)) * 4];
        for (int x = 0; x < g_cell_w; ++x) {
          if (row[x * 4 + 3] != 0) {
            any = 1;
            break;
          }
        }
      }
      g_present[r][c] = any;
    }
  }
  return 1;
}

extern "C" int ostrik_emoji_flags_available(void) { return g_sheet.empty() ? 0 : 1; }

extern "C" int ostrik_emoji_flags_has(int a, int b) {
  const int r = letter_index(a), c = letter_index(b);
  if (g_sheet.empty() || r < 0 || c < 0) return 0;
  return g_present[r][c];
}

extern "C" int ostrik_emoji_flags_code(const char* cluster, int len, char* out_a, char* out_b) {
  if (cluster == nullptr || len != 8) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(cluster);
  for (int i = 0; i < 8; i += 4) {
    // The regional indicators U+1F1E6 to U+1F1FF are F0 9F 87 A6 to F0 9F 87 BF, so the last byte
    // alone gives the letter: A9 is 3 past A6, hence D. A flag is exactly two of them, 8 bytes.
    if (b[i] != 0xF0 || b[i + 1] != 0x9F || b[i + 2] != 0x87 || b[i + 3] < 0xA6 || b[i + 3] > 0xBF) return 0;
  }
  if (out_a != nullptr) *out_a = static_cast<char>('A' + (b[3] - 0xA6));
  if (out_b != nullptr) *out_b = static_cast<char>('A' + (b[7] - 0xA6));
  return 1;
}

int emoji_box_scale(const unsigned char* rgba, int stride_px, int x0, int y0, int cw, int ch, int px,
                    OstrikEmojiImage* out) {
  *out = OstrikEmojiImage{};
  if (px <= 0 || cw <= 0 || ch <= 0) return 0;
  // Keeps the aspect ratio, rounded to the nearest pixel: a 32 x 24 cell at px 18 becomes 24 wide.
  const int ow = static_cast<int>(double(cw) * px / ch + 0.5);
  if (ow <= 0) return 0;
  auto* pixels = static_cast<unsigned char*>(std::malloc(size_t(ow) * size_t(px) * 4));
  if (pixels == nullptr) return 0;
  const double sx = double(cw) / ow, sy = double(ch) / px;
  // A box filter: colour weighted by alpha, alpha the plain mean.
  for (int y = 0; y < px; ++y) {
    int ya = static_cast<int>(std::floor(y * sy));
    // At least one source row is taken, which matters when enlarging: from 24 to 48 rows, row 0
    // would otherwise span 0 to 0 and be empty.
    int yb = std::max(ya + 1, static_cast<int>(std::floor((y + 1) * sy)));
    yb = std::min(yb, ch);
    for (int x = 0; x < ow; ++x) {
      int xa = static_cast<int>(std::floor(x * sx));
      int xb = std::max(xa + 1, static_cast<int>(std::floor((x + 1) * sx)));
      xb = std::min(xb, cw);
      double sum_r = 0, sum_g = 0, sum_b = 0, sum_a = 0;
      int count = 0;
      for (int yy = ya; yy < yb; ++yy) {
        const unsigned char* row = &rgba[(size_t(y0 + yy) * size_t(stride_px) + size_t(x0)) * 4];
        for (int xx = xa; xx < xb; ++xx) {
          const unsigned char* p = row + xx * 4;
          const double alpha = p[3];
          // Weighting by alpha keeps the colour of transparent pixels out of the edges. One opaque
          // red and one transparent pixel average to full red at alpha 128, not to a darker red.
          sum_r += p[0] * alpha;
          sum_g += p[1] * alpha;
          sum_b += p[2] * alpha;
          sum_a += alpha;
          ++count;
        }
      }
      unsigned char* o = pixels + (size_t(y) * size_t(ow) + size_t(x)) * 4;
      // A wholly transparent box has no weight to divide by.
      if (sum_a <= 0 || count == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      o[0] = static_cast<unsigned char>(std::lround(sum_r / sum_a));
      o[1] = static_cast<unsigned char>(std::lround(sum_g / sum_a));
      o[2] = static_cast<unsigned char>(std::lround(sum_b / sum_a));
      o[3] = static_cast<unsigned char>(std::lround(sum_a / count));
    }
  }
  // The caller owns the pixels from here on; on the earlier returns of 0 the image stays empty.
  out->width = ow;
  out->height = px;
  out->pixels = pixels;
  return 1;
}

extern "C" int ostrik_emoji_flags_render(int a, int b, int px, OstrikEmojiImage* out) {
  if (out == nullptr) return 0;
  *out = OstrikEmojiImage{};
  const int r = letter_index(a), c = letter_index(b);
  if (px <= 0 || r < 0 || c < 0 || g_sheet.empty() || g_present[r][c] == 0) return 0;
  return emoji_box_scale(g_sheet.data(), g_sheet_w, c * g_cell_w, r * g_cell_h, g_cell_w, g_cell_h, px, out);
}

extern "C" int ostrik_emoji_backend_available(void) {
  if (!g_probed) {
    // The probe renders one emoji at 16 pixels and its result, success or failure, holds for the
    // run. It calls the FreeType renderer directly, since ostrik_emoji_render would come back to
    // this function.
    g_probed = true;
    OstrikEmojiImage probe{};
    g_backend = ostrik_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &probe) != 0;
    ostrik_emoji_free(&probe);
  }
  return g_backend ? 1 : 0;
}

extern "C" const char* ostrik_emoji_backend_name(void) {
  return ostrik_emoji_backend_available() ? ostrik_emoji_freetype_name() : "none";
}

extern "C" int ostrik_emoji_render(const char* cluster, int len, int px, OstrikEmojiImage* out) {
  if (out == nullptr) return 0;
  *out = OstrikEmojiImage{};
  if (cluster == nullptr || len <= 0 || px <= 0) return 0;
  char a = 0, b = 0;
  // A pair whose cell is empty, or any pair when no sheet is loaded, falls through to the font.
  // Once the sheet has the flag, its result is final, even a failed one.
  if (ostrik_emoji_flags_code(cluster, len, &a, &b) && ostrik_emoji_flags_has(a, b)) {
    return ostrik_emoji_flags_render(a, b, px, out);
  }
  if (ostrik_emoji_backend_available()) return ostrik_emoji_render_freetype(cluster, len, px, out);
  return 0;
}
