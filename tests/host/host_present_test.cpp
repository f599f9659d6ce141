/*
 * Opens a HostWindow, hands it RGB888 frames through present and checks the result: pixels read
 * back from the renderer, the fitted layout, and the backend's counters. The surface tests point
 * two global hooks at g_fake, whose size and revision decide whether the window uploads, reuses
 * its texture or falls back to the native frame. Tests near the end depend on environment
 * variables and skip themselves without them.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_backend.h"
#include "host/host_window.h"
#include "host_test_util.h"

namespace korvane {
namespace {

using host_test::pattern;
using host_test::read_back;
using host_test::scale_nearest;

// A stand-in HD renderer: its surface, size and revision are set by the test.
struct FakeSurface {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t revision = 0;
};
FakeSurface g_fake;

// The size is reported even without an image, so a test can pair a usable size with a null
// pointer. The pointer is good until g_fake.pixels is reassigned or cleared.
const uint8_t* fake_surface(uint32_t* w, uint32_t* h) {
  *w = g_fake.width;
  *h = g_fake.height;
  return g_fake.pixels.empty() ? nullptr : g_fake.pixels.data();
}
uint64_t fake_revision() { return g_fake.revision; }

// The hooks are globals shared by the whole test program. TearDown has to clear them, or a later
// test without this fixture would show the fake surface instead of its own frame.
class HdSurfaceHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host_presentation_surface = fake_surface;
    g_host_presentation_revision = fake_revision;
  }
  void TearDown() override {
    g_host_presentation_surface = nullptr;
    g_host_presentation_revision = nullptr;
    g_fake = FakeSurface{};
  }
};

TEST(Present, NullPixelsAreIgnored) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", nullptr, false, false, false, false));
  w.present(nullptr);
  EXPECT_EQ(w.backend()->hd.presents, 0u);
  const auto frame = pattern(240, 160);
  w.present(frame.data());
  EXPECT_EQ(w.backend()->hd.presents, 1u);
}

TEST(Present, NativeFrameAtScaleThree) {
  HostWindow w;
  ASSERT_TRUE(w.open(3, 240, 160, "p", nullptr, false, false, false, false));
  const auto frame = pattern(240, 160);
  w.present(frame.data());
  HostWindow::Backend* b = w.backend();
  // Scale 3 turns 240x160 into 720x480, and with nearest sampling output pixel (4, 0) must equal
  // source pixel (1, 0), since 4 / 3 is 1.
  EXPECT_EQ(read_back(b->gfx.renderer, 720, 480), scale_nearest(frame, 240, 160, 3));
  EXPECT_EQ(b->geometry.layout.width, 720);
  EXPECT_EQ(b->geometry.layout.height, 480);
  EXPECT_EQ(b->geometry.drawable_width, 720);
}

TEST(Present, ScreenModelMapsTheFrame) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", "classic", false, false, false, false));
  HostWindow::Backend* b = w.backend();
  ASSERT_FALSE(b->color->identity);
  EXPECT_EQ(b->packed_color.size(), runtime::ColorLut::kEntries);
  const auto frame = pattern(240, 160);
  std::vector<uint8_t> mapped(frame.size());
  runtime::ColorSettings classic;
  classic.kind = runtime::ScreenKind::Classic;
  // The expected picture comes from a separate ColorLut with the Classic settings, so a match
  // shows that the name given to open selected that table. At scale 1 nothing is resampled and the
  // match can be exact.
  runtime::ColorLut(classic).map_rgb888(frame.data(), mapped.data(), 240, 160);
  w.present(frame.data());
  EXPECT_EQ(read_back(b->gfx.renderer, 240, 160), mapped);
}

// Opened native, then given a 480x320 view: the window lays the picture out
// itself, so SDL's logical scaling must be gone or the picture would be
// scaled twice.
TEST(Present, SurfaceSizeChangeDropsTheNativeLogicalSize) {
  HostWindow w;
  ASSERT_TRUE(w.open(6, 240, 160, "p", nullptr, false, false, false, false));
  ASSERT_TRUE(w.set_surface_size(480, 320));
  EXPECT_TRUE(w.set_surface_size(480, 320));  // unchanged: true at once
  EXPECT_FALSE(w.set_surface_size(0, 320));
  HostWindow::Backend* b = w.backend();
  EXPECT_TRUE(b->view.non_native);
  const auto frame = pattern(480, 320, 9);
  // present gets no size with the pointer, so the buffer must match the size set last, here 480 *
  // 320 * 3 bytes.
  w.present(frame.data());
  // The window was opened at scale 6, which is 1440x960. The 480x320 view fits it exactly three
  // times, as 1440 / 480 and 960 / 320 are both 3, so no bars remain and x and y are 0.
  const PresentationLayout& l = b->geometry.layout;
  EXPECT_EQ(l.x, 0);
  EXPECT_EQ(l.y, 0);
  EXPECT_EQ(l.width, 1440);
  EXPECT_EQ(l.height, 960);
  EXPECT_EQ(l.integer_scale, 3);
  EXPECT_EQ(read_back(b->gfx.renderer, 1440, 960), scale_nearest(frame, 480, 320, 3));

  // And back to the native view: SDL letterboxes again.
  ASSERT_TRUE(w.set_surface_size(240, 160));
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(b->gfx.renderer, &lw, &lh);
  EXPECT_EQ(lw, 240);
  EXPECT_EQ(lh, 160);
  const auto native = pattern(240, 160, 4);
  w.present(native.data());
  EXPECT_EQ(read_back(b->gfx.renderer, 1440, 960), scale_nearest(native, 240, 160, 6));
}

// The sharp path enlarges by a whole factor into an intermediate target, then stretches that to
// the final layout. The fit is the smaller of 1000 / 240 = 4.17 and 700 / 160 = 4.38, which gives
// 1000x667 and 33 spare rows, 16 of them above. Its whole part, 4, gives the 960x640 target.
TEST(Present, SharpScalerPrescalesByTheWholeFit) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", nullptr, false, true, true, false));
  HostWindow::Backend* b = w.backend();
  SDL_SetWindowSize(b->gfx.window, 1000, 700);
  const auto frame = pattern(240, 160);
  w.present(frame.data());
  const PresentationLayout& l = b->geometry.layout;
  EXPECT_EQ(l.x, 0);
  EXPECT_EQ(l.y, 16);
  EXPECT_EQ(l.width, 1000);
  EXPECT_EQ(l.height, 667);
  EXPECT_EQ(b->gfx.sharp_width, 960);
  EXPECT_EQ(b->gfx.sharp_height, 640);
  SDL_Texture* target = b->gfx.sharp_target;
  w.present(frame.data());
  EXPECT_EQ(b->gfx.sharp_target, target);  // kept across frames
  w.set_linear_filter(true);
  EXPECT_EQ(b->gfx.sharp_target, nullptr);
}

TEST(Present, FrameRateReadoutInTheTitle) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "Velt", nullptr, false, false, false, false));
  SDL_Window* window = w.backend()->gfx.window;
  w.set_fps_readout(true);
  EXPECT_TRUE(w.fps_readout());
  const auto frame = pattern(240, 160);
  const auto start = std::chrono::steady_clock::now();
  // The title changes as frames are presented, so the loop keeps presenting for 620 ms. Sleeping
  // 10 ms a turn holds the rate to about 100 a second, inside the range checked below.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(620)) {
    w.present(frame.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string title = SDL_GetWindowTitle(window);
  EXPECT_EQ(title.rfind("Velt \xE2\x80\x94 ", 0), 0u) << title;
  EXPECT_EQ(title.substr(title.size() - 4), " fps") << title;
  // The number starts right after the prefix, whose length counts bytes, 9 here. atof stops at the
  // space before fps.
  const double rate = std::atof(title.c_str() + std::string("Velt \xE2\x80\x94 ").size());
  EXPECT_GT(rate, 20.0);
  EXPECT_LT(rate, 150.0);
  w.set_fps_readout(false);
  EXPECT_STREQ(SDL_GetWindowTitle(window), "Velt");
}

TEST_F(HdSurfaceHooks, UnusableSurfacesShowTheNativeFrame) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", nullptr, false, false, false, false));
  HostWindow::Backend* b = w.backend();
  const auto frame = pattern(240, 160);
  // Each entry breaks one side, either one past 4096 or zero, so width and height are shown to be
  // checked on their own.
  const struct {
    uint32_t w, h;
  } sizes[] = {{4097, 100}, {100, 4097}, {0, 100}, {100, 0}};
  for (const auto& s : sizes) {
    g_fake.width = s.w;
    g_fake.height = s.h;
    // Sixteen bytes are far fewer than 4097 * 100 * 3 = 1229100, so the window has to reject the
    // size before it reads pixels.
    g_fake.pixels.assign(16, 0x55);
    g_fake.revision = 1;
    w.present(frame.data());
    EXPECT_EQ(b->hd.texture, nullptr) << s.w << "x" << s.h;
    EXPECT_EQ(b->hd.uploads + b->hd.reuses, 0u);
    EXPECT_EQ(read_back(b->gfx.renderer, 240, 160), frame) << s.w << "x" << s.h;
  }
  g_fake.pixels.clear();  // a null image
  g_fake.width = 240;
  g_fake.height = 160;
  w.present(frame.data());
  EXPECT_EQ(b->hd.texture, nullptr);
}

// The counts trace the cache: two presents of revision 7 give 1 upload and 1 reuse, revision 8
// makes 2 uploads, forget_upload makes 3, and two presents with revision 0 make 5. The reuse count
// stays at 1 from the second frame on.
TEST_F(HdSurfaceHooks, OneRevisionUploadsOnce) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", nullptr, false, false, false, false));
  HostWindow::Backend* b = w.backend();
  const auto frame = pattern(240, 160);
  g_fake.pixels = pattern(480, 320, 5);
  g_fake.width = 480;
  g_fake.height = 320;
  g_fake.revision = 7;
  ::testing::internal::CaptureStderr();
  w.present(frame.data());
  w.present(frame.data());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("host_hd_surface: 480x320\n"), std::string::npos) << err;
  EXPECT_EQ(b->hd.uploads, 1u);
  EXPECT_EQ(b->hd.reuses, 1u);
  EXPECT_EQ(b->hd.texture_width, 480);

  g_fake.revision = 8;  // a new image
  w.present(frame.data());
  EXPECT_EQ(b->hd.uploads, 2u);
  b->hd.forget_upload();  // what a render reset does
  w.present(frame.data());
  EXPECT_EQ(b->hd.uploads, 3u);
  g_fake.revision = 0;  // no revision: always uploads
  w.present(frame.data());
  w.present(frame.data());
  EXPECT_EQ(b->hd.uploads, 5u);
  EXPECT_EQ(b->hd.reuses, 1u);
  // The native 240x160 view letterboxes the 480x320 image: it shows at half size.
  EXPECT_EQ(read_back(b->gfx.renderer, 240, 160).size(), 240u * 160u * 3u);
}

// KORVANE_HD_PRESENT_VERIFY=1: every 60th present prints the output's hash.
TEST(PresentVerify, PrintsTheHashOfAKnownFrame) {
  const char* v = std::getenv("KORVANE_HD_PRESENT_VERIFY");
  if (v == nullptr || std::string(v) != "1") GTEST_SKIP() << "run with KORVANE_HD_PRESENT_VERIFY=1";
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", nullptr, false, false, false, false));
  const auto frame = pattern(240, 160);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 120; ++i) w.present(frame.data());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // At 1:1 the output is the frame itself.
  EXPECT_EQ(host_test::fnv1a64(frame), 0x6EBEDBEE26C123A5ull);
  // The printed hash equals fnv1a64 of the input because nothing is scaled or color mapped. Both
  // counters are 0 as no surface hook is set here.
  EXPECT_NE(err.find("hd_present_verify: n=60 w=240 h=160 hash=6EBEDBEE26C123A5 uploads=0 reuses=0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("hd_present_verify: n=120 "), std::string::npos);
  EXPECT_EQ(err.find("hd_present_verify: n=61 "), std::string::npos);
}

// KORVANE_PRESENT_CADENCE=1: `close` writes the CSV to the dump path.
TEST(PresentCadenceDump, CloseWritesTheCsv) {
  if (std::getenv("KORVANE_PRESENT_CADENCE") == nullptr) GTEST_SKIP() << "run with KORVANE_PRESENT_CADENCE=1";
  std::string dir_pattern = (std::filesystem::temp_directory_path() / "korvane-cadence-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real directory name.
  ASSERT_NE(mkdtemp(dir_pattern.data()), nullptr);
  const std::string path = dir_pattern + "/cadence.csv";
  // Set before the window opens and unset at the end, so a window in a later test does not write
  // to the removed directory.
  setenv("KORVANE_PRESENT_CADENCE_DUMP", path.c_str(), 1);
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", nullptr, false, false, false, false));
  const auto frame = pattern(240, 160);
  for (int i = 0; i < 5; ++i) w.present(frame.data());
  ::testing::internal::CaptureStderr();
  w.close();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[present-cadence] dumped 5 presents -> " + path + "\n");
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen");
  EXPECT_EQ(lines[1].rfind("0,0.000,0,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[5].rfind("4,", 0), 0u) << lines[5];
  EXPECT_NE(lines[5].find(",0,-1,0"), std::string::npos) << lines[5];
  std::filesystem::remove_all(dir_pattern);
  unsetenv("KORVANE_PRESENT_CADENCE_DUMP");
}

// SDL_VIDEODRIVER naming no driver: `open` fails whole and can be retried.
TEST(OpenFailure, MissingVideoDriverThenTheDummyOne) {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver == nullptr || std::string(driver) != "no_such_driver") GTEST_SKIP() << "run with a missing driver";
  HostWindow w;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(w.open(1, 240, 160, "p", nullptr, false, false, false, false));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("host_window: SDL_InitSubSystem(VIDEO) failed: ", 0), 0u) << err;
  EXPECT_FALSE(w.is_open());
  EXPECT_EQ(w.backend(), nullptr);
  EXPECT_EQ(g_haptic_window, nullptr);
  const auto frame = pattern(240, 160);
  // With no backend to draw to, this present must simply return; it also must not show up in the
  // count at the end.
  w.present(frame.data());
  // SDL looks the driver name up when the video subsystem starts, so the second open sees the new
  // value in the same process.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_TRUE(w.open(2, 240, 160, "p", nullptr, false, false, false, false));
  EXPECT_EQ(w.window_scale(), 2);
  w.present(frame.data());
  EXPECT_EQ(w.backend()->hd.presents, 1u);
}

// KORVANE_SCREEN overrides the screen argument.
TEST(ScreenSwitch, EnvironmentOverridesTheArgument) {
  if (std::getenv("KORVANE_SCREEN") == nullptr) GTEST_SKIP() << "run with KORVANE_SCREEN=frontlit";
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", "raw", false, false, false, false));
  HostWindow::Backend* b = w.backend();
  ASSERT_FALSE(b->color->identity);
  const uint8_t black[3] = {0, 0, 0};
  uint8_t out[3];
  b->color->map_rgb888(black, out, 1, 1);
  EXPECT_EQ(out[0], 48);  // frontlit black
}

// KORVANE_SAFE_INSETS=-5,10,0,0, KORVANE_TOUCH_DPI=160, KORVANE_FORCE_DRAWABLE=800x600.
TEST(WindowSwitches, InsetsDensityAndForcedDrawable) {
  // The skip looks at the insets variable alone, yet the density and drawable checks need the
  // other two set in the same run.
  if (std::getenv("KORVANE_SAFE_INSETS") == nullptr) GTEST_SKIP() << "run with the window switches set";
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "p", nullptr, false, false, false, false));
  HostWindow::Backend* b = w.backend();
  EXPECT_TRUE(b->geometry.insets_from_environment);
  EXPECT_EQ(b->geometry.insets[0], 0);
  EXPECT_EQ(b->geometry.insets[1], 10);
  EXPECT_TRUE(b->geometry.density_overridden);
  // 160 dots per inch over 25.4 mm is 6.2992 pixels per mm. The display's own density is kept
  // apart and still reads 96 dots per inch.
  EXPECT_NEAR(w.px_per_mm(), 6.2992f, 1e-4);
  EXPECT_NEAR(b->geometry.display_px_per_mm, 96.0f / 25.4f, 1e-4);
  int dw = 0, dh = 0;
  ASSERT_TRUE(w.drawable_size(&dw, &dh));
  EXPECT_EQ(dw, 800);
  EXPECT_EQ(dh, 600);
}

}  // namespace
}  // namespace korvane
