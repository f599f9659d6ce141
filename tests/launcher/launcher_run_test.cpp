// The seam through the real program, started through a link in a scratch
// folder so that folder is the program's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_test_util.h"

namespace {

using app_test::read_text;
using app_test::run_process;
using app_test::TempDir;
using app_test::write_file;

class SeamRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_symlink(KORVANE_PROGRAM_PATH, dir_ / "VeltAdvanceOstrik");
    ASSERT_TRUE(std::filesystem::exists(KORVANE_DEMO_TOML));
  }
  app_test::ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{dir_ / "VeltAdvanceOstrik"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, scratch_, {"KORVANE_NO_LAUNCHER"}, dir_.path());
  }
  TempDir dir_;
  TempDir scratch_;
};

TEST_F(SeamRun, WithoutAWindowTheGameStartsAndConfigIniStays) {
  const std::string config = "[KeyMap]\nFullscreen = F11\n\n[Launcher]\nscale = 2\nmystery = 1\n";
  write_file(dir_ / "config.ini", config);
  const auto r = run({"--launcher", KORVANE_DEMO_TOML});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir_ / "config.ini"), config);
}

TEST_F(SeamRun, SkipLauncherRunsWithTheAppendedSettings) {
  write_file(dir_ / "config.ini", "[Launcher]\nskip_launcher = 1\nscreen = backlit\n");
  const auto r = run({KORVANE_DEMO_TOML});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir_ / "config.ini"), "[Launcher]\nskip_launcher = 1\nscreen = backlit\n");
}

TEST_F(SeamRun, ARunModeWordLeavesTheSeamFilesAlone) {
  write_file(dir_ / "config.ini", "[Launcher]\nscale = 99\n");
  const auto r = run({"--frames", "1", KORVANE_DEMO_TOML});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir_ / "config.ini"), "[Launcher]\nscale = 99\n");
}

}  // namespace
