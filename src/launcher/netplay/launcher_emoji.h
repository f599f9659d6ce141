/* Colour emoji and country flags inside ImGui text: a cluster scanner, a
   flag sheet, a renderer and a cache of sprites the frame loop turns into
   custom glyphs of the body font. UI thread only. */
#ifndef OSTRIK_LAUNCHER_EMOJI_H
#define OSTRIK_LAUNCHER_EMOJI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OstrikEmojiImage {
  int width;
  int height;
  unsigned char* pixels; /* malloc'd straight RGBA, rows top to bottom */
} OstrikEmojiImage;

int ostrik_emoji_scan(const char* text, int len, int from, int* out_start, int* out_len);
int ostrik_emoji_render(const char* cluster, int len, int px, OstrikEmojiImage* out);
void ostrik_emoji_free(OstrikEmojiImage* image);
int ostrik_emoji_backend_available(void);
const char* ostrik_emoji_backend_name(void);
/* The desktop's colour emoji font through FreeType and HarfBuzz; its name
   is "freetype", or "none" when there is no such font. */
int ostrik_emoji_render_freetype(const char* cluster, int len, int px, OstrikEmojiImage* out);
const char* ostrik_emoji_freetype_name(void);

int ostrik_emoji_flags_load(const char* path);
int ostrik_emoji_flags_available(void);
int ostrik_emoji_flags_has(int a, int b);
int ostrik_emoji_flags_code(const char* cluster, int len, char* out_a, char* out_b);
int ostrik_emoji_flags_render(int a, int b, int px, OstrikEmojiImage* out);

#ifdef __cplusplus
}

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

struct ImFont;
struct ImGuiInputTextCallbackData;

// Sprite glyphs take private-use code points from U+E000 (ImWchar is 16
// bits here), 1024 of them at most.
constexpr int kEmojiSpriteBase = 0xE000;
constexpr int kEmojiMaxSprites = 1024;
constexpr int64_t kEmojiByteBudget = 0x7FFFFF;

struct EmojiSprite {
  std::string cluster;
  int codepoint = 0;
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  bool ok = false;
  int glyph_rect = -1;
};

extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, int> g_emoji_lookup;
extern int g_emoji_px;
extern int64_t g_emoji_sprite_bytes;
extern uint8_t g_emoji_atlas_dirty;
extern ImFont* g_emoji_font;

int utf8_decode(const unsigned char* bytes, int len, uint32_t* out_codepoint);
int is_emoji_text_default(uint32_t cp);
int is_emoji_presentation(uint32_t cp);
int scan_element(const unsigned char* bytes, int len);

// Scales the cw x ch cell at (x0, y0) of a straight RGBA image stride_px
// wide to height px with a box filter; 1 with out filled.
int emoji_box_scale(const unsigned char* rgba, int stride_px, int x0, int y0, int cw, int ch, int px,
                    OstrikEmojiImage* out);

void emoji_display(const char* text, char* out, size_t size);
void emoji_restore(const char* text, char* out /* 1024 */);
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// The frame loop's share of the atlas: re-render at a new pixel size, add
// each rendered sprite as a glyph before the atlas is built, copy the
// pixels in after.
void emoji_atlas_prepare(ImFont* font, float font_size);
void emoji_atlas_fill();
// Forgets every sprite (tests).
void emoji_reset_cache();
#endif

#endif
