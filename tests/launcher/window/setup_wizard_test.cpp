// The setup wizard: its text choices and the progress line's cut as tables,
// and whole frames over model states without a display.
#include "launcher/window/setup_wizard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/imgui_compat.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/window/headless_imgui.h"
#include "launcher/window/layout.h"

namespace {

TEST(SetupWizard, ConsoleKindByMachineName) {
  struct Case {
    const char* name;
    SetupConsole kind;
  } cases[] = {
      {"PlayStation", SetupConsole::kPlayStation},     {"SONY PLAYSTATION", SetupConsole::kPlayStation},
      {"my psx box", SetupConsole::kPlayStation},      {"PS1", SetupConsole::kPlayStation},
      {"GAME BOY ADVANCE", SetupConsole::kGameBoyDudediz}, {"gba", SetupConsole::kGameBoyDudediz},
      {"Super Nintendo", SetupConsole::kSuperNintendo}, {"SNES", SetupConsole::kSuperNintendo},
      {"NINTENDO 64", SetupConsole::kOther},           {"", SetupConsole::kOther},
      {nullptr, SetupConsole::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(setup_console_kind(c.name), c.kind) << (c.name ? c.name : "(null)");
}

TEST(SetupWizard, CaseInsensitiveEquality) {
  EXPECT_TRUE(lps_streq_ci(".BIN", ".bin"));
  EXPECT_TRUE(lps_streq_ci("", ""));
  EXPECT_FALSE(lps_streq_ci(".bin", ".bins"));
  EXPECT_FALSE(lps_streq_ci(".bins", ".bin"));
  EXPECT_FALSE(lps_streq_ci(".bin", nullptr));
  EXPECT_FALSE(lps_streq_ci(nullptr, ".bin"));
}

TEST(SetupWizard, TwoLineStatusCutsAtCharacterStarts) {
  const std::string ellipsis = "\xE2\x80\xA6";
  // "Fits" stands for two wrapped lines: here at most 100 bytes.
  auto fits = [](const char* shown) { return std::strlen(shown) <= 100; };
  char out[260];
  EXPECT_EQ(setup_two_line_prefix("short", fits, out, sizeof out), 5u);
  EXPECT_STREQ(out, "short");
  const std::string ascii(600, 'a');
  EXPECT_EQ(setup_two_line_prefix(ascii.c_str(), fits, out, sizeof out), 97u);
  EXPECT_EQ(std::string(out), std::string(97, 'a') + ellipsis);
  // Two-byte letters: never half of one.
  std::string accented;
  while (accented.size() < 600) accented += "\xC3\xA9";
  const size_t kept = setup_two_line_prefix(accented.c_str(), fits, out, sizeof out);
  EXPECT_EQ(kept % 2, 0u);
  EXPECT_EQ(kept, 96u);
  EXPECT_EQ(std::string(out).substr(kept), ellipsis);
  // Stray continuation bytes count one each.
  const std::string stray(600, '\x80');
  EXPECT_EQ(setup_two_line_prefix(stray.c_str(), fits, out, sizeof out), 97u);
  // Nothing fits: the ellipsis alone.
  EXPECT_EQ(setup_two_line_prefix(ascii.c_str(), [](const char*) { return false; }, out, sizeof out), 0u);
  EXPECT_EQ(std::string(out), ellipsis);
}

class WizardFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = std::make_unique<LauncherModel>();
    m_->avail_setup = 1;
    m_->setup_open = 1;
    m_->machine_name = "GAME BOY ADVANCE";
    m_->profile = &kSystemProfileGba;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) imgui_.frame([&] { draw_setup_wizard_modal(m_.get()); });
  }
  // Asked inside the window that opens the popups (their ids are its own).
  bool popup_open(const char* name) {
    ImGui::NewFrame();
    ImGui::Begin("launcher");
    const bool open = ImGui::IsPopupOpen(name);
    ImGui::End();
    ImGui::EndFrame();
    return open;
  }
  HeadlessImGui imgui_;
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(WizardFrames, OpensOnlyWithASetupStep) {
  m_->avail_setup = 0;
  frames(2);
  EXPECT_FALSE(popup_open("First-run setup"));
  m_->avail_setup = 1;
  frames(2);
  EXPECT_TRUE(popup_open("First-run setup"));
}

TEST_F(WizardFrames, TheProgressModalReplacesItWhileAJobRuns) {
  m_->job_running = 1;
  m_->job_progress = -1.0f;
  std::string status(600, 'x');
  std::snprintf(m_->job_status, sizeof m_->job_status, "%s", status.c_str());
  frames(2);
  EXPECT_TRUE(popup_open("Setup progress"));
  EXPECT_FALSE(popup_open("First-run setup"));
  m_->job_running = 0;
  m_->job_status[0] = '\0';
  frames(3);
  EXPECT_TRUE(popup_open("First-run setup"));
}

TEST_F(WizardFrames, ARequiredBuildClosesItselfUnlessARebuildIsAsked) {
  m_->setup_requires_build = 1;
  m_->rom_selected = 1;
  std::snprintf(m_->rom_size_label, sizeof m_->rom_size_label, "%s", "16 MiB");
  // Not finished yet: stays.
  frames(2);
  EXPECT_EQ(m_->setup_open, 1);
  m_->build_done = 1;
  m_->action = 3;
  frames(2);
  EXPECT_EQ(m_->setup_open, 1);
  m_->action = 0;
  frames(2);
  EXPECT_EQ(m_->setup_open, 0);
}

TEST_F(WizardFrames, EveryStepDraws) {
  struct Step {
    const char* machine;
    uint8_t toolchain;
    uint8_t bios;
    const char* size_label;
  } steps[] = {{"GAME BOY ADVANCE", 1, 1, "--"}, {"PLAYSTATION", 0, 1, "700 MB"}, {"SNES", 0, 0, "--"},
               {"NINTENDO 64", 0, 1, "8 MiB"}};
  for (const Step& s : steps) {
    m_->machine_name = s.machine;
    m_->avail_toolchain = s.toolchain;
    m_->avail_bios = s.bios;
    m_->rom_selected = 1;
    std::snprintf(m_->rom_path, sizeof m_->rom_path, "%s", "/games/track01.bin");
    std::snprintf(m_->rom_size_label, sizeof m_->rom_size_label, "%s", s.size_label);
    frames(2);
    EXPECT_EQ(m_->setup_open, 1) << s.machine;
  }
}

}  // namespace
