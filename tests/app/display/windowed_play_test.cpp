// The game as a user plays it, on a private X server (run through
// with_xvfb.sh): the README's main command opens the game's window, keys
// sent with xdotool reach the game and replay headless to the same picture,
// Shift+P pauses on the picture the run itself dumps, and SIGTERM ends the
// run with the battery save written; the settings menu drawn over the
// paused game matches its golden, and "120 FPS" chosen there doubles the
// presents per guest frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <X11/Xlib.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/cartridge_run.h"
#include "host/display/x11_screenshot.h"
#include "sanitizer_build.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Velt Dudediz (USA)";

struct Image {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgb;
};

// The program's own 24-bit BMP (rows bottom-up, padded to 4 bytes).
Image load_bmp(const std::string& path) {
  Image img;
  const std::string b = app_test::read_text(path);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return img;
  img.w = static_cast<int>(app_test::word_at(b, 18));
  img.h = static_cast<int>(app_test::word_at(b, 22));
  const size_t stride = (static_cast<size_t>(img.w) * 3 + 3) & ~size_t{3};
  if (b.size() < 54 + stride * img.h) return Image{};
  img.rgb.resize(static_cast<size_t>(img.w) * img.h * 3);
  for (int y = 0; y < img.h; ++y) {
    const char* row = b.data() + 54 + stride * (img.h - 1 - y);
    for (int x = 0; x < img.w; ++x) {
      uint8_t* d = &img.rgb[(static_cast<size_t>(y) * img.w + x) * 3];
      d[0] = static_cast<uint8_t>(row[x * 3 + 2]);
      d[1] = static_cast<uint8_t>(row[x * 3 + 1]);
      d[2] = static_cast<uint8_t>(row[x * 3 + 0]);
    }
  }
  return img;
}

// A binary PPM, for a developer to look at.
void save_ppm(const std::string& path, const Image& img) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fprintf(f, "P6\n%d %d\n255\n", img.w, img.h);
  std::fwrite(img.rgb.data(), 1, img.rgb.size(), f);
  std::fclose(f);
}

// A child process running in the background.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
        const app_test::TempDir& scratch)
      : scratch_(scratch) {
    pid_ = app_test::spawn_process(argv, scratch, env, cwd);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  // True once the process has ended; it stays waitable.
  bool ended() const {
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }
  // For a failed wait on its window: what the process wrote, if it ended.
  std::string why_no_window() {
    if (!ended()) return "the process is still running";
    const app_test::ProcessResult r = wait();
    return "the process ended (status " + std::to_string(r.status) + "): " + r.err;
  }
  app_test::ProcessResult wait() {
    app_test::ProcessResult r = app_test::wait_process(pid_, scratch_);
    pid_ = -1;
    return r;
  }

 private:
  const app_test::TempDir& scratch_;
  pid_t pid_ = -1;
};

std::string xdotool(const app_test::TempDir& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  app_test::TempDir own;
  return app_test::run_process(argv, own, {"DISPLAY=" + std::string(std::getenv("DISPLAY"))}).out;
}

// The game window's X id, once it is mapped; 0 after the timeout or when
// the game ended without one.
unsigned long find_window(const app_test::TempDir& scratch, std::chrono::seconds timeout, const Child& game) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until && !game.ended()) {
    // The name is a regular expression to xdotool.
    const std::string out = xdotool(scratch, {"search", "--name", "^Velt Dudediz \\(USA\\)$"});
    if (!out.empty()) return std::stoul(out);
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

void focus(const app_test::TempDir& scratch, unsigned long window) {
  xdotool(scratch, {"windowfocus", "--sync", std::to_string(window)});
}

class WindowedPlay : public testing::Test {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == '\0') GTEST_SKIP() << "needs a display";
  }
  std::vector<std::string> demo(const std::vector<std::string>& extra) const {
    return app_test::cartridge_command("demo", dir_.path(), extra);
  }
  std::vector<std::string> display_env() const {
    return {"DISPLAY=" + std::string(std::getenv("DISPLAY")), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"};
  }
  app_test::TempDir dir_;
  app_test::TempDir scratch_;
};

TEST_F(WindowedPlay, MainCommandOpensTheGameWindow) {
  const std::string root = KORVANE_SOURCE_ROOT;
  Child run({root + "/scripts/run", "--save", dir_ / "demo.sav", "--frames", "240"},
            {"DISPLAY=" + std::string(std::getenv("DISPLAY")), "SDL_AUDIODRIVER=dummy", "BUILD_DIR=" KORVANE_BUILD_ROOT},
            "", scratch_);
  // The search's anchored pattern is the title check: asking the window's
  // name afterwards could find the 240 frames over and the window gone
  // when a loaded machine took seconds to show it.
  const unsigned long window = find_window(scratch_, 60s, run);
  ASSERT_NE(window, 0u) << "no window titled " << kTitle << ": " << run.why_no_window();
  const app_test::ProcessResult r = run.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("present-in-place ON"), std::string::npos) << r.err;
}

TEST_F(WindowedPlay, MainCommandWithoutADisplayWritesItsPicture) {
  const std::string root = KORVANE_SOURCE_ROOT;
  const std::string png = std::string(KORVANE_BUILD_ROOT) + "/demo/last_frame.png";
  const app_test::ProcessResult r = app_test::run_process(
      {root + "/scripts/run"}, scratch_, {"DISPLAY", "WAYLAND_DISPLAY", "FRAMES=30", "BUILD_DIR=" KORVANE_BUILD_ROOT});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("last frame: " + png), std::string::npos) << r.out;
  EXPECT_GT(fs::file_size(png), 0u);
}

// The window's WM_NAME as the server holds it: SDL writes the readout there
// (xdotool reads _NET_WM_NAME, which keeps the plain title).
std::string wm_name(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return {};
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, window, &name) != 0 && name != nullptr) {
    out = name;
    XFree(name);
  }
  XCloseDisplay(d);
  return out;
}

// Escape opens the settings menu over the game; Show FPS, chosen there,
// turns the window title into the readout; Escape walks back and closes it.
TEST_F(WindowedPlay, EscapeOpensTheMenuAndShowFpsChangesTheTitle) {
  Child game(demo({"--window"}), display_env(), dir_.path(), scratch_);
  const unsigned long window = find_window(scratch_, 60s, game);
  ASSERT_NE(window, 0u) << game.why_no_window();
  focus(scratch_, window);
  std::this_thread::sleep_for(300ms);
  // Escape, then Display, two rows down to Show FPS, and switch it on.
  for (const char* key : {"Escape", "Return", "Down", "Down", "Return"}) {
    xdotool(scratch_, {"key", key});
    std::this_thread::sleep_for(150ms);
  }
  std::string title;
  for (int i = 0; i < 30 && title.find("fps") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    title = wm_name(window);
  }
  EXPECT_NE(title.find("fps"), std::string::npos) << title;
  // Back to the section list, then closed: the run goes on until SIGTERM.
  xdotool(scratch_, {"key", "Escape"});
  std::this_thread::sleep_for(150ms);
  xdotool(scratch_, {"key", "Escape"});
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(xdotool(scratch_, {"search", "--name", "^Velt Dudediz"}), "");
  kill(game.pid(), SIGTERM);
  const app_test::ProcessResult r = game.wait();
  EXPECT_EQ(r.status, 0) << r.err;
}

// Right held with xdotool reaches the game: the recorded trace shows it, and
// the trace replayed headless ends on the same picture.
TEST_F(WindowedPlay, HeldKeysAreRecordedAndReplayToTheSamePicture) {
  std::vector<std::string> env = display_env();
  env.push_back("KORVANE_INPUT_RECORD=" + dir_ / "trace.txt");
  Child game(demo({"--window", "--frames", "300", "--dump-bmp", dir_ / "window.bmp"}), env, dir_.path(), scratch_);
  const unsigned long window = find_window(scratch_, 60s, game);
  if (window == 0) {
    const app_test::ProcessResult gone = game.wait();
    FAIL() << "no game window; the run ended with " << gone.status << ":\n" << gone.err;
  }
  focus(scratch_, window);
  xdotool(scratch_, {"keydown", "Right"});
  std::this_thread::sleep_for(1500ms);
  xdotool(scratch_, {"keyup", "Right"});
  const app_test::ProcessResult r = game.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string trace = app_test::read_text(dir_ / "trace.txt");
  EXPECT_EQ(trace.rfind("# korvane-keyinput-v1\n# frame,keyinput_active_low\n", 0), 0u) << trace;
  EXPECT_NE(trace.find(",0x03EF\n"), std::string::npos) << "Right never reached the game:\n" << trace;
  const app_test::ProcessResult replay =
      app_test::run_process(demo({"--no-window", "--frames", "300", "--dump-bmp", dir_ / "replay.bmp"}), scratch_,
                            {"KORVANE_INPUT_REPLAY=" + dir_ / "trace.txt"}, dir_.path());
  ASSERT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(app_test::read_text(dir_ / "window.bmp"), app_test::read_text(dir_ / "replay.bmp"));
}

// Start (Return) makes the demo save; Shift+P pauses, and the window then
// shows the run's own final picture scaled 3 times; SIGTERM, which SDL turns
// into a quit, ends the run normally with the battery save on disk.
TEST_F(WindowedPlay, PauseShowsTheDumpedPictureAndSigtermEndsTheRun) {
  Child game(demo({"--window", "--dump-bmp", dir_ / "final.bmp"}), display_env(), dir_.path(), scratch_);
  const unsigned long window = find_window(scratch_, 60s, game);
  ASSERT_NE(window, 0u) << game.why_no_window();
  focus(scratch_, window);
  std::this_thread::sleep_for(500ms);
  // Game keys are read from the keyboard state once a frame: held a while.
  xdotool(scratch_, {"keydown", "Return"});
  std::this_thread::sleep_for(300ms);
  xdotool(scratch_, {"keyup", "Return"});
  std::this_thread::sleep_for(700ms);
  xdotool(scratch_, {"key", "shift+p"});
  std::this_thread::sleep_for(700ms);
  Image shot;
  ASSERT_TRUE(host_display::x11_window_id_pixels(window, &shot.w, &shot.h, &shot.rgb));
  kill(game.pid(), SIGTERM);
  const app_test::ProcessResult r = game.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "demo.sav"));
  const Image final = load_bmp(dir_ / "final.bmp");
  ASSERT_EQ(final.w, 240);
  ASSERT_EQ(final.h, 160);
  ASSERT_EQ(shot.w, 720);
  ASSERT_EQ(shot.h, 480);
  size_t close = 0;
  for (int y = 0; y < shot.h; ++y) {
    for (int x = 0; x < shot.w; ++x) {
      const uint8_t* s = &shot.rgb[(static_cast<size_t>(y) * shot.w + x) * 3];
      const uint8_t* f = &final.rgb[(static_cast<size_t>(y / 3) * final.w + x / 3) * 3];
      bool ok = true;
      for (int c = 0; c < 3; ++c) ok = ok && std::abs(int{s[c]} - int{f[c]}) <= 8;
      close += ok;
    }
  }
  const double share = static_cast<double>(close) / (shot.w * shot.h);
  save_ppm((fs::temp_directory_path() / "korvane-paused-window.ppm").string(), shot);
  EXPECT_GE(share, 0.995) << "the paused window differs from the run's final picture; the screenshot is in "
                          << (fs::temp_directory_path() / "korvane-paused-window.ppm").string();
}

// The gap column (microseconds since the previous present) of the present
// cadence CSV, oldest first.
std::vector<long> cadence_gaps(const std::string& csv) {
  std::vector<long> gaps;
  size_t pos = csv.find('\n');  // past the header
  while (pos != std::string::npos && pos + 1 < csv.size()) {
    const size_t end = csv.find('\n', pos + 1);
    const std::string row = csv.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    // index,t_ms,gap_us,...
    const size_t a = row.find(',');
    const size_t b = a == std::string::npos ? a : row.find(',', a + 1);
    if (b != std::string::npos) gaps.push_back(std::strtol(row.c_str() + b + 1, nullptr, 10));
    pos = end;
  }
  return gaps;
}

long median(std::vector<long> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Shift+P stills the game, Escape opens the menu over it (compared with the
// golden beside this test), Show FPS turns the title into the readout, and
// "120 FPS" chosen under Display makes each guest frame present twice after
// the menu is closed and the game resumed: the cadence records' gaps halve.
// KORVANE_MAKE_GOLDEN=1 writes the golden from this run instead.
TEST_F(WindowedPlay, MenuOverThePausedGameAndOneHundredTwentyFps) {
  std::vector<std::string> env = display_env();
  env.push_back("KORVANE_PRESENT_CADENCE=1");
  env.push_back("KORVANE_PRESENT_CADENCE_DUMP=" + dir_ / "cadence.csv");
  Child game(demo({"--window"}), env, dir_.path(), scratch_);
  const unsigned long window = find_window(scratch_, 60s, game);
  ASSERT_NE(window, 0u) << game.why_no_window();
  focus(scratch_, window);
  // The golden was made with the pointer at the window's middle, over the
  // Window scale row (hovered): put it there, wherever an earlier test left it.
  xdotool(scratch_, {"mousemove", "--window", std::to_string(window), "360", "240"});
  std::this_thread::sleep_for(1500ms);  // a second and more at the console's rate
  const auto key = [&](const char* k, std::chrono::milliseconds after) {
    xdotool(scratch_, {"key", k});
    std::this_thread::sleep_for(after);
  };
  key("shift+p", 300ms);
  key("Escape", 500ms);
  Image shot;
  ASSERT_TRUE(host_display::x11_window_id_pixels(window, &shot.w, &shot.h, &shot.rgb));
  const std::string golden_path = std::string(KORVANE_SOURCE_ROOT) + "/tests/app/display/golden/menu_paused.png";
  const std::string shot_path = (fs::temp_directory_path() / "korvane-menu-paused.png").string();
  stbi_write_png(shot_path.c_str(), shot.w, shot.h, 3, shot.rgb.data(), shot.w * 3);
  if (std::getenv("KORVANE_MAKE_GOLDEN") != nullptr) {
    fs::create_directories(fs::path(golden_path).parent_path());
    stbi_write_png(golden_path.c_str(), shot.w, shot.h, 3, shot.rgb.data(), shot.w * 3);
  }
  int gw = 0, gh = 0, gn = 0;
  uint8_t* golden = stbi_load(golden_path.c_str(), &gw, &gh, &gn, 3);
  ASSERT_NE(golden, nullptr) << golden_path;
  ASSERT_EQ(gw, shot.w);
  ASSERT_EQ(gh, shot.h);
  // The game behind the backdrop is wherever the pause caught it, and shows
  // faintly through the panel too: the panel (24 pixels in from each edge)
  // must match nearly everywhere, the whole window mostly.
  size_t close = 0, panel = 0, panel_close = 0;
  for (int y = 0; y < gh; ++y) {
    for (int x = 0; x < gw; ++x) {
      const size_t i = static_cast<size_t>(y) * gw + x;
      bool ok = true;
      for (int c = 0; c < 3; ++c) ok = ok && std::abs(int{shot.rgb[i * 3 + c]} - int{golden[i * 3 + c]}) <= 16;
      close += ok;
      if (x >= 30 && x < gw - 30 && y >= 30 && y < gh - 30) {
        ++panel;
        panel_close += ok;
      }
    }
  }
  stbi_image_free(golden);
  const double whole = static_cast<double>(close) / (static_cast<double>(gw) * gh);
  const double inner = static_cast<double>(panel_close) / static_cast<double>(panel);
  std::printf("menu screenshot: %.4f of the panel and %.4f of the window match the golden\n", inner, whole);
  EXPECT_GE(inner, 0.99) << "the menu differs from " << golden_path << "; this run's screenshot is " << shot_path;
  EXPECT_GE(whole, 0.90) << "the menu differs from " << golden_path << "; this run's screenshot is " << shot_path;

  // Display, Show FPS on; two rows further down Frame rate, Right twice: "120 FPS".
  for (const char* k : {"Return", "Down", "Down", "Return"}) key(k, 150ms);
  std::string title;
  for (int i = 0; i < 30 && title.find("fps") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    title = wm_name(window);
  }
  EXPECT_NE(title.find("fps"), std::string::npos) << title;
  for (const char* k : {"Down", "Down", "Right", "Right"}) key(k, 150ms);
  key("Escape", 150ms);
  key("Escape", 300ms);
  key("shift+p", 2500ms);
  kill(game.pid(), SIGTERM);
  const app_test::ProcessResult r = game.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<long> gaps = cadence_gaps(app_test::read_text(dir_ / "cadence.csv"));
  // The medians below need gaps 10 to 60 and the last 120; a loaded machine
  // presents fewer than the 400 or so a quiet one does in this time.
  ASSERT_GT(gaps.size(), 240u) << r.err;
  // Before the pause one present per guest frame (16.74 ms apart); at the
  // end two, each after its own pacer wait (8.37 ms apart). The paused
  // loop's presents are 10 ms apart and more, so they cannot pass for it.
  const long before = median(std::vector<long>(gaps.begin() + 10, gaps.begin() + 60));
  const long after = median(std::vector<long>(gaps.end() - 120, gaps.end()));
  std::printf("present gaps: median %ld us before the pause, %ld us at 120 FPS (%zu presents)\n", before, after,
              gaps.size());
  EXPECT_GT(before, 14500) << "median gap before the pause";
  EXPECT_LT(before, 19000) << "median gap before the pause";
  EXPECT_GT(after, 6500) << "median gap at 120 FPS";
  // The sanitizer build's program is several times slower: a guest frame and
  // its two presents no longer fit in the 8.37 ms that 120 FPS gives them.
  if (!test_build::kAddressSanitizer) EXPECT_LT(after, 9500) << "median gap at 120 FPS";
}

// Mouse emulation (--touch-emulation): the left button held off the pad
// becomes a finger; its long press opens the menu, and the button, held
// 300 ms longer over the menu's Resume and released, clicks nothing there
// (the opening finger is swallowed, and ImGui's mouse with it): the menu
// stays open and matches the golden's panel.
TEST_F(WindowedPlay, MouseLongPressOpensTheMenuAndItsReleaseClicksNothing) {
  Child game(demo({"--window", "--touch-emulation"}), display_env(), dir_.path(), scratch_);
  const unsigned long window = find_window(scratch_, 60s, game);
  ASSERT_NE(window, 0u) << game.why_no_window();
  focus(scratch_, window);
  std::this_thread::sleep_for(800ms);
  const std::string id = std::to_string(window);
  // Resume sits at the menu's bottom right.
  xdotool(scratch_, {"mousemove", "--window", id, "626", "410"});
  std::this_thread::sleep_for(200ms);
  xdotool(scratch_, {"mousedown", "1"});
  std::this_thread::sleep_for(650ms + 150ms + 300ms);  // the long press, a frame or two, 300 ms more
  xdotool(scratch_, {"mouseup", "1"});
  std::this_thread::sleep_for(600ms);
  Image shot;
  ASSERT_TRUE(host_display::x11_window_id_pixels(window, &shot.w, &shot.h, &shot.rgb));
  const std::string shot_path = (fs::temp_directory_path() / "korvane-long-press-menu.png").string();
  stbi_write_png(shot_path.c_str(), shot.w, shot.h, 3, shot.rgb.data(), shot.w * 3);
  kill(game.pid(), SIGTERM);
  const app_test::ProcessResult r = game.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("host_window: touch policy=none claims=0x0 pad=hidden(default) emulation=on"),
            std::string::npos)
      << r.err;
  const std::string golden_path = std::string(KORVANE_SOURCE_ROOT) + "/tests/app/display/golden/menu_paused.png";
  int gw = 0, gh = 0, gn = 0;
  uint8_t* golden = stbi_load(golden_path.c_str(), &gw, &gh, &gn, 3);
  ASSERT_NE(golden, nullptr);
  ASSERT_EQ(gw, shot.w);
  ASSERT_EQ(gh, shot.h);
  // The section list and its selected row, away from the pointer's hover.
  size_t panel = 0, close = 0;
  for (int y = 30; y < 380; ++y) {
    for (int x = 30; x < 240; ++x) {
      const size_t i = static_cast<size_t>(y) * gw + x;
      bool ok = true;
      for (int c = 0; c < 3; ++c) ok = ok && std::abs(int{shot.rgb[i * 3 + c]} - int{golden[i * 3 + c]}) <= 16;
      close += ok;
      ++panel;
    }
  }
  stbi_image_free(golden);
  EXPECT_GE(static_cast<double>(close) / static_cast<double>(panel), 0.98)
      << "the menu is not open after the release; screenshot " << shot_path;
}

}  // namespace
