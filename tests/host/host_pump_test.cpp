// `pump` fed by pushed SDL events under the dummy video driver: slots,
// hotkeys, quit events, render resets, and a virtual game controller with
// its buttons and hot-plugging.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_backend.h"
#include "host/host_input.h"
#include "host/host_window.h"
#include "host/presentation_hooks.h"

namespace korvane {
namespace {

class Pump : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(window.open(1, 240, 160, "pump", nullptr, false, false, false, false));
    b = window.backend();
    ASSERT_NE(b, nullptr);
    drain();
  }
  void drain() {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    window.pump();
  }
  static void push_key(SDL_Keycode key, uint16_t mod, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
  static void push_type(uint32_t type) {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
  }

  HostWindow window;
  HostWindow::Backend* b = nullptr;
};

TEST_F(Pump, KeyEventsTable) {
  b->input.binds.hotkeys[kHotkeyWindowBigger] = parse_hotkey_text("F5");
  struct Expect {
    int32_t load = 0, save = 0;
    bool pause = false, perf = false, full = false, bigger = false, quit = false;
  };
  struct Case {
    const char* name;
    SDL_Keycode key;
    uint16_t mod;
    Expect want;
  };
  const Case cases[] = {
      {"F3", SDLK_F3, 0, {.load = 3}},
      {"Ctrl+F3", SDLK_F3, KMOD_LCTRL, {.load = 3}},
      {"Shift+F3", SDLK_F3, KMOD_LSHIFT, {.save = 3}},
      {"F5 bound as WindowBigger", SDLK_F5, 0, {.load = 5}},
      {"Shift+P", SDLK_p, KMOD_RSHIFT, {.pause = true}},
      {"F", SDLK_f, 0, {.perf = true}},
      {"Alt+Return with the right Alt", SDLK_RETURN, KMOD_RALT, {.full = true}},
      {"Ctrl+Alt+Return", SDLK_RETURN, KMOD_LCTRL | KMOD_LALT, {}},
      {"Escape without a menu", SDLK_ESCAPE, 0, {.quit = true}},
  };
  for (const Case& c : cases) {
    push_key(c.key, c.mod);
    const HostInput in = window.pump();
    EXPECT_EQ(in.load_slot, c.want.load) << c.name;
    EXPECT_EQ(in.save_slot, c.want.save) << c.name;
    EXPECT_EQ(in.pause, c.want.pause) << c.name;
    EXPECT_EQ(in.display_perf, c.want.perf) << c.name;
    EXPECT_EQ(in.fullscreen, c.want.full) << c.name;
    EXPECT_EQ(in.window_bigger, c.want.bigger) << c.name;
    EXPECT_EQ(in.quit, c.want.quit) << c.name;
  }
  // A repeated key-down is not a press.
  push_key(SDLK_F4, 0, true);
  EXPECT_EQ(window.pump().load_slot, 0);
}

TEST_F(Pump, QuitEvents) {
  push_type(SDL_QUIT);
  EXPECT_TRUE(window.pump().quit);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  EXPECT_TRUE(window.pump().quit);
  push_type(SDL_APP_TERMINATING);
  const HostInput terminating = window.pump();
  EXPECT_TRUE(terminating.terminating);
  EXPECT_TRUE(terminating.quit);
  push_type(SDL_APP_WILLENTERBACKGROUND);
  push_type(SDL_APP_DIDENTERBACKGROUND);
  EXPECT_TRUE(window.pump().entered_background);
  push_type(SDL_APP_DIDENTERBACKGROUND);  // already in the background
  EXPECT_FALSE(window.pump().entered_background);
  const HostInput idle = window.pump();
  EXPECT_FALSE(idle.quit);
  EXPECT_EQ(idle.keys, 0x3FF);
  window.close();
  EXPECT_TRUE(window.pump().quit);
}

// An unchanged HD revision is uploaded once; a render-target reset makes
// the next present upload it again.
struct Surface {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(480 * 320 * 3, 7);
} g_surface;
const uint8_t* surface(uint32_t* w, uint32_t* h) {
  *w = 480;
  *h = 320;
  return g_surface.pixels.data();
}
uint64_t revision() { return 9; }

TEST_F(Pump, RenderTargetResetUploadsTheSurfaceAgain) {
  g_host_presentation_surface = surface;
  g_host_presentation_revision = revision;
  const std::vector<uint8_t> frame(240 * 160 * 3, 0);
  window.present(frame.data());
  window.present(frame.data());
  EXPECT_EQ(b->hd.uploads, 1u);
  EXPECT_EQ(b->hd.reuses, 1u);
  push_type(SDL_RENDER_TARGETS_RESET);
  window.pump();
  window.present(frame.data());
  EXPECT_EQ(b->hd.uploads, 2u);
  window.present(frame.data());
  EXPECT_EQ(b->hd.uploads, 2u);
  g_host_presentation_surface = nullptr;
  g_host_presentation_revision = nullptr;
}

TEST_F(Pump, ConfigReadsIntoTheOpenWindowOnly) {
  HostWindow closed;
  closed.load_input_config("/nonexistent", false, 50);
  EXPECT_TRUE(closed.assist_tools_enabled());
  EXPECT_EQ(closed.fast_forward_multiplier(), 4);
  window.load_input_config("/nonexistent", false, 50);
  EXPECT_FALSE(window.assist_tools_enabled());
  EXPECT_EQ(window.fast_forward_multiplier(), 10);
  window.load_input_config(nullptr, true, 3);
  EXPECT_FALSE(window.assist_tools_enabled());
}

// SDL treats a virtual joystick of the game-controller type as a game
// controller: it is taken on hot-plug, its buttons clear key bits, and a
// removed controller is let go.
TEST_F(Pump, VirtualControllerButtonsAndHotPlug) {
  // The dummy driver's window never has focus, and SDL drops controller
  // input of an unfocused application unless told otherwise.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  ASSERT_TRUE(SDL_IsGameController(index));
  window.pump();  // the added event
  ASSERT_NE(b->input.controller, nullptr);
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(b->input.controller);
  ASSERT_NE(joystick, nullptr);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
  EXPECT_EQ(b->input.controller_id, id);
  struct Case {
    SDL_GameControllerButton button;
    uint16_t keys;
  };
  const Case cases[] = {{SDL_CONTROLLER_BUTTON_A, 0x3FE},          {SDL_CONTROLLER_BUTTON_B, 0x3FD},
                        {SDL_CONTROLLER_BUTTON_BACK, 0x3FB},       {SDL_CONTROLLER_BUTTON_START, 0x3F7},
                        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x3EF}, {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x3DF},
                        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x3BF},    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x37F},
                        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x2FF}, {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x1FF},
                        {SDL_CONTROLLER_BUTTON_X, 0x3FF}};
  for (const Case& c : cases) {
    SDL_JoystickSetVirtualButton(joystick, c.button, SDL_PRESSED);
    EXPECT_EQ(window.pump().keys, c.keys) << c.button;
    SDL_JoystickSetVirtualButton(joystick, c.button, SDL_RELEASED);
    EXPECT_EQ(window.pump().keys, 0x3FF) << c.button;
  }
  // The right trigger is the assist fast pad: turbo while held. The virtual
  // axis spans the full range; SDL maps its bottom to a released trigger.
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
  EXPECT_TRUE(window.pump().turbo);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  EXPECT_FALSE(window.pump().turbo);
  // The left trigger rewinds: first pump, then not again within 500 ms.
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);
  EXPECT_TRUE(window.pump().rewind);
  EXPECT_FALSE(window.pump().rewind);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  window.pump();
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
  window.pump();  // the removed event
  EXPECT_EQ(b->input.controller, nullptr);
  EXPECT_EQ(b->input.controller_id, -1);
}

}  // namespace
}  // namespace korvane
