// The window on a real X server (run through with_xvfb.sh): known pictures
// are presented and the server's own screenshots of the window compared with
// goldens made from the source picture by nearest scaling, never captured
// from the window. `--make-goldens DIR` writes those goldens.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gba/color_lut.h"
#include "host/host_backend.h"
#include "host/host_window.h"
#include "x11_screenshot.h"

namespace {

using korvane::HostWindow;

// The colour the window shows around the picture. Both the composed goldens and the checks beside
// the picture's edges use it, so it has to equal the window's own clear colour.
constexpr uint8_t kClear[3] = {7, 11, 20};

// Tightly packed RGB, three bytes a pixel, rows without padding. at() does not check its range;
// callers keep x and y inside the image.
struct Image {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

Image load_png(const std::string& path) {
  Image img;
  int n = 0;
  // The final 3 asks for RGB whatever the file holds; n receives the file's own channel count and
  // is not used.
  uint8_t* data = stbi_load(path.c_str(), &img.w, &img.h, &n, 3);
  if (data == nullptr) return img;
  img.rgb.assign(data, data + static_cast<size_t>(img.w) * img.h * 3);
  stbi_image_free(data);
  return img;
}

bool save_png(const std::string& path, const Image& img) {
  return stbi_write_png(path.c_str(), img.w, img.h, 3, img.rgb.data(), img.w * 3) != 0;
}

const std::string& picture_path() {
  static const std::string p = std::string(KORVANE_TEST_SOURCE_DIR) + "/app/golden/picture.png";
  return p;
}

// The picture nearest-scaled by k into a W x H canvas of the clear colour at
// (x0, y0), optionally through a screen model.
Image compose(const Image& pic, int k, int W, int H, int x0, int y0, const char* screen) {
  // The copy gives map_rgb888 an output buffer of the right size and leaves pic unchanged. Without
  // a screen name, or with an unknown one, the raw colours stay.
  Image src = pic;
  korvane::runtime::ColorSettings settings;
  if (screen != nullptr && korvane::runtime::screen_kind_from_name(screen, settings.kind)) {
    korvane::runtime::ColorLut(settings).map_rgb888(pic.rgb.data(), src.rgb.data(), pic.w, pic.h);
  }
  Image out;
  out.w = W;
  out.h = H;
  out.rgb.resize(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      uint8_t* d = &out.rgb[(static_cast<size_t>(y) * W + x) * 3];
      const int sx = x - x0, sy = y - y0;
      // The signs are tested before dividing, because -1 / k would round to 0 and repeat the first
      // column. In the letterbox case x = 39 is clear, 40 to 1239 map to columns 0 to 239, and
      // 1240 is clear again.
      const uint8_t* s = sx >= 0 && sy >= 0 && sx < pic.w * k && sy < pic.h * k ? src.at(sx / k, sy / k) : kClear;
      std::memcpy(d, s, 3);
    }
  }
  return out;
}

struct GoldenCase {
  const char* file;
  int k, W, H, x0, y0;
  const char* screen;
};
constexpr GoldenCase kScale3Raw{"scale3_raw.png", 3, 720, 480, 0, 0, nullptr};
// 1280 x 800 has room for 5.33 pictures across and exactly 5 down, so the whole-number scale is 5.
// The picture is then 1200 wide, with (1280 - 1200) / 2 = 40 columns on each side and none above
// or below.
constexpr GoldenCase kLetterbox{"letterbox_1280x800.png", 5, 1280, 800, 40, 0, nullptr};
constexpr GoldenCase kScale3Frontlit{"scale3_frontlit.png", 3, 720, 480, 0, 0, "frontlit"};
constexpr GoldenCase kGoldens[] = {kScale3Raw, kLetterbox, kScale3Frontlit};

// The window's contents as the X server holds them.
Image screenshot(HostWindow& w) {
  Image img;
  // A failed read gives an empty image, whose width of 0 then fails the size check in
  // expect_matches.
  if (!host_display::x11_window_pixels(w.backend()->gfx.window, &img.w, &img.h, &img.rgb)) img = Image{};
  return img;
}

// Presents for a while so the server has mapped, sized and drawn the window.
void show(HostWindow& w, const Image& pic) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) {
    SDL_Event e;
    // Events are taken and discarded; polling lets SDL process changes to the window, such as a
    // new size, between presents.
    while (SDL_PollEvent(&e)) {
    }
    w.present(pic.rgb.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

// Mean absolute difference per channel along n pixels from (x0, y0) in steps of (dx, dy). If one
// channel is off by 12 in every pixel, the result is 4.
double mean_line_diff(const Image& a, const Image& b, int x0, int y0, int dx, int dy, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = a.at(x0 + i * dx, y0 + i * dy);
    const uint8_t* q = b.at(x0 + i * dx, y0 + i * dy);
    for (int c = 0; c < 3; ++c) sum += std::abs(p[c] - q[c]);
  }
  return sum / (3.0 * n);
}

// Each channel within 8 on 99.5 % of the pixels, and the picture's rectangle
// exact: its edge lines match the golden, the lines just outside it are the
// clear colour.
void expect_matches(const Image& shot, const GoldenCase& g) {
  const Image golden = load_png(std::string(KORVANE_DISPLAY_GOLDEN_DIR) + "/" + g.file);
  ASSERT_EQ(golden.w, g.W) << g.file;
  std::filesystem::create_directories(KORVANE_DISPLAY_SHOT_DIR);
  // Saved before the sizes are compared, so that a screenshot of the wrong size can still be
  // looked at.
  save_png(std::string(KORVANE_DISPLAY_SHOT_DIR) + "/" + g.file, shot);
  ASSERT_EQ(shot.w, golden.w) << g.file;
  ASSERT_EQ(shot.h, golden.h) << g.file;
  size_t close = 0;
  const size_t pixels = static_cast<size_t>(shot.w) * shot.h;
  for (size_t i = 0; i < pixels; ++i) {
    bool ok = true;
    for (int c = 0; c < 3; ++c) ok = ok && std::abs(shot.rgb[i * 3 + c] - golden.rgb[i * 3 + c]) <= 8;
    close += ok;
  }
  // At 720 x 480 this lets 1728 pixels differ. A picture shifted by one pixel could alter few
  // enough to pass, so the edges are checked separately below.
  EXPECT_GE(static_cast<double>(close), 0.995 * static_cast<double>(pixels)) << g.file;
  const int pw = 240 * g.k, ph = 160 * g.k;
  const int left = g.x0, right = g.x0 + pw - 1, top = g.y0, bottom = g.y0 + ph - 1;
  EXPECT_LE(mean_line_diff(shot, golden, left, top, 0, 1, ph), 4.0) << g.file << " left edge";
  EXPECT_LE(mean_line_diff(shot, golden, right, top, 0, 1, ph), 4.0) << g.file << " right edge";
  EXPECT_LE(mean_line_diff(shot, golden, left, top, 1, 0, pw), 4.0) << g.file << " top edge";
  EXPECT_LE(mean_line_diff(shot, golden, left, bottom, 1, 0, pw), 4.0) << g.file << " bottom edge";
  Image clear = golden;
  for (size_t i = 0; i < pixels; ++i) std::memcpy(&clear.rgb[i * 3], kClear, 3);
  // Runs only where there is a strip beside the picture. At scale 3 the picture fills the window
  // and both side checks are skipped; in the letterbox case they look at columns 39 and 1240.
  if (left > 0) EXPECT_LE(mean_line_diff(shot, clear, left - 1, top, 0, 1, ph), 1.0) << g.file << " left of the picture";
  if (right + 1 < g.W) {
    EXPECT_LE(mean_line_diff(shot, clear, right + 1, top, 0, 1, ph), 1.0) << g.file << " right of the picture";
  }
}

// Loads the source picture for each test. A skip or a failed assertion in SetUp keeps the test
// body from running, so the bodies can rely on a 240 x 160 picture.
class WindowOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (with_xvfb.sh)";
    picture_ = load_png(picture_path());
    ASSERT_EQ(picture_.w, 240);
    ASSERT_EQ(picture_.h, 160);
  }
  Image picture_;
};

TEST_F(WindowOnDisplay, NativePictureAtScaleThreeThenLetterboxed) {
  HostWindow w;
  ASSERT_TRUE(w.open(3, 240, 160, "display", nullptr, false, false, false, false));
  show(w, picture_);
  expect_matches(screenshot(w), kScale3Raw);

  ASSERT_TRUE(w.set_window_size(1280, 800));
  // The same window is shown again because the server applies a new size with a delay; a
  // screenshot taken at once could still have the old one.
  show(w, picture_);
  expect_matches(screenshot(w), kLetterbox);
}

TEST_F(WindowOnDisplay, FrontlitScreenModel) {
  HostWindow w;
  ASSERT_TRUE(w.open(3, 240, 160, "display", "frontlit", false, false, false, false));
  show(w, picture_);
  expect_matches(screenshot(w), kScale3Frontlit);
}

TEST_F(WindowOnDisplay, FullscreenRefusesWindowSizes) {
  HostWindow w;
  ASSERT_TRUE(w.open(2, 240, 160, "display", nullptr, false, false, false, false));
  w.set_fullscreen(1);
  ASSERT_EQ(w.fullscreen(), 1);
  show(w, picture_);
  // The refusal must also leave the drawable at the full screen size, which is checked next. Once
  // fullscreen is off, the same request is accepted.
  EXPECT_FALSE(w.set_window_size(1280, 800));
  int dw = 0, dh = 0;
  ASSERT_TRUE(w.drawable_size(&dw, &dh));
  EXPECT_EQ(dw, 1920);  // the wrapper's screen
  EXPECT_EQ(dh, 1080);
  w.set_fullscreen(0);
  EXPECT_EQ(w.fullscreen(), 0);
  EXPECT_TRUE(w.set_window_size(1280, 800));
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before GoogleTest starts and without opening a window, so this mode needs no display.
  // It returns 1 if the picture is missing or a golden cannot be written.
  if (argc == 3 && std::strcmp(argv[1], "--make-goldens") == 0) {
    const Image pic = load_png(picture_path());
    if (pic.w != 240) return 1;
    for (const GoldenCase& g : kGoldens) {
      if (!save_png(std::string(argv[2]) + "/" + g.file, compose(pic, g.k, g.W, g.H, g.x0, g.y0, g.screen))) return 1;
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
