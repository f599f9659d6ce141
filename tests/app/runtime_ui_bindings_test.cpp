// The run's menu callbacks and its view update against a window under SDL's dummy driver and a
// description of ours with game callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/run_options.h"
#include "app/run_state.h"
#include "app/runtime_menu.h"
#include "app/runtime_ui_bindings.h"
#include "app/runtime_ui_context.h"
#include "app/view_geometry.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "host/host_window.h"
#include "host/runtime_ui.h"

namespace korvane {
namespace {

// Stands for the game's own setting. It is global because the callbacks are plain functions
// without a context argument, and SetUp does not reset it.
int g_game_value = 7;
int g_host_calls = 0;
int game_get(const char* key, int* out) {
  // Returning 0 means the key is not the game's, and the output is left untouched.
  if (std::strcmp(key, "game.speed") != 0) return 0;
  *out = g_game_value;
  return 1;
}
int game_set(const char* key, int v) {
  if (std::strcmp(key, "game.speed") != 0) return 0;
  g_game_value = v;
  return 1;
}
// The game's window-size item: the window refuses 0, and then nothing changes.
int game_set_host(HostWindow* w, const char* key, int v) {
  // Counted before the key and value are checked, so refused calls count too and a test can tell
  // whether this callback was reached at all.
  ++g_host_calls;
  if (std::strcmp(key, "game.resolution") != 0 || v < 1) return 0;
  // The value is a whole multiple of the 240x160 picture: 2 asks for 480x320.
  return w->set_window_size(240 * v, 160 * v) ? 1 : 0;
}
int game_enabled(const char* key) { return std::strcmp(key, "game.locked") != 0; }

OstrikRuntimeUiItem key_item(const char* key) {
  // The remaining fields stay zero; the run's callbacks are called here with an item that carries
  // just its key.
  OstrikRuntimeUiItem it{};
  it.key = key;
  return it;
}

// Calls the menu callbacks directly, without a menu on screen. The context holds pointers to the
// fixture's own window, options and gyro factor, so a test can install a game callback in options
// after SetUp and the next call sees it.
class RuntimeUiBindings : public ::testing::Test {
 public:
  void SetUp() override {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // Skipping in SetUp also skips the test body, so no window opens on a real display when the
    // dummy driver is not selected.
    if (driver == nullptr || std::string(driver) != "dummy") GTEST_SKIP() << "runs under its own CTest entry";
    ASSERT_TRUE(window.open(1, 240, 160, "bindings", nullptr, false, false, false, false));
    ui.window = &window;
    ui.gyro_factor = &gyro;
    ui.options = &options;
  }
  int get(const char* key) {
    const OstrikRuntimeUiItem it = key_item(key);
    int32_t v = -99;
    // -99 marks a key that nobody answered. It lies outside the values these tests expect, so a
    // refusal cannot pass for a reading.
    return runtime_ui_get(&ui, &it, &v) ? v : -99;
  }
  int set(const char* key, int32_t v) {
    const OstrikRuntimeUiItem it = key_item(key);
    return runtime_ui_set(&ui, &it, v);
  }
  int enabled(const char* key) {
    const OstrikRuntimeUiItem it = key_item(key);
    return runtime_ui_enabled(&ui, &it);
  }

  HostWindow window;
  RunOptions options{};
  RuntimeUiContext ui;
  float gyro = 1.0f;
};

// Out-of-range values are pulled to the nearest limit, not refused: slot 12 reads back as 9, gyro
// 10 as 25 and fast-forward speed 40 as 10. The set call still returns 1 for them.
TEST_F(RuntimeUiBindings, RunKeysAsATable) {
  struct Case {
    const char* key;
    int32_t set_to;
    int32_t read_back;
  } cases[] = {
      {"system.state_slot", 0, 1},     {"system.state_slot", 12, 9},  {"system.state_slot", 4, 4},
      {"input.gyro_sensitivity", 10, 25}, {"input.gyro_sensitivity", 150, 150},
      {"audio.volume", 95, 95},        {"graphics.linear_filter", 5, 1},
      {"display.fps_readout", 1, 1},   {"assist.fast_forward_speed", 40, 10},
      {"assist.fast_forward_speed", 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.key, c.set_to), 1) << c.key;
    EXPECT_EQ(get(c.key), c.read_back) << c.key << " " << c.set_to;
  }
  set("input.gyro_sensitivity", 10);
  // The setting is a percentage and the factor its hundredth: 10 is raised to 25 first, which
  // gives 0.25.
  EXPECT_FLOAT_EQ(gyro, 0.25f);
  set("input.gyro_sensitivity", 150);
  EXPECT_FLOAT_EQ(gyro, 1.5f);
  // Unknown keys without game callbacks.
  EXPECT_EQ(get("game.speed"), -99);
  EXPECT_EQ(set("game.speed", 3), 0);
  // The view mode only marks the change for the view update.
  EXPECT_EQ(set("display.view_mode", 1), 1);
  EXPECT_EQ(ui.view_mode, 1);
  // ViewUpdate below covers the other half, where view_update acts on this flag and clears it.
  EXPECT_EQ(ui.view_mode_changed, 1);
}

TEST_F(RuntimeUiBindings, AvailabilityAndAssistGate) {
  EXPECT_EQ(enabled("display.window_scale"), 1);
  window.set_fullscreen(1);
  // The expected value is taken from the window's actual state, so the check holds whether or not
  // the driver granted fullscreen.
  EXPECT_EQ(enabled("display.window_scale"), window.fullscreen() == 0 ? 1 : 0);
  window.set_fullscreen(0);
  // Without assist tools offered nothing is gated.
  ui.assist_enabled = 0;
  // Assist is off here, yet saving stays available, because the gate applies only once
  // assist_tools_offered is set.
  EXPECT_EQ(enabled("system.save_state"), 1);
  ui.assist_tools_offered = 1;
  for (const char* key : {"assist.fast_forward", "assist.rewind", "system.state_slot", "system.save_state",
                          "system.load_state"}) {
    EXPECT_EQ(enabled(key), 0) << key;
  }
  // The switch itself must stay available while assist is off, or the menu could not turn it on
  // again.
  EXPECT_EQ(enabled("assist.enabled"), 1);
  ui.assist_enabled = 1;
  EXPECT_EQ(enabled("system.load_state"), 1);
  // Switching assist off ends fast-forward.
  ui.fast_forward = 1;
  set("assist.enabled", 0);
  EXPECT_EQ(ui.fast_forward, 0);
  // The game answers for its own keys.
  options.menu_enabled = game_enabled;
  EXPECT_EQ(enabled("game.locked"), 0);
  EXPECT_EQ(enabled("game.other"), 1);
  // A missing context and item count as enabled instead of being read.
  EXPECT_EQ(runtime_ui_enabled(nullptr, nullptr), 1);
}

TEST_F(RuntimeUiBindings, GameItemsAndActions) {
  options.get_setting = game_get;
  options.set_setting = game_set;
  options.set_host_setting = game_set_host;
  EXPECT_EQ(get("game.speed"), 7);
  EXPECT_EQ(set("game.speed", 3), 1);
  EXPECT_EQ(g_game_value, 3);
  // set_setting is asked first, and the host callback is tried when it returns 0. That is why
  // game.speed never reaches game_set_host and game.resolution does.
  EXPECT_EQ(g_host_calls, 0);  // the game took it first
  // A refused window size leaves the game's resolution index alone.
  g_game_value = 2;
  EXPECT_EQ(set("game.resolution", 0), 0);
  EXPECT_EQ(g_game_value, 2);
  // The refused call is the one counted: game_set did not know the key, then game_set_host turned
  // down the value 0.
  EXPECT_EQ(g_host_calls, 1);

  // Actions close the menu and leave their requests for the run.
  OstrikRuntimeUiItem items[] = {key_item("system.save_state"), key_item("system.load_state"),
                                 key_item("assist.rewind"), key_item("system.resume"), key_item("game.none")};
  for (OstrikRuntimeUiItem& it : items) it.section = "System";
  OstrikRuntimeUiConfig c{};
  c.items = items;
  c.item_count = 5;
  ui.menu = ostrik_runtime_ui_create(&c);
  ui.state_slot = 3;
  // Covers the four built-in actions. The menu is opened again on each pass because the action
  // before closed it; the fifth item is a game key and is tried separately.
  for (int i = 0; i < 4; ++i) {
    ostrik_runtime_ui_open(ui.menu);
    EXPECT_EQ(runtime_ui_action(&ui, &items[i]), 1);
    EXPECT_FALSE(ostrik_runtime_ui_is_open(ui.menu));
  }
  // Save and load both take the slot chosen in state_slot, here 3. The action only records the
  // request.
  EXPECT_EQ(ui.pending_save_slot, 3);
  EXPECT_EQ(ui.pending_load_slot, 3);
  EXPECT_EQ(ui.pending_rewind, 1);
  ostrik_runtime_ui_open(ui.menu);
  EXPECT_EQ(runtime_ui_action(&ui, &items[4]), 0);  // no game callback
  // An action nobody handles must leave the menu open.
  EXPECT_TRUE(ostrik_runtime_ui_is_open(ui.menu));
  ostrik_runtime_ui_destroy(ui.menu);
  // Cleared because the context outlives the destroyed menu and is used again just below.
  ui.menu = nullptr;
  char text[8] = "x";
  // The game installed integer callbacks but none for text, so both text calls report 0.
  EXPECT_EQ(runtime_ui_get_text(&ui, &items[0], text, sizeof text), 0);
  EXPECT_EQ(runtime_ui_set_text(&ui, &items[0], "y"), 0);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

int g_frame_views = 0;
void count_frame_view(const FrameViewInfo*) { ++g_frame_views; }

// The view update of a windowed run: the menu's view mode through the window,
// the picture unit and the game's frame-view callback.
class ViewUpdate : public ::testing::Test {
 public:
  // The run is built from options, so options has to stay declared above run: members are
  // initialised in declaration order.
  ViewUpdate() : run(options) {}
  void SetUp() override {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || std::string(driver) != "dummy") GTEST_SKIP() << "runs under its own CTest entry";
    options.widescreen_max_width = 300;
    options.frame_view = count_frame_view;
    run.bus = std::make_unique<gba::GbaBus>();
    run.ppu = std::make_unique<gba::GbaPpu>();
    // The bus gets a plain pointer; run keeps ownership of the picture unit.
    run.bus->io.ppu = run.ppu.get();
    run.windowed = true;
    run.quiet = true;
    run.window = std::make_unique<HostWindow>();
    ASSERT_TRUE(run.window->open(1, 240, 160, "view", nullptr, false, false, false, false));
    run.ui.window = run.window.get();
    run.ui.options = &options;
    // The counter is shared by the whole process, so it starts again from zero for each test.
    g_frame_views = 0;
  }
  RunOptions options{};
  RunState run;
};

TEST_F(ViewUpdate, ModeChangesAndUnchangedGeometry) {
  EXPECT_FALSE(view_update(run));  // nothing changed: nothing touched
  EXPECT_EQ(g_frame_views, 0);
  run.ui.view_mode = 1;
  // Sets by hand what the display.view_mode item sets: the new mode together with its change flag.
  run.ui.view_mode_changed = 1;
  EXPECT_TRUE(view_update(run));
  // The widened picture is 22 + 240 + 23 = 285 columns, within the maximum of 300, and the odd
  // column goes to the right.
  EXPECT_EQ(run.ppu->margin_left(), 22u);
  EXPECT_EQ(run.ppu->margin_right(), 23u);
  EXPECT_EQ(run.args.view_width, 285);
  // Three bytes per pixel: 285 * 160 * 3 = 136800.
  EXPECT_EQ(run.present_buffer.size(), 285u * 160 * 3);
  EXPECT_EQ(g_frame_views, 1);
  EXPECT_EQ(run.ui.view_mode_changed, 0);
  EXPECT_FALSE(view_update(run));
  // Applying the geometry already in force returns false and does not call the game, so the count
  // checked next stays at 1.
  EXPECT_FALSE(apply_view_geometry(run, fixed_view_geometry(1, 300)));
  EXPECT_EQ(g_frame_views, 1);
  run.ui.view_mode = 0;
  run.ui.view_mode_changed = 1;
  EXPECT_TRUE(view_update(run));
  EXPECT_EQ(run.ppu->frame_width(), 240u);
  // Going back to the plain 240 columns is a change as well, so the game is told a second time.
  EXPECT_EQ(g_frame_views, 2);
}

}  // namespace
}  // namespace korvane
