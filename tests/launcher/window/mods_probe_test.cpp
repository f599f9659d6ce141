// The Mods page's pickers through the probe host under Xvfb, with a fake
// zenity of ours first on PATH.
#include <gtest/gtest.h>

#include <string>

#include "probe_support.h"

using namespace probe_test;

namespace {

// Drives the whole install path in a separate probe process: a scripted click opens the picker,
// the fake zenity answers, and the output, the call log and a screenshot are then checked.
constexpr const char* kInstall = "view:mods;wait:3;click:100,332;wait:20;shot:s.png;quit";

TEST_F(Probe, InstallHandsTheChosenPackageToTheProvider) {
  write_file(dir_ / "new-lights.trellpak", "x");
  fake_zenity(dir_ / "new-lights.trellpak" + "\n", 0);
  const auto r = run({"--fake-mods=packages"}, kInstall);
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_NE(r.out.find("[fake-mods] call: install " + (dir_ / "new-lights.trellpak") + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(zenity_log().find("--title=Install Mod Package\n--file-filter=Dunmarsh mod package (.trellpak) | *.trellpak\n"),
            std::string::npos)
      << zenity_log();
  expect_golden(dir_ / "s.png", "mods_installed.png");
}

TEST_F(Probe, AnOverLongPackagePathOpensTheBuiltInBrowserInstead) {
  fs::create_directories(dir_ / "home/packs");
  // The slash and 599 letters make a path of 600 bytes. The helper still exits with 0, so only the
  // length turns its answer away, and no install call may follow.
  fake_zenity("/" + std::string(599, 'p') + "\n", 0);
  const auto r = run({"--fake-mods=packages"}, kInstall, {"HOME=" + (dir_ / "home")});
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_EQ(r.out.find("[fake-mods] call: install"), std::string::npos) << r.out;
  expect_golden(dir_ / "s.png", "mods_install_browser.png");
}

}  // namespace
