// The HD renderer in the game's window on a private X server (run through
// with_xvfb.sh): the scene cartridge's program (scene routine translated)
// with isolated rendering, resolution 1 and zoom 3 chosen over the observing
// port. Paused with Shift+P, the window keeps showing one HD picture: the
// server's screenshot of it is compared with the renderer's own picture of
// the committed scene (the temporal probe's last image) laid out as the
// window lays out a native view, and the presents of that one revision
// upload it once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/cartridge_run.h"
#include "app/tcp_child.h"
#include "host/display/x11_screenshot.h"
#include "host/presentation_layout.h"

#ifdef KORVANE_SCENE_PROGRAM_PATH
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_test::value_of;

constexpr uint8_t kClear[3] = {7, 11, 20};  // the window's clear colour

struct Picture {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

// The probe's binary PPM ("P6\nW H\n255\n", then the rows).
Picture load_ppm(const std::string& path) {
  Picture p;
  const std::string bytes = app_test::read_text(path);
  int header = 0;
  if (std::sscanf(bytes.c_str(), "P6\n%d %d\n255\n%n", &p.w, &p.h, &header) != 2 || header == 0) return Picture{};
  const size_t size = size_t(p.w) * size_t(p.h) * 3;
  if (bytes.size() != size_t(header) + size) return Picture{};
  p.rgb.assign(bytes.begin() + header, bytes.end());
  return p;
}

void save_png(const std::string& path, const Picture& p) {
  stbi_write_png(path.c_str(), p.w, p.h, 3, p.rgb.data(), p.w * 3);
}

std::string xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  app_test::TempDir own;
  return app_test::run_process(argv, own, {"DISPLAY=" + std::string(std::getenv("DISPLAY"))}).out;
}

unsigned long find_window(std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    const std::string out = xdotool({"search", "--name", "^Velt Dudediz \\(USA\\)$"});
    if (!out.empty()) return std::stoul(out);
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

// "uploads=" and "reuses=" of each "hd_present_verify:" line.
std::vector<std::pair<uint64_t, uint64_t>> upload_counts(const std::string& err) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (size_t at = err.find("hd_present_verify: n="); at != std::string::npos;
       at = err.find("hd_present_verify: n=", at + 1)) {
    const size_t u = err.find(" uploads=", at), r = err.find(" reuses=", at);
    if (u == std::string::npos || r == std::string::npos) break;
    out.emplace_back(std::stoull(err.substr(u + 9)), std::stoull(err.substr(r + 8)));
  }
  return out;
}

class IsolatedWindow : public testing::Test {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == '\0') GTEST_SKIP() << "needs a display";
  }
  app_test::TempDir dir;
  app_test::TempDir scratch;
};

TEST_F(IsolatedWindow, PausedHdPictureIsLaidOutAndUploadedOnce) {
  const fs::path probe_dir = dir / "probe";
  fs::create_directories(probe_dir);
  std::vector<std::string> argv = app_test::cartridge_command("scene", dir.path(), {});
  argv[0] = KORVANE_SCENE_PROGRAM_PATH;
  app_test::TcpChild child(scratch);
  ASSERT_TRUE(child.start(argv, "--tcp-observe",
                          {"DISPLAY=" + std::string(std::getenv("DISPLAY")), "SDL_VIDEODRIVER=x11",
                           "SDL_AUDIODRIVER=dummy", "KORVANE_RESUMABLE_CART_IRQ=1", "VELT_ISOLATED_SCENE_RENDER=1",
                           "VELT_TEMPORAL_SCENES=1", "VELT_TEMPORAL_PROBE_DIR=" + probe_dir.string(),
                           "KORVANE_HD_PRESENT_VERIFY=1"},
                          dir.path(), {"--window", "--scale", "3"}))
      << child.error();
  const unsigned long window = find_window(60s);
  ASSERT_NE(window, 0u) << app_test::read_text(scratch / "child.err");
  EXPECT_EQ(child.ask("{\"cmd\":\"velt_hd_resolution\",\"value\":1}"), "{\"ok\":true}");
  EXPECT_EQ(child.ask("{\"cmd\":\"velt_camera_zoom\",\"value\":3}"), "{\"ok\":true,\"velt_camera_zoom\":3}");
  // 1280x720, as the menu's resolution 1 sizes the window: the native
  // view's letterbox is 4.5 times 240x160, the HD picture drawn 1:1.
  xdotool({"windowsize", "--sync", std::to_string(window), "1280", "720"});
  std::string probe;
  for (int i = 0; i < 300 && value_of(probe, "ready") != "true"; ++i) {
    std::this_thread::sleep_for(50ms);
    probe = child.ask("{\"cmd\":\"velt_temporal_probe\"}");
  }
  ASSERT_EQ(value_of(probe, "ready"), "true") << probe;

  xdotool({"windowfocus", "--sync", std::to_string(window)});
  xdotool({"key", "shift+p"});
  std::this_thread::sleep_for(500ms);
  // Paused: the committed scene stays, the workers finish its picture.
  probe = child.ask("{\"cmd\":\"velt_temporal_probe\"}");
  ASSERT_EQ(value_of(probe, "ready"), "true") << probe;
  const std::string last = probe.substr(probe.rfind("\",\"") + 3, 16);
  std::string hd;
  for (int i = 0; i < 100 && value_of(hd, "hash") != last; ++i) {
    std::this_thread::sleep_for(20ms);
    hd = child.ask("{\"cmd\":\"velt_hd_status\"}");
  }
  ASSERT_EQ(value_of(hd, "hash"), last) << hd << "\n" << probe;
  EXPECT_EQ(value_of(hd, "w"), "1080");
  EXPECT_EQ(value_of(hd, "h"), "720");
  // Presents of the paused picture (one every 10 ms): from the second verify
  // line after this point on, each 60 presents lie wholly inside the pause.
  const size_t before = upload_counts(app_test::read_text(scratch / "child.err")).size();
  for (int i = 0; i < 600 && upload_counts(app_test::read_text(scratch / "child.err")).size() < before + 2; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  Picture shot;
  ASSERT_TRUE(host_display::x11_window_id_pixels(window, &shot.w, &shot.h, &shot.rgb));
  ::kill(child.pid(), SIGTERM);
  const app_test::ProcessResult r = child.finish();
  EXPECT_EQ(r.status, 0) << r.err;

  const Picture scene = load_ppm((probe_dir / "probe-4.ppm").string());
  ASSERT_EQ(scene.w, 1080);
  ASSERT_EQ(scene.h, 720);
  ASSERT_EQ(shot.w, 1280);
  ASSERT_EQ(shot.h, 720);
  // The expected window: the clear colour, the picture where the native
  // view's layout puts it, scaled to its size (here 1:1).
  const korvane::PresentationLayout l = korvane::layout_native(1280, 720, 240, 160);
  ASSERT_EQ(l.width, 1080);
  EXPECT_NE(r.err.find(" layout=" + std::to_string(l.x) + "," + std::to_string(l.y) + " 1080x720\n"), std::string::npos)
      << r.err;
  Picture expected{1280, 720, {}};
  expected.rgb.resize(size_t(1280) * 720 * 3);
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const bool inside = x >= l.x && x < l.x + l.width && y >= l.y && y < l.y + l.height;
      const uint8_t* s = inside ? scene.at((x - l.x) * scene.w / l.width, (y - l.y) * scene.h / l.height) : kClear;
      std::memcpy(&expected.rgb[(size_t(y) * 1280 + size_t(x)) * 3], s, 3);
    }
  }
  const fs::path kept = fs::temp_directory_path();
  save_png((kept / "korvane-isolated-window.png").string(), shot);
  save_png((kept / "korvane-isolated-window-expected.png").string(), expected);
  size_t close = 0, exact = 0;
  for (size_t i = 0; i < expected.rgb.size(); i += 3) {
    bool ok = true;
    for (int c = 0; c < 3; ++c) ok = ok && std::abs(shot.rgb[i + c] - expected.rgb[i + c]) <= 8;
    close += ok;
    exact += std::memcmp(&shot.rgb[i], &expected.rgb[i], 3) == 0;
  }
  const size_t pixels = expected.rgb.size() / 3;
  EXPECT_GE(double(close), 0.995 * double(pixels))
      << "the window differs from the renderer's picture; see " << (kept / "korvane-isolated-window*.png").string();
  std::printf("window against the renderer's picture: %zu of %zu pixels exact\n", exact, pixels);
  // The picture's edges sit where the layout puts them.
  for (int y = 0; y < 720; y += 8) {
    EXPECT_EQ(std::memcmp(shot.at(l.x - 1, y), kClear, 3), 0) << "left of the picture, row " << y;
    EXPECT_EQ(std::memcmp(shot.at(l.x + l.width, y), kClear, 3), 0) << "right of the picture, row " << y;
  }

  // One revision presented 60 times while paused: between the two verify
  // lines the upload count stands still and every present reused it.
  const auto counts = upload_counts(r.err);
  ASSERT_GE(counts.size(), before + 2) << r.err;
  const auto& a = counts[before];
  const auto& b = counts[before + 1];
  std::printf("paused presents: uploads %llu then %llu, reuses %llu then %llu\n", (unsigned long long)a.first,
              (unsigned long long)b.first, (unsigned long long)a.second, (unsigned long long)b.second);
  EXPECT_EQ(b.first, a.first) << r.err;
  EXPECT_EQ(b.second, a.second + 60) << r.err;
  EXPECT_GT(a.first, 0u);
}

}  // namespace
#endif
