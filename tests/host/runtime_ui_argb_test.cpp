// The settings menu drawn into a 32-bit pixel buffer.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/runtime_ui.h"
#include "host/runtime_ui_argb.h"
#include "host/runtime_ui_state.h"

namespace {

using korvane::runtime_ui::draw_text;
using korvane::runtime_ui::glyph_for;
using korvane::runtime_ui::rect;

// A tightly packed picture of 0xAARRGGBB pixels. The stride is in bytes, as the drawing calls
// expect, while at() indexes whole pixels and checks no bounds.
struct Buffer {
  int w, h;
  std::vector<uint32_t> px;
  Buffer(int w_, int h_, uint32_t fill) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, fill) {}
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  int stride() const { return w * 4; }
};

int32_t volume = 55;
// Returns 1 when it has filled in a value and 0 for a key it does not know. The fixed answers keep
// the drawn page the same from run to run, which the golden comparison needs.
int get_value(void*, const OstrikRuntimeUiItem* it, int32_t* v) {
  if (strcmp(it->key, "audio.volume") == 0) {
    *v = volume;
    return 1;
  }
  if (strcmp(it->key, "display.fullscreen") == 0) {
    *v = 1;
    return 1;
  }
  return 0;
}

// Owns the menu for one test and destroys it at the end of the scope, also when an ASSERT returns
// early. It must not be copied, since both copies would destroy the same ui.
struct Menu {
  OstrikRuntimeUi* ui;
  explicit Menu(uint64_t mask) {
    OstrikRuntimeUiStandardConfig sc{};
    sc.base.title = "Korvane demo";
    sc.base.subtitle = "Runtime settings";
    sc.base.theme = "gba";
    sc.base.get = get_value;
    sc.standard_items = mask;
    ui = ostrik_runtime_ui_create_standard(&sc);
  }
  ~Menu() { ostrik_runtime_ui_destroy(ui); }
};

TEST(RuntimeUiArgb, RectBlendsAndClips) {
  Buffer b(4, 4, 0xFFFFFFFFu);
  rect(b.px.data(), b.w, b.h, b.stride(), 0, 0, 1, 1, 0x000000, 128);
  // White under black at alpha 128 leaves 255 * 127 / 255 = 127, or 7F, per channel; the pixel's
  // own alpha stays FF.
  EXPECT_EQ(b.at(0, 0), 0xFF7F7F7Fu);
  // Negative corners shorten the rectangle; nothing is written outside.
  rect(b.px.data(), b.w, b.h, b.stride(), -2, -2, 3, 3, 0x123456, 255);
  // Three pixels from -2 cover -2, -1 and 0, so just the corner pixel is inside and (1, 1) keeps
  // its white.
  EXPECT_EQ(b.at(0, 0), 0xFF123456u);
  EXPECT_EQ(b.at(1, 1), 0xFFFFFFFFu);
  rect(b.px.data(), b.w, b.h, b.stride(), 3, 3, 10, 10, 0x00FF00, 255);
  EXPECT_EQ(b.at(3, 3), 0xFF00FF00u);
}

TEST(RuntimeUiArgb, FontCasesAndFallback) {
  EXPECT_EQ(glyph_for('a'), glyph_for('A'));
  EXPECT_EQ(glyph_for('~'), glyph_for('"'));  // the fallback glyph
  EXPECT_NE(glyph_for('~'), glyph_for('?'));
  EXPECT_EQ(glyph_for(' '), 0u);
  // "A" top row 0E: columns 1 to 3 lit at scale 2.
  Buffer b(16, 16, 0xFF000000u);
  draw_text(b.px.data(), b.w, b.h, b.stride(), 0, 0, 2, 0xFFFFFF, "a", 16);
  EXPECT_EQ(b.at(0, 0), 0xFF000000u);
  // At scale 2, columns 1 to 3 cover x 2 to 7 and the top row covers y 0 and 1; x 8 already
  // belongs to the unlit column 4.
  EXPECT_EQ(b.at(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(b.at(7, 1), 0xFFFFFFFFu);
  EXPECT_EQ(b.at(8, 0), 0xFF000000u);
  // A glyph that would pass the limit is not drawn at all.
  Buffer c(16, 8, 0xFF000000u);
  // Characters advance by 6, so the second A spans x 6 to 10 and passes the limit of 10. Its first
  // lit pixel would be x 7, inside the limit, so a glyph that was merely cut off would show up
  // there.
  draw_text(c.px.data(), c.w, c.h, c.stride(), 0, 0, 1, 0xFFFFFF, "AA", 10);
  EXPECT_EQ(c.at(7, 0), 0xFF000000u);
}

TEST(RuntimeUiArgb, BackdropUnitsAndStatus) {
  Menu m(0x7C23);
  ostrik_runtime_ui_open(m.ui);
  // The default dim: 255 becomes 125 where nothing else is drawn.
  Buffer b(320, 224, 0xFFFFFFFFu);
  ostrik_runtime_ui_render_argb8888(m.ui, b.px.data(), b.w, b.h, b.stride());
  EXPECT_EQ(b.at(0, 0), 0xFF7D7D7Du);
  // No dim keeps the picture, made opaque.
  ostrik_runtime_ui_set_backdrop(m.ui, 0.0f, 1.0f);
  Buffer clear(320, 224, 0x00FFFFFFu);
  ostrik_runtime_ui_render_argb8888(m.ui, clear.px.data(), clear.w, clear.h, clear.stride());
  EXPECT_EQ(clear.at(1, 1), 0xFFFFFFFFu);
  // Puts a dim back after the zero above. The next buffers start black and dimming leaves black
  // unchanged, so a pixel of another colour must come from the panel.
  ostrik_runtime_ui_set_backdrop(m.ui, 150.0f / 255.0f, 1.0f);

  // Heights 447 and 448: unit 1 and 2 (the panel's outline starts at 6u).
  for (int h : {447, 448}) {
    Buffer t(400, h, 0xFF000000u);
    ostrik_runtime_ui_render_argb8888(m.ui, t.px.data(), t.w, t.h, t.stride());
    const int u = h == 447 ? 1 : 2;
    // The outline is expected at row 6 for height 447 and row 12 for 448, with the row just above
    // it still black.
    EXPECT_NE(t.at(200, 6 * u), 0xFF000000u) << h;
    EXPECT_EQ(t.at(200, 6 * u - 1), 0xFF000000u) << h;
  }

  // A status lasts 180 drawn frames.
  ostrik_runtime_ui_set_status(m.ui, "Hello");
  Buffer s(320, 224, 0xFF000000u);
  for (int i = 0; i < 179; ++i) ostrik_runtime_ui_render_argb8888(m.ui, s.px.data(), s.w, s.h, s.stride());
  EXPECT_EQ(m.ui->status_ticks, 1);
  ostrik_runtime_ui_render_argb8888(m.ui, s.px.data(), s.w, s.h, s.stride());
  EXPECT_EQ(m.ui->status_ticks, 0);

  // Refused buffers are left alone.
  Buffer r(8, 8, 0xFFFFFFFFu);
  // A row of 8 pixels needs 32 bytes, so a stride of 31 is too short. The next two calls try a
  // zero width and a null buffer.
  ostrik_runtime_ui_render_argb8888(m.ui, r.px.data(), 8, 8, 31);
  ostrik_runtime_ui_render_argb8888(m.ui, r.px.data(), 0, 8, 32);
  ostrik_runtime_ui_render_argb8888(m.ui, nullptr, 8, 8, 32);
  EXPECT_EQ(r.at(0, 0), 0xFFFFFFFFu);
}

TEST(RuntimeUiArgb, ClosedMenuDrawsOnlyTheToast) {
  Menu m(0x7C23);
  Buffer b(320, 224, 0xFF000000u);
  ostrik_runtime_ui_render_argb8888(m.ui, b.px.data(), b.w, b.h, b.stride());
  // With no toast set, a closed menu does not even dim the picture.
  for (uint32_t p : b.px) ASSERT_EQ(p, 0xFF000000u);
  ostrik_runtime_ui_set_toast(m.ui, "Saved", "Slot 1\nok");
  ostrik_runtime_ui_render_argb8888(m.ui, b.px.data(), b.w, b.h, b.stride());
  // The box: 6 characters wide + 8, three lines, centred at y 4; the rest untouched.
  const int bw = 6 * 6 + 8, bx = (320 - bw) / 2;
  EXPECT_NE(b.at(bx, 4), 0xFF000000u);
  EXPECT_EQ(b.at(bx - 1, 4), 0xFF000000u);
  EXPECT_EQ(b.at(bx, 4 + 6 + 27), 0xFF000000u);
  EXPECT_EQ(b.at(0, 100), 0xFF000000u);
}

// One page over a picture, compared exactly with the golden beside this test.
TEST(RuntimeUiArgb, PageMatchesGolden) {
  Menu m(0x7C23);
  ostrik_runtime_ui_open(m.ui);
  ostrik_runtime_ui_handle_input(m.ui, OSTRIK_RUNTIME_UI_INPUT_CONFIRM, 1, 0);  // Display
  ostrik_runtime_ui_set_status(m.ui, "Saved");
  Buffer b(480, 320, 0);
  // Red grows with x and green with y, so a wrong blend or a shifted panel changes the colours
  // compared with the golden.
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x)
      b.px[static_cast<size_t>(y) * b.w + x] = 0xFF000000u | static_cast<uint32_t>((x * 255 / b.w) << 16 | (y * 255 / b.h) << 8 | 0x60);
  ostrik_runtime_ui_render_argb8888(m.ui, b.px.data(), b.w, b.h, b.stride());
  std::vector<uint8_t> rgb(b.px.size() * 3);
  for (size_t i = 0; i < b.px.size(); ++i) {
    // The PNG writer wants bytes in R, G, B order whatever the machine's byte order, so the
    // channels are shifted out one by one and alpha is dropped.
    rgb[i * 3] = static_cast<uint8_t>(b.px[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(b.px[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(b.px[i]);
  }
  std::filesystem::create_directories(KORVANE_HOST_SHOT_DIR);
  const std::string shot = std::string(KORVANE_HOST_SHOT_DIR) + "/runtime_ui_page.png";
  // Written before the golden is loaded, so this run's picture is there to look at when the golden
  // is missing or differs.
  stbi_write_png(shot.c_str(), b.w, b.h, 3, rgb.data(), b.w * 3);
  int gw = 0, gh = 0, gn = 0;
  const std::string golden = std::string(KORVANE_HOST_GOLDEN_DIR) + "/runtime_ui_page.png";
  uint8_t* g = stbi_load(golden.c_str(), &gw, &gh, &gn, 3);
  ASSERT_NE(g, nullptr) << "no golden; this run's picture is " << shot;
  // The sizes are compared first: memcmp() reads rgb.size() bytes from both pictures and would run
  // past the end of a smaller golden.
  const bool same = gw == b.w && gh == b.h && memcmp(g, rgb.data(), rgb.size()) == 0;
  stbi_image_free(g);
  EXPECT_TRUE(same) << "differs from " << golden << "; see " << shot;
}

}  // namespace
