/*
 * Checks the values the game hands to the runner: the filled RunOptions, the settings menu and its
 * callbacks, the window size setting and the environment defaults. Callbacks are compared by
 * address and the menu is then followed through get_setting, so both the wiring and its use are
 * covered. Two tests take their expectation from the process environment and are meant to be run
 * several times with different variables.
 */
#include "app/game_description.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "game/game_hooks.h"
#include "game/game_settings.h"
#include "host/host_window.h"

namespace {

using korvane::RunOptions;

TEST(RunOptions, ValueInitialisedRecordGetsTheGameDescription) {
  // Value initialisation zeroes plain fields first, so a pointer that fill_run_options leaves
  // alone reads as null instead of garbage.
  RunOptions options{};
  korvane::fill_run_options(options);
  EXPECT_STREQ(options.game_title, "Velt Dudediz (USA)");
  EXPECT_EQ(options.netplay_host, nullptr);
  EXPECT_EQ(options.frame_start, &apply_camera_zoom);
  EXPECT_EQ(options.debug_command, &handle_debug_command);
  EXPECT_EQ(options.menu_items, korvane::kMenuItems);
  EXPECT_EQ(options.menu_item_count, 3u);
  // No touch handler goes together with pad mode -1, and a maximum width of 240 is the console's
  // own screen width.
  EXPECT_EQ(options.touch_handler, nullptr);
  EXPECT_EQ(options.touch_pad_mode, -1);
  EXPECT_EQ(options.widescreen_max_width, 240);
  EXPECT_EQ(options.state_slot_count, 9);
  EXPECT_STREQ(options.config_name, "game.toml");
  EXPECT_EQ(options.rom_cfg_name, nullptr);
}

TEST(RunOptions, ExpectedRomDigestIsEmptyOrFortyLowerCaseHexDigits) {
  RunOptions options{};
  korvane::fill_run_options(options);
  // The field may be an empty string but not null, since it is turned into a std::string next.
  ASSERT_NE(options.expected_rom_sha1, nullptr);
  const std::string digest = options.expected_rom_sha1;
  if (digest.empty()) return;  // a build without the game's digest: game.toml must give it
  ASSERT_EQ(digest.size(), 40u);
  // Upper-case digits fail here, so a digest has to be stored in lower case.
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The text is compared, not its numeric value: "00" still gives the 100 ms window, as do a missing
// and an empty variable.
TEST(RunOptions, CatchUpWindowIsOffOnlyForExactlyZero) {
  EXPECT_EQ(korvane::frame_catchup_ms_for(nullptr), 100);
  EXPECT_EQ(korvane::frame_catchup_ms_for("0"), 0);
  EXPECT_EQ(korvane::frame_catchup_ms_for("00"), 100);
  EXPECT_EQ(korvane::frame_catchup_ms_for(""), 100);
  EXPECT_EQ(korvane::frame_catchup_ms_for("1"), 100);
}

// Run once per VELT_FRAME_CATCHUP setting (see CMakeLists.txt).
TEST(RunOptions, CatchUpWindowFollowsTheEnvironment) {
  // Repeats the rule independently of frame_catchup_ms_for, so this also shows that
  // fill_run_options really reads the variable.
  const char* value = std::getenv("VELT_FRAME_CATCHUP");
  RunOptions options{};
  korvane::fill_run_options(options);
  EXPECT_EQ(options.frame_catchup_ms, value != nullptr && std::strcmp(value, "0") == 0 ? 0 : 100);
}

TEST(RunOptions, MenuItemsAreTheGameSettingsAndReachThemThroughTheCallbacks) {
  RunOptions options{};
  korvane::fill_run_options(options);
  const struct {
    const char* key;
    const char* label;
    size_t choices;
  } expected[] = {
      {"velt.resolution", "Resolution", 5}, {"velt.frame_rate", "Frame rate", 3}, {"velt.camera_zoom", "Camera zoom", 4}};
  // The order of the menu is part of the check. The item count of 3 is verified in the test of the
  // filled record.
  for (size_t i = 0; i < 3; ++i) {
    const OstrikRuntimeUiItem& item = options.menu_items[i];
    SCOPED_TRACE(expected[i].key);
    EXPECT_STREQ(item.key, expected[i].key);
    EXPECT_STREQ(item.section, "Display");
    EXPECT_STREQ(item.label, expected[i].label);
    EXPECT_EQ(item.kind, OSTRIK_RUNTIME_UI_KIND_CHOICE);
    EXPECT_EQ(item.min, 0);
    // Choices are indexes from 0, so five choices give a range of 0 to 4. With choice_values null
    // there is no separate value table.
    EXPECT_EQ(item.max, static_cast<int32_t>(expected[i].choices) - 1);
    EXPECT_EQ(item.step, 1);
    EXPECT_EQ(item.choice_count, expected[i].choices);
    EXPECT_EQ(item.choice_values, nullptr);
    int value = -1;
    // A return of 1 shows that the key in the menu is one the getter knows; the value itself
    // depends on the current settings and is not compared.
    EXPECT_EQ(options.get_setting(item.key, &value), 1);
  }
  EXPECT_STREQ(korvane::kResolutionChoices[4], "4K (3840 x 2160)");
  EXPECT_STREQ(korvane::kFrameRateChoices[0], "Original (59.73 FPS)");
  EXPECT_STREQ(korvane::kCameraZoomChoices[3], "0.25x");
}

TEST(HostSetting, ResolutionNeedsAWindowThatAcceptsTheSize) {
  // A value that none of the calls below passes, so a store made before the window has agreed
  // would be visible at the end.
  selected_resolution.store(2);
  korvane::HostWindow window;  // this build's window refuses every size
  EXPECT_EQ(set_host_setting(nullptr, "velt.resolution", 1), 0);
  EXPECT_EQ(set_host_setting(&window, "velt.resolution", 1), 0);
  // 5 is one past the last of the five sizes, and -1 lies before the first. The calls after these
  // use a key that is not the resolution, and a null key.
  EXPECT_EQ(set_host_setting(&window, "velt.resolution", 5), 0);
  EXPECT_EQ(set_host_setting(&window, "velt.resolution", -1), 0);
  EXPECT_EQ(set_host_setting(&window, "velt.frame_rate", 1), 0);
  EXPECT_EQ(set_host_setting(&window, nullptr, 1), 0);
  EXPECT_EQ(selected_resolution.load(), 2);
  EXPECT_EQ(korvane::kWindowSizes[1].width, 1280);
  // The size table and the label table are separate and share their index: entry 4 is the "4K
  // (3840 x 2160)" choice.
  EXPECT_EQ(korvane::kWindowSizes[4].height, 2160);
}

// Run once with each variable unset, preset to "0" and preset empty (see
// CMakeLists.txt): a variable that exists is never replaced.
TEST(EnvironmentDefaults, FillOnlyMissingVariables) {
  const struct {
    const char* name;
    std::string fallback;
  } vars[] = {{"KORVANE_RAM_STATIC_CODE_COPY", korvane::kRamStaticCodeCopyDefault},
              {"KORVANE_RESUMABLE_CART_IRQ", "1"}};
  // Set for the runs that preset the variables. Without this guard, a preset that got lost on the
  // way would let the test pass as a run with them unset.
  const bool preset_required = std::getenv("KORVANE_TEST_PRESET_REQUIRED") != nullptr;
  std::string before[2];
  bool present[2];
  for (int i = 0; i < 2; ++i) {
    const char* v = std::getenv(vars[i].name);
    present[i] = v != nullptr;
    // The text is copied because the pointer from getenv may no longer be valid once the
    // environment is changed.
    if (v != nullptr) before[i] = v;
    if (preset_required) ASSERT_TRUE(present[i]) << vars[i].name;
  }
  korvane::apply_environment_defaults();
  for (int i = 0; i < 2; ++i) {
    const char* after = std::getenv(vars[i].name);
    ASSERT_NE(after, nullptr) << vars[i].name;
    // Comparing with a std::string compares contents, not pointers. A variable that was present
    // must keep its text; a missing one must get its fallback.
    EXPECT_EQ(after, present[i] ? before[i] : vars[i].fallback) << vars[i].name;
  }
}

}  // namespace
