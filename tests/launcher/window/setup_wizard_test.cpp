// The setup wizard: its text choices and the progress line's cut as tables,
// and whole frames over model states without a display.
#include "launcher/window/setup_wizard.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "launcher/imgui_compat.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/window/headless_imgui.h"
#include "launcher/window/layout.h"
#include "launcher/window/pickers.h"

namespace {

// The kind comes from a part of the name in either case: "my psx box" is still kPlayStation.
// "Nintendo" alone settles nothing, since "NINTENDO 64" gives kOther, as do an empty and a null
// name.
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
  // The pair is tried both ways round, so a comparison that stops at the end of either string
  // would be caught. A null on one side counts as unequal.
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
  // The return value counts the bytes kept from the input, without the ellipsis. A text that
  // already fits comes back whole and gets none.
  EXPECT_EQ(setup_two_line_prefix("short", fits, out, sizeof out), 5u);
  EXPECT_STREQ(out, "short");
  const std::string ascii(600, 'a');
  // The ellipsis takes 3 bytes and is part of what must fit: 97 + 3 = 100.
  EXPECT_EQ(setup_two_line_prefix(ascii.c_str(), fits, out, sizeof out), 97u);
  EXPECT_EQ(std::string(out), std::string(97, 'a') + ellipsis);
  // Two-byte letters: never half of one.
  std::string accented;
  while (accented.size() < 600) accented += "\xC3\xA9";
  const size_t kept = setup_two_line_prefix(accented.c_str(), fits, out, sizeof out);
  EXPECT_EQ(kept % 2, 0u);
  // Keeping 97 bytes would fit but split a letter, and 98 + 3 = 101 is too long, so the cut falls
  // back to 96.
  EXPECT_EQ(kept, 96u);
  EXPECT_EQ(std::string(out).substr(kept), ellipsis);
  // Stray continuation bytes count one each.
  const std::string stray(600, '\x80');
  EXPECT_EQ(setup_two_line_prefix(stray.c_str(), fits, out, sizeof out), 97u);
  // Nothing fits: the ellipsis alone.
  EXPECT_EQ(setup_two_line_prefix(ascii.c_str(), [](const char*) { return false; }, out, sizeof out), 0u);
  EXPECT_EQ(std::string(out), ellipsis);
}

// Starts each test from a model whose wizard is wanted and open, then draws only the wizard, frame
// by frame. Tests change model fields between calls to frames() and read the outcome from the
// model or from ImGui's popup state.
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
    // This is a frame of its own that does not draw the wizard, so asking cannot change the model.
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
  // setup_open is still 1 from SetUp, so this shows that the open flag alone does not bring the
  // wizard up.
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
  // Only the job's fields are reset. setup_open stayed 1 throughout, which is why the wizard
  // returns by itself.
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
  // With the build done, this action is the one thing that keeps the wizard open; once it is back
  // to 0, drawing clears setup_open without a click.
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
  // All steps share one model, so each pass must set every field that differs between rows.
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

// A disc job of the test's own: it reports, then waits to be let go.
std::atomic<int> g_job_stage{0};  // 1 reported, 2 let go
// A plain bool is enough: the test writes it before storing stage 2, and the job reads it only
// after loading that 2.
bool g_job_fails = false;
// The wait for stage 2 has no time limit, so whoever starts this job must store 2 or it never
// returns. It returns 0 with a message on failure, or 1 with the input path copied to the output.
int held_disc_job(const char* input, char* output, int output_size, char* message, int message_size,
                  OstrikLauncherCProgressFn progress, void* job) {
  progress(job, 0.25f, "Reading track 1 of 4");
  // Stored after the report, so a test that sees 1 knows the progress call has returned.
  g_job_stage = 1;
  while (g_job_stage.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (g_job_fails) {
    std::snprintf(message, static_cast<size_t>(message_size), "%s", "Track 2 could not be read.");
    return 0;
  }
  std::snprintf(output, static_cast<size_t>(output_size), "%s", input);
  return 1;
}

// Gives up after 10 seconds without failing the test; the caller's next checks have to notice.
void wait_for(const std::atomic<int>& stage, int value) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stage.load() != value && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(WizardFrames, AJobsProgressShowsOnTheNextFrameAndItsEndOnTheFrameAfterIt) {
  m_->cb_prepare_disc_ex = held_disc_job;
  m_->setup_requires_build = 1;
  m_->host_persists_setup = 1;  // no sidecars beside the test
  // Success runs first, while no failed job has yet written an error_text that would spoil the
  // check for an empty one.
  for (const bool fails : {false, true}) {
    g_job_fails = fails;
    g_job_stage = 0;
    // The successful pass can close the wizard and sets build_done, so both are put back before
    // the next job.
    m_->setup_open = 1;
    m_->build_done = 0;
    ASSERT_EQ(launcher_model_start_prepare_disc(m_.get(), "/games/raw.iso"), 1);
    wait_for(g_job_stage, 1);
    frames(1);
    EXPECT_STREQ(m_->job_status, "Reading track 1 of 4");
    EXPECT_FLOAT_EQ(m_->job_progress, 0.25f);
    EXPECT_TRUE(popup_open("Setup progress"));
    g_job_stage = 2;
    // The worker's end is taken by the first frame that sees it.
    for (int i = 0; i < 2000 && m_->job_running != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // One frame per poll, and none after job_running drops to 0, so the checks below see the
      // model just as that frame left it.
      frames(1);
    }
    ASSERT_EQ(m_->job_running, 0) << fails;
    if (fails) {
      EXPECT_STREQ(m_->error_text, "Track 2 could not be read.");
      // A failed job leaves build_done at 0, so the required build does not close the wizard.
      EXPECT_EQ(m_->setup_open, 1);
      frames(2);
      EXPECT_TRUE(popup_open("First-run setup"));
    } else {
      EXPECT_STREQ(m_->error_text, "");
      EXPECT_EQ(m_->build_done, 1);
    }
  }
  launcher_prep_shutdown();
}

TEST_F(WizardFrames, TheBuiltInBrowserTakesTheWholeWizard) {
  PickRequest r;
  r.title = "Select ROM";
  r.in_wizard = true;
  open_builtin_picker(m_.get(), std::move(r));
  frames(3);
  // ImGui keeps a window object as long as its context, so this pointer can be read again after
  // the later frames.
  const ImGuiWindow* w = ImGui::FindWindowByName("First-run setup");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 720.0f);
  // Finishing with a null path ends the browsing only: the window goes from 720 back to 640 wide
  // and the wizard stays open.
  builtin_picker_finish(nullptr);
  frames(3);
  EXPECT_FLOAT_EQ(w->Size.x, 640.0f);
  EXPECT_EQ(m_->setup_open, 1);
}

}  // namespace
