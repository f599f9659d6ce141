// The input rules without a window: hotkey texts, bind names, the settings
// files, key bits, modifier classes, pad codes, turbo and the rewind repeat.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "host/host_input.h"

namespace {

using korvane::HostInput;
using korvane::InputBinds;
using korvane::PadSnapshot;

// Modifiers may come in either order but must be spelled exactly, so "ctrl+F10" fails as a whole
// instead of becoming a plain F10. Text that cannot be parsed gives key 0 and no modifiers, the
// same as "None", an empty text or a null pointer.
TEST(InputBinds, HotkeyTexts) {
  struct Case {
    const char* text;
    uint32_t key;
    uint16_t mod;
  };
  const Case cases[] = {
      {"Ctrl+Shift+F10", SDLK_F10, korvane::kModCtrl | korvane::kModShift},
      {"Shift+Ctrl+F10", SDLK_F10, korvane::kModCtrl | korvane::kModShift},
      {"Alt+Return", SDLK_RETURN, korvane::kModAlt},
      {"Shift+P", SDLK_p, korvane::kModShift},
      {"Tab", SDLK_TAB, 0},
      {"F", SDLK_f, 0},
      {"ctrl+F10", 0, 0},
      {"None", 0, 0},
      {"NoSuchKey", 0, 0},
      {"", 0, 0},
      {nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    const korvane::HotkeySpec h = korvane::parse_hotkey_text(c.text);
    // A null text is replaced in the message, as streaming a null char pointer is undefined.
    EXPECT_EQ(h.key, c.key) << (c.text ? c.text : "(null)");
    EXPECT_EQ(h.mod, c.mod) << (c.text ? c.text : "(null)");
  }
}

// A bind may use SDL's own key name, "Left Shift" with its space, or a short alias such as
// "lshift" in any case; both give scancode 225. "LeftShift" is neither and gives 0, which means
// unbound.
TEST(InputBinds, BindNamesAndAliases) {
  struct Case {
    const char* name;
    int32_t scancode;
  };
  const Case cases[] = {{"Left Shift", SDL_SCANCODE_LSHIFT}, {"lshift", 225}, {"LShift", 225},
                        {"LeftShift", 0},  {"X", SDL_SCANCODE_X}, {"Return", 40}, {"enter", 40},
                        {"ESC", 41},       {"backspace", 42},     {"Backspace", 42}, {"tab", 43},
                        {"ralt", 230},     {"None", 0},           {"", 0},     {nullptr, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(korvane::bind_scancode_from_name(c.name), c.scancode) << (c.name ? c.name : "(null)");
  }
}

// Loads settings from a temporary folder holding only the files a test has written.
class InputConfig : public testing::Test {
 public:
  // The default hotkeys go in first, because loading replaces only what the files name.
  // assist_default and fast_default are the values that apply when config.ini does not give its
  // own.
  InputBinds load(bool assist_default = true, int fast_default = 4) {
    InputBinds binds;
    binds.set_default_hotkeys();
    korvane::load_input_config(&binds, dir_.path().c_str(), assist_default, fast_default);
    return binds;
  }
  app_test::TempDir dir_;
};

// Bad values are treated in two ways. A key name or hotkey text that is not understood clears its
// bind, while a bad number leaves the default standing.
TEST_F(InputConfig, FilesReplaceWhatTheyName) {
  // "LeftShift" and the empty value both unbind, "UP" shows that entry names may be in any case,
  // and the unknown name "x" must do no harm. The l entry stands under [player2], so bind 9 must
  // keep its default.
  app_test::write_file(dir_ / "keybinds.ini",
                       "[player1]\n"
                       "a = Left Shift\n"
                       "b = lshift\n"
                       "select = LeftShift\n"
                       "start =\n"
                       "UP = W\n"
                       "x = Q\n"
                       "[player2]\n"
                       "l = K\n");
  // The multiplier 50 is a valid number beyond the limit and is clamped to 10. In contrast,
  // 99999999999 does not fit in 32 bits and 12abc has trailing letters, so these two count as not
  // given and the defaults 30 and 31 stay.
  app_test::write_file(dir_ / "config.ini",
                       "[KeyMap]\n"
                       "Pause = None\n"
                       "Turbo = ctrl+F10\n"
                       "VolumeUp = Ctrl+Shift+F10\n"
                       "[Launcher]\n"
                       "assist_tools = 0\n"
                       "assist_fast_forward_multiplier = 50\n"
                       "assist_rewind_key = 99999999999\n"
                       "assist_fast_key = 12abc\n"
                       "assist_rewind_pad = 3\n");
  const InputBinds b = load();
  EXPECT_EQ(b.binds[0], SDL_SCANCODE_LSHIFT);
  EXPECT_EQ(b.binds[1], 225);
  EXPECT_EQ(b.binds[2], 0);
  EXPECT_EQ(b.binds[3], 0);
  EXPECT_EQ(b.binds[6], SDL_SCANCODE_W);
  EXPECT_EQ(b.binds[9], 6);  // player2 is not read
  EXPECT_EQ(b.hotkeys[korvane::kHotkeyPause].key, 0u);
  EXPECT_EQ(b.hotkeys[korvane::kHotkeyTurbo].key, 0u);
  EXPECT_EQ(b.hotkeys[korvane::kHotkeyVolumeUp].key, static_cast<uint32_t>(SDLK_F10));
  EXPECT_EQ(b.hotkeys[korvane::kHotkeyFullscreen].key, static_cast<uint32_t>(SDLK_RETURN));  // not named: kept
  EXPECT_FALSE(b.assist_tools);
  EXPECT_EQ(b.fast_forward_multiplier, 10);
  EXPECT_EQ(b.rewind_key, 30);  // out of range: not given
  EXPECT_EQ(b.fast_key, 31);    // not a whole number: not given
  EXPECT_EQ(b.rewind_pad, 3);
}

// The range is 2 to 10: 1 and -3 are raised to 2, 50 drops to 10, and 7 passes unchanged. The file
// also differs in form from the one above, with a lower-case section name, no spaces around the
// equals sign and no final newline.
TEST_F(InputConfig, MultiplierIsClampedBothWays) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"1", 2}, {"50", 10}, {"7", 7}, {"-3", 2}};
  for (const auto& c : cases) {
    app_test::write_file(dir_ / "config.ini", std::string("[launcher]\nassist_fast_forward_multiplier=") + c.text);
    EXPECT_EQ(load().fast_forward_multiplier, c.expected) << c.text;
  }
}

TEST(InputConfigDefaults, MissingFolderKeepsDefaultsButTakesTheArguments) {
  InputBinds b;
  b.set_default_hotkeys();
  // With no files to read, the arguments still apply and pass through the same clamp, 50 becoming
  // 10.
  korvane::load_input_config(&b, "/nonexistent/korvane", false, 50);
  EXPECT_FALSE(b.assist_tools);
  EXPECT_EQ(b.fast_forward_multiplier, 10);
  const InputBinds defaults;
  for (int i = 0; i < korvane::kKeyBitCount; ++i) EXPECT_EQ(b.binds[i], defaults.binds[i]);
  EXPECT_EQ(b.hotkeys[korvane::kHotkeyPause].key, static_cast<uint32_t>(SDLK_p));
  EXPECT_EQ(b.rewind_key, defaults.rewind_key);
  InputBinds untouched;
  // A null folder is different from a missing one: the call returns without touching anything, so
  // even the false passed for assist_tools is ignored.
  korvane::load_input_config(&untouched, nullptr, false, 2);
  EXPECT_TRUE(untouched.assist_tools);
}

// Key bits are active low: a set bit means released, so 0x3FF is all ten keys up and a press
// clears its bit.
TEST(InputRules, KeyboardStateToKeyBits) {
  InputBinds b;
  uint8_t state[SDL_NUM_SCANCODES] = {};
  EXPECT_EQ(korvane::keys_from_keyboard(b, state, SDL_NUM_SCANCODES), 0x3FF);
  state[SDL_SCANCODE_X] = 1;      // A
  state[SDL_SCANCODE_RIGHT] = 1;  // Right
  state[SDL_SCANCODE_C] = 1;      // L
  // A is bit 0x001, Right 0x010 and L 0x200; clearing these from 0x3FF leaves 0x1EE.
  EXPECT_EQ(korvane::keys_from_keyboard(b, state, SDL_NUM_SCANCODES), 0x3FF & ~0x001 & ~0x010 & ~0x200);
  b.binds[0] = 0;  // unbound: never pressed
  // Marks scancode 0 as down, to show that an unbound key is skipped and not looked up in entry 0.
  // X is still down as well, but nothing is bound to it any more.
  state[0] = 1;
  EXPECT_EQ(korvane::keys_from_keyboard(b, state, SDL_NUM_SCANCODES), 0x3FF & ~0x010 & ~0x200);
  // The array has SDL_NUM_SCANCODES entries, 512, so 600 must count as released without being
  // read. Right therefore goes back up although its old key is still down.
  b.binds[4] = 600;  // past the state array
  EXPECT_EQ(korvane::keys_from_keyboard(b, state, SDL_NUM_SCANCODES), 0x3FF & ~0x200);
  EXPECT_EQ(korvane::keys_from_keyboard(b, nullptr, 0), 0x3FF);
}

// The set of modifier classes has to match exactly: left and right keys count as the same class,
// an extra Ctrl spoils an Alt hotkey, and a hotkey without modifiers refuses Shift. Num Lock and
// Caps Lock are ignored, or hotkeys would stop working while either is on.
TEST(InputRules, ModifierClasses) {
  struct Case {
    uint16_t hotkey;
    uint16_t event;
    bool match;
  };
  const Case cases[] = {
      {korvane::kModAlt, KMOD_RALT, true},
      {korvane::kModAlt, KMOD_LALT, true},
      {korvane::kModAlt, KMOD_LALT | KMOD_LCTRL, false},
      {korvane::kModAlt, KMOD_LALT | KMOD_NUM | KMOD_CAPS, true},
      {korvane::kModShift, KMOD_RSHIFT, true},
      {korvane::kModShift, 0, false},
      {0, KMOD_LSHIFT, false},
      {0, KMOD_NUM, true},
      {korvane::kModCtrl | korvane::kModShift, KMOD_RCTRL | KMOD_LSHIFT, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvane::modifiers_match(c.hotkey, c.event), c.match) << c.hotkey << " " << c.event;
  }
}

// Pad codes put buttons and axis directions in one number. A button's code is its SDL number plus
// 1, leaving 0 for none. Axes start at 100 with two codes each, negative first: the right trigger
// is axis 5, so its positive side is 100 + 2 * 5 + 1 = 111.
TEST(InputRules, PadCodesAndControllerButtons) {
  PadSnapshot pad;
  pad.attached = true;
  pad.buttons[SDL_CONTROLLER_BUTTON_A] = true;
  // 16000 is the first value that counts as pressed in either direction. The 15999 on the vertical
  // axis falls just short, so code 103 stays inactive.
  pad.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = 16000;
  pad.axes[SDL_CONTROLLER_AXIS_LEFTX] = -16000;
  pad.axes[SDL_CONTROLLER_AXIS_LEFTY] = 15999;
  struct Case {
    int32_t code;
    bool active;
  };
  const Case cases[] = {{0, false},   {1, true},    {2, false},  {21, false}, {22, false}, {99, false},
                        {100, true},  {101, false}, {103, false}, {102, false}, {111, true}, {110, false},
                        {112, false}, {-1, false}};
  // Codes outside both ranges, such as -1, 99 and 112, must simply be inactive and never index the
  // arrays.
  for (const Case& c : cases) EXPECT_EQ(korvane::pad_code_active(c.code, pad), c.active) << c.code;
  pad.buttons[SDL_CONTROLLER_BUTTON_BACK] = true;
  pad.buttons[SDL_CONTROLLER_BUTTON_LEFTSHOULDER] = true;
  pad.buttons[SDL_CONTROLLER_BUTTON_DPAD_DOWN] = true;
  // The buttons clear bits in the keys passed in: A 0x001, Back 0x004, D-pad down 0x080 and the
  // left shoulder 0x200, leaving 0x17A. The stick at -16000 clears nothing here.
  EXPECT_EQ(korvane::controller_keys(pad, 0x3FF), 0x3FF & ~0x001 & ~0x004 & ~0x080 & ~0x200);
  PadSnapshot detached = pad;
  // The buttons in the copy are still set, so only the attached flag can make it read as idle.
  detached.attached = false;
  EXPECT_EQ(korvane::controller_keys(detached, 0x3FF), 0x3FF);
  EXPECT_FALSE(korvane::pad_code_active(1, detached));
}

// The function keys choose save slots ahead of the hotkeys: F3 loads slot 3 and Shift+F3 saves it,
// and a hotkey bound to F5 never fires. Other keys are compared with the whole hotkey table, so
// two hotkeys sharing F both fire.
TEST(InputRules, KeyDownSlotsAndHotkeys) {
  InputBinds b;
  b.set_default_hotkeys();
  b.hotkeys[korvane::kHotkeyWindowBigger] = korvane::parse_hotkey_text("F5");
  b.hotkeys[korvane::kHotkeyVolumeUp] = korvane::parse_hotkey_text("F");  // shares a key with DisplayPerf
  struct Case {
    const char* name;
    uint32_t key;
    uint16_t mod;
    HostInput expected;
  };
  // Builds an expected result from an idle HostInput by setting only the fields that a case names.
  auto with = [](auto set) {
    HostInput in;
    set(in);
    return in;
  };
  const Case cases[] = {
      {"F3", SDLK_F3, 0, with([](HostInput& i) { i.load_slot = 3; })},
      {"Ctrl+F3", SDLK_F3, KMOD_LCTRL, with([](HostInput& i) { i.load_slot = 3; })},
      {"Shift+F3", SDLK_F3, KMOD_RSHIFT, with([](HostInput& i) { i.save_slot = 3; })},
      {"F5 bound as a hotkey", SDLK_F5, 0, with([](HostInput& i) { i.load_slot = 5; })},
      {"Shift+P", SDLK_p, KMOD_LSHIFT, with([](HostInput& i) { i.pause = true; })},
      {"P", SDLK_p, 0, HostInput{}},
      {"F", SDLK_f, 0, with([](HostInput& i) { i.display_perf = i.volume_up = true; })},
      {"Alt+Return (right Alt)", SDLK_RETURN, KMOD_RALT, with([](HostInput& i) { i.fullscreen = true; })},
      {"Ctrl+Alt+Return", SDLK_RETURN, KMOD_LCTRL | KMOD_RALT, HostInput{}},
      {"Tab (turbo raises nothing here)", SDLK_TAB, 0, HostInput{}},
  };
  for (const Case& c : cases) {
    // A fresh input for each case, since apply_key_down adds to what is already there.
    HostInput in;
    korvane::apply_key_down(b, c.key, c.mod, &in);
    EXPECT_EQ(in.load_slot, c.expected.load_slot) << c.name;
    EXPECT_EQ(in.save_slot, c.expected.save_slot) << c.name;
    EXPECT_EQ(in.pause, c.expected.pause) << c.name;
    EXPECT_EQ(in.fullscreen, c.expected.fullscreen) << c.name;
    EXPECT_EQ(in.display_perf, c.expected.display_perf) << c.name;
    EXPECT_EQ(in.volume_up, c.expected.volume_up) << c.name;
    EXPECT_EQ(in.window_bigger, false) << c.name;
    // Turbo lasts as long as its key is held, so it is read from the keyboard state by turbo_held
    // and not raised by a key press.
    EXPECT_EQ(in.turbo, false) << c.name;
  }
  HostInput twice;
  korvane::apply_key_down(b, SDLK_F2, 0, &twice);
  korvane::apply_key_down(b, SDLK_F7, 0, &twice);
  EXPECT_EQ(twice.load_slot, 7);  // later presses overwrite
}

// Any one of three sources is enough: the turbo hotkey, the assist key or the pad. The steps
// switch them on and off one at a time, so each answer rests on a single source.
TEST(InputRules, TurboFromHotkeyAssistKeyOrPad) {
  InputBinds b;
  b.set_default_hotkeys();
  uint8_t state[SDL_NUM_SCANCODES] = {};
  PadSnapshot pad;
  // The hotkey stores a key code while the keyboard state is indexed by scancode, so the matching
  // scancode is passed in separately.
  const int32_t tab = SDL_SCANCODE_TAB;
  EXPECT_FALSE(korvane::turbo_held(b, tab, 0, state, SDL_NUM_SCANCODES, pad));
  state[tab] = 1;
  EXPECT_TRUE(korvane::turbo_held(b, tab, 0, state, SDL_NUM_SCANCODES, pad));
  EXPECT_FALSE(korvane::turbo_held(b, tab, KMOD_LSHIFT, state, SDL_NUM_SCANCODES, pad));
  state[tab] = 0;
  state[SDL_SCANCODE_2] = 1;  // the assist fast key
  // Shift blocks the hotkey, which has no modifiers of its own, but the assist key works whatever
  // modifiers are held.
  EXPECT_TRUE(korvane::turbo_held(b, tab, KMOD_LSHIFT, state, SDL_NUM_SCANCODES, pad));
  state[SDL_SCANCODE_2] = 0;
  pad.attached = true;
  pad.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = 30000;  // pad code 111
  EXPECT_TRUE(korvane::turbo_held(b, tab, 0, state, SDL_NUM_SCANCODES, pad));
  // The trigger is still pulled; code 0 removes the pad as a source.
  b.fast_pad = 0;
  EXPECT_FALSE(korvane::turbo_held(b, tab, 0, state, SDL_NUM_SCANCODES, pad));
  b.fast_key = 600;  // out of 1..511: never down
  EXPECT_FALSE(korvane::turbo_held(b, tab, 0, state, SDL_NUM_SCANCODES, pad));
}

// rewind_repeat keeps the held flag and the next due time in the binds, so the steps depend on
// each other and must run in order.
TEST(InputRules, RewindRepeatsEvery500Ms) {
  InputBinds b;
  struct Step {
    bool active;
    uint32_t now;
    bool fires;
  };
  // The press at 1000 fires at once and makes 1500 the next due time, so 1499 is too early. The
  // release at 2016 clears the wait, which lets the new press at 2032 fire only 32 ms after the
  // last repeat; 2100 then has to wait again.
  const Step steps[] = {{true, 1000, true},  {true, 1016, false}, {true, 1499, false}, {true, 1500, true},
                        {true, 1900, false}, {true, 2000, true},  {false, 2016, false}, {true, 2032, true},
                        {true, 2100, false}};
  for (const Step& s : steps) EXPECT_EQ(korvane::rewind_repeat(&b, s.active, s.now), s.fires) << s.now;
  // Releasing must reset both fields, or the next press could be held back by an old due time.
  EXPECT_FALSE(korvane::rewind_repeat(&b, false, 3000));
  EXPECT_FALSE(b.rewind_held);
  EXPECT_EQ(b.next_rewind_tick, 0u);
  // The rewind bind: key 1, else the left trigger.
  uint8_t state[SDL_NUM_SCANCODES] = {};
  PadSnapshot pad;
  EXPECT_FALSE(korvane::rewind_bind_active(b, state, SDL_NUM_SCANCODES, pad));
  state[SDL_SCANCODE_1] = 1;
  EXPECT_TRUE(korvane::rewind_bind_active(b, state, SDL_NUM_SCANCODES, pad));
  state[SDL_SCANCODE_1] = 0;
  pad.attached = true;
  pad.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = 20000;
  EXPECT_TRUE(korvane::rewind_bind_active(b, state, SDL_NUM_SCANCODES, pad));
}

}  // namespace
