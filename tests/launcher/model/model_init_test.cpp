// Initialisation from host records and settings, the write-back, page
// switching and the restore-defaults flow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_support.h"

namespace {

using namespace model_test;
using launcher_test::get;
using launcher_test::put;

// Runs launcher_model_init on hand-built host records and stored settings, checks the model it
// fills, and then drives the calls that follow it: view changes, room size, restoring defaults and
// the commit. The fixtures build on ModelFolders, which gives each test its own working and
// program folder, so a sidecar file from one test cannot reach another. Many tests initialise the
// same model more than once and so also check that new results replace the earlier ones. Netplay
// answers come from a fake that logs its calls, while view changes land in a global list that
// tests clear before they compare it.
struct InitCase {
  const char* name;
  // Passes a null host pointer, which is a different case from a host record whose fields are
  // empty.
  bool no_host;
  const char* machine;
  int max_players;
  // Decides the fallback when the machine name matches nothing: the PlayStation profile with a
  // BIOS, the Super Nintendo one without.
  int avail_bios;
  const LauncherSystemProfile* profile;
  int players;
  const char* title;
};

// Adds no members. Its name becomes the suite name, which the base fixture uses in the name of the
// temporary folder.
class ModelInit : public ModelFolders {};

TEST_F(ModelInit, HostRecordsChooseProfileTitleAndPlayers) {
  // The expected player count combines the host's number with the profile's limit. 12 gives 8 on
  // PlayStation but 1 on Game Boy Advance, 3 gives 2 on the Super Nintendo fallback, 0 counts as 2
  // and -3 as 1.
  const InitCase kCases[] = {
      {"no host", true, nullptr, 0, 0, &kSystemProfileSnes, 2, "Unknown Game"},
      {"lower-case GBA", false, "game boy advance", 1, 1, &kSystemProfileGba, 1, "Test Game"},
      {"GAME BOY is not GBA", false, "GAME BOY", 1, 0, &kSystemProfileGb, 1, "Test Game"},
      {"unmatched with BIOS", false, "ATARI", 0, 1, &kSystemProfilePsx, 2, "Test Game"},
      {"unmatched without BIOS", false, "ATARI", 0, 0, &kSystemProfileSnes, 2, "Test Game"},
      {"empty name", false, "", 3, 0, &kSystemProfileSnes, 2, "Test Game"},
      {"0 players give 2", false, "PLAYSTATION", 0, 0, &kSystemProfilePsx, 2, "Test Game"},
      {"12 players give 8", false, "PLAYSTATION", 12, 0, &kSystemProfilePsx, 8, "Test Game"},
      {"12 players under gba", false, "GAME BOY ADVANCE", 12, 0, &kSystemProfileGba, 1, "Test Game"},
      {"negative players", false, "NINTENDO 64", -3, 0, &kSystemProfileN64, 1, "Test Game"},
  };
  for (const InitCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a complete record and replaces three fields, so the title and the
    // media noun stay the same wherever a host is passed.
    OstrikLauncherCHostInfo host = gba_host();
    host.machine_name = c.machine;
    host.max_players = c.max_players;
    host.avail_bios = c.avail_bios;
    // The call returns the model it was given. Initialising one model again and again also shows
    // that nothing from the previous case survives in the checked fields.
    ASSERT_EQ(launcher_model_init(model.get(), nullptr, c.no_host ? nullptr : &host, nullptr), model.get());
    EXPECT_EQ(model->profile, c.profile);
    EXPECT_EQ(model->max_players, c.players);
    EXPECT_STREQ(model->title, c.title);
    // Holds for the case without a host as well, so the noun has a default of its own.
    EXPECT_STREQ(model->media_noun, "ROM");
    if (c.no_host) {
      EXPECT_STREQ(model->subtitle, "");
      EXPECT_EQ(model->assist_chord_index, -1);
      EXPECT_FALSE(model->avail_bios);
      EXPECT_FALSE(model->avail_netplay);
      EXPECT_TRUE(model->bios_ok);
      EXPECT_STREQ(model->rom_display_name, "(none)");
    }
  }
}

TEST_F(ModelInit, ModProviderReachesTheModel) {
  // The test needs nothing but a distinct address, so an aligned buffer cast to the provider type
  // is enough. Its contents mean nothing.
  alignas(8) static unsigned char provider_storage[64];
  OstrikLauncherCHostInfo host = gba_host();
  host.mod_provider = reinterpret_cast<const OstrikLauncherCModProvider*>(provider_storage);
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_EQ(model->mod_provider, host.mod_provider);
  // The second pass checks that initialising again clears a pointer left by the first.
  host.mod_provider = nullptr;
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_EQ(model->mod_provider, nullptr);
}

TEST_F(ModelInit, StoredSettingsAreBroughtIntoRange) {
  OstrikLauncherCHostInfo host = gba_host();
  const int32_t default_keys[8] = {30, 31, 0, 0, 0, 0, 0, 0};
  const int32_t default_pads[8] = {109, 111, 0, 0, 0, 0, 0, 0};
  host.assist_count = 2;
  host.assist_default_keys = default_keys;
  host.assist_default_pads = default_pads;
  host.assist_value_min = 2;
  host.assist_value_max = 10;
  host.avail_rom_patch = 1;
  host.avail_sharp_filter = 1;
  OstrikLauncherCSettings s = zero_settings();
  // Nearly every value from here on is out of range or contradicts another field. assist_keys[0]
  // and the pads stay 0, which means unbound, while assist_keys[1] is set to show that a stored
  // binding wins over the host default.
  s.rewind_depth = 75;
  s.rewind_interval = 30;
  s.assist_keys[1] = 44;
  s.assist_value = 0;
  s.rom_patch_enabled = 1;
  s.screen_kind = 7;
  // The 5 is first brought to 1, which counts as on. That in turn switches off sharp_filter,
  // although the host offers it.
  s.linear_filtering = 5;
  s.sharp_filter = 1;
  s.memcard_enabled[0] = -4;
  s.memcard_enabled[1] = 9;
  s.adaptive_view_mode = 1;
  // A hash with no patch path belongs to nothing and must be emptied. The netplay_match entry set
  // next is also expected to be cleared.
  std::snprintf(s.rom_patch_sha1, sizeof s.rom_patch_sha1, "stale");
  s.netplay_match[0] = 1;
  launcher_model_init(model.get(), &s, &host, nullptr);
  const OstrikLauncherCSettings& w = model->settings;
  EXPECT_EQ(w.rewind_depth, 50);
  EXPECT_EQ(w.rewind_interval, 15);
  EXPECT_EQ(w.assist_keys[0], 30) << "an unbound assist key takes the host default";
  EXPECT_EQ(w.assist_keys[1], 44) << "a bound one stays";
  EXPECT_EQ(w.assist_pads[0], 109);
  EXPECT_EQ(w.assist_pads[1], 111);
  EXPECT_EQ(model->assist_default_keys[1], 31);
  EXPECT_EQ(w.assist_value, 2);
  EXPECT_EQ(w.rom_patch_enabled, 0) << "a patch flag without a path is cleared";
  EXPECT_EQ(w.screen_kind, 4) << "gba has five screen kinds";
  EXPECT_EQ(w.linear_filtering, 1);
  EXPECT_EQ(w.sharp_filter, 0) << "sharp scaling only while linear filtering is off";
  EXPECT_EQ(w.memcard_enabled[0], 0);
  EXPECT_EQ(w.memcard_enabled[1], 1);
  EXPECT_EQ(w.adaptive_view_mode, 0) << "adaptive view is not offered";
  EXPECT_STREQ(w.rom_patch_sha1, "");
  EXPECT_EQ(w.netplay_match[0], 0);

  // Without host defaults the stored assist bindings become the defaults.
  host.assist_default_keys = nullptr;
  s.assist_keys[0] = 7;
  launcher_model_init(model.get(), &s, &host, nullptr);
  EXPECT_EQ(model->assist_default_keys[0], 7);
  EXPECT_EQ(model->settings.assist_keys[0], 7);
  // The host record still holds default_pads, whose first entry is 109, yet the expected value is
  // the stored 0. Once the key defaults are missing, the pad defaults come from the stored
  // settings too.
  EXPECT_EQ(model->assist_default_pads[0], 0);
}

TEST_F(ModelInit, PresentationChoicesOnlyWhereOffered) {
  OstrikLauncherCHostInfo host = gba_host();
  OstrikLauncherCSettings s = zero_settings();
  s.window_width = 1000;
  s.interp_fps = 100;
  s.vsync = 9;
  s.fmv_filter = 0;
  s.display_aspect = 2;
  s.deadzone[0] = 47;
  s.gyro_sensitivity = 9.0f;
  // In this first pass the host offers none of these features, so even odd values must survive.
  // The second pass uses the same settings with the features switched on, so the host flags alone
  // explain the different results.
  launcher_model_init(model.get(), &s, &host, nullptr);
  EXPECT_EQ(model->settings.window_width, 1000) << "window sizes are not offered";
  EXPECT_EQ(model->settings.vsync, 9);
  EXPECT_EQ(model->settings.display_aspect, 2) << "no aspect choices: left alone";
  host.avail_window_size = 1;
  host.avail_frame_interp = 1;
  host.avail_vsync = 1;
  host.avail_fmv_filter = 1;
  // The mask has one bit per aspect number: 2 sets bit 1, so aspect 1 is offered and the stored
  // aspect 2 is not.
  host.aspect_mask = 2;  // only 16:9
  host.avail_deadzone = 1;
  host.avail_gyro = 1;
  launcher_model_init(model.get(), &s, &host, nullptr);
  EXPECT_EQ(model->settings.window_width, 960);
  EXPECT_EQ(model->settings.interp_fps, 0);
  EXPECT_EQ(model->settings.vsync, 1);
  EXPECT_EQ(model->settings.fmv_filter, 4);
  EXPECT_EQ(model->settings.display_aspect, 1) << "21:9 not offered falls back to 16:9";
  EXPECT_EQ(model->settings.deadzone[0], 45);
  // The second entry was stored as 0 and is still expected to equal the first, at 45.
  EXPECT_EQ(model->settings.deadzone[1], 45);
  EXPECT_FLOAT_EQ(model->settings.gyro_sensitivity, 4.0f);
}

TEST_F(ModelInit, GameFileFromDefaultPathOrSidecars) {
  // The fixture makes this folder the current one, so sidecar names without a folder are found
  // here.
  const fs::path game = work / "game.gba";
  const fs::path remembered = work / "remembered.gba";
  write(game, pattern(1024, 1));
  write(remembered, pattern(1024, 2));
  OstrikLauncherCHostInfo host = gba_host();

  // An existing default path wins over any sidecar.
  put(work / "rom.cfg", remembered.string() + "\n");
  launcher_model_init(model.get(), nullptr, &host, game.c_str());
  EXPECT_STREQ(model->rom_path, game.c_str());

  // A missing default path: the sidecar's file.
  const std::string missing = (work / "missing.gba").string();
  launcher_model_init(model.get(), nullptr, &host, missing.c_str());
  EXPECT_STREQ(model->rom_path, remembered.c_str());

  // No sidecar names an existing file: the missing default path as it is.
  fs::remove(work / "rom.cfg");
  launcher_model_init(model.get(), nullptr, &host, missing.c_str());
  EXPECT_STREQ(model->rom_path, missing.c_str());
  // A path that names no existing file still counts as selected. The size label is what shows that
  // nothing could be measured.
  EXPECT_TRUE(model->rom_selected);
  EXPECT_STREQ(model->rom_size_label, "--");

  // "disc.cfg" is the last try.
  put(work / "disc.cfg", remembered.string() + "\n");
  launcher_model_init(model.get(), nullptr, &host, missing.c_str());
  EXPECT_STREQ(model->rom_path, remembered.c_str());
  // Without this removal the next case would find its game through "disc.cfg", and the skipped
  // "rom.cfg" would go unnoticed.
  fs::remove(work / "disc.cfg");

  // A host sidecar name of "ROM.CFG" skips the second try with "rom.cfg".
  put(work / "rom.cfg", remembered.string() + "\n");
  host.rom_sidecar_name = "ROM.CFG";
  launcher_model_init(model.get(), nullptr, &host, missing.c_str());
  EXPECT_STREQ(model->rom_path, missing.c_str());
  // No file of this name exists, so the first try fails and the lookup goes on to "rom.cfg", which
  // is still there from the case above.
  host.rom_sidecar_name = "game.cfg";
  launcher_model_init(model.get(), nullptr, &host, missing.c_str());
  EXPECT_STREQ(model->rom_path, remembered.c_str()) << "another name still falls back to rom.cfg";
}

TEST_F(ModelInit, LabelCachesFollowTheProfile) {
  OstrikLauncherCHostInfo host = gba_host();
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  // These follow the button order of the gba profile, ten names for ten buttons. No settings are
  // passed, so they are the default keys of the first player, and the second player starts
  // unbound.
  const char* const kNames[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C"};
  for (int b = 0; b < 10; ++b) {
    EXPECT_STREQ(model->key_label_cache[0][b], kNames[b]);
    EXPECT_STREQ(model->key_label_cache[1][b], "(unbound)");
    EXPECT_STREQ(model->pad_label_cache[0][b], "(unbound)");
    EXPECT_STREQ(model->pad_label_cache[1][b], "(unbound)");
  }
  // An empty label means that there is no such button, while "(unbound)" means that a button
  // exists without a binding.
  EXPECT_STREQ(model->key_label_cache[0][10], "") << "beyond the gba buttons";
  for (const auto& label : model->hotkey_label_cache) EXPECT_STREQ(label, "");

  // The same model now gets a profile with 24 buttons, so entry 10, empty a moment ago, must be
  // filled, and 23 is the last one in use.
  host.machine_name = "PLAYSTATION";
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_STREQ(model->key_label_cache[0][10], "Enter");
  EXPECT_STREQ(model->key_label_cache[0][11], "RShift");
  EXPECT_STREQ(model->key_label_cache[0][12], "(unbound)");
  EXPECT_STREQ(model->key_label_cache[0][23], "(unbound)");
  EXPECT_STREQ(model->pad_label_cache[2][0], "") << "players 3 on stay empty";
}

TEST_F(ModelInit, WindowStateStartsClear) {
  OstrikLauncherCHostInfo host = gba_host();
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_EQ(model->view, 0);
  EXPECT_EQ(model->action, 0);
  EXPECT_EQ(model->setup_toolchain_ok, 1);
  EXPECT_TRUE(model->toolchain_auto_download);
  EXPECT_TRUE(model->toolchain_present);
  // A negative value cannot be mistaken for a job that has just begun at 0.
  EXPECT_FLOAT_EQ(model->job_progress, -1.0f);
  EXPECT_STREQ(model->lobby_port_text, "7777");
  EXPECT_STREQ(model->public_address_text, "Detecting...");
  EXPECT_STREQ(model->direct_ip_text, "127.0.0.1");
  // 0 would be the first entry of the list, so -1 marks that nothing is selected. disc_selected
  // follows the same rule.
  EXPECT_EQ(model->lobby_selected, -1);
  EXPECT_EQ(model->input_delay, 6);
  EXPECT_EQ(model->input_prediction, 10);
  EXPECT_TRUE(model->rollback_enabled);
  // The room starts with 2 seats although this host record gives max_players as 1.
  EXPECT_EQ(model->room_max_players, 2);
  EXPECT_EQ(model->disc_selected, -1);
}

// A fake netplay service that records its calls.
struct NetplayLog {
  // One entry per call in the order received, with the argument appended where there is one, so a
  // single comparison checks order and arguments together.
  std::vector<std::string> calls;
  // The callbacks read these answers at the time of the call, so a test can change them between
  // two steps without building the fake again. 5 differs from the host's 4 players, which shows
  // which of the two was used.
  int seats_answer = 5;
  int rollback_answer = 0;
  int in_lobby_answer = 1;
  int delay_answer = 1;
};
// The view callback takes just the view flag and no user pointer, so its lambda has nowhere to
// write but a global. The list outlives a test, so clear it before comparing.
std::vector<int> g_view_calls;

// Builds callbacks that all reach the log through user_data. The lambdas capture nothing, which
// lets them convert to plain function pointers. The log is not copied, so it must outlive the
// returned record.
OstrikLauncherCNetplayCallbacks fake_netplay(NetplayLog* log) {
  OstrikLauncherCNetplayCallbacks np;
  // Callbacks that are not assigned below stay null.
  std::memset(&np, 0, sizeof np);
  np.user_data = log;
  np.player_name = [](void* u) -> const char* {
    static_cast<NetplayLog*>(u)->calls.push_back("player_name");
    return "Ada";
  };
  np.lobby_url = [](void* u) -> const char* {
    static_cast<NetplayLog*>(u)->calls.push_back("lobby_url");
    return "wss://lobby.invalid";
  };
  np.room_seats = [](void* u, int flag) {
    static_cast<NetplayLog*>(u)->calls.push_back("room_seats " + std::to_string(flag));
    return static_cast<NetplayLog*>(u)->seats_answer;
  };
  np.set_room_max_players = [](void* u, int seats) {
    // The logged text differs from the member's name here and in two callbacks below. Expected
    // lists must use the logged text.
    static_cast<NetplayLog*>(u)->calls.push_back("default_rollback " + std::to_string(seats));
    return static_cast<NetplayLog*>(u)->rollback_answer;
  };
  np.in_lobby = [](void* u) {
    static_cast<NetplayLog*>(u)->calls.push_back("in_lobby");
    return static_cast<NetplayLog*>(u)->in_lobby_answer;
  };
  np.rollback_enabled = [](void* u) {
    static_cast<NetplayLog*>(u)->calls.push_back("room_rollback");
    return 1;
  };
  np.input_delay = [](void* u) {
    static_cast<NetplayLog*>(u)->calls.push_back("room_input_delay");
    return static_cast<NetplayLog*>(u)->delay_answer;
  };
  return np;
}

TEST_F(ModelInit, NetplayHostIsAskedInOrder) {
  NetplayLog log;
  const OstrikLauncherCNetplayCallbacks np = fake_netplay(&log);
  OstrikLauncherCHostInfo host = gba_host();
  host.machine_name = "PLAYSTATION";
  host.max_players = 4;
  host.netplay_offered = 1;
  host.netplay = &np;
  host.lobby_at_start = 1;
  host.lobby_at_start_title = "Friday Room";
  g_view_calls.clear();
  host.cb_view_changed = [](int v) { g_view_calls.push_back(v); };
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  // The order matters because later answers build on earlier ones: the seat count of 5 is passed
  // on to the next call, and the two room questions come after the answer that a lobby is open.
  const std::vector<std::string> expected = {"player_name",        "lobby_url", "room_seats 0", "default_rollback 5",
                                             "in_lobby",           "room_rollback", "room_input_delay"};
  EXPECT_EQ(log.calls, expected);
  EXPECT_STREQ(model->settings.player_name, "Ada");
  EXPECT_STREQ(model->name_edit, "Ada");
  EXPECT_STREQ(model->lobby_name, "Ada's Lobby");
  EXPECT_STREQ(model->lobby_url, "wss://lobby.invalid");
  EXPECT_EQ(model->room_max_players, 5);
  // The default rollback answer was 0, so true can come only from the room's callback.
  EXPECT_TRUE(model->rollback_enabled) << "the room's own answer comes last";
  EXPECT_EQ(model->view, 3);
  EXPECT_TRUE(model->lobby_room_open);
  EXPECT_TRUE(model->local_room_active);
  EXPECT_STREQ(model->joined_lobby_title, "Friday Room");
  EXPECT_EQ(model->input_delay, 6) << "an answer below 2 gives 6";
  // Opening the room at start reports the switch to netplay once, with 1.
  EXPECT_EQ(g_view_calls, std::vector<int>{1});

  // Seats: answers below 2 are no answer, below 3 give 2, above 8 give 8.
  log.seats_answer = 1;
  // The answer 1 is discarded, so the host's own max_players of 4 is used.
  EXPECT_EQ(launcher_model_netplay_room_max_players(model.get(), 1), 4);
  log.seats_answer = 12;
  EXPECT_EQ(launcher_model_netplay_room_max_players(model.get(), 1), 8);
  EXPECT_EQ(log.calls.back(), "room_seats 1");
  EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);

  // Not in a lobby: the room view opens, but no local room.
  log.in_lobby_answer = 0;
  log.rollback_answer = 0;
  // With in_lobby answering 0, the room's rollback callback, which would return 1, must not decide
  // the result.
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_FALSE(model->local_room_active);
  EXPECT_FALSE(model->rollback_enabled) << "the default rollback answer 0 turns it off";
}

TEST_F(ModelInit, SetViewTellsTheHostOnce) {
  NetplayLog log;
  const OstrikLauncherCNetplayCallbacks np = fake_netplay(&log);
  OstrikLauncherCHostInfo host = gba_host();
  host.netplay_offered = 1;
  host.netplay = &np;
  host.cb_view_changed = [](int v) { g_view_calls.push_back(v); };
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  // Cleared after initialising, so the list holds just what the calls below report.
  g_view_calls.clear();
  // 10 lies outside the range of views and is ignored, which leaves view 0 in place.
  launcher_model_set_view(model.get(), 10);
  EXPECT_EQ(model->view, 0);
  launcher_model_set_view(model.get(), 7);
  launcher_model_set_view(model.get(), 3);
  // Two changes of view, but one report: going from 7 to 3 does not announce netplay a second
  // time.
  EXPECT_EQ(g_view_calls, std::vector<int>{1});
  model->lobby_room_open = 1;
  launcher_model_set_view(model.get(), 1);
  EXPECT_FALSE(model->lobby_room_open) << "leaving the lobby list closes the room";
  EXPECT_EQ(g_view_calls, std::vector<int>{1}) << "Settings is not a switch to the dashboard";
  launcher_model_set_view(model.get(), 3);
  launcher_model_set_view(model.get(), 0);
  // Coming back from Settings to view 3 adds no second 1, because the netplay state was kept while
  // Settings was open. Only the step to view 0 ends it and reports 0.
  EXPECT_EQ(g_view_calls, (std::vector<int>{1, 0}));
  EXPECT_FALSE(model->netplay_view_active);
  launcher_model_open_config(model.get(), 12);
  EXPECT_EQ(model->view, 2);
  // The player index is limited to the eight slots: 12 becomes 7, the last one.
  EXPECT_EQ(model->config_player, 7);

  // Without netplay nobody is told.
  host.netplay_offered = 0;
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  launcher_model_set_view(model.get(), 3);
  launcher_model_set_view(model.get(), 0);
  // The list was not cleared, so the same two old entries prove that neither call reported
  // anything, although the callback is still set.
  EXPECT_EQ(g_view_calls, (std::vector<int>{1, 0}));
}

TEST_F(ModelInit, RestoreDefaultsWithAndWithoutHostDefaults) {
  OstrikLauncherCHostInfo host = gba_host();
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_FALSE(launcher_model_can_restore_defaults(model.get()));
  model->settings.volume = 33;
  // Without host defaults, both the request and the restore itself must do nothing, so the changed
  // volume stays at 33.
  launcher_model_request_restore_defaults(model.get());
  EXPECT_FALSE(model->confirm_restore_defaults);
  launcher_model_restore_defaults(model.get());
  EXPECT_EQ(model->settings.volume, 33);

  OstrikLauncherCSettings defaults = zero_settings();
  defaults.volume = 80;
  // Defaults pass through the same range checks as stored settings. A depth of 7 becomes 50, an
  // interval of 12 is kept, and a run-ahead of 9 is cut to 4.
  defaults.rewind_depth = 7;
  defaults.rewind_interval = 12;
  defaults.run_ahead = 9;
  host.settings_defaults = &defaults;
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_TRUE(launcher_model_can_restore_defaults(model.get()));
  model->settings.volume = 33;
  launcher_model_request_restore_defaults(model.get());
  EXPECT_TRUE(model->confirm_restore_defaults);
  // Cancelling closes the question and leaves the settings alone. The restore further down closes
  // it as well.
  launcher_model_cancel_restore_defaults(model.get());
  EXPECT_FALSE(model->confirm_restore_defaults);
  EXPECT_EQ(model->settings.volume, 33);
  launcher_model_request_restore_defaults(model.get());
  launcher_model_restore_defaults(model.get());
  EXPECT_EQ(model->settings.volume, 80);
  EXPECT_EQ(model->settings.rewind_depth, 50);
  EXPECT_EQ(model->settings.rewind_interval, 12);
  EXPECT_EQ(model->settings.run_ahead, 4);
  EXPECT_FALSE(model->confirm_restore_defaults);
  EXPECT_FALSE(launcher_model_can_restore_defaults(nullptr));
}

class ModelCommit : public ModelFolders {
 protected:
  // A game file and a host that expects its SHA-1.
  void SetUp() override {
    // Must come first: it creates the work folder that the game path is built from.
    ModelFolders::SetUp();
    game = work / "game.gba";
    const auto bytes = pattern(4096, 3);
    write(game, bytes);
    digest = sha1_hex(bytes.data(), bytes.size());
    // The list points into the digest string, and the host record points to the list. All three
    // are members, so the pointers stay valid for the test, provided digest is not changed
    // afterwards.
    digest_list[0] = digest.c_str();
    host = gba_host();
    host.expected_sha1 = digest_list;
    host.expected_sha1_count = 1;
  }
  bool wrote_any() const { return fs::exists(work / "rom.cfg") || fs::exists(program / "rom.cfg"); }

  fs::path game;
  std::string digest;
  const char* digest_list[1] = {nullptr};
  OstrikLauncherCHostInfo host{};
};

TEST_F(ModelCommit, VerifiedGameIsRememberedInBothFolders) {
  OstrikLauncherCSettings out = zero_settings();
  // A relative name is passed on purpose, so that the full path expected in the sidecars has to be
  // worked out from the current folder.
  launcher_model_init(model.get(), nullptr, &host, "game.gba");
  ASSERT_TRUE(launcher_model_rom_verified(model.get()));
  model->settings.volume = 42;
  launcher_model_commit(model.get(), &out);
  EXPECT_EQ(out.volume, 42);
  EXPECT_EQ(get(work / "rom.cfg"), game.string() + "\n") << "the full path";
  EXPECT_EQ(get(program / "rom.cfg"), game.string() + "\n");
}

TEST_F(ModelCommit, NothingIsRememberedWhenAConditionFails) {
  // Static, so that the lambda below can name it without a capture and still convert to a function
  // pointer.
  static const LauncherDiscRow kTwoDiscs[] = {{1, "Disc 1", "a.cue"}, {2, "Disc 2", "b.cue"}};
  struct Case {
    const char* name;
    // Breaks one condition in an otherwise good host record. The last two cases leave the record
    // alone and vary the path instead.
    void (*change)(OstrikLauncherCHostInfo&);
    const char* path;
  } kCases[] = {
      {"setup offered", [](OstrikLauncherCHostInfo& h) { h.avail_setup = 1; }, "game.gba"},
      {"two discs",
       [](OstrikLauncherCHostInfo& h) {
         h.disc_set = kTwoDiscs;
         h.disc_set_count = 2;
       },
       "game.gba"},
      {"disc console", [](OstrikLauncherCHostInfo& h) { h.machine_name = "PLAYSTATION"; }, "game.gba"},
      {"unverified", [](OstrikLauncherCHostInfo& h) { h.expected_sha1_count = 1; h.expected_sha1 = nullptr; h.has_expected_crc32 = 1; }, "game.gba"},
      {"unreadable", [](OstrikLauncherCHostInfo&) {}, "gone.gba"},
      {"no game", [](OstrikLauncherCHostInfo&) {}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's change out of the next.
    OstrikLauncherCHostInfo h = host;
    c.change(h);
    launcher_model_init(model.get(), nullptr, &h, c.path);
    launcher_model_commit(model.get(), nullptr);
    EXPECT_FALSE(wrote_any());
    // If a case does write a sidecar, the loop goes on after the failed check, so the files are
    // removed to keep that failure from spreading. Removing a file that does not exist is no
    // error.
    fs::remove(work / "rom.cfg");
    fs::remove(program / "rom.cfg");
  }
  // A null model must be accepted without a crash. There is nothing to check afterwards.
  launcher_model_commit(nullptr, nullptr);
}

}  // namespace
