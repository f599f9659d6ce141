// PSX and N64 pad profiles: players, connected pads and the pad store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;

namespace {

// Checks which gamepad ends up with which player, under what name, and what is written to disk for
// it. A fixture loads a PSX model against two file paths in a scratch folder; the tests then
// choose sources, pass in lists of connected pads and compare the model with the pad store. Arrays
// in the model count players from 0, while the save, rename and delete calls count from 1. The
// store is not passed to the query calls, so it lives outside the model and depends on the load
// done in SetUp.
const char kGuid32[] = "030000005e0400008e02000010010000";

// Builds the record of one connected pad. Text longer than the name or guid array is cut and still
// ends in a null.
LauncherPadInfo pad(uint32_t id, const char* name, const char* guid) {
  LauncherPadInfo p{};
  p.instance_id = id;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  std::snprintf(p.guid, sizeof p.guid, "%s", guid);
  return p;
}

class PadProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("pad-profiles");
    m_ = std::make_unique<LauncherModel>();
    m_->profile = &kSystemProfilePsx;
    m_->max_players = 8;
    m_->settings.multitap = 1;
    // Neither file exists yet in the fresh folder. The pad data appears in "input.ini" beside
    // them, which the launch test reads back.
    launcher_binds_load(m_.get(), (dir_ / "config.ini").c_str(), (dir_ / "keybinds.ini").c_str());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::unique_ptr<LauncherModel> m_;
};

// One pad for two gamepad players, then no pad, then the same GUID under a new instance: the GUID
// is what ties a player to a pad, and the instance id follows whatever is plugged in.
TEST_F(PadProfiles, SyncGivesPadsToPlayers) {
  m_->settings.source[0] = 2;
  m_->settings.source[1] = 2;
  const LauncherPadInfo one[1] = {pad(7, "Pad A", "aaaa1111")};
  launcher_binds_sync_psx_pad_sources(m_.get(), one, 1);
  EXPECT_STREQ(m_->settings.guid[0], "aaaa1111");
  EXPECT_STREQ(m_->settings.guid[1], "aaaa1111");  // no unclaimed pad left: the first one
  EXPECT_EQ(m_->pad_instance_id[0], 7);
  EXPECT_STREQ(m_->pad_name[1], "Pad A");

  // Unplugged: the GUID stays, the instance goes, a display name remains.
  launcher_binds_sync_psx_pad_sources(m_.get(), nullptr, 0);
  EXPECT_STREQ(m_->settings.guid[0], "aaaa1111");
  EXPECT_EQ(m_->pad_instance_id[0], 0);
  EXPECT_STREQ(m_->pad_name[0], "Pad A");

  // A name the user gave survives a replug that reports another name.
  launcher_binds_rename_psx_gamepad(m_.get(), 1, "My Pad");
  // Same GUID as before but instance 9 and another reported name, so only the instance may change.
  const LauncherPadInfo other[1] = {pad(9, "Reported Name", "aaaa1111")};
  launcher_binds_sync_psx_pad_sources(m_.get(), other, 1);
  EXPECT_STREQ(m_->pad_name[0], "My Pad");
  EXPECT_EQ(m_->pad_instance_id[0], 9);
  EXPECT_EQ(launcher_binds_psx_name_is_custom("aaaa1111"), 1);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(nullptr), 0);
}

TEST_F(PadProfiles, DisplayNamesFromGuids) {
  m_->settings.source[0] = 2;
  m_->settings.source[1] = 2;
  std::snprintf(m_->settings.guid[0], 40, "%s", kGuid32);
  std::snprintf(m_->settings.guid[1], 40, "%s", "ab12c");
  // No pad list is given here, so the names have to be derived from the GUIDs alone.
  launcher_binds_hydrate_psx_pad_names(m_.get());
  // The bytes are a UTF-8 ellipsis before the last eight characters of the GUID. The literal is
  // split because a hex escape would otherwise take in the digits that follow. The five-character
  // GUID below is shown whole.
  EXPECT_STREQ(m_->pad_name[0], "Controller \xE2\x80\xA6" "10010000");
  EXPECT_STREQ(m_->pad_name[1], "Controller ab12c");
  launcher_binds_save_psx_gamepad(m_.get(), 1);
  char guid[40], name[64];
  // Player 2 also has a GUID, but only player 1 was saved, so the count is one.
  ASSERT_EQ(launcher_binds_psx_known_count(), 1);
  ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, kGuid32);
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "10010000");
}

TEST_F(PadProfiles, DeletingAProfileMovesItsPlayersToTheKeyboard) {
  for (int p : {0, 2}) {
    m_->settings.source[p] = 2;
    std::snprintf(m_->settings.guid[p], 40, "%s", "shared");
  }
  m_->settings.source[1] = 2;
  std::snprintf(m_->settings.guid[1], 40, "%s", "mine");
  launcher_binds_save_psx_gamepad(m_.get(), 1);
  // Player 1 is index 0, whose GUID "shared" is also held by index 2. Both fall back to source 1,
  // while index 1 with "mine" keeps its gamepad.
  launcher_binds_delete_psx_gamepad(m_.get(), 1);
  EXPECT_EQ(m_->settings.source[0], 1);
  EXPECT_EQ(m_->settings.source[2], 1);
  EXPECT_STREQ(m_->settings.guid[0], "");
  EXPECT_EQ(m_->settings.source[1], 2);
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
}

TEST_F(PadProfiles, PrepareLaunchWritesInputIni) {
  m_->settings.source[0] = 2;
  m_->settings.source[1] = 2;
  m_->settings.deadzone[0] = 140;
  // Two pads for two players without a GUID: launching assigns them in list order before the file
  // is written.
  const LauncherPadInfo pads[2] = {pad(1, "First", "g-first"), pad(2, "Second", "g-second")};
  launcher_binds_prepare_psx_launch(m_.get(), pads, 2);
  EXPECT_STREQ(m_->settings.guid[0], "g-first");
  EXPECT_STREQ(m_->settings.guid[1], "g-second");
  const std::string ini = get(dir_ / "input.ini");
  EXPECT_NE(ini.find("[gamepads]\ng-first = First\ng-second = Second\n"), std::string::npos) << ini;
  // The deadzone of 140 set above is limited to 100 on its way to the file.
  EXPECT_NE(ini.find("[mapping.g-first]\ndeadzone  = 100\n"), std::string::npos) << ini;

  // N64: the same operations through the N64 family.
  auto n = std::make_unique<LauncherModel>();
  n->profile = &kSystemProfileN64;
  fs::create_directories(dir_ / "n64");
  // The N64 store is "input.ini" in the folder of the given "input.cfg"; the subfolder keeps it
  // apart from the PSX one.
  launcher_binds_load(n.get(), (dir_ / "config.ini").c_str(), (dir_ / "n64" / "input.cfg").c_str());
  n->settings.source[3] = 2;
  std::snprintf(n->settings.guid[3], 40, "%s", "n64pad");
  launcher_binds_save_n64_gamepad(n.get(), 4);
  EXPECT_EQ(oku_n64_pad_binds_known_count((dir_ / "n64" / "input.ini").c_str()), 1);
  launcher_binds_rename_n64_gamepad(n.get(), 4, "Four");
  EXPECT_STREQ(n->pad_name[3], "Four");
  launcher_binds_delete_n64_gamepad(n.get(), 4);
  EXPECT_EQ(n->settings.source[3], 1);
  EXPECT_EQ(oku_n64_pad_binds_known_count((dir_ / "n64" / "input.ini").c_str()), 0);
}

}  // namespace
