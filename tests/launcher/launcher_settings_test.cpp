/*
 * Drives loading and saving of the launcher settings through a real ini file in a temporary
 * folder. Load lays the file's values over the settings already in memory; save compares the
 * settings with a reference record and writes the fields that differ, so the tests read the file
 * back as text. The host record passed to both supplies the file path and the flags that gate some
 * of the keys.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_c_api.h"
#include "launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

class LauncherSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("settings");
    path_ = (dir_ / "config.ini").string();
    info_.machine_name = "Super Nintendo";
    // The host record borrows the characters of path_, so path_ must not be changed or reassigned
    // after this line.
    info_.config_path = path_.c_str();
    info_.avail_shader = 1;
    info_.avail_vsync = 1;
    info_.avail_display_aspect = 1;
    info_.avail_renderer = 1;
    settings_.window_scale = 3;
    settings_.volume = 70;
    settings_.vsync = 1;
    settings_.display_aspect = 2;
    settings_.rewind_depth = 5;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
  OstrikLauncherCHostInfo info_{};
  OstrikLauncherCSettings settings_{};
};

TEST_F(LauncherSettings, LoadTakesGoodValuesAndSkipsTheRest) {
  const std::string long_renderer(64, 'r');
  put(path_,
      "[Graphics]\n"
      "WindowScale = 9\n"
      "Shader = shaders/a;b.glslp\n"
      "VSync = FALSE\n"
      "DisplayAspect = crt\n"
      "Renderer = " + long_renderer + "\n"
      "Volume = 10\n"
      "[ Sound ]\n"
      "Volume = 50 ; loud enough\n"
      "[Rewind]\n"
      "Depth = 30\n"
      "[General]\n"
      "SkipLauncher = TRUE\n"
      "SkipLauncher = 0x1\n");
  // A refused value leaves the old one: 9 does not replace the window scale of 3. Volume = 10
  // stands under Graphics and is ignored, so the 50 under Sound wins. VSync off is stored as 2,
  // not 0, and the 64-character renderer is dropped whole, not cut.
  launcher_settings_load(&settings_, &info_);
  EXPECT_EQ(settings_.window_scale, 3);
  EXPECT_STREQ(settings_.shader, "shaders/a;b.glslp");
  EXPECT_EQ(settings_.vsync, 2);
  EXPECT_EQ(settings_.display_aspect, 0);
  EXPECT_STREQ(settings_.renderer, "");
  EXPECT_EQ(settings_.volume, 50);
  EXPECT_EQ(settings_.rewind_depth, 5);  // gated off: not read
  EXPECT_EQ(settings_.skip_launcher, 1);
}

TEST_F(LauncherSettings, AnOverLongLineIsSkippedWhole) {
  // Reading has to pick up again at the next real line start; the tail of zeros must neither
  // become a value nor swallow the line with 40.
  put(path_, "[Sound]\nVolume = 1" + std::string(3000, '0') + "\nVolume = 40\n");
  launcher_settings_load(&settings_, &info_);
  EXPECT_EQ(settings_.volume, 40);
}

TEST_F(LauncherSettings, SaveWritesOnlyTheDifferences) {
  const OstrikLauncherCSettings reference = settings_;
  launcher_settings_save(&settings_, &reference, &info_);
  // With no difference to write, neither the file nor its temporary neighbour may appear.
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  put(path_, "[Graphics]\nVSync = true\n");
  launcher_settings_save(&settings_, &reference, &info_);
  EXPECT_EQ(get(path_), "[Graphics]\nVSync = true\n");

  settings_.vsync = 2;
  settings_.rewind_depth = 50;  // gated off: not written
  settings_.source[0] = 1;
  OstrikLauncherCSettings baseline = reference;
  baseline.source[0] = 2;
  // Two fields differ and are allowed: vsync 2 goes out as 0, replacing the old true in place, and
  // source 1 against 2 writes SourceP1 together with the matching gamepad switch.
  launcher_settings_save(&settings_, &baseline, &info_);
  EXPECT_EQ(get(path_),
            "[Graphics]\nVSync = 0\n\n[Controller]\nSourceP1 = 1\n\n[GamepadMap]\nEnableGamepad1 = false\n");
}

TEST_F(LauncherSettings, WordsAndTextsAreWrittenBack) {
  const OstrikLauncherCSettings reference = settings_;
  settings_.display_aspect = 1;
  settings_.output_method = 1;
  std::strcpy(settings_.shader, "a;b");
  // A line break inside a value would split the ini line, so this changed guid must leave no trace
  // in the file.
  std::strcpy(settings_.guid[1], "bad\nguid");
  launcher_settings_save(&settings_, &reference, &info_);
  EXPECT_EQ(get(path_), "[Graphics]\nOutputMethod = SDL-Software\nShader = a;b\nDisplayAspect = 8:7\n");
}

TEST_F(LauncherSettings, AGameBoyAdvanceHostChangesNothing) {
  info_.machine_name = "GAME BOY ADVANCE";
  EXPECT_EQ(launcher_settings_supported(&info_), 0);
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
  // The file is created before the folder loses its write permission, since an ordinary user could
  // not create it afterwards. The permission comes back before the teardown has to empty the
  // folder.
  put(path_, "[Sound]\nVolume = 5\n");
  ::chmod(dir_.c_str(), 0555);
  const OstrikLauncherCSettings before = settings_;
  launcher_settings_load(&settings_, &info_);
  EXPECT_EQ(std::memcmp(&before, &settings_, sizeof before), 0);
  OstrikLauncherCSettings changed = settings_;
  changed.volume = 99;
  launcher_settings_save(&changed, &settings_, &info_);
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EQ(get(path_), "[Sound]\nVolume = 5\n");
}

TEST(LauncherEqual, IgnoresAsciiCaseOnlyAndNeedsTheSameLength) {
  EXPECT_EQ(equal("Super Nintendo", "SUPER NINTENDO"), 1);
  EXPECT_EQ(equal("SUPER", "SUPER NINTENDO"), 0);
  EXPECT_EQ(equal("", ""), 1);
  EXPECT_EQ(equal(nullptr, ""), 0);
}

}  // namespace
