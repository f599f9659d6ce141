// The settings menu drawn into a plain 32-bit pixel buffer, for hosts
// without Dear ImGui: three primitives and a built-in 5x7 font.
#include "host/runtime_ui_argb.h"

#include <cstdio>
#include <cstring>

#include "host/runtime_ui_state.h"
#include "launcher/launcher_theme.h"

namespace korvane::runtime_ui {

namespace {

// Packs seven 5-bit rows, r0 in the lowest bits, into 35 bits, hence the 64-bit type. A row above
// 0x1F would spill into the next one.
constexpr uint64_t pack(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4, uint8_t r5, uint8_t r6) {
  return uint64_t{r0} | uint64_t{r1} << 5 | uint64_t{r2} << 10 | uint64_t{r3} << 15 | uint64_t{r4} << 20 |
         uint64_t{r5} << 25 | uint64_t{r6} << 30;
}

constexpr uint64_t kFallback = pack(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04);

// Scales each 0 to 1 channel to a byte, rounding down, so 0.5 gives 127. The top byte stays 0, as
// rect sets the alpha itself.
uint32_t rgb_of(const LauncherColor& c) {
  auto ch = [](float v) { return static_cast<uint32_t>(v * 255.0f) & 0xFFu; };
  return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// A character takes 5 columns and 1 of gap at scale u: "Saved" at scale 2 is 60 pixels wide,
// trailing gap included.
int text_width(const char* s, int u) { return static_cast<int>(strlen(s)) * 6 * u; }

// Right-aligned to `right`, never left of `left`.
void draw_right(uint32_t* px, int w, int h, int stride, int left, int right, int y, int u, uint32_t rgb,
                const char* s) {
  int x = right - text_width(s, u);
  if (x < left) x = left;
  draw_text(px, w, h, stride, x, y, u, rgb, s, right);
}

// The value column of an item row, as short upper-case-friendly text.
void value_text(OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* it, char* out, size_t cap) {
  if (it->kind == OSTRIK_RUNTIME_UI_KIND_ACTION) {
    snprintf(out, cap, ">");
    return;
  }
  if (it->kind == OSTRIK_RUNTIME_UI_KIND_TEXT) {
    ostrik_runtime_ui_current_text(ui, it, out, cap);
    return;
  }
  int32_t v = 0;
  if (!ostrik_runtime_ui_current_value(ui, it, &v)) {
    snprintf(out, cap, "?");
    return;
  }
  if (it->kind == OSTRIK_RUNTIME_UI_KIND_TOGGLE) {
    snprintf(out, cap, "%s", v ? "On" : "Off");
  } else if (it->kind == OSTRIK_RUNTIME_UI_KIND_CHOICE && it->choices) {
    const size_t n = it->choice_count ? it->choice_count : static_cast<size_t>(it->max - it->min + 1);
    // Stays -1 when v is not among the choices, which then shows "?". The test against min comes
    // before the cast to size_t, which would turn a negative difference into a huge number.
    long index = -1;
    if (it->choice_values) {
      for (size_t i = 0; i < n; ++i)
        if (it->choice_values[i] == v) index = static_cast<long>(i);
    } else if (v >= it->min && static_cast<size_t>(v - it->min) < n) {
      index = v - it->min;
    }
    snprintf(out, cap, "%s", index >= 0 && it->choices[index] ? it->choices[index] : "?");
  } else {
    snprintf(out, cap, "%d", v);
  }
}

constexpr char kDefaultHint[] = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

}  // namespace

// Rows top to bottom in hexadecimal, codes 0x20 to 0x5F.
const uint64_t kFont5x7[64] = {
    pack(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00), pack(0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04), kFallback,
    pack(0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00), kFallback, pack(0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11),
    kFallback, pack(0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00),
    pack(0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02), pack(0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08), kFallback,
    pack(0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00), pack(0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04),
    pack(0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00), pack(0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06),
    pack(0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10),
    pack(0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), pack(0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    pack(0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), pack(0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E),
    pack(0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), pack(0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E),
    pack(0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E), pack(0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    pack(0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), pack(0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E),
    pack(0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00), kFallback, pack(0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02),
    pack(0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00), pack(0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08),
    pack(0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04),
    kFallback, pack(0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), pack(0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E),
    pack(0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E), pack(0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E),
    pack(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F), pack(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10),
    pack(0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F),
    pack(0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), pack(0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E),
    pack(0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C), pack(0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11),
    pack(0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F), pack(0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),
    pack(0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11), pack(0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),
    pack(0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10), pack(0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D),
    pack(0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11), pack(0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E),
    pack(0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04), pack(0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),
    pack(0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04), pack(0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A),
    pack(0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11), pack(0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04),
    pack(0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F), pack(0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E), kFallback,
    pack(0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E), kFallback, pack(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F),
};

// The table stops at 0x5F, so small letters borrow the capitals: 'a' becomes 0x41 and reads entry
// 0x21.
uint64_t glyph_for(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  if (c < 0x20 || c > 0x5F) return kFallback;
  return kFont5x7[c - 0x20];
}

// Fills a rectangle clipped to the buffer, blending by an alpha held to 0 to 255. outline and
// draw_text both end up here, so their callers may pass coordinates outside the buffer.
void rect(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h, uint32_t rgb,
          int alpha) {
  // Cutting the left edge shortens the width too: x -3 with w 10 becomes x 0 with w 7.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (w > width - x) w = width - x;
  if (h > height - y) h = height - y;
  if (w <= 0 || h <= 0) return;
  const uint32_t opaque = 0xFF000000u | (rgb & 0xFFFFFFu);
  const uint32_t a = static_cast<uint32_t>(alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha));
  const uint32_t cr = (rgb >> 16) & 0xFF, cg = (rgb >> 8) & 0xFF, cb = rgb & 0xFF;
  for (int row = y; row < y + h; ++row) {
    // stride counts bytes, and rows may be padded, so the row address is worked out on a byte
    // pointer.
    uint32_t* p = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(row) * stride);
    if (a == 255) {
      for (int col = x; col < x + w; ++col) p[col] = opaque;
      continue;
    }
    for (int col = x; col < x + w; ++col) {
      const uint32_t o = p[col];
      // The two weights add up to 255, so the result fits a byte and channels cannot run into each
      // other: 255 at alpha 51 over 100 gives 131.
      const uint32_t r = (a * cr + (255 - a) * ((o >> 16) & 0xFF)) / 255;
      const uint32_t g = (a * cg + (255 - a) * ((o >> 8) & 0xFF)) / 255;
      const uint32_t b = (a * cb + (255 - a) * (o & 0xFF)) / 255;
      p[col] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

// Draws four opaque strips inside the rectangle; they overlap in the corners, which does not show
// because nothing is blended.
void outline(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h, int thickness,
             uint32_t rgb) {
  if (thickness <= 0 || w <= 0 || h <= 0) return;
  const int t = thickness;
  rect(pixels, width, height, stride, x, y, w, t < h ? t : h, rgb, 255);
  rect(pixels, width, height, stride, x, y + h - t, w, t < h ? t : h, rgb, 255);
  rect(pixels, width, height, stride, x, y, t < w ? t : w, h, rgb, 255);
  rect(pixels, width, height, stride, x + w - t, y, t < w ? t : w, h, rgb, 255);
}

void draw_text(uint32_t* pixels, int width, int height, int stride, int x, int y, int scale, uint32_t rgb,
               const char* text, int right_limit) {
  if (!text || scale < 1) return;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    // Bytes outside ASCII are dropped without moving x, so a multi-byte character leaves no gap.
    if (*c >= 0x80) continue;
    // Only whole glyphs are drawn, though the gap after the last may cross the limit: at scale 1
    // from x 0 with limit 16, two fit, as the third would end at 17.
    if (x + 5 * scale > right_limit) return;
    const uint64_t g = glyph_for(*c);
    for (int row = 0; row < 7; ++row) {
      // Row 0 sits in the lowest five bits, as pack laid it, and bit 0x10 is the leftmost column.
      const unsigned bits = static_cast<unsigned>(g >> (5 * row)) & 0x1Fu;
      for (int col = 0; col < 5; ++col) {
        if (bits & (0x10u >> col))
          rect(pixels, width, height, stride, x + col * scale, y + row * scale, scale, scale, rgb, 255);
      }
    }
    x += 6 * scale;
  }
}

void render_toast_argb(OstrikRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride, int u) {
  const LauncherTheme th = launcher_theme_by_name(ui->config.theme);
  // Up to eight lines: the title, then the body split at line feeds.
  const char* starts[8];
  int lens[8];
  int lines = 0;
  const bool has_title = ui->toast_title[0] != '\0';
  if (has_title) {
    starts[lines] = ui->toast_title;
    lens[lines++] = static_cast<int>(strlen(ui->toast_title));
  }
  if (ui->toast_body[0]) {
    const char* s = ui->toast_body;
    // A title takes one of the eight places, leaving seven for the body; lines past that are
    // dropped. Two line feeds in a row give an empty line.
    while (lines < 8) {
      const char* nl = strchr(s, '\n');
      starts[lines] = s;
      lens[lines++] = nl ? static_cast<int>(nl - s) : static_cast<int>(strlen(s));
      if (!nl) break;
      s = nl + 1;
    }
  }
  if (lines == 0) return;
  int longest = 0;
  for (int i = 0; i < lines; ++i) longest = lens[i] > longest ? lens[i] : longest;
  // Each character takes 6 * u, plus 4 * u of margin on both sides: 20 characters at u 1 give 128
  // pixels. The cap leaves u free at either edge, and draw_text then cuts longer lines.
  int bw = longest * 6 * u + 8 * u;
  if (bw > width - 2 * u) bw = width - 2 * u;
  const int bh = 6 * u + 9 * u * lines;
  const int bx = (width - bw) / 2;
  const int by = 4 * u;
  rect(pixels, width, height, stride, bx, by, bw, bh, rgb_of(th.panel),
       static_cast<int>(ui->backdrop_opacity * 230.0f));
  outline(pixels, width, height, stride, bx, by, bw, bh, u < 3 ? 1 : u / 2, rgb_of(th.link));
  char line[320];
  for (int i = 0; i < lines; ++i) {
    // draw_text needs a terminated string, but a body line may end at a line feed, so it is copied
    // out first. line must hold the longest line plus its terminator.
    memcpy(line, starts[i], static_cast<size_t>(lens[i]));
    line[lens[i]] = '\0';
    const uint32_t colour = (i == 0 && has_title) ? rgb_of(th.link) : rgb_of(th.text);
    draw_text(pixels, width, height, stride, bx + 4 * u, 8 * u + 9 * u * i, u, colour, line, bx + bw - 4 * u);
  }
}

}  // namespace korvane::runtime_ui

using namespace korvane::runtime_ui;

// Draws the open menu over the given picture from back to front: backdrop, panel, header, rows,
// footer, toast. While the menu is closed only a toast is drawn and status_ticks stands still.
extern "C" void ostrik_runtime_ui_render_argb8888(OstrikRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                  int stride) {
  if (!ui || !pixels || width <= 0 || height <= 0 || stride < 4 * width) return;
  // The sizes below are multiples of u, which grows with the height: 160 rows give 1, 480 give 2
  // and 1080 give 4.
  const int u = height / 224 > 1 ? height / 224 : 1;
  if (!ui->open) {
    if (ostrik_runtime_ui_toast_visible(ui)) render_toast_argb(ui, pixels, width, height, stride, u);
    return;
  }
  const LauncherTheme th = launcher_theme_by_name(ui->config.theme);

  // Backdrop: the default dim of 150/255 darkens by 130/255.
  int a = static_cast<int>(ui->backdrop_dim * 130.0f / (150.0f / 255.0f));
  if (a > 255) a = 255;
  for (int y = 0; y < height; ++y) {
    uint32_t* p = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * stride);
    if (a == 255) {
      for (int x = 0; x < width; ++x) p[x] = 0xFF000000u;
      continue;
    }
    // The share of each channel that survives: with a at 130, keep is 125 and a channel of 200
    // darkens to 98.
    const uint32_t keep = static_cast<uint32_t>(255 - a);
    for (int x = 0; x < width; ++x) {
      const uint32_t o = p[x];
      p[x] = 0xFF000000u | (((o >> 16) & 0xFF) * keep / 255) << 16 | (((o >> 8) & 0xFF) * keep / 255) << 8 |
             ((o & 0xFF) * keep / 255);
    }
  }

  // Panel.
  const int pw = 244 * u < width - 12 * u ? 244 * u : width - 12 * u;
  // For width 240 and u 1, pw is 228, x0 6, left 14 and xr 226; header, rows and footer stay
  // between left and xr.
  const int x0 = (width - pw) / 2;
  const int left = x0 + 8 * u;
  const int xr = x0 + pw - 8 * u;
  rect(pixels, width, height, stride, x0, 6 * u, pw, height - 12 * u, rgb_of(th.panel),
       static_cast<int>(ui->backdrop_opacity * 238.0f));
  outline(pixels, width, height, stride, x0, 6 * u, pw, height - 12 * u, u, rgb_of(th.link));

  // Header: the title, and the subtitle or the folder path, on one line when both fit.
  const char* title = ui->config.title ? ui->config.title : "Settings";
  draw_text(pixels, width, height, stride, left, 14 * u, u, rgb_of(th.link), title, xr);
  char heading[256];
  heading[0] = '\0';
  // The path replaces the subtitle only inside a folder; a section's top page still shows the
  // subtitle.
  if (ui->in_section && ui->folder[0]) {
    ostrik_runtime_ui_page_title(ui, heading, sizeof heading);
  } else if (ui->config.subtitle) {
    snprintf(heading, sizeof heading, "%s", ui->config.subtitle);
  }
  bool wrapped = false;
  if (heading[0]) {
    // Both texts at 6 * u a character plus a 4 * u gap must fit the panel's inner width. With 212
    // pixels inside and u 1, 36 characters need 220, so the heading drops to a second line and
    // shift moves the rule and rows down.
    const int both = 6 * u * static_cast<int>(strlen(title) + strlen(heading)) + 4 * u;
    wrapped = both > pw - 16 * u;
    draw_right(pixels, width, height, stride, left, xr, wrapped ? 24 * u : 14 * u, u, rgb_of(th.dim), heading);
  }
  const int shift = wrapped ? 10 * u : 0;
  rect(pixels, width, height, stride, left, 30 * u + shift, xr - left, u, rgb_of(th.border), 255);

  // Rows.
  const bool page = ui->in_section != 0;
  const size_t count = page ? ostrik_runtime_ui_page_entry_count(ui) : ui->section_count;
  const size_t selected = page ? ui->entry_index : ui->section_index;
  // 72 * u goes to header and footer and 15 * u to each row: at height 160 with u 1 and no shift,
  // 5 rows fit. One row is drawn even when none fits.
  int visible = (height - 72 * u - shift) / (15 * u);
  if (visible < 1) visible = 1;
  // Scrolls just far enough to show the selection: with 5 visible and entry 7 selected, rows 3 to
  // 7 are drawn. No scroll position is kept between frames.
  const size_t first = selected < static_cast<size_t>(visible) ? 0 : selected - static_cast<size_t>(visible) + 1;
  const OstrikRuntimeUiItem* selected_item = nullptr;
  bool selected_folder = false;
  for (size_t i = first; i < count && i < first + static_cast<size_t>(visible); ++i) {
    const int y = 38 * u + shift + static_cast<int>(i - first) * 15 * u;
    const bool sel = i == selected;
    if (sel) rect(pixels, width, height, stride, x0 + 4 * u, y - 3 * u, pw - 8 * u, 15 * u, rgb_of(th.hovered), 255);
    char label[128];
    const OstrikRuntimeUiItem* it = nullptr;
    if (page) {
      it = ostrik_runtime_ui_page_entry(ui, i, label, sizeof label);
      if (it) snprintf(label, sizeof label, "%s", it->label ? it->label : "");
    } else {
      snprintf(label, sizeof label, "%s", ui->sections[i]);
    }
    if (sel) {
      selected_item = it;
      // it is null for section rows as well, so page tells a folder apart; the footer hint depends
      // on this.
      selected_folder = page && !it;
    }
    // A disabled item keeps the selection bar but its value stays dim; folders and sections have
    // no such state.
    const bool lit = sel && (!it || ostrik_runtime_ui_item_enabled(ui, it));
    const uint32_t value_colour = lit ? rgb_of(th.link) : rgb_of(th.dim);
    // One glyph is 5 * u wide, so the ">" ends exactly at xr and passes draw_text's limit test.
    int value_x = xr - 5 * u;
    if (it) {
      char value[128];
      value_text(ui, it, value, sizeof value);
      value_x = xr - text_width(value, u);
      if (value_x < left) value_x = left;
      draw_text(pixels, width, height, stride, value_x, y, u, value_colour, value, xr);
    } else {
      draw_text(pixels, width, height, stride, value_x, y, u, value_colour, ">", xr);
    }
    // The limit lies 8 * u short of the value, so a long label is cut instead of running into it.
    draw_text(pixels, width, height, stride, left, y, u, sel ? rgb_of(th.text) : rgb_of(th.dim), label,
              value_x - 8 * u);
  }

  // Footer: the hint, and the status while it lasts.
  rect(pixels, width, height, stride, left, height - 38 * u, xr - left, u, rgb_of(th.border), 255);
  const char* hint = kDefaultHint;
  if (selected_folder) {
    hint = "ENTER OPEN  ESC BACK";
  } else if (selected_item && selected_item->help && selected_item->help[0]) {
    hint = selected_item->help;
  }
  draw_text(pixels, width, height, stride, left, height - 31 * u, u, rgb_of(th.dim), hint, xr);
  // The count drops once per drawn frame of the open menu, after drawing, so a status of 3 ticks
  // shows in 3 frames. ostrik_runtime_ui_confirm reads the same count, which makes this the clock
  // for the second press.
  if (ui->status_ticks) {
    draw_right(pixels, width, height, stride, left, xr, height - 18 * u, u, rgb_of(th.link), ui->status);
    --ui->status_ticks;
  }
  if (ostrik_runtime_ui_toast_visible(ui)) render_toast_argb(ui, pixels, width, height, stride, u);
}
