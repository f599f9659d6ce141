// The desktop's colour emoji: the colour font fontconfig offers for
// "emoji", a cluster shaped by HarfBuzz over its FreeType face (a flag pair,
// a keycap, a skin tone or a joined family is one glyph of the font only
// after shaping), the glyphs' colour bitmaps drawn side by side at their
// advances on one line box and scaled to the asked height.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "launcher/netplay/launcher_emoji.h"

namespace {

FT_Library g_ft = nullptr;
FT_Face g_face = nullptr;
hb_font_t* g_hb_font = nullptr;
hb_buffer_t* g_hb_buffer = nullptr;
bool g_tried = false;
std::vector<unsigned char> g_canvas;  // straight RGBA of the line box, reused

constexpr int kMaxSide = 1024;

// The file of the colour font fontconfig picks for "emoji"; false when the
// best match has no colour glyphs (a plain font would only give outlines).
bool find_colour_font(std::vector<char>* file, int* index) {
  // A configuration of our own, dropped once the file is known: the
  // process's default one would stay allocated for the whole run.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return false;
  FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>("emoji"));
  FcPattern* got = nullptr;
  if (want != nullptr) {
    FcPatternAddBool(want, FC_COLOR, FcTrue);
    FcConfigSubstitute(config, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    got = FcFontMatch(config, want, &result);
    FcPatternDestroy(want);
  }
  FcChar8* path = nullptr;
  FcBool colour = FcFalse;
  const bool ok = got != nullptr && FcPatternGetString(got, FC_FILE, 0, &path) == FcResultMatch &&
                  path != nullptr && FcPatternGetBool(got, FC_COLOR, 0, &colour) == FcResultMatch &&
                  colour == FcTrue;
  if (ok) {
    const char* p = reinterpret_cast<const char*>(path);
    file->assign(p, p + std::strlen(p) + 1);
    if (FcPatternGetInteger(got, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
  }
  if (got != nullptr) FcPatternDestroy(got);
  FcConfigDestroy(config);
  return ok;
}

void close_font() {
  if (g_hb_buffer != nullptr) hb_buffer_destroy(g_hb_buffer);
  if (g_hb_font != nullptr) hb_font_destroy(g_hb_font);  // releases the face too
  else if (g_face != nullptr) FT_Done_Face(g_face);
  if (g_ft != nullptr) FT_Done_FreeType(g_ft);
  g_hb_buffer = nullptr;
  g_hb_font = nullptr;
  g_face = nullptr;
  g_ft = nullptr;
}

// Opened on first use; a failure holds for the run.
bool open_font() {
  if (g_tried) return g_hb_font != nullptr;
  g_tried = true;
  std::vector<char> file;
  int index = 0;
  if (!find_colour_font(&file, &index)) return false;
  if (FT_Init_FreeType(&g_ft) != 0) {
    g_ft = nullptr;
    return false;
  }
  if (FT_New_Face(g_ft, file.data(), index, &g_face) != 0) {
    g_face = nullptr;
    close_font();
    return false;
  }
  if (!FT_HAS_COLOR(g_face)) {
    close_font();
    return false;
  }
  // Colour bitmap fonts hold fixed strikes: take the largest (it scales
  // down best); a scalable colour font is set to the same kind of size.
  bool sized = false;
  if (g_face->num_fixed_sizes > 0) {
    int best = 0;
    for (int i = 1; i < g_face->num_fixed_sizes; ++i) {
      if (g_face->available_sizes[i].height > g_face->available_sizes[best].height) best = i;
    }
    sized = FT_Select_Size(g_face, best) == 0;
  } else {
    sized = FT_Set_Pixel_Sizes(g_face, 0, 128) == 0;
  }
  if (!sized) {
    close_font();
    return false;
  }
  g_hb_font = hb_ft_font_create_referenced(g_face);
  g_hb_buffer = hb_buffer_create();
  if (g_hb_font == nullptr || !hb_buffer_allocation_successful(g_hb_buffer)) {
    close_font();
    return false;
  }
  hb_ft_font_set_load_flags(g_hb_font, FT_LOAD_COLOR);
  return true;
}

// Blends one glyph's bitmap into the canvas at (left, top). Colour glyphs
// come premultiplied BGRA; a plain coverage glyph counts as white.
void draw_glyph(const FT_Bitmap& bm, int left, int top, int cw, int ch) {
  for (int y = 0; y < int(bm.rows); ++y) {
    const int cy = top + y;
    if (cy < 0 || cy >= ch) continue;
    const unsigned char* row = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
    for (int x = 0; x < int(bm.width); ++x) {
      const int cx = left + x;
      if (cx < 0 || cx >= cw) continue;
      unsigned b, g, r, a;
      if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
        b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2], a = row[x * 4 + 3];
      } else {
        a = row[x];
        b = g = r = a;
      }
      if (a == 0) continue;
      // The canvas holds premultiplied RGBA until the end: source over.
      unsigned char* d = &g_canvas[(size_t(cy) * size_t(cw) + size_t(cx)) * 4];
      const unsigned keep = 255 - a;
      d[0] = static_cast<unsigned char>(r + (d[0] * keep + 127) / 255);
      d[1] = static_cast<unsigned char>(g + (d[1] * keep + 127) / 255);
      d[2] = static_cast<unsigned char>(b + (d[2] * keep + 127) / 255);
      d[3] = static_cast<unsigned char>(a + (d[3] * keep + 127) / 255);
    }
  }
}

}  // namespace

extern "C" int ostrik_emoji_render_freetype(const char* cluster, int len, int px, OstrikEmojiImage* out) {
  if (out == nullptr) return 0;
  *out = OstrikEmojiImage{};
  if (cluster == nullptr || len <= 0 || px <= 0 || px > kMaxSide || !open_font()) return 0;
  hb_buffer_clear_contents(g_hb_buffer);
  hb_buffer_add_utf8(g_hb_buffer, cluster, len, 0, len);
  hb_buffer_guess_segment_properties(g_hb_buffer);
  hb_shape(g_hb_font, g_hb_buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(g_hb_buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(g_hb_buffer, &count);
  if (count == 0) return 0;
  long advance = 0;  // 26.6 pixels of the strike
  for (unsigned i = 0; i < count; ++i) {
    // A code point the font lacks would draw its empty box: leave the text.
    if (info[i].codepoint == 0) return 0;
    advance += pos[i].x_advance;
  }
  const FT_Size_Metrics& m = g_face->size->metrics;
  const int ascender = int((m.ascender + 63) >> 6);
  const int cw = int((advance + 63) >> 6), ch = ascender - int(m.descender >> 6);
  if (cw < 1 || ch < 1 || cw > 4 * kMaxSide || ch > 4 * kMaxSide) return 0;
  g_canvas.assign(size_t(cw) * size_t(ch) * 4, 0);
  long pen = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (FT_Load_Glyph(g_face, info[i].codepoint, FT_LOAD_COLOR) != 0) return 0;
    FT_GlyphSlot slot = g_face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return 0;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return 0;
    const int left = int((pen + pos[i].x_offset) >> 6) + slot->bitmap_left;
    const int top = ascender - int(pos[i].y_offset >> 6) - slot->bitmap_top;
    draw_glyph(bm, left, top, cw, ch);
    pen += pos[i].x_advance;
  }
  // Straight alpha, as every image of ours is.
  bool any = false;
  for (size_t i = 0; i < g_canvas.size(); i += 4) {
    const unsigned a = g_canvas[i + 3];
    if (a == 0) continue;
    any = true;
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) g_canvas[i + c] = static_cast<unsigned char>(std::min(255u, g_canvas[i + c] * 255u / a));
  }
  if (!any) return 0;
  const int ow = static_cast<int>(double(cw) * px / ch + 0.5);
  if (ow < 1 || ow > kMaxSide) return 0;
  return emoji_box_scale(g_canvas.data(), cw, 0, 0, cw, ch, px, out);
}

extern "C" const char* ostrik_emoji_freetype_name(void) { return open_font() ? "freetype" : "none"; }
