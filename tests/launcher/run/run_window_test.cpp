// One launcher run through fake window tables: the size file, the order of
// the steps, the results and what each leaves in the host's block and files.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/model/launcher_model.h"
#include "launcher/run/launcher_platform.h"
#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

// Holds what the fake window answers and what it was asked. `calls` keeps the order of the steps;
// the two hooks let a test change the model during the loop or look at files and settings at the
// moment of closing.
struct FakeWindow {
  std::vector<std::string> calls;
  int selftest = 0;
  int open_ok = 1;
  int open_w = 0, open_h = 0;
  int loop_result = 2;
  int close_w = 0, close_h = 0;  // layout size the window closes at
  // The run passes 0 or 1, so -1 means the slot was not called.
  int quit_sdl = -1;
  std::function<void(LauncherModel*)> in_loop;
  std::function<void()> at_close;
};

// The table holds plain function pointers, whose lambdas cannot capture, so they reach the test's
// FakeWindow through this. It has to be set before a run starts.
FakeWindow* g_fake = nullptr;

// The entries fill the table by position, so their order has to follow LauncherWindowOps. Most
// write their name to `calls`, which lets a test compare the whole sequence of steps.
const LauncherWindowOps kFakeOps = {
    [] {
      g_fake->calls.push_back("selftest");
      return g_fake->selftest;
    },
    [](LauncherPlatform* p, const char* title, int w, int h) {
      g_fake->calls.push_back(std::string("open:") + title);
      g_fake->open_w = w;
      g_fake->open_h = h;
      // The comma keeps both assignments under the one `if`, so a failed open leaves the layout
      // size as it was.
      if (g_fake->open_ok) p->layout_w = w, p->layout_h = h;
      return g_fake->open_ok;
    },
    [](LauncherPlatform*, const char* path) { g_fake->calls.push_back(std::string("icon:") + path); },
    [](LauncherPlatform*) { g_fake->calls.push_back("metrics"); },
    [](LauncherPlatform*) {
      g_fake->calls.push_back("close");
      if (g_fake->at_close) g_fake->at_close();
    },
    [](int flag) { g_fake->quit_sdl = flag; },
    [](const char* id) {
      // A null id is logged as "-", since adding a null pointer to a string is undefined.
      g_fake->calls.push_back(std::string("theme:") + (id != nullptr ? id : "-"));
      return launcher_theme_by_name(id);
    },
    [](LauncherPlatform* p, LauncherModel* model, const LauncherTheme*) {
      g_fake->calls.push_back("loop");
      if (g_fake->in_loop) g_fake->in_loop(model);
      // Stands for the user resizing the window. The default of 0 x 0 is below the smallest size
      // that is kept, so tests that set no closing size leave no size file behind.
      p->layout_w = g_fake->close_w;
      p->layout_h = g_fake->close_h;
      return g_fake->loop_result;
    },
};

// Runs the launcher in a fresh folder that is the working folder, the program folder and the home
// of the config at once, so whatever a run writes can be found there and removed.
class RunWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("run-window");
    // A commit writes sidecars in the working and the program folder.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    launcher_set_program_folder(dir_.c_str());
    config_ = (dir_ / "config.ini").string();
    binds_ = (dir_ / "keybinds.ini").string();
    size_file_ = dir_ / "launcher-window.ini";
    info_.title = "Test Game";
    info_.machine_name = "GAME BOY ADVANCE";
    info_.system_id = "gba";
    info_.max_players = 1;
    // info_ points into config_ and binds_, so these strings must not change while a test uses
    // them.
    info_.config_path = config_.c_str();
    info_.binds_path = binds_.c_str();
    g_fake = &fake_;
    launcher_set_window_ops(&kFakeOps);
    std::memset(out_, 'X', sizeof out_);
    out_[sizeof out_ - 1] = '\0';
  }
  void TearDown() override {
    launcher_set_window_ops(nullptr);
    g_fake = nullptr;
    launcher_set_program_folder(nullptr);
    // Leaves the folder before it is removed; otherwise the next test would start in a working
    // folder that no longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  int run(const char* default_rom = nullptr) {
    return ostrik_launcher_run_window("Launcher test", &settings_, &info_, "/unused", default_rom, out_, sizeof out_);
  }

  FakeWindow fake_;
  fs::path old_cwd_;
  fs::path dir_;
  std::string config_, binds_;
  fs::path size_file_;
  OstrikLauncherCHostInfo info_{};
  OstrikLauncherCSettings settings_{};
  char out_[1024];
};

// A size counts when both keys are there, each a whole number from 200 to 16384; otherwise the
// window opens at 1100 x 880. The order of the keys, other lines and blanks or a CR at the end do
// not matter. A repeated key replaces the earlier one, so the late "1x" spoils a width of 640 that
// was good.
TEST_F(RunWindow, SizeFileGivesTheOpeningSize) {
  const struct {
    const char* text;  // null: no file
    int w, h;
  } cases[] = {
      {nullptr, 1100, 880},
      {"logical_width=640\n", 1100, 880},
      {"logical_width=199\nlogical_height=500\n", 1100, 880},
      {"logical_width=16385\nlogical_height=500\n", 1100, 880},
      {"logical_width=123abc\nlogical_height=500\n", 1100, 880},
      {"logical_width=\nlogical_height=500\n", 1100, 880},
      {"logical_width=640\nlogical_height=500\n", 640, 500},
      {"logical_height=480\n# note\nother=1\nlogical_width=16384 \t\r\n", 16384, 480},
      {"logical_width=200\r\nlogical_height=200\r\n", 200, 200},
      {"logical_width=640\nlogical_height=500\nlogical_width=1x\n", 1100, 880},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
    // The file of the case before would otherwise still be there for the case without one.
    fs::remove(size_file_);
    if (c.text != nullptr) put(size_file_, c.text);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(fake_.open_w, c.w);
    EXPECT_EQ(fake_.open_h, c.h);
  }
}

TEST_F(RunWindow, SizeIsSavedWhenItIsAWindowSize) {
  fake_.close_w = 900;
  fake_.close_h = 700;
  run();
  EXPECT_EQ(get(size_file_), "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=700\n");
  // 150 is below the limit of 200. The 900 x 700 opening checked below was read from the file the
  // first run saved.
  fake_.close_w = 150;  // too narrow: the old file stays
  run();
  EXPECT_EQ(get(size_file_), "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=700\n");
  EXPECT_EQ(fake_.open_w, 900);
  EXPECT_EQ(fake_.open_h, 700);
}

TEST_F(RunWindow, ConfigWithoutAFolderUsesTheWorkingFolder) {
  // With no folder in the path, the size file is looked for in the working folder, which SetUp
  // made the test's own.
  info_.config_path = "config.ini";
  info_.binds_path = nullptr;
  put("launcher-window.ini", "logical_height=555\nlogical_width=777\n");
  fake_.close_w = 800;
  fake_.close_h = 600;
  run();
  const std::string saved = get("launcher-window.ini");
  EXPECT_EQ(fake_.open_w, 777);
  EXPECT_EQ(fake_.open_h, 555);
  EXPECT_EQ(saved, "# Launcher dimensions in logical UI units.\nlogical_width=800\nlogical_height=600\n");
}

TEST_F(RunWindow, QuitClearsTheMatchAndLeavesTheOutputAlone) {
  settings_.netplay_match[0] = 1;
  // Marks a byte far into the array as well as the first, so clearing just the start of the record
  // would be noticed.
  settings_.netplay_match[247] = 9;
  fake_.loop_result = 2;
  EXPECT_EQ(run("/games/velt.gba"), 1);
  for (uint8_t b : settings_.netplay_match) ASSERT_EQ(b, 0);
  EXPECT_EQ(out_[0], 'X');
  fake_.loop_result = 7;  // anything but play counts as quit
  EXPECT_EQ(run(), 1);
}

// The output is the ROM handed in, or empty for none, and a patched ROM path set during the loop
// takes its place.
TEST_F(RunWindow, PlayFillsTheOutput) {
  fake_.loop_result = 1;
  EXPECT_EQ(run(nullptr), 0);
  EXPECT_STREQ(out_, "");

  const fs::path rom = dir_ / "game.gba";
  put(rom, std::string(4096, '\0'));
  EXPECT_EQ(run(rom.c_str()), 0);
  EXPECT_EQ(std::string(out_), rom.string());

  fake_.in_loop = [](LauncherModel* m) { std::snprintf(m->patched_rom_path, sizeof m->patched_rom_path, "/tmp/p.gba"); };
  EXPECT_EQ(run(rom.c_str()), 0);
  EXPECT_STREQ(out_, "/tmp/p.gba");

  // Five bytes hold "/tmp" and the NUL, so "/tmp/p.gba" is cut there and still counts as a play.
  // The hook set above is still in place.
  char small[5];
  EXPECT_EQ(ostrik_launcher_run_window(nullptr, &settings_, &info_, nullptr, rom.c_str(), small, sizeof small), 0);
  EXPECT_STREQ(small, "/tmp");
  EXPECT_NE(std::find(fake_.calls.begin(), fake_.calls.end(), "open:Launcher"), fake_.calls.end()) << "a null title";
}

// Result 3 asks the host to start the rebuilt program. Its path is kept beyond the run and fetched
// separately, while the output still gets the ROM.
TEST_F(RunWindow, RebuiltProgramIsKeptForTheRelaunch) {
  fake_.loop_result = 3;
  fake_.in_loop = [](LauncherModel* m) { std::snprintf(m->built_exe_path, sizeof m->built_exe_path, "/tmp/rebuilt"); };
  EXPECT_EQ(run("/games/velt.gba"), 3);
  EXPECT_STREQ(out_, "/games/velt.gba");
  char exe[64];
  EXPECT_EQ(ostrik_launcher_relaunch_exe(exe, sizeof exe), 1);
  EXPECT_STREQ(exe, "/tmp/rebuilt");
  char cut[5];
  EXPECT_EQ(ostrik_launcher_relaunch_exe(cut, sizeof cut), 1);
  EXPECT_STREQ(cut, "/tmp");
  EXPECT_EQ(ostrik_launcher_relaunch_exe(nullptr, 10), 0);
  EXPECT_EQ(ostrik_launcher_relaunch_exe(exe, 0), 0);

  // The hook still fills built_exe_path, so it is the loop's result that decides: an ordinary play
  // forgets the program kept by the run before.
  fake_.loop_result = 1;
  EXPECT_EQ(run("/games/velt.gba"), 0);
  EXPECT_EQ(ostrik_launcher_relaunch_exe(exe, sizeof exe), 0);
}

TEST_F(RunWindow, FailedOpenAndSelfTestEndBeforeTheModel) {
  fake_.open_ok = 0;
  settings_.volume = 42;
  EXPECT_EQ(run("/games/velt.gba"), 2);
  // A failed open is not followed by a close, so the window's open has to tidy up after itself.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"selftest", "open:Launcher test"}));
  EXPECT_FALSE(fs::exists(binds_)) << "no binds loaded";
  EXPECT_FALSE(fs::exists(size_file_));
  EXPECT_EQ(settings_.volume, 42);

  fake_.calls.clear();
  fake_.open_ok = 1;
  // A self-test that returns non-zero ends the run with the same 2, before the window is opened.
  fake_.selftest = 1;
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"selftest"});
}

// Checks the order from inside the run: the hooks note which files exist and what the host's
// settings hold at that moment, and the checks afterwards compare the notes.
TEST_F(RunWindow, StepsRunInOrder) {
  info_.icon_path = "icon.png";
  fake_.loop_result = 1;
  fake_.close_w = 1000;
  fake_.close_h = 800;
  settings_.volume = 10;
  // These start at the opposite of what is expected, so a hook that did not run fails the test.
  bool binds_at_open = true;
  bool binds_at_loop = false;
  bool size_at_close = false;
  int volume_at_close = -1;
  fake_.in_loop = [&](LauncherModel* m) {
    binds_at_loop = fs::exists(binds_);
    m->settings.volume = 55;
  };
  fake_.at_close = [&] {
    size_at_close = fs::exists(size_file_);
    // The loop changed the model's copy to 55. The host's block still holds 10 here, because the
    // commit comes after the window is closed.
    volume_at_close = settings_.volume;
  };
  // Read before the run starts, not in the open slot: it shows that the binds file seen in the
  // loop was written by this run.
  binds_at_open = fs::exists(binds_);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(fake_.calls,
            (std::vector<std::string>{"selftest", "open:Launcher test", "icon:icon.png", "theme:gba", "loop", "close"}));
  EXPECT_FALSE(binds_at_open);
  EXPECT_TRUE(binds_at_loop) << "binds load before the loop";
  EXPECT_TRUE(size_at_close) << "size saved before close";
  EXPECT_EQ(volume_at_close, 10) << "commit after close";
  EXPECT_EQ(settings_.volume, 55);
}

// For this host the config file wins over the block: 80 is handed in, the loop sees 30 and stores
// 64. The single "=" in the saved file shows that settings the loop left alone were not written.
TEST_F(RunWindow, SnesHostStoresOnlyWhatTheLoopChanged) {
  info_.machine_name = "SUPER NINTENDO";
  info_.system_id = "snes";
  info_.binds_path = nullptr;
  put(config_, "[Sound]\nVolume = 30\n");
  settings_.volume = 80;
  int volume_in_loop = -1;
  fake_.loop_result = 1;
  fake_.in_loop = [&](LauncherModel* m) {
    volume_in_loop = m->settings.volume;
    m->settings.volume = 64;
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(volume_in_loop, 30) << "the table loads before the model";
  const std::string text = get(config_);
  EXPECT_NE(text.find("Volume = 64"), std::string::npos) << text;
  EXPECT_EQ(text.find("Volume = 30"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '='), 1) << text;

  // In the game, the table is not read again.
  info_.in_game = 1;
  put(config_, "[Sound]\nVolume = 12\n");
  settings_.volume = 70;
  // Volume 12 in the file and 70 in the block: seeing 70 means the block was used as it stands.
  fake_.in_loop = [&](LauncherModel* m) { volume_in_loop = m->settings.volume; };
  run();
  EXPECT_EQ(volume_in_loop, 70);
}

// The built-in table is the SDL window; with no video device its open fails.
TEST_F(RunWindow, BuiltInTableHasNoWindow) {
  launcher_set_window_ops(nullptr);
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // Copied because a later setenv may invalidate the pointer getenv returned.
  const std::string saved = driver != nullptr ? driver : "";
  setenv("SDL_VIDEODRIVER", "none", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("/games/velt.gba"), 2);
  // The message has to be the first thing printed, not merely somewhere in it.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[launcher] SDL_Init failed: ", 0), 0u);
  if (driver != nullptr) {
    setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  } else {
    unsetenv("SDL_VIDEODRIVER");
  }
  EXPECT_FALSE(fs::exists(size_file_));
  EXPECT_FALSE(fs::exists(binds_));
  EXPECT_FALSE(fs::exists(config_));
  EXPECT_EQ(launcher_window_ops(), launcher_builtin_window_ops());
}

TEST_F(RunWindow, PreserveSdlReachesThePlatform) {
  // The sense turns round on the way: preserving SDL (1) reaches the window as "quit SDL" 0. The
  // call goes straight to the installed table, so no run is needed.
  ostrik_launcher_set_preserve_sdl(1);
  EXPECT_EQ(fake_.quit_sdl, 0);
  ostrik_launcher_set_preserve_sdl(0);
  EXPECT_EQ(fake_.quit_sdl, 1);
  launcher_set_window_ops(nullptr);
  ostrik_launcher_set_preserve_sdl(1);  // no slot: nothing happens
}

// Without a host, settings or paths the run still goes through to the close. The folder is fresh
// and holds no size file, so the window opens at the default width.
TEST_F(RunWindow, NullHostRunsABareLauncher) {
  fake_.loop_result = 1;
  EXPECT_EQ(ostrik_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, out_, sizeof out_), 0);
  EXPECT_STREQ(out_, "");
  EXPECT_EQ(fake_.open_w, 1100);
  EXPECT_EQ(fake_.calls.back(), "close");
}

}  // namespace
