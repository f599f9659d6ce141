// The setup wizard through the probe host under Xvfb, with its fake setup
// jobs: progress from the worker, failures, the toolchain step, the finish
// rules and the built-in browser drawn inside the wizard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_support.h"

using namespace probe_test;

namespace {

constexpr const char* kPlay = "key:backspace;wait:1;key:space;wait:3";

class Setup : public Probe {
 protected:
  // The wizard's path rows are cut from the left: in a folder with a name
  // longer than they are, they show a tail of that name only, never the
  // temporary folder's random one.
  fs::path files() const { return dir_ / "files-of-the-setup-wizard-shots-kept-in-one-long-folder"; }
  fs::path rom() const { return files() / "game.gba"; }
  // Our BIOS and the demo cartridge with its digest (the ROM not chosen
  // unless asked).
  std::vector<std::string> rom_and_bios(bool chosen = true) {
    std::vector<std::string> args = verified_rom_and_bios();
    fs::create_directories(files());
    fs::rename(dir_ / "game.gba", rom());
    fs::rename(dir_ / "bios.bin", files() / "bios.bin");
    args[1] = rom();
    args[5] = files() / "bios.bin";
    if (!chosen) args.erase(args.begin(), args.begin() + 2);
    return args;
  }
  // The ROM and BIOS, the fake jobs, and the jobs held after their first
  // report until the shot `held` has been taken (none: not held).
  std::vector<std::string> jobs(const std::string& list, const std::string& held = "") {
    std::vector<std::string> args = rom_and_bios();
    args.push_back("--fake-setup=" + list);
    if (!held.empty()) {
      args.push_back("--setup-hold");
      args.push_back(dir_ / held);
    }
    return args;
  }
};

TEST_F(Setup, ADiscJobsProgressShowsThenTheRequiredBuildClosesTheWizard) {
  fake_zenity(rom().string() + "\n", 0);
  const auto r = run(jobs("disc,requires-build", "progress.png"),
                     "wait:5;shot:step.png;click:373,651;wait:5;shot:progress.png;wait:40;shot:done.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_NE(r.err.find("[fake-setup] prepare disc [" + rom().string() + "]"), std::string::npos) << r.err;
  // The convert step and no finish button: the build closes the wizard.
  expect_golden(dir_ / "step.png", "setup_disc_step.png");
  expect_golden(dir_ / "progress.png", "setup_disc_progress.png");
  expect_golden(dir_ / "done.png", "setup_closed_by_build.png");
}

TEST_F(Setup, AFailedJobShowsItsTextInTheWizard) {
  fake_zenity(rom().string() + "\n", 0);
  const auto r = run(jobs("disc,requires-build,fail", "progress.png"),
                     "wait:5;click:373,651;wait:5;shot:progress.png;wait:40;shot:failed.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "failed.png", "setup_disc_failed.png");
}

// A host whose disc step prepares the file already chosen, with its own
// texts: a file that cannot be read ("--") leaves the button disabled with
// its hint; a readable one goes to the job without a picker.
TEST_F(Setup, TheDiscStepPreparesTheChosenFileOnly) {
  std::vector<std::string> args = jobs("use-selected,requires-build");
  args[1] = files() / "missing.gba";
  auto r = run(args, "wait:5;click:373,630;wait:3;shot:unreadable.png;quit");
  EXPECT_EQ(r.err.find("[fake-setup] prepare disc"), std::string::npos) << r.err;
  expect_golden(dir_ / "unreadable.png", "setup_disc_unreadable.png");

  r = run(jobs("use-selected,requires-build", "progress.png"), "wait:5;click:373,630;wait:5;shot:progress.png;wait:20;quit");
  EXPECT_NE(r.err.find("[fake-setup] prepare disc [" + rom().string() + "]"), std::string::npos) << r.err;
  EXPECT_EQ(zenity_log(), "");
}

TEST_F(Setup, TheToolchainStepInstallsThenHandsOverToTheMainStep) {
  const auto r = run(jobs("toolchain", "progress.png"),
                     "wait:20;shot:step.png;click:323,613;wait:5;shot:progress.png;wait:40;shot:done.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_NE(r.err.find("[fake-setup] toolchain download []"), std::string::npos) << r.err;
  expect_golden(dir_ / "step.png", "setup_toolchain.png");
  expect_golden(dir_ / "progress.png", "setup_toolchain_progress.png");
  // "Build tools ready", Back, and Continue now the ROM and BIOS verify.
  expect_golden(dir_ / "done.png", "setup_toolchain_done.png");
}

TEST_F(Setup, AnUpdateCanBeSkippedForTheSession) {
  const auto r = run(jobs("update"), "wait:20;shot:update.png;click:479,631;wait:20;shot:skipped.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_EQ(r.err.find("[fake-setup] toolchain"), std::string::npos) << r.err;
  expect_golden(dir_ / "update.png", "setup_toolchain_update.png");
  expect_golden(dir_ / "skipped.png", "setup_toolchain_skipped.png");
}

TEST_F(Setup, ContinueAppearsOnceTheRomVerifiesAndThenPlayStartsIt) {
  std::vector<std::string> args = rom_and_bios(false);
  args.push_back("--setup");
  fake_zenity(rom().string() + "\n", 0);
  const auto r = run(args, std::string("wait:5;click:528,582;wait:5;shot:ready.png;click:363,645;wait:5;") + kPlay);
  EXPECT_EQ(result_of(r.out), "result=0 rom=" + rom().string() + "\n") << r.err;
  EXPECT_NE(zenity_log().find("--file-selection\n--title=Select ROM\n"), std::string::npos) << zenity_log();
  expect_golden(dir_ / "ready.png", "setup_continue.png");
}

TEST_F(Setup, WithoutADesktopHelperTheBrowserIsDrawnInsideTheWizard) {
  fs::create_directories(dir_ / "home/roms");
  fs::create_directories(dir_ / "empty");
  path_ = dir_ / "empty";
  const auto r = run({"--setup"}, "wait:5;click:528,582;wait:20;shot:browser.png;click:464,725;wait:20;shot:back.png;quit",
                     {"HOME=" + (dir_ / "home")});
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "browser.png", "setup_browser.png");
  // Cancel: the wizard's own step again.
  expect_golden(dir_ / "back.png", "setup_after_browser.png");
}

// A build that asks for a relaunch ends the run with that answer: the wizard
// does not finish setup on the way out.
TEST_F(Setup, ARelaunchingBuildEndsTheRunForTheNewProgram) {
  fake_zenity(rom().string() + "\n", 0);
  const auto r = run(jobs("disc,requires-build,relaunch"), "wait:5;click:373,651;wait:60;quit");
  EXPECT_EQ(result_of(r.out), "result=3 rom=" + rom().string() + "\n") << r.err;
  const size_t disc = r.err.find("[fake-setup] prepare disc [");
  ASSERT_NE(disc, std::string::npos) << r.err;
  EXPECT_GT(r.err.find("[fake-setup] build ["), disc) << r.err;
}

}  // namespace
