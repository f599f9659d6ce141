// The Controller page's model side as state tables.
#include "launcher/controls/launcher_controls.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives the input side of the launcher model with no window: tests call the model functions and
// read the resulting flags and settings. A begin call arms a capture and records its index, a
// set_captured call stores the code in the settings, and map-all chains such captures in a fixed
// order. The capture flags, capture_index and config_player are shared, so one call decides where
// the next code lands. The helper returns a new model with just its profile set; a test adds the
// offered features it needs.
std::unique_ptr<LauncherModel> fresh(const LauncherSystemProfile* profile) {
  auto m = std::make_unique<LauncherModel>();
  m->profile = profile;
  return m;
}

// Starting a hotkey, camera, button or pad capture clears the flag of the one before, so a single
// input cannot answer two captures.
TEST(Controls, StartingACaptureEndsTheOthers) {
  auto m = fresh(&kSystemProfileSnes);
  // Set by hand, without the map-all call, to see which starts leave it alone.
  m->map_all_active = 1;
  launcher_model_begin_hk_capture(m.get(), 3);
  EXPECT_TRUE(m->hotkey_capture_active);
  EXPECT_EQ(m->hotkey_capture_index, 3);
  EXPECT_TRUE(m->map_all_active);  // hotkey and camera starts keep map-all
  launcher_model_begin_camera_capture(m.get(), 11);
  EXPECT_TRUE(m->camera_capture_active);
  EXPECT_FALSE(m->hotkey_capture_active);
  EXPECT_TRUE(m->map_all_active);
  EXPECT_EQ(launcher_model_begin_capture(m.get(), 4), 12);
  EXPECT_TRUE(m->capture_active);
  EXPECT_FALSE(m->camera_capture_active);
  EXPECT_TRUE(m->capture_mouse);
  EXPECT_EQ(m->capture_index, 4);
  launcher_model_begin_hk_capture(m.get(), 0);
  EXPECT_FALSE(m->capture_active);
  launcher_model_begin_camera_capture(m.get(), 0);
  launcher_model_begin_pad_capture(m.get(), 2);
  EXPECT_TRUE(m->capture_pad);
  EXPECT_FALSE(m->camera_capture_active);
  // Hotkeys run from 0 to 17 and camera inputs from 0 to 11. The first index past either end
  // starts nothing.
  launcher_model_begin_hk_capture(m.get(), 18);  // out of range: ignored
  EXPECT_FALSE(m->hotkey_capture_active);
  launcher_model_begin_camera_capture(m.get(), 12);
  EXPECT_FALSE(m->camera_capture_active);
  // Index 1 in the alternate slot. A key capture also ends the pad capture started above.
  EXPECT_EQ(launcher_model_begin_capture_slot(m.get(), 1, 1), 1);
  EXPECT_TRUE(m->capture_alt_slot);
  EXPECT_FALSE(m->capture_pad);
  launcher_model_begin_pad_capture(m.get(), 30);  // outside the count: the running capture turns to pads
  EXPECT_TRUE(m->capture_pad);
  EXPECT_EQ(m->capture_index, 1);
  // One cancel clears button, pad and map-all state together.
  launcher_model_cancel_capture(m.get());
  EXPECT_FALSE(m->capture_active || m->capture_pad || m->map_all_active);
}

// The GBA profile limits indices to 0 through 9, though the bind arrays are longer. Without the
// limit a code would land in an entry that no GBA button uses.
TEST(Controls, CapturedCodesOutsideTheButtonCountAreDropped) {
  auto m = fresh(&kSystemProfileGba);  // ten buttons
  m->config_player = 0;
  launcher_model_begin_capture(m.get(), 9);
  launcher_model_set_captured_key(m.get(), 20);
  EXPECT_EQ(m->settings.key_binds[0][9], 20);
  launcher_model_set_captured_pad(m.get(), 5);  // a key capture takes no pad
  EXPECT_EQ(m->settings.pad_binds[0][9], 0);
  // Written directly to get past the check in the begin call; the setter has to test the index
  // again.
  m->capture_index = 10;
  launcher_model_set_captured_key(m.get(), 21);
  EXPECT_EQ(m->settings.key_binds[0][10], 0);
  launcher_model_begin_pad_capture(m.get(), 3);
  launcher_model_set_captured_pad(m.get(), 7);
  EXPECT_EQ(m->settings.pad_binds[0][3], 7);
  m->capture_index = 12;
  launcher_model_set_captured_pad(m.get(), 8);
  EXPECT_EQ(m->settings.pad_binds[0][12], 0);

  m->assist_count = 2;
  m->assist_chord_index = 1;
  // The last argument 0 asks for a key and 1, used below, for a pad. The code goes to assist_keys
  // and not to the player's binds.
  launcher_model_begin_assist_capture(m.get(), 1, 0);
  launcher_model_set_captured_key(m.get(), 30);
  EXPECT_EQ(m->settings.assist_keys[1], 30);
  // With assist_count 2 only 0 and 1 are valid, so the index stays at 1.
  launcher_model_begin_assist_capture(m.get(), 2, 1);  // outside assist_count
  EXPECT_EQ(m->capture_index, 1);
  // Assist 1 is the one named by assist_chord_index and gets a code of its own kind. Assist 0 gets
  // the button number plus one, so button 4 gives 5 and 0 stays free to mean no binding, as for
  // the out-of-range button 32.
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 4), 1016);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 4), 5);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 32), 0);
  m->assist_default_keys[0] = 30;
  m->assist_default_pads[0] = 109;
  // Copies the defaults over both assists: the 30 captured for assist 1 is replaced by its default
  // of 0.
  launcher_model_reset_assist_bindings(m.get());
  EXPECT_EQ(m->settings.assist_keys[0], 30);
  EXPECT_EQ(m->settings.assist_keys[1], 0);
  EXPECT_EQ(m->settings.assist_pads[0], 109);
}

TEST(Controls, SourcesAndPadModes) {
  auto m = fresh(nullptr);
  m->settings.source[0] = 2;
  // From gamepad (2) the cycle wraps to none (0), then goes through keyboard (1) back to gamepad.
  const int expect[] = {0, 1, 2, 0};
  for (int want : expect) {
    launcher_model_cycle_player_src(m.get(), 0);
    EXPECT_EQ(m->settings.source[0], want);
  }
  // Pad modes per player without a profile list.
  m->avail_pad_modes = 1;
  m->pad_modes_per_player = 1;
  // A keyboard source forces pad mode 2, and the request for mode 1 below cannot change it.
  // Switching to a gamepad then sets mode 1.
  launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.pad_modes[0], 2);
  launcher_model_set_pad_mode(m.get(), 0, 1);
  EXPECT_EQ(m->settings.pad_modes[0], 2);
  launcher_model_set_pad_mode(m.get(), 0, 2);
  EXPECT_EQ(m->settings.pad_modes[0], 2);
  launcher_model_set_source(m.get(), 0, 2, 3, nullptr, "030000005e04");
  EXPECT_EQ(m->settings.pad_modes[0], 1);
  // The pad argument 3 is stored one higher. A null name becomes "Gamepad", yet the label prefers
  // the GUID to that generic name.
  EXPECT_EQ(m->settings.pad_index[0], 4);
  EXPECT_STREQ(m->pad_name[0], "Gamepad");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "030000005e04");
  // For a gamepad player, a mode above the range ends as 2.
  launcher_model_set_pad_mode(m.get(), 0, 7);
  EXPECT_EQ(m->settings.pad_modes[0], 2);
  launcher_model_set_source(m.get(), 9, 2, 1, "Arcade Stick", "");  // player clamped to 7
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 7), "Arcade Stick");
  launcher_model_set_source(m.get(), 0, 0, 0, nullptr, nullptr);
  EXPECT_STREQ(m->settings.guid[0], "");
  EXPECT_EQ(m->pad_instance_id[0], 0);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "None");

  m->avail_mouse = 1;
  // Player 0 was set to none just above, yet the label now names both devices.
  launcher_model_set_mouse_source(m.get(), 1);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
  launcher_model_set_mouse_bind(m.get(), 1, -7);
  // Any of these setters stores a limited value instead of rejecting it: -7 becomes -1, and the
  // mouse sensitivity of 2.0 below becomes 0.5.
  EXPECT_EQ(m->settings.mouse_bind[1], -1);
  launcher_model_set_mouse_sensitivity(m.get(), 2.0f);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
  launcher_model_set_gyro_sensitivity(m.get(), 9.0f);  // not offered
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f);
  m->avail_gyro = 1;
  launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
  launcher_model_set_deadzone(m.get(), 1, 140);
  EXPECT_EQ(m->settings.deadzone[1], 100);
  // Works from the stored value and returns the new one: 100 - 130 is -30, limited to 0.
  EXPECT_EQ(launcher_model_deadzone_delta(m.get(), 1, -130), 0);
  // Without a profile the count falls back to 12.
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 12);
  m->profile = &kSystemProfilePsx;
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 24);
}

TEST(Controls, MapAllRunsTheFixedOrder) {
  auto m = fresh(&kSystemProfilePsx);
  m->config_player = 0;
  m->settings.source[0] = 1;
  launcher_model_begin_map_all(m.get());
  ASSERT_TRUE(m->map_all_active);
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_index, 0);
  // Button indices in the order they are asked for. All 24 PSX buttons appear once, but not in
  // numeric order.
  const int order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
  // Beginning map-all already armed step 0, so the loop starts at 1. A pass stores its code for
  // the button of the previous step and then advances, so code 101 goes to order[0].
  for (int step = 1; step < 24; ++step) {
    launcher_model_set_captured_key(m.get(), 100 + step);
    launcher_model_map_all_advance(m.get());
    ASSERT_TRUE(m->map_all_active) << step;
    EXPECT_EQ(m->map_all_step, step);
    EXPECT_EQ(m->capture_index, order[step]) << step;
    EXPECT_FALSE(m->capture_pad);
  }
  // No code was captured for the last button, so advancing does not depend on one. Steps and flags
  // return to their idle state.
  launcher_model_map_all_advance(m.get());  // after the 24th input
  EXPECT_FALSE(m->map_all_active || m->capture_active || m->capture_pad);
  EXPECT_EQ(m->map_all_step, 0);
  // The last pass stored 123 for order[22], which is button 12.
  EXPECT_EQ(m->settings.key_binds[0][order[23 - 1]], 100 + 23);

  // A gamepad player with a GUID maps pad inputs.
  std::snprintf(m->settings.guid[0], 40, "%s", "abc");
  m->settings.source[0] = 2;
  // Source 2 together with a GUID selects pad captures. map_all_pad carries that choice to the
  // next step.
  launcher_model_begin_map_all(m.get());
  EXPECT_TRUE(m->capture_pad);
  launcher_model_map_all_advance(m.get());
  EXPECT_TRUE(m->map_all_pad);
  EXPECT_TRUE(m->capture_pad);
  EXPECT_EQ(m->capture_index, 1);

  auto gba = fresh(&kSystemProfileGba);
  launcher_model_begin_map_all(gba.get());
  EXPECT_FALSE(gba->map_all_active);
}

TEST(Controls, SkipConfirmationNamesAndTexts) {
  auto m = fresh(&kSystemProfileGba);
  m->settings.skip_launcher = 1;
  // Turning the skip off takes effect at once. Turning it on only raises the confirmation, and the
  // setting changes when that is confirmed.
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 0);
  EXPECT_FALSE(m->confirm_skip_launcher);
  launcher_model_request_skip_toggle(m.get());
  EXPECT_TRUE(m->confirm_skip_launcher);
  launcher_model_skip_cancel(m.get());
  EXPECT_FALSE(m->confirm_skip_launcher);
  launcher_model_request_skip_toggle(m.get());
  launcher_model_skip_confirm(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 1);
  EXPECT_FALSE(m->confirm_skip_launcher);

  EXPECT_STREQ(launcher_button_name(11), "Select");
  // The name functions answer "?" outside their tables, so a caller can print the result without a
  // check.
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_hotkey_name(3), "Pause (dimmed)");
  EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
  EXPECT_STREQ(launcher_hotkey_name(-1), "?");
  EXPECT_STREQ(launcher_view_name(7), "Lobby");
  EXPECT_STREQ(launcher_view_name(8), "?");
  EXPECT_STREQ(launcher_source_name(2), "Gamepad");
  EXPECT_STREQ(launcher_source_name(3), "?");

  EXPECT_EQ(launcher_model_relay_error_text(nullptr, 0), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("", 0), nullptr);
  // A code without a text of its own gives null, just as a null or empty code does. The second
  // argument selects the guest wording when it is 1.
  EXPECT_EQ(launcher_model_relay_error_text("need_players", 0), nullptr);
  EXPECT_EQ(std::string(launcher_model_relay_error_text("relay_unavailable", 1)).substr(0, 60),
            "Couldn't start through the host. A guest has no connection t");
  EXPECT_NE(std::string(launcher_model_relay_error_text("relay_unavailable", 0)).find("port forwarding/UPnP"),
            std::string::npos);
  EXPECT_NE(launcher_model_relay_error_text("ice_not_connected", 0), nullptr);
  EXPECT_NE(launcher_model_relay_error_text("host_relay_unproven", 0), nullptr);
  EXPECT_NE(launcher_model_relay_error_text("host_relay_spectators", 0), nullptr);
  EXPECT_EQ(lps_streq_ci("Nintendo", "NINTENDO"), 1);
  // Null equals nothing, not even the empty string, while two empty strings are equal.
  EXPECT_EQ(lps_streq_ci(nullptr, ""), 0);
  EXPECT_EQ(lps_streq_ci("a", "ab"), 0);
  EXPECT_EQ(lps_streq_ci("", ""), 1);
}

TEST(Controls, ResetPlayerBindingsNeedsHostDefaults) {
  auto m = fresh(&kSystemProfileSnes);
  m->settings.key_binds[1][0] = 5;
  m->settings_defaults.key_binds[1][0] = 9;
  m->settings_defaults.pad_binds[1][2] = 3;
  // Neither flag is set yet, so the call must leave the 5 alone. Once both are set, key and pad
  // binds are copied from settings_defaults; the player counts from 0 here.
  launcher_model_reset_player_bindings(m.get(), 1);
  EXPECT_EQ(m->settings.key_binds[1][0], 5);
  m->binds_in_settings = 1;
  m->avail_restore_defaults = 1;
  launcher_model_reset_player_bindings(m.get(), 1);
  EXPECT_EQ(m->settings.key_binds[1][0], 9);
  EXPECT_EQ(m->settings.pad_binds[1][2], 3);
}

}  // namespace
