// PLAY and BIOS decisions as truth tables, the BIOS request through each of
// its branches, the setup wizard's blockers and the toolchain step's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_support.h"

namespace {

using namespace model_test;
using launcher_test::get;

// States arrange() can give the game file. None leaves rom_selected at 0, and Dashes is a selected
// game whose size label is "--". Unverified has a normal size label but rom_sha1_ok at 0. Dashes
// leaves rom_sha1_ok at 0 as well, since Verified alone sets it.
enum class Game { None, Dashes, Unverified, Verified };
// States of the BIOS. NotApplying turns avail_bios off, and NotUsable and NeedsRebuild have a path
// but bios_ok at 0. EmptyPath stands for the built-in BIOS with bios_ok at 1. EmptyPathRequired
// has no path either, but names a required BIOS and has bios_ok at 0.
enum class Bios { NotApplying, Ok, NotUsable, NeedsRebuild, EmptyPath, EmptyPathRequired };

// Runs a real init and then overwrites the fields that the decision functions read. A case thus
// needs no game or BIOS file on disk, and a new input to those functions has to be set in
// arrange() too.
class PlayChecks : public ModelFolders {
 protected:
  // A model set up by hand the way set_rom and the BIOS check leave it.
  void arrange(Game game, bool patch_without_path, int verdict, bool disc, Bios bios, bool job) {
    // The host is built anew for every call, so the PLAYSTATION name of a disc case does not carry
    // over to the next cartridge case.
    OstrikLauncherCHostInfo h = gba_host();
    if (disc) h.machine_name = "PLAYSTATION";
    // Init comes before the assignments below, which replace what it put into the model. Run after
    // them, it would undo the case.
    launcher_model_init(model.get(), nullptr, &h, nullptr);
    LauncherModel& m = *model;
    m.rom_selected = game != Game::None;
    std::snprintf(m.rom_size_label, sizeof m.rom_size_label, "%s", game == Game::Dashes ? "--" : "1.00 MB (8 Mbit)");
    // Static because the model keeps the pointer to this array and the digest count is used after
    // arrange() has returned. A plain local array would be gone by then.
    static const char* const kDigest[] = {"0000000000000000000000000000000000000000"};
    m.expected_sha1 = kDigest;
    m.expected_sha1_count = 1;
    // The outcome of the digest check is set directly. No file is hashed, so the zeros in kDigest
    // are not compared with anything here.
    m.rom_sha1_ok = game == Game::Verified;
    m.avail_rom_patch = 1;
    // Turns the patch on without giving a patch path. That is the state the "patch enabled without
    // path" row needs to be refused.
    m.settings.rom_patch_enabled = patch_without_path;
    m.disc_check.verdict = verdict;
    m.avail_bios = bios != Bios::NotApplying;
    // The built-in BIOS and a system without a BIOS both count as ok. NotUsable, NeedsRebuild and
    // EmptyPathRequired come out as 0.
    m.bios_ok = bios == Bios::Ok || bios == Bios::EmptyPath || bios == Bios::NotApplying;
    m.bios_needs_rebuild = bios == Bios::NeedsRebuild;
    m.bios_required = bios == Bios::EmptyPathRequired ? "SCPH" : nullptr;
    const bool path = bios != Bios::EmptyPath && bios != Bios::EmptyPathRequired;
    std::snprintf(m.settings.bios_path, 512, "%s", path ? "/bios.bin" : "");
    m.job_running = job;
  }
};

// A BIOS problem blocks PLAY in the sense of the prompt when the BIOS is the one thing in the way.
// In "disc verdict 3" the BIOS is unusable too, yet blocks is 0 because the refused disc comes
// first. The same goes for the "size --" row and for a running job. The two rows with blocks at 1
// have a verified game, no job and a BIOS path that is not ok.
TEST_F(PlayChecks, CanLaunchAndBiosBlocksPlay) {
  // The middle fields are the arguments of arrange() in the same order, and launch and blocks are
  // the expected return values. On a disc system verdict 1 launches while 0 and 3 do not. On a
  // cartridge even verdict 3 leaves launch at 1.
  struct Case {
    const char* name;
    Game game;
    bool patch;
    int verdict;
    bool disc;
    Bios bios;
    bool job;
    int launch, blocks;
  } kCases[] = {
      {"verified, BIOS ok", Game::Verified, false, 0, false, Bios::Ok, false, 1, 0},
      {"no game", Game::None, false, 0, false, Bios::Ok, false, 0, 0},
      {"size --", Game::Dashes, false, 0, false, Bios::NotUsable, false, 0, 0},
      {"unverified", Game::Unverified, false, 0, false, Bios::Ok, false, 0, 0},
      {"patch enabled without path", Game::Verified, true, 0, false, Bios::Ok, false, 0, 0},
      {"disc verdict 0", Game::Verified, false, 0, true, Bios::Ok, false, 0, 0},
      {"disc verdict 3", Game::Verified, false, 3, true, Bios::NotUsable, false, 0, 0},
      {"disc verdict 1", Game::Verified, false, 1, true, Bios::Ok, false, 1, 0},
      {"verdict ignored on a cartridge", Game::Verified, false, 3, false, Bios::Ok, false, 1, 0},
      {"BIOS not applying", Game::Verified, false, 0, false, Bios::NotApplying, false, 1, 0},
      {"BIOS not usable", Game::Verified, false, 0, false, Bios::NotUsable, false, 0, 1},
      {"BIOS needs rebuild", Game::Verified, false, 0, false, Bios::NeedsRebuild, false, 0, 1},
      {"built-in BIOS", Game::Verified, false, 0, false, Bios::EmptyPath, false, 1, 0},
      {"built-in BIOS, one required", Game::Unverified, false, 0, false, Bios::EmptyPathRequired, false, 0, 0},
      {"a job runs", Game::Verified, false, 0, false, Bios::NotUsable, true, 0, 0},
      {"a job runs, all fine", Game::Verified, false, 0, false, Bios::Ok, true, 0, 0},
  };
  // Each round goes through init again, so a row does not depend on the rows before it.
  // SCOPED_TRACE adds the row's name to a failure, which would otherwise show just the shared
  // line.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    arrange(c.game, c.patch, c.verdict, c.disc, c.bios, c.job);
    EXPECT_EQ(launcher_model_can_launch(model.get()), c.launch);
    EXPECT_EQ(launcher_model_bios_blocks_play(model.get()), c.blocks);
  }
  // A named required BIOS that is not usable does not open the prompt.
  arrange(Game::Verified, false, 0, false, Bios::NotUsable, false);
  // Set after arrange(), which names a required BIOS for EmptyPathRequired alone. The same state
  // without this name is the "BIOS not usable" row, where blocks is 1.
  model->bios_required = "SCPH";
  EXPECT_EQ(launcher_model_bios_blocks_play(model.get()), 0);
  EXPECT_EQ(launcher_model_can_launch(model.get()), 0);
  // No expected digest passes the digest check.
  arrange(Game::Unverified, false, 0, false, Bios::Ok, false);
  // The digest pointer stays set and rom_sha1_ok stays 0. The count alone tells that the host
  // expects no particular digest.
  model->expected_sha1_count = 0;
  EXPECT_EQ(launcher_model_can_launch(model.get()), 1);
  EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
}

// A scripted BIOS check.
struct Verdict {
  // answer is what the callback returns, while ok and needs_rebuild are copied into its result.
  // They are separate so that a test can return 0 together with ok at 1 and see which one counts.
  int answer, ok, needs_rebuild;
  const char* message;
};
// Global because the callback receives a path and a result but no pointer of the test's own. A
// test sets it before the request it is meant for.
Verdict g_verdict;
// The paths handed to the check, in order. An empty list proves that a request ended before the
// check.
std::vector<std::string> g_checked;
// Notes the path, then fills the result from g_verdict. It fills the fields even when the answer
// is 0, so a caller that read them despite that would be caught. The path must not be null, as it
// is turned into a std::string.
int scripted_verify(const char* path, OstrikLauncherCBiosVerify* v) {
  g_checked.push_back(path);
  v->ok = g_verdict.ok;
  v->needs_rebuild = g_verdict.needs_rebuild;
  std::snprintf(v->message, sizeof v->message, "%s", g_verdict.message);
  return g_verdict.answer;
}

// Starts with old.bin as the committed BIOS and new.bin as a second file to switch to. The host
// answers through scripted_verify, so the verdict comes from g_verdict and not from the bytes in
// the files.
class BiosRequest : public ModelFolders {
 protected:
  void SetUp() override {
    ModelFolders::SetUp();
    old_bios = (work / "old.bin").string();
    new_bios = (work / "new.bin").string();
    write(old_bios, pattern(16, 1));
    write(new_bios, pattern(16, 2));
    host = gba_host();
    host.cb_bios_verify_path = scripted_verify;
    // Set before init, so that a check made during init finds a usable BIOS and not the verdict
    // left by the test before.
    g_verdict = {1, 1, 0, ""};
    OstrikLauncherCSettings s = zero_settings();
    std::snprintf(s.bios_path, 512, "%s", old_bios.c_str());
    launcher_model_init(model.get(), &s, &host, nullptr);
    // Cleared after init, so the list holds the checks of the test's own requests and none that
    // init may have made.
    g_checked.clear();
  }
  std::string old_bios, new_bios;
  OstrikLauncherCHostInfo host{};
};

TEST_F(BiosRequest, SamePathIsIgnoredAndCaseCounts) {
  launcher_model_request_bios_path(model.get(), old_bios.c_str());
  EXPECT_TRUE(g_checked.empty()) << "the same path again does nothing";
  std::string upper = old_bios;
  // "old.bin" has 7 characters, so this changes the file name and leaves the folder part as it
  // was.
  upper.replace(upper.size() - 7, 7, "OLD.BIN");
  // The empty message is deliberate: with no text from the host, the model shows its own fixed
  // one.
  g_verdict = {1, 0, 0, ""};
  launcher_model_request_bios_path(model.get(), upper.c_str());
  EXPECT_EQ(g_checked, std::vector<std::string>{upper}) << "another case is another file";
  EXPECT_TRUE(model->bios_rejected);
  EXPECT_STREQ(model->bios_message, "That file is not a usable BIOS.");
  EXPECT_STREQ(model->settings.bios_path, old_bios.c_str()) << "a refused BIOS changes nothing";
}

// The blocks build on each other, because each one starts from the bios_path the one before left.
// It goes from old.bin to new.bin with the accepted request and to empty with the built-in BIOS.
// It then stays empty through both confirmations. Moving a block changes what the next one proves.
TEST_F(BiosRequest, EachBranch) {
  // Refused with the host's text.
  g_verdict = {1, 0, 0, "Wrong size."};
  launcher_model_request_bios_path(model.get(), new_bios.c_str());
  EXPECT_STREQ(model->bios_message, "Wrong size.");
  EXPECT_STREQ(model->settings.bios_path, old_bios.c_str());
  // Accepted: committed, sidecars written.
  g_verdict = {1, 1, 0, "Fine."};
  launcher_model_request_bios_path(model.get(), "new.bin");
  EXPECT_STREQ(model->settings.bios_path, new_bios.c_str()) << "made absolute";
  EXPECT_TRUE(model->bios_ok);
  // The sidecar holds the absolute path and a line break, and the same text goes to the work
  // folder and to the program folder.
  EXPECT_EQ(get(work / "bios.cfg"), new_bios + "\n");
  EXPECT_EQ(get(program / "bios.cfg"), new_bios + "\n");
  // An empty path commits the built-in BIOS even when the check says no.
  g_verdict = {0, 0, 0, ""};
  // The verdict is 0 throughout, so a commit here shows that the built-in BIOS does not depend on
  // the check. The sidecar in the work folder goes away with the path.
  launcher_model_request_bios_path(model.get(), "");
  EXPECT_STREQ(model->settings.bios_path, "");
  EXPECT_FALSE(fs::exists(work / "bios.cfg"));
  launcher_model_request_bios_path(model.get(), nullptr);  // both empty: nothing
  // Needing a rebuild, wizard closed: the "Switch BIOS?" confirmation.
  g_verdict = {1, 0, 1, ""};
  // bios_path is empty at this point, so asking for old.bin is a real change and not the ignored
  // same-path request.
  launcher_model_request_bios_path(model.get(), old_bios.c_str());
  EXPECT_TRUE(model->confirm_bios_switch);
  EXPECT_STREQ(model->bios_pending_path, old_bios.c_str());
  EXPECT_STREQ(model->bios_message,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).");
  EXPECT_STREQ(model->settings.bios_path, "");
  // While the question is open the wanted path waits in bios_pending_path and the settings stay as
  // they were. Cancelling therefore has nothing to restore and just drops the pending path.
  launcher_model_bios_confirm_cancel(model.get());
  EXPECT_FALSE(model->confirm_bios_switch);
  EXPECT_STREQ(model->bios_pending_path, "");
  // A 0 answer for a non-empty path also asks to switch.
  g_verdict = {0, 1, 0, "ignored"};
  launcher_model_request_bios_path(model.get(), new_bios.c_str());
  EXPECT_TRUE(model->confirm_bios_switch);
  EXPECT_STREQ(model->bios_message, "BIOS verification failed.");
  // Accepting without the wizard offered: kick-generate only reverts.
  launcher_model_bios_confirm_accept(model.get());
  EXPECT_FALSE(model->confirm_bios_switch);
  EXPECT_FALSE(model->bios_uncommitted);
  EXPECT_STREQ(model->settings.bios_path, "") << "back to the previous BIOS";
}

// With the wizard open the new path goes into the settings at once, without a question.
// bios_previous_path keeps the old one and bios_uncommitted marks the change as undoable.
// lm_bios_revert_uncommitted uses the two to go back.
TEST_F(BiosRequest, RebuildWithTheWizardOpen) {
  model->avail_setup = 1;
  model->setup_open = 1;
  g_verdict = {1, 0, 1, ""};
  launcher_model_request_bios_path(model.get(), new_bios.c_str());
  EXPECT_FALSE(model->confirm_bios_switch);
  EXPECT_TRUE(model->bios_uncommitted);
  EXPECT_STREQ(model->settings.bios_path, new_bios.c_str());
  EXPECT_STREQ(model->bios_previous_path, old_bios.c_str());
  EXPECT_STREQ(model->bios_message,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).")
      << "the refresh left no message, so this one is put back";
  lm_bios_revert_uncommitted(model.get());
  EXPECT_STREQ(model->settings.bios_path, old_bios.c_str());
  EXPECT_FALSE(model->bios_uncommitted);
}

// The prompt is opened three times because there are three ways out: cancel, OpenBIOS and
// generate. All of them have to close it, and OpenBIOS also replaces old.bin with the empty path.
TEST_F(BiosRequest, PlayPrompt) {
  launcher_model_bios_play_prompt(model.get());
  EXPECT_TRUE(model->bios_play_prompt);
  launcher_model_bios_play_cancel(model.get());
  EXPECT_FALSE(model->bios_play_prompt);
  launcher_model_bios_play_prompt(model.get());
  g_verdict = {1, 1, 0, ""};
  launcher_model_bios_play_use_openbios(model.get());
  EXPECT_FALSE(model->bios_play_prompt);
  EXPECT_STREQ(model->settings.bios_path, "");
  launcher_model_bios_play_prompt(model.get());
  launcher_model_bios_play_generate(model.get());
  EXPECT_FALSE(model->bios_play_prompt);
}

// What fake_present reports. A test changes it between calls to let a toolchain appear, and must
// put it back to 0 because it outlives the test.
int g_present_answer = 0;
int fake_present() { return g_present_answer; }
int never_called_job(const char*, char*, int, char*, int, OstrikLauncherCProgressFn, void*) { return 0; }
int fake_ensure(int, const char*, char*, int, OstrikLauncherCProgressFn, void*) { return 1; }

// Begins with everything missing and removes one obstacle at a time, so each text that appears
// also proves its place in the order: running job, missing callback, no disc, incomplete set,
// refused disc. Reordering the checks in the model breaks this test even if every text stays the
// same.
TEST_F(PlayChecks, SetupBlockersInTheirOrder) {
  OstrikLauncherCHostInfo h = gba_host();
  h.machine_name = "PLAYSTATION";
  h.avail_setup = 1;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  LauncherModel& m = *model;
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(&m), nullptr) << "no BIOS needing a rebuild";
  std::snprintf(m.settings.bios_path, 512, "/bios.bin");
  m.bios_needs_rebuild = 1;
  // Set while the callback and the disc are missing too, which shows that the running job is
  // reported ahead of them.
  m.job_running = 1;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Wait for the current job to finish");
  m.job_running = 0;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Generate is unavailable (project/SDK not found)");
  m.cb_prepare_disc = never_called_job;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Select a disc image first");
  m.rom_selected = 1;
  std::snprintf(m.rom_size_label, 48, "1.00 MB (8 Mbit)");
  // Both rows name files that must not exist on the machine running the test. That makes the set
  // incomplete.
  static const LauncherDiscRow kDiscs[] = {{1, "", "/gone/a.cue"}, {2, "", "/gone/b.cue"}};
  m.disc_set = kDiscs;
  m.disc_count = 2;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Locate every disc of the set first");
  // A count of 0 takes the set out of the decision although disc_set still points to the rows, so
  // the verdict is the next thing to be looked at.
  m.disc_count = 0;
  m.disc_check.verdict = 3;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Disc image not accepted");
  EXPECT_FALSE(launcher_model_can_start_bios_regen(&m));
  m.disc_check.verdict = 1;
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(&m), nullptr);
  EXPECT_TRUE(launcher_model_can_start_bios_regen(&m));
  EXPECT_TRUE(launcher_model_setup_needs_bios_regen(&m));
  EXPECT_TRUE(launcher_model_setup_media_confirm_only(&m));
  EXPECT_FALSE(launcher_model_bios_prepare_available(&m));
  EXPECT_STREQ(launcher_model_bios_prepare_title(&m), "Prepare this BIOS");
  EXPECT_STREQ(launcher_model_bios_prepare_button(&m), "Prepare BIOS");
  // rfind with position 0 can match at the start alone, so this is a test for the beginning of the
  // note. The rest of its wording may change freely.
  EXPECT_EQ(std::string(launcher_model_bios_prepare_note(&m)).rfind("This BIOS is not part of the build yet.", 0), 0u);
  // Finishing: the BIOS must be usable and, for a disc, accepted.
  m.bios_ok = 0;
  EXPECT_FALSE(launcher_model_can_finish_setup(&m));
  // bios_needs_rebuild is still 1 here, so finishing depends on bios_ok and not on that flag.
  m.bios_ok = 1;
  EXPECT_TRUE(launcher_model_can_finish_setup(&m));
  m.setup_open = 1;
  // Leftover status text, put there to see that finishing the wizard clears it.
  std::snprintf(m.job_status, 256, "x");
  launcher_model_finish_setup(&m);
  EXPECT_FALSE(m.setup_open);
  EXPECT_STREQ(m.job_status, "");
  // rom.cfg is demanded only if the model has a path. This test marks a game as selected without
  // giving one to init, so an empty rom_path is accepted.
  EXPECT_TRUE(fs::exists(work / "rom.cfg") || !m.rom_path[0]);
  // Netplay adds a condition to a state that could be finished a moment ago. The disc passes once
  // it has both the ready flag and an id.
  m.avail_netplay = 1;
  EXPECT_FALSE(launcher_model_can_finish_setup(&m)) << "netplay wants a netplay-ready disc";
  EXPECT_FALSE(launcher_model_netplay_disc_ok(&m));
  m.disc_check.netplay_ready = 1;
  std::snprintf(m.disc_check.netplay_id, 65, "id");
  EXPECT_TRUE(launcher_model_netplay_disc_ok(&m));
}

// Walks one model through the toolchain step, from no installer to a zip that was not chosen, a
// toolchain found on disk and an update that is skipped. The order matters because status and
// error texts are left in the model between the steps.
TEST_F(PlayChecks, ToolchainStepTexts) {
  OstrikLauncherCHostInfo h = gba_host();
  h.avail_setup = 1;
  h.avail_toolchain = 1;
  h.cb_toolchain_present = fake_present;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  LauncherModel& m = *model;
  EXPECT_FALSE(m.toolchain_present);
  EXPECT_TRUE(launcher_model_can_advance_toolchain(&m)) << "automatic download is on";
  launcher_model_start_ensure_toolchain(&m);
  EXPECT_STREQ(m.error_text, "Toolchain install is not available in this build.");
  // With a callback in place the refusal moves on from "not available in this build" to the
  // missing zip, since automatic download is turned off next.
  m.cb_toolchain_ensure = fake_ensure;
  m.toolchain_auto_download = 0;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(&m));
  launcher_model_start_ensure_toolchain(&m);
  EXPECT_STREQ(m.error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  // The toolchain appears after init. The start call must ask the host again, because
  // toolchain_present still holds the earlier answer. It then clears the old error and needs no
  // job.
  g_present_answer = 1;
  launcher_model_start_ensure_toolchain(&m);
  EXPECT_STREQ(m.job_status, "Using existing portable toolchain.");
  EXPECT_STREQ(m.error_text, "");
  EXPECT_TRUE(m.toolchain_present);
  // An update on offer holds the step back even though a toolchain is present, until it is
  // skipped.
  m.toolchain_update_available = 1;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(&m));
  launcher_model_skip_toolchain_update(&m);
  EXPECT_TRUE(m.toolchain_update_skipped);
  EXPECT_STREQ(m.job_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
  EXPECT_TRUE(launcher_model_can_advance_toolchain(&m));
  // Put back before the second init, so that toolchain_present below cannot come from
  // fake_present.
  g_present_answer = 0;
  // Without the step everything counts as present.
  h.avail_toolchain = 0;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_TRUE(launcher_model_can_advance_toolchain(model.get()));
  launcher_model_start_ensure_toolchain(model.get());
  EXPECT_TRUE(model->toolchain_present);
  EXPECT_EQ(model->setup_toolchain_ok, 1);
}

}  // namespace
