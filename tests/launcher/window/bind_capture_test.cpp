// Bind capture as the frame loop feeds it: synthetic SDL events while the
// model captures a key, a pad input, a hotkey or a mouse button.
#include "launcher/window/bind_capture.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/controls/launcher_controls.h"
#include "launcher/input/launcher_input.h"
#include "launcher/input/virtual_pad.h"
#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;

namespace {

// SDL's key map needs its video part; the tests name the key code themselves.
SDL_Event key(SDL_Scancode sc, SDL_Keycode sym = 0, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

// SDL's controller events carry the instance id in "which", not the device index, so tests pass
// what attach_pad() returned.
SDL_Event axis(SDL_JoystickID which, Uint8 a, Sint16 value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = which;
  e.caxis.axis = a;
  e.caxis.value = value;
  return e;
}

SDL_Event button(SDL_JoystickID which, Uint8 b, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = which;
  e.cbutton.button = b;
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

SDL_Event mouse(Uint8 b) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = b;
  e.button.state = SDL_PRESSED;
  return e;
}

// SDL's controller part runs for the whole suite. Player 1's key bindings live outside the model,
// so they are reset before and after each test, and the bind files go into a fresh folder.
class BindCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("bind-capture");
    ostrikui_keybinds_reset_player(1);
    capture_reset();
  }
  void TearDown() override {
    launcher_input_shutdown();
    if (pad_ != nullptr) {
      // The id must be read before the close, which ends the life of the handle.
      const SDL_JoystickID id = SDL_JoystickInstanceID(pad_);
      SDL_JoystickClose(pad_);
      // Detaching wants a device index, and indexes can shift as devices come and go, so the pad
      // is found again by its instance id.
      for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
      }
    }
    ostrikui_keybinds_reset_player(1);
    fs::remove_all(dir_);
  }
  std::unique_ptr<LauncherModel> load(const LauncherSystemProfile* profile) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = profile;
    m->max_players = 2;
    launcher_binds_load(m.get(), (dir_ / "config.ini").c_str(), (dir_ / "keybinds.ini").c_str());
    return m;
  }
  // A virtual pad the launcher has opened; its instance id.
  SDL_JoystickID attach_pad() {
    const int index = launcher_test::attach_virtual_pad("Virtual Pad");
    EXPECT_GE(index, 0) << SDL_GetError();
    // The test's own handle, used to press virtual buttons. The poll after it lets the launcher
    // find the pad, and must see exactly one.
    pad_ = SDL_JoystickOpen(index);
    LauncherPadInfo pads[8];
    EXPECT_EQ(launcher_input_poll(pads, 8, 0), 1);
    return SDL_JoystickInstanceID(pad_);
  }
  // The player's pad, identified as the PSX profile wants it.
  void identify(LauncherModel* m, SDL_JoystickID id) {
    // The index field holds the instance id plus one, so instance 0 is stored as 1.
    m->settings.pad_index[0] = id + 1;
    m->pad_instance_id[0] = id;
    m->settings.source[0] = 2;
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(pad_), m->settings.guid[0], sizeof m->settings.guid[0]);
  }
  // Arms a capture by setting the model's fields directly, always for player 1. The mouse and
  // assist flags are not touched here; tests that need them set them separately.
  static void start(LauncherModel* m, int index, bool pad = false) {
    m->config_player = 0;
    m->capture_active = 1;
    m->capture_index = index;
    m->capture_pad = pad ? 1 : 0;
  }
  fs::path dir_;
  SDL_Joystick* pad_ = nullptr;
};

TEST_F(BindCapture, KeysClearEndOrBind) {
  // Backspace clears the entry, Escape ends the capture and keeps X, and other keys bind. All of
  // them end the capture. Entry 4 is the A button.
  struct Case {
    SDL_Event event;
    const char* label;  // player 1's A afterwards
  } cases[] = {
      {key(SDL_SCANCODE_BACKSPACE), "(unbound)"},
      {key(SDL_SCANCODE_ESCAPE), "X"},
      {key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 1), "Backspace"},  // a repeat binds as a key
      {key(SDL_SCANCODE_K, SDLK_k), "K"},
  };
  for (const Case& c : cases) {
    auto m = load(&kSystemProfileGba);
    ASSERT_STREQ(m->key_label_cache[0][4], "X");
    start(m.get(), 4);
    ASSERT_TRUE(capture_active(m.get()));
    capture_event(m.get(), c.event);
    EXPECT_STREQ(m->key_label_cache[0][4], c.label);
    EXPECT_FALSE(capture_active(m.get()));
    // A case may have changed both the shared bindings and the saved file. Both are undone, or the
    // next load would not start from X.
    ostrikui_keybinds_reset_player(1);
    fs::remove(dir_ / "keybinds.ini");
  }
}

TEST_F(BindCapture, HotkeysIgnoreLoneModifiers) {
  auto m = load(&kSystemProfileGba);
  launcher_model_begin_hk_capture(m.get(), 3);
  const std::string before = m->hotkey_label_cache[3];
  // Shift alone may be the start of a combination, so the capture stays armed. The second event
  // carries Shift as a modifier of F5 and ends it.
  capture_event(m.get(), key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT));
  EXPECT_TRUE(m->hotkey_capture_active);
  EXPECT_EQ(m->hotkey_label_cache[3], before);
  capture_event(m.get(), key(SDL_SCANCODE_F5, SDLK_F5, KMOD_LSHIFT));
  EXPECT_FALSE(m->hotkey_capture_active);
  EXPECT_STREQ(m->hotkey_label_cache[3], "Shift+F5");
}

TEST_F(BindCapture, AssistPadTriggersAndChords) {
  const SDL_JoystickID id = attach_pad();
  auto m = load(&kSystemProfileGba);
  m->binds_in_settings = 1;
  m->assist_count = 2;
  m->capture_assist = 1;
  start(m.get(), 0, true);
  // The threshold is 20000 inclusive: 19999 is ignored, and one more binds the trigger, stored as
  // 111.
  capture_event(m.get(), axis(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 19999));
  EXPECT_TRUE(m->capture_active);
  capture_event(m.get(), axis(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000));
  EXPECT_EQ(m->settings.assist_pads[0], 111);
  EXPECT_FALSE(m->capture_active);
  // A held and B pressed: a chord of both.
  m->capture_assist = 1;
  start(m.get(), 1, true);
  // A is held on the virtual device, while B comes only as an event, so the chord joins the pad's
  // live state with the event's button. A is bit 0 and B is bit 1: the mask is 1 + 2 = 3, stored
  // as 1003.
  SDL_JoystickSetVirtualButton(pad_, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickUpdate();
  capture_event(m.get(), button(id, SDL_CONTROLLER_BUTTON_B));
  EXPECT_EQ(m->settings.assist_pads[1], 1000 + 3);
  EXPECT_FALSE(m->capture_active);
}

TEST_F(BindCapture, PlayerPadAxesAndPsxDpadRules) {
  const SDL_JoystickID id = attach_pad();
  auto m = load(&kSystemProfilePsx);
  identify(m.get(), id);
  // Axis values count from 20000 in either direction. Entries 0 to 3 are the d-pad, and each takes
  // its own button, starting at 11 for up; entries 16 and 17 are analog. The last row comes from a
  // different instance id and must be ignored.
  struct Case {
    int index;
    SDL_Event event;
    bool stored;
  } cases[] = {
      {16, axis(id, 0, 19999), false},
      {16, axis(id, 0, -19999), false},
      {16, axis(id, 0, 20000), true},
      {17, axis(id, 0, -20000), true},
      {5, axis(id, 0, 30000), false},  // sticks bind only the analog entries
      {0, button(id, 12), false},      // d-pad up takes only its own button
      {0, button(id, 11), true},
      {5, button(id, 13), false},      // other entries refuse the d-pad
      {5, button(id, 0), true},
      {6, button(id + 1, 0), false},   // another pad
  };
  for (const Case& c : cases) {
    // The entry is cleared first, so a stored binding shows as a changed label and a refused one
    // as the same label.
    launcher_binds_set_pad_button(m.get(), 1, c.index, 0, 0, 0);
    const std::string before = m->pad_label_cache[0][c.index];
    start(m.get(), c.index, true);
    capture_event(m.get(), c.event);
    EXPECT_EQ(!m->capture_active, c.stored) << c.index;
    // (D-pad entries fall back to their own button when cleared.)
    if (!c.stored) EXPECT_EQ(m->pad_label_cache[0][c.index], before) << c.index;
    if (c.stored && c.index > 3) EXPECT_NE(m->pad_label_cache[0][c.index], before) << c.index;
    // A refused event leaves the capture armed, so it is ended by hand before the next case.
    m->capture_active = 0;
  }
}

TEST_F(BindCapture, MouseButtonsOnATwoSlotProfile) {
  auto m = load(&kSystemProfilePsx);
  start(m.get(), 4);
  m->capture_mouse = 1;
  // Button 6 is refused and the capture goes on waiting; button 3 binds and ends it.
  capture_event(m.get(), mouse(6));
  EXPECT_TRUE(m->capture_active);
  capture_event(m.get(), mouse(3));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->key_label_cache[0][4], "Mouse3");
}

TEST_F(BindCapture, MapAllWaitsForThePadToRest) {
  const SDL_JoystickID id = attach_pad();
  auto m = load(&kSystemProfilePsx);
  identify(m.get(), id);
  for (int i = 0; i < 24; ++i) launcher_binds_set_pad_button(m.get(), 1, i, 0, 0, 0);
  launcher_model_begin_pad_capture(m.get(), 4);
  // These flags turn the single capture into a walk: a stored press moves on to another entry
  // instead of ending the capture.
  m->map_all_active = 1;
  m->map_all_pad = 1;
  const int first = m->capture_index;
  // The button is pressed on the device as well as sent as an event, because the rest check looks
  // at the pad itself. A stays down there after its event was handled.
  SDL_JoystickSetVirtualButton(pad_, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickUpdate();
  capture_event(m.get(), button(id, SDL_CONTROLLER_BUTTON_A));
  const int next = m->capture_index;
  EXPECT_NE(next, first);
  ASSERT_TRUE(m->capture_active);
  // A button the next entry accepts (its own d-pad button for d-pad entries).
  const Uint8 accepted = static_cast<Uint8>(next >= 0 && next <= 3 ? 11 + next : SDL_CONTROLLER_BUTTON_B);
  // Still held: the next press only asks whether the pad rests.
  capture_event(m.get(), button(id, accepted));
  EXPECT_EQ(m->capture_index, next);
  // The device is released before the events are sent, so the pad is found at rest. The same press
  // that was ignored above now binds and moves the walk on.
  SDL_JoystickSetVirtualButton(pad_, SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickUpdate();
  capture_event(m.get(), button(id, SDL_CONTROLLER_BUTTON_A, false));
  capture_event(m.get(), button(id, accepted));
  EXPECT_NE(m->capture_index, next);
}

}  // namespace
