// The on-screen pad over the known picture in a real window on the private
// X server, with touch controls on (KORVANE_TOUCH_CONTROLS=1, its own CTest
// entry) and the pad shown, against a golden beside the test.
// KORVANE_MAKE_GOLDEN=1 writes the golden from this run instead.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/host_backend.h"
#include "host/host_window.h"
#include "x11_screenshot.h"

namespace korvane {
namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

Picture load(const std::string& path) {
  Picture p;
  int n = 0;
  uint8_t* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 3);
  if (data == nullptr) return Picture{};
  p.rgb.assign(data, data + static_cast<size_t>(p.w) * p.h * 3);
  stbi_image_free(data);
  return p;
}

TEST(TouchPadDisplay, PadOverTheKnownPicture) {
  const char* on = std::getenv("KORVANE_TOUCH_CONTROLS");
  if (on == nullptr || on[0] != '1') GTEST_SKIP() << "run with KORVANE_TOUCH_CONTROLS=1";
  const Picture pic = load(std::string(KORVANE_TEST_SOURCE_DIR) + "/app/golden/picture.png");
  ASSERT_EQ(pic.w, 240);
  HostWindow w;
  ASSERT_TRUE(w.open(3, 240, 160, "pad", nullptr, false, false, false, false));
  w.configure_touch(false, 0, 1, false);  // pad mode 1: shown
  ASSERT_TRUE(w.touch_pad_visible());
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) {
    w.pump();
    w.present(pic.rgb.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  Picture shot;
  ASSERT_TRUE(host_display::x11_window_pixels(w.backend()->gfx.window, &shot.w, &shot.h, &shot.rgb));
  const std::string golden_path = std::string(KORVANE_DISPLAY_GOLDEN_DIR) + "/touch_pad_scale3.png";
  std::filesystem::create_directories(KORVANE_DISPLAY_SHOT_DIR);
  const std::string shot_path = std::string(KORVANE_DISPLAY_SHOT_DIR) + "/touch_pad_scale3.png";
  stbi_write_png(shot_path.c_str(), shot.w, shot.h, 3, shot.rgb.data(), shot.w * 3);
  if (std::getenv("KORVANE_MAKE_GOLDEN") != nullptr) {
    stbi_write_png(golden_path.c_str(), shot.w, shot.h, 3, shot.rgb.data(), shot.w * 3);
  }
  const Picture golden = load(golden_path);
  ASSERT_EQ(golden.w, shot.w) << golden_path;
  ASSERT_EQ(golden.h, shot.h);
  size_t close = 0, drawn = 0;
  const size_t n = static_cast<size_t>(shot.w) * shot.h;
  for (size_t i = 0; i < n; ++i) {
    bool ok = true;
    for (int c = 0; c < 3; ++c) ok = ok && std::abs(shot.rgb[i * 3 + c] - golden.rgb[i * 3 + c]) <= 16;
    close += ok;
    // Where the pad is drawn the window is no longer the picture.
    const int x = static_cast<int>(i % shot.w) / 3, y = static_cast<int>(i / shot.w) / 3;
    const uint8_t* p = &pic.rgb[(static_cast<size_t>(y) * 240 + x) * 3];
    bool same = true;
    for (int c = 0; c < 3; ++c) same = same && std::abs(shot.rgb[i * 3 + c] - p[c]) <= 8;
    drawn += same ? 0 : 1;
  }
  EXPECT_GE(static_cast<double>(close) / static_cast<double>(n), 0.99)
      << "the pad differs from " << golden_path << "; this run's screenshot is " << shot_path;
  // The pad covers a fair share of the window, not all of it.
  EXPECT_GT(drawn, n / 100);
  EXPECT_LT(drawn, n / 10);
  w.close();
}

}  // namespace
}  // namespace korvane
