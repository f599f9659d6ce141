// The attached settings menu through `pump` and `present` under the dummy
// video driver: Escape opens it, navigation reaches it, the game sees no keys.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_backend.h"
#include "host/host_input.h"
#include "host/host_window.h"
#include "host/runtime_ui.h"
#include "host/runtime_ui_state.h"

namespace korvane {
namespace {

// Reads a menu item's value from the window passed as `user`. It answers 0 for keys it does not
// handle and 1 once the value is stored; set_volume follows the same convention.
int get_volume(void* user, const OstrikRuntimeUiItem* it, int32_t* v) {
  if (strcmp(it->key, "audio.volume") != 0) return 0;
  *v = static_cast<HostWindow*>(user)->volume();
  return 1;
}
int set_volume(void* user, const OstrikRuntimeUiItem* it, int32_t v) {
  if (strcmp(it->key, "audio.volume") != 0) return 0;
  static_cast<HostWindow*>(user)->set_volume(v);
  return 1;
}

class HostMenu : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(window.open(1, 240, 160, "menu", nullptr, false, false, false, false));
    OstrikRuntimeUiStandardConfig sc{};
    sc.base.title = "menu";
    sc.base.theme = "gba";
    sc.base.user = &window;
    sc.base.get = get_volume;
    sc.base.set = set_volume;
    // With these two items Audio is the only section, so one Return enters it and one Down moves
    // from the first item to the volume.
    sc.standard_items = 0x0C00;  // Audio: enabled, volume
    menu = ostrik_runtime_ui_create_standard(&sc);
    ASSERT_NE(menu, nullptr);
    window.set_runtime_ui(menu);
    SDL_PumpEvents();
    // Events queued by opening the window are dropped, so the first pump of a test sees just the
    // events that test pushes.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    window.pump();
  }
  void TearDown() override {
    // The window must let go of the menu before it is destroyed, since the fixture's window lives
    // on after this and would keep a dangling pointer.
    window.set_runtime_ui(nullptr);
    ostrik_runtime_ui_destroy(menu);
  }
  // Fills in both the key symbol and the scancode, so a handler may read either. SDL copies the
  // event into its queue, so the local can go out of scope.
  static void push_key(uint32_t type, SDL_Keycode key, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
  static void tap(SDL_Keycode key, uint16_t mod = 0) {
    push_key(SDL_KEYDOWN, key, mod);
    push_key(SDL_KEYUP, key, mod);
  }

  HostWindow window;
  OstrikRuntimeUi* menu = nullptr;
};

TEST_F(HostMenu, EscapeOpensNavigatesAndCloses) {
  // A known starting volume, so that one step to the left can be checked as exactly 95.
  window.set_volume(100);
  tap(SDLK_ESCAPE);
  HostInput in = window.pump();
  EXPECT_TRUE(ostrik_runtime_ui_is_open(menu));
  EXPECT_FALSE(in.quit);
  // The key bits are active low: ten set bits mean that none of the ten buttons is held.
  EXPECT_EQ(in.keys, 0x3FFu);

  tap(SDLK_RETURN);  // into Audio
  tap(SDLK_DOWN);    // Volume
  tap(SDLK_LEFT);    // 100 -> 95
  in = window.pump();
  EXPECT_EQ(window.volume(), 95);
  // Return was used by the menu and must not also act as the fullscreen hotkey.
  EXPECT_FALSE(in.fullscreen);
  EXPECT_EQ(in.keys, 0x3FFu);

  // A present with the menu open runs the ImGui frame over the picture.
  std::vector<uint8_t> picture(240 * 160 * 3, 0x40);
  window.present(picture.data());
  window.present(picture.data());

  // Escape goes back one level at a time, so it takes two to leave from inside a section, and the
  // one that closes the menu must not be read as a request to quit.
  tap(SDLK_ESCAPE);  // back to the section list
  window.pump();
  EXPECT_TRUE(ostrik_runtime_ui_is_open(menu));
  EXPECT_EQ(menu->in_section, 0);
  tap(SDLK_ESCAPE);  // closed
  in = window.pump();
  EXPECT_FALSE(ostrik_runtime_ui_is_open(menu));
  EXPECT_FALSE(in.quit);
}

TEST_F(HostMenu, ClosedMenuLetsHotkeysThrough) {
  tap(SDLK_RETURN, KMOD_LALT);
  HostInput in = window.pump();
  EXPECT_TRUE(in.fullscreen);
  EXPECT_FALSE(ostrik_runtime_ui_is_open(menu));
  // A held Escape does not open the menu; while open, Alt+Return only confirms.
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  // The repeat flag marks a key that is being held down, which is what tells this event from a
  // fresh press.
  e.key.repeat = 1;
  e.key.keysym.sym = SDLK_ESCAPE;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  SDL_PushEvent(&e);
  window.pump();
  EXPECT_FALSE(ostrik_runtime_ui_is_open(menu));
  ostrik_runtime_ui_open(menu);
  tap(SDLK_RETURN, KMOD_LALT);
  in = window.pump();
  EXPECT_FALSE(in.fullscreen);
  // The menu took the Return as a confirmation and entered its section.
  EXPECT_EQ(menu->in_section, 1);
}

TEST_F(HostMenu, ControllerGuideToggles) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.button = SDL_CONTROLLER_BUTTON_GUIDE;
  SDL_PushEvent(&e);
  window.pump();
  EXPECT_TRUE(ostrik_runtime_ui_is_open(menu));
  // The same press is sent again without a release in between: each button-down event toggles the
  // menu.
  SDL_PushEvent(&e);
  window.pump();
  EXPECT_FALSE(ostrik_runtime_ui_is_open(menu));
}

}  // namespace
}  // namespace korvane
