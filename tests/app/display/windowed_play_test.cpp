// The game as a user plays it, on a private X server (run through
// with_xvfb.sh): the README's main command opens the game's window, keys
// sent with xdotool reach the game and replay headless to the same picture,
// Shift+P pauses on the picture the run itself dumps, and SIGTERM ends the
// run with the battery save written.
#include <gtest/gtest.h>
#include <signal.h>
#include <X11/Xlib.h>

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

// The game window's X id, once it is mapped; 0 after the timeout.
unsigned long find_window(const app_test::TempDir& scratch, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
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
  const unsigned long window = find_window(scratch_, 60s);
  ASSERT_NE(window, 0u) << "no window titled " << kTitle;
  EXPECT_EQ(xdotool(scratch_, {"getwindowname", std::to_string(window)}), std::string(kTitle) + "\n");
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
  const unsigned long window = find_window(scratch_, 60s);
  ASSERT_NE(window, 0u);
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
  const unsigned long window = find_window(scratch_, 60s);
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
  const unsigned long window = find_window(scratch_, 60s);
  ASSERT_NE(window, 0u);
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

}  // namespace
