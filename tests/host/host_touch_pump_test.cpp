// Touch through `pump` and `present` under the dummy video driver, with
// touch controls on (KORVANE_TOUCH_CONTROLS=1, its own CTest entry) and the
// pad shown: pushed finger events press pad keys or reach the touch hub,
// gestures and the back key open the attached menu and the opening fingers
// are swallowed, another thread can ask for the menu, and with mouse
// emulation the right and middle buttons are two- and three-finger taps.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/host_backend.h"
#include "host/host_input.h"
#include "host/host_touch.h"
#include "host/host_window.h"
#include "host/runtime_ui.h"
#include "host/touch_hub.h"

namespace korvane {
namespace {

class TouchPump : public ::testing::Test {
 public:
  void SetUp() override {
    const char* on = std::getenv("KORVANE_TOUCH_CONTROLS");
    if (on == nullptr || on[0] != '1') GTEST_SKIP() << "run with KORVANE_TOUCH_CONTROLS=1";
    // The hub is one object for the whole process, so fingers and gestures from an earlier test
    // would otherwise still be in it.
    TouchHub::instance().reset_for_tests();
    ASSERT_TRUE(window.open(1, 240, 160, "touch", nullptr, false, false, false, false));
    b = window.backend();
    OstrikRuntimeUiStandardConfig sc{};
    sc.base.title = "touch";
    sc.standard_items = 0x0C00;
    menu = ostrik_runtime_ui_create_standard(&sc);
    window.set_runtime_ui(menu);
    configure(false);
  }
  void TearDown() override {
    // gtest runs TearDown even after a skip or a failed open in SetUp; b is still null then and
    // there is no menu to destroy.
    if (b == nullptr) return;
    // Detach first, so the window is not left with a pointer to a destroyed menu.
    window.set_runtime_ui(nullptr);
    ostrik_runtime_ui_destroy(menu);
    window.close();
    TouchHub::instance().reset_for_tests();
  }
  // Order matters: the layout is computed last, after present has set the geometry, and the flush
  // and pump in between clear events left by opening the window. The stored layout is a snapshot,
  // so a changed pad setting needs this call again.
  void configure(bool emulation) {
    window.configure_touch(false, 0, 1, emulation);  // pad mode 1: shown
    window.present(picture.data());                  // the layout the fingers map through
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    window.pump();
    layout = compute_pad_layout(*b);
  }
  // Takes window pixels. SDL finger positions run from 0 to 1 across the window, so x = 120 is
  // sent as 120 / 240 = 0.5. The window opens at scale 1, which makes window and view pixels the
  // same.
  static void push_finger(uint32_t type, int64_t id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x / 240;
    e.tfinger.y = y / 160;
    SDL_PushEvent(&e);
  }
  static void push_mouse_button(uint8_t button) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.which = 0;
    e.button.button = button;
    e.button.state = SDL_PRESSED;
    e.button.x = 120;
    e.button.y = 80;
    SDL_PushEvent(&e);
  }
  // Draining removes what it returns, so a second call sees just the gestures made since the
  // first. The JSON history is not emptied by it.
  std::vector<GestureKind> gestures() {
    std::vector<GestureKind> kinds;
    for (const Gesture& g : TouchHub::instance().drain(1, 0).gestures) kinds.push_back(g.kind);
    return kinds;
  }

  HostWindow window;
  HostWindow::Backend* b = nullptr;
  OstrikRuntimeUi* menu = nullptr;
  PadLayout layout{};
  std::vector<uint8_t> picture = std::vector<uint8_t>(240 * 160 * 3, 40);
};

TEST_F(TouchPump, PadFingersPressKeys) {
  ASSERT_TRUE(window.touch_pad_visible());
  // Keys are active low: idle is 0x3FF, and A clears bit 0 to give 0x3FE. The move below keeps
  // finger id 3, so A is released as B is pressed.
  push_finger(SDL_FINGERDOWN, 3, layout.a_x, layout.a_y);
  HostInput in = window.pump();
  EXPECT_EQ(in.keys, 0x3FEu);  // A held
  push_finger(SDL_FINGERMOTION, 3, layout.b_x, layout.b_y);
  in = window.pump();
  EXPECT_EQ(in.keys, 0x3FDu);  // slid onto B
  push_finger(SDL_FINGERUP, 3, layout.b_x, layout.b_y);
  in = window.pump();
  EXPECT_EQ(in.keys, 0x3FFu);
  // Hidden: a finger on A presses nothing.
  window.set_touch_pad_visible(false);
  push_finger(SDL_FINGERDOWN, 4, layout.a_x, layout.a_y);
  EXPECT_EQ(window.pump().keys, 0x3FFu);
  push_finger(SDL_FINGERUP, 4, layout.a_x, layout.a_y);
  window.pump();
}

TEST_F(TouchPump, FingersOffThePadReachTheHub) {
  push_finger(SDL_FINGERDOWN, 9, 120, 40);
  push_finger(SDL_FINGERMOTION, 9, 130, 45);
  push_finger(SDL_FINGERUP, 9, 130, 45);
  EXPECT_EQ(window.pump().keys, 0x3FFu);
  const TouchHub::FrameBatch batch = TouchHub::instance().drain(7, 0);
  ASSERT_EQ(batch.events.size(), 3u);
  const TouchPhase phases[] = {TouchPhase::Down, TouchPhase::Move, TouchPhase::Up};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(batch.events[i].phase, phases[i]);
  // Finger 9 moved to 130 / 240 of the width, which maps back to view x 130.
  EXPECT_NEAR(batch.events[1].vx, 130.0f, 0.01);
  EXPECT_NEAR(batch.events[1].vy, 45.0f, 0.01);
  EXPECT_TRUE(batch.events[1].in_view);
  EXPECT_EQ(batch.events[0].pointer, 9);
  // The present published the window's presentation.
  const TouchPresentation p = TouchHub::instance().presentation();
  EXPECT_EQ(p.drawable_width, 240);
  EXPECT_EQ(p.layout_width, 240);
  EXPECT_EQ(p.view_width, 240);
}

TEST_F(TouchPump, ThreeFingersOpenTheMenuAndAreSwallowed) {
  for (int i = 0; i < 3; ++i) push_finger(SDL_FINGERDOWN, 20 + i, 125 + 5.0f * i, 40);
  window.pump();
  for (int i = 0; i < 3; ++i) push_finger(SDL_FINGERUP, 20 + i, 125 + 5.0f * i, 40);
  window.pump();
  EXPECT_TRUE(ostrik_runtime_ui_is_open(menu));
  EXPECT_TRUE(TouchHub::instance().points().empty());
  // A finger within 250 ms of the opening goes nowhere.
  ostrik_runtime_ui_close(menu);
  // Taken before the finger goes down, so equal text afterwards means neither the press nor the
  // lift was recorded.
  const std::string before = TouchHub::instance().events_json(0, 0);
  push_finger(SDL_FINGERDOWN, 30, 120, 40);
  push_finger(SDL_FINGERUP, 30, 120, 40);
  window.pump();
  EXPECT_EQ(TouchHub::instance().events_json(0, 0), before);
  EXPECT_TRUE(swallowing_touch(*b));
  SDL_Delay(300);
  EXPECT_FALSE(swallowing_touch(*b));
  push_finger(SDL_FINGERDOWN, 31, 120, 40);
  window.pump();
  EXPECT_EQ(TouchHub::instance().points().size(), 1u);
}

TEST_F(TouchPump, BackKeyAndRequestsFromAnotherThread) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = SDLK_AC_BACK;
  e.key.keysym.scancode = SDL_SCANCODE_AC_BACK;
  SDL_PushEvent(&e);
  window.pump();
  EXPECT_TRUE(ostrik_runtime_ui_is_open(menu));
  ostrik_runtime_ui_close(menu);
  // Waits out the 250 ms after an opening in which touches are swallowed.
  SDL_Delay(260);
  // The join makes sure the request was made before the check, yet the menu stays closed: asking
  // just leaves a request, and the next pump opens the menu on the window's own thread.
  std::thread other([] { host_request_settings_menu(); });
  other.join();
  EXPECT_FALSE(ostrik_runtime_ui_is_open(menu));
  window.pump();
  EXPECT_TRUE(ostrik_runtime_ui_is_open(menu));
}

TEST_F(TouchPump, MouseEmulationButtons) {
  configure(true);
  // The right button counts as a two-finger tap, which leaves the menu shut; the middle one counts
  // as three fingers and opens it.
  push_mouse_button(SDL_BUTTON_RIGHT);
  window.pump();
  EXPECT_FALSE(ostrik_runtime_ui_is_open(menu));
  EXPECT_EQ(gestures(), std::vector<GestureKind>{GestureKind::TwoFingerTap});
  push_mouse_button(SDL_BUTTON_MIDDLE);
  window.pump();
  EXPECT_TRUE(ostrik_runtime_ui_is_open(menu));
  EXPECT_EQ(gestures(), std::vector<GestureKind>{GestureKind::ThreeFingerTap});
  const std::string g = TouchHub::instance().gestures_json(0, 0);
  EXPECT_NE(g.find("\"kind\":\"three_finger_tap\",\"t_ms\":"), std::string::npos) << g;
  EXPECT_NE(g.find("\"x\":120.00,\"y\":80.00,"), std::string::npos) << g;
  EXPECT_NE(g.find("\"fingers\":3,\"start_in_view\":true,\"source\":\"mouse\""), std::string::npos) << g;
}

}  // namespace
}  // namespace korvane
