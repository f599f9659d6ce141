// The automation script through the text-taking init, on SDL's dummy video
// driver with a plain window (no GL, so no shots here).
#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/model/launcher_model.h"
#include "launcher/run/launcher_platform.h"
#include "launcher/script/launcher_debug.h"

namespace {

// The metrics callback captures nothing, so it counts its calls in this global, which SetUp zeroes
// for each test.
int g_metrics = 0;

// SDL's video part lives for the whole suite, while the window and the model are new for each
// test. The launcher holds the script, not the fixture, so a test loads its own with start()
// before it steps.
class Script : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // SDL offers its dummy video driver only when the variable names it.
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_VideoInit("dummy"), 0) << SDL_GetError();
    ::unsetenv("SDL_VIDEODRIVER");
  }
  static void TearDownTestSuite() {
    launcher_debug_init_text(nullptr);
    SDL_VideoQuit();
  }
  void SetUp() override {
    platform_.window = SDL_CreateWindow("script", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(platform_.window, nullptr) << SDL_GetError();
    LauncherWindowOps ops{};
    ops.platform_refresh_metrics = [](LauncherPlatform* p) {
      ++g_metrics;
      SDL_GetWindowSize(p->window, &p->layout_w, &p->layout_h);
    };
    launcher_set_window_ops(&ops);
    g_metrics = 0;
    host_.machine_name = "GAME BOY ADVANCE";
    host_.max_players = 1;
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), nullptr, &host_, nullptr);
    // Making the window queues events of its own. They are dropped here so that events() returns
    // what the script posted.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    launcher_set_window_ops(nullptr);
    SDL_DestroyWindow(platform_.window);
  }
  // Returns what the init printed, which is where the number of accepted commands shows.
  // googletest allows one stderr capture at a time, so don't call this inside another capture.
  std::string start(const char* text) {
    testing::internal::CaptureStderr();
    launcher_debug_init_text(text);
    return testing::internal::GetCapturedStderr();
  }
  // Takes up to 64 events off the queue, so a second call sees just what came after the first. A
  // negative count, SDL's failure, becomes an empty list.
  std::vector<SDL_Event> events() {
    SDL_PumpEvents();
    std::vector<SDL_Event> out(64);
    const int n = SDL_PeepEvents(out.data(), 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  int step() { return launcher_debug_step(&platform_, model_.get()); }

  LauncherPlatform platform_{};
  OstrikLauncherCHostInfo host_{};
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(Script, CommandListLimits) {
  EXPECT_EQ(start(" view:settings; ;;quit"), "[dbg] script: 2 commands\n");
  EXPECT_TRUE(launcher_debug_active());
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "wait:0;";
  EXPECT_EQ(start(seventy.c_str()), "[dbg] script: 64 commands\n");
  std::string long_text(2990, ' ');
  long_text += "quit;wait:1";  // past 2047 characters: cut away
  EXPECT_EQ(start(long_text.c_str()), "");
  EXPECT_FALSE(launcher_debug_active());
  // 2043 spaces and the four letters of "quit" make exactly 2047 characters, so the command
  // survives whole and ";wait:1" is lost.
  std::string edge(2043, ' ');
  edge += "quit;wait:1";  // "quit" ends at 2047
  EXPECT_EQ(start(edge.c_str()), "[dbg] script: 1 commands\n");
  EXPECT_EQ(start(""), "");
  EXPECT_FALSE(launcher_debug_active());
  EXPECT_EQ(step(), 0) << "no script, no step";
  EXPECT_EQ(model_->action, 0);
}

TEST_F(Script, PagesPlayersAndTheEnd) {
  start(" view:settings;player:3;player:x;player:12;view:netplay;view:nowhere;quit;view:credits");
  step();
  EXPECT_EQ(model_->view, 1);
  step();
  EXPECT_EQ(model_->config_player, 3);
  // Text that is no number gives player 0, and the 12 that follows is held to 7.
  step();
  EXPECT_EQ(model_->config_player, 0);
  step();
  EXPECT_EQ(model_->config_player, 7);
  // Set by hand to show that opening the netplay page by script also closes an open lobby room.
  model_->lobby_room_open = 1;
  step();
  EXPECT_EQ(model_->view, 3);
  EXPECT_EQ(model_->lobby_room_open, 0);
  step();
  EXPECT_EQ(model_->view, 3);
  EXPECT_EQ(model_->action, 0);
  // quit sets action 2 and returns 1. The action then blocks further steps, so view:credits is not
  // reached.
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(model_->action, 2);
  EXPECT_EQ(step(), 0) << "no step once the action is set";
  EXPECT_EQ(model_->view, 3);

  start("view:controller");
  model_->action = 1;
  step();
  EXPECT_EQ(model_->view, 3) << "an action already set stops the script";
  // The blocked step consumed nothing: with the action cleared, the same view:controller runs now.
  model_->action = 0;
  step();
  EXPECT_EQ(model_->view, 2);
  EXPECT_EQ(step(), 1) << "every command ran";
  EXPECT_EQ(model_->action, 2);
}

TEST_F(Script, WaitDelaysTheNextCommand) {
  // Five steps in all: one reads wait:3, three count it down, and the fifth opens the page.
  start("wait:3;view:settings");
  step();  // the wait itself
  for (int i = 0; i < 3; ++i) {
    step();
    EXPECT_EQ(model_->view, 0) << "frame " << i;
  }
  step();
  EXPECT_EQ(model_->view, 1);
}

TEST_F(Script, BeforeTheModelOnlyWindowCommandsRun) {
  // The pending step gets no model, so it can run a size but must stop at view:settings. It leaves
  // that command in place, and the later size cannot overtake it.
  start("size:400x300;view:settings;size:500x350");
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
  int w = 0, h = 0;
  SDL_GetWindowSize(platform_.window, &w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  EXPECT_EQ(g_metrics, 1);
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
  SDL_GetWindowSize(platform_.window, &w, &h);
  EXPECT_EQ(w, 400) << "the view waits, and the size behind it";
  step();
  EXPECT_EQ(model_->view, 1);
  step();
  SDL_GetWindowSize(platform_.window, &w, &h);
  EXPECT_EQ(w, 500);
  // The callback fills layout_h, so 350 shows that the refresh ran after the resize.
  EXPECT_EQ(platform_.layout_h, 350);
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 1) << "ended";

  // A zero, a missing height and a negative width are all refused: the window stays 500 wide and
  // the count stays at the two refreshes of the good sizes.
  start("size:0x5;size:10;size:-3x4");
  for (int i = 0; i < 3; ++i) step();
  SDL_GetWindowSize(platform_.window, &w, &h);
  EXPECT_EQ(w, 500);
  EXPECT_EQ(g_metrics, 2);
}

TEST_F(Script, KeysClicksAndText) {
  start("key:escape;key:Return;key:nosuchkey;click:10.7,20.2;click:5;text:hello world;frobnicate:1");
  step();
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, SDL_KEYDOWN);
  EXPECT_EQ(ev[0].key.keysym.sym, SDLK_ESCAPE);
  EXPECT_EQ(ev[0].key.keysym.scancode, SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(ev[0].key.state, SDL_PRESSED);
  EXPECT_EQ(ev[1].type, SDL_KEYUP);
  EXPECT_EQ(ev[1].key.state, SDL_RELEASED);
  step();
  ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].key.keysym.sym, SDLK_RETURN);

  testing::internal::CaptureStderr();
  step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] unknown key: nosuchkey\n");
  EXPECT_TRUE(events().empty());

  // Coordinates are cut, not rounded: 10.7 becomes 10. Other events may come along, so the motion
  // is searched for, while the button events are counted exactly.
  step();
  ev = events();
  std::vector<SDL_Event> buttons;
  bool motion_at = false;
  for (const auto& e : ev) {
    if (e.type == SDL_MOUSEMOTION && e.motion.x == 10 && e.motion.y == 20) motion_at = true;
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) buttons.push_back(e);
  }
  EXPECT_TRUE(motion_at);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(buttons[0].button.button, SDL_BUTTON_LEFT);
  EXPECT_EQ(buttons[0].button.clicks, 1);
  EXPECT_EQ(buttons[0].button.x, 10);
  EXPECT_EQ(buttons[0].button.y, 20);
  EXPECT_EQ(buttons[0].button.windowID, SDL_GetWindowID(platform_.window));
  EXPECT_EQ(buttons[1].type, SDL_MOUSEBUTTONUP);
  EXPECT_EQ(buttons[1].button.state, SDL_RELEASED);

  step();  // "click:5" has one number: nothing
  EXPECT_TRUE(events().empty());
  step();
  ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, SDL_TEXTINPUT);
  EXPECT_STREQ(ev[0].text.text, "hello world");

  testing::internal::CaptureStderr();
  step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] unknown command: frobnicate:1\n");
}

TEST_F(Script, CapturesStartOnTheModel) {
  // Button and hotkey captures have separate flags and indexes in the model; the number after the
  // colon becomes the index unchanged.
  start("capbtn:2;caphk:1");
  step();
  EXPECT_EQ(model_->capture_active, 1);
  EXPECT_EQ(model_->capture_index, 2);
  step();
  EXPECT_EQ(model_->hotkey_capture_active, 1);
  EXPECT_EQ(model_->hotkey_capture_index, 1);
}

}  // namespace
