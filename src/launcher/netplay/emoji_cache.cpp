// The sprite cache: each distinct cluster rendered once per pixel size and
// drawn as a private-use glyph of the body font.
#include <cstring>
#include <string>

#include "launcher/imgui_compat.h"
#include "launcher/netplay/launcher_emoji.h"

// Turns emoji clusters in UTF-8 text into single private-use characters that the body font can
// draw, and turns them back into the original text. emoji_display finds clusters and asks
// sprite_for for a code point, which renders and caches a new cluster on first sight and marks the
// atlas dirty. emoji_atlas_prepare must run before the font atlas is built, to reserve the
// rectangles, and emoji_atlas_fill after it, to copy the pixels in. A sprite's code point is the
// base plus its index in the vector, so entries are appended and keep their place until
// emoji_reset_cache.
std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;
int g_emoji_px = 0;
int64_t g_emoji_sprite_bytes = 0;
uint8_t g_emoji_atlas_dirty = 0;
ImFont* g_emoji_font = nullptr;

namespace {

constexpr size_t kWorkBytes = 1024;

// The fields of s change only after a successful render, so a caller that reuses a sprite has to
// clear ok and the old pixels first, as emoji_atlas_prepare does. The pixels are copied so that
// the renderer's buffer can be freed here.
bool render_into(EmojiSprite& s, int px) {
  OstrikEmojiImage image{};
  if (!ostrik_emoji_render(s.cluster.data(), static_cast<int>(s.cluster.size()), px, &image)) return false;
  const size_t bytes = size_t(image.width) * size_t(image.height) * 4;
  s.pixels.assign(image.pixels, image.pixels + bytes);
  s.width = image.width;
  s.height = image.height;
  s.ok = true;
  g_emoji_sprite_bytes += static_cast<int64_t>(bytes);
  ostrik_emoji_free(&image);
  return true;
}

// The sprite's code point for this cluster, 0 when it has no usable sprite.
int sprite_for(const char* cluster, int len) {
  std::string key(cluster, static_cast<size_t>(len));
  const auto found = g_emoji_lookup.find(key);
  if (found != g_emoji_lookup.end()) {
    const EmojiSprite& s = g_emoji_sprites[static_cast<size_t>(found->second)];
    return s.ok ? s.codepoint : 0;
  }
  // Both limits are tested before rendering, so the last sprite admitted may take the total past
  // the byte budget. A refused cluster isn't entered in the lookup and stays as text.
  if (static_cast<int>(g_emoji_sprites.size()) >= kEmojiMaxSprites || g_emoji_sprite_bytes > kEmojiByteBudget) {
    return 0;
  }
  EmojiSprite s;
  s.cluster = std::move(key);
  s.codepoint = kEmojiSpriteBase + static_cast<int>(g_emoji_sprites.size());
  if (render_into(s, g_emoji_px)) g_emoji_atlas_dirty = 1;
  const int index = static_cast<int>(g_emoji_sprites.size());
  // A cluster that failed to render is stored too, with ok false, so it isn't rendered again on
  // each call; a change of pixel size gives it another try. The key is copied before the move
  // below empties s.
  g_emoji_lookup.emplace(s.cluster, index);
  g_emoji_sprites.push_back(std::move(s));
  return g_emoji_sprites.back().ok ? g_emoji_sprites.back().codepoint : 0;
}

}  // namespace

void emoji_display(const char* text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (text == nullptr) return;
  const int len = static_cast<int>(std::strlen(text));
  size_t o = 0;
  // One byte is held back for the terminator.
  const size_t cap = size - 1;
  auto put = [&](const char* p, size_t n) {
    if (o + n > cap) n = cap - o;
    std::memcpy(out + o, p, n);
    o += n;
  };
  int at = 0;
  while (at < len && o < cap) {
    int start = 0, n = 0;
    if (!ostrik_emoji_scan(text, len, at, &start, &n)) {
      put(text + at, static_cast<size_t>(len - at));
      break;
    }
    put(text + at, static_cast<size_t>(start - at));
    if (o >= cap) break;
    // Until emoji_atlas_prepare has set a pixel size, clusters pass through as plain text.
    const int cp = g_emoji_px > 0 ? sprite_for(text + start, n) : 0;
    if (cp != 0 && o + 3 <= cap) {
      // Three-byte UTF-8, which covers 0x800 to 0xFFFF: 0xE001, for instance, becomes EE 80 81.
      const char glyph[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                             static_cast<char>(0x80 | (cp & 0x3F))};
      put(glyph, 3);
    } else {
      put(text + start, static_cast<size_t>(n));
    }
    at = start + n;
  }
  out[o] = '\0';
}

// The inverse of emoji_display. The output size isn't passed in, so out must hold at least
// kWorkBytes bytes.
void emoji_restore(const char* text, char* out) {
  if (out == nullptr) return;
  out[0] = '\0';
  if (text == nullptr) return;
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  const int len = static_cast<int>(std::strlen(text));
  size_t o = 0;
  int at = 0;
  while (at < len) {
    uint32_t cp = 0;
    const int n = utf8_decode(b + at, len - at, &cp);
    const char* piece = text + at;
    size_t piece_len = static_cast<size_t>(n);
    // Only code points with a cache entry are expanded; other private-use characters are copied as
    // they are.
    if (n == 3 && cp >= uint32_t(kEmojiSpriteBase) && cp < uint32_t(kEmojiSpriteBase) + g_emoji_sprites.size()) {
      const std::string& cluster = g_emoji_sprites[cp - kEmojiSpriteBase].cluster;
      piece = cluster.data();
      piece_len = cluster.size();
    }
    // Stops before a piece that doesn't fit, so a cluster is never written in part.
    if (o + piece_len > kWorkBytes - 1) break;
    std::memcpy(out + o, piece, piece_len);
    o += piece_len;
    at += n;
  }
  out[o] = '\0';
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (data == nullptr || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  char restored[kWorkBytes], shown[kWorkBytes];
  // Going back to the original text first lets a newly typed code point join the cluster before
  // it, which may already be shown as one glyph.
  emoji_restore(data->Buf, restored);
  emoji_display(restored, shown, sizeof shown);
  const int shown_len = static_cast<int>(std::strlen(shown));
  // Unchanged text is left alone, and so is text that would not fit the buffer with its
  // terminator.
  if (std::strcmp(shown, data->Buf) == 0 || shown_len + 1 > data->BufSize) return 0;
  int cursor = data->CursorPos;
  if (cursor < 0) cursor = 0;
  if (cursor > data->BufTextLen) cursor = data->BufTextLen;
  if (cursor > static_cast<int>(kWorkBytes) - 1) cursor = static_cast<int>(kWorkBytes) - 1;
  char prefix[kWorkBytes], prefix_restored[kWorkBytes], prefix_shown[kWorkBytes];
  std::memcpy(prefix, data->Buf, static_cast<size_t>(cursor));
  prefix[cursor] = '\0';
  // The text before the cursor goes through the same two steps, and its new length is the caret
  // position. An 8-byte flag that becomes a 3-byte glyph thus moves a caret behind it back by 5.
  emoji_restore(prefix, prefix_restored);
  emoji_display(prefix_restored, prefix_shown, sizeof prefix_shown);
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  const int caret = static_cast<int>(std::strlen(prefix_shown));
  // Set last, because deleting and inserting move the cursor themselves.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = caret;
  return 0;
}

void emoji_atlas_prepare(ImFont* font, float font_size) {
  g_emoji_font = font;
  const int px = static_cast<int>(font_size + 0.5f);
  // A new size renders the cached clusters again in place, so code points already in shown text
  // keep their meaning. Sprites beyond the byte budget stay not ok.
  if (px != g_emoji_px) {
    g_emoji_px = px;
    g_emoji_sprite_bytes = 0;
    for (EmojiSprite& s : g_emoji_sprites) {
      s.pixels.clear();
      s.ok = false;
      s.width = s.height = 0;
      if (g_emoji_sprite_bytes <= kEmojiByteBudget) render_into(s, px);
    }
  }
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (EmojiSprite& s : g_emoji_sprites) {
    s.glyph_rect = -1;
    if (!s.ok || font == nullptr) continue;
    // The advance leaves one pixel after the sprite, and the offset centres it on the line: a
    // height of 16 at font size 20 starts 2 pixels down.
    s.glyph_rect = atlas->AddCustomRectFontGlyph(font, static_cast<ImWchar>(s.codepoint), s.width, s.height,
                                                 static_cast<float>(s.width + 1),
                                                 ImVec2(0.0f, (font_size - static_cast<float>(s.height)) / 2.0f));
  }
}

void emoji_atlas_fill() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  bool any = false;
  for (const EmojiSprite& s : g_emoji_sprites) any = any || s.glyph_rect >= 0;
  if (any) {
    unsigned char* pixels = nullptr;
    int aw = 0, ah = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &aw, &ah);
    for (const EmojiSprite& s : g_emoji_sprites) {
      if (s.glyph_rect < 0 || pixels == nullptr) continue;
      const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.glyph_rect);
      // ImGui leaves X at 0xFFFF for a rectangle that was not packed.
      if (r == nullptr || r->X == 0xFFFF) continue;
      const int w = std::min<int>(s.width, r->Width), h = std::min<int>(s.height, r->Height);
      for (int y = 0; y < h; ++y) {
        std::memcpy(pixels + (size_t(r->Y + y) * size_t(aw) + r->X) * 4, &s.pixels[size_t(y) * size_t(s.width) * 4],
                    size_t(w) * 4);
      }
    }
  }
  g_emoji_atlas_dirty = 0;
}

// Code points are handed out from the base again afterwards, so text still holding sprite
// characters must be restored before this call.
void emoji_reset_cache() {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = 0;
  g_emoji_sprite_bytes = 0;
  g_emoji_atlas_dirty = 0;
}
