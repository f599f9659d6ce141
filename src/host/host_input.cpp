// The window's input: the launcher's binds and hotkeys, and `pump`, which
// drains SDL's events once per presented frame into one HostInput report.
#include "host/host_input.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "host/host_backend.h"
#include "host/host_touch.h"
#include "host/host_window.h"
#include "launcher/imgui_compat.h"
#include "host/runtime_ui.h"

namespace korvane {

namespace {

// Readings below the zone become 0; those at or above it pass unchanged, not reduced by the zone.
// A z of 0.03 rad/s counts from the device but is 0 from a controller.
constexpr float kDeviceGyroDeadZone = 0.025f;
constexpr float kControllerGyroDeadZone = 0.035f;

// A null or detached pad yields the default snapshot, with nothing pressed. The bounds 21 and 6
// match the snapshot's arrays; SDL's maxima keep the loops from asking for codes it does not
// define.
PadSnapshot read_pad(SDL_GameController* pad) {
  PadSnapshot snapshot;
  if (pad == nullptr || SDL_GameControllerGetAttached(pad) != SDL_TRUE) return snapshot;
  snapshot.attached = true;
  for (int b = 0; b < 21 && b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
    snapshot.buttons[b] = SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b)) != 0;
  }
  for (int a = 0; a < 6 && a < SDL_CONTROLLER_AXIS_MAX; ++a) {
    snapshot.axes[a] = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
  }
  return snapshot;
}

// The gyro is switched off while the handle is still valid. Clearing the pointer matters as much
// as the close: `open_game_controller` refuses to work while it is set.
void close_controller(InputState& in) {
  if (in.controller == nullptr) return;
  if (in.controller_gyro) SDL_GameControllerSetSensorEnabled(in.controller, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(in.controller);
  in.controller = nullptr;
  in.controller_id = -1;
  in.controller_gyro = false;
}

void open_first_controller(HostWindow::Backend& b) {
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (open_game_controller(b, i)) return;
  }
}

void handle_event(HostWindow::Backend& b, const SDL_Event& e, HostInput& out) {
  InputState& in = b.input;
  switch (e.type) {
    case SDL_QUIT:
      out.quit = true;
      break;
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
      // Entering the background can bring both events; the flag lets only the first one report it.
      if (!b.geometry.in_background) {
        b.geometry.in_background = true;
        out.entered_background = true;
      }
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      // `which` is an instance id here but a device index in the added event below. Removing
      // another pad is ignored; removing the open one hands the slot to the first connected
      // controller that opens.
      if (in.controller != nullptr && e.cdevice.which == in.controller_id) {
        close_controller(in);
        open_first_controller(b);
      }
      break;
    case SDL_CONTROLLERDEVICEADDED:
      if (in.controller == nullptr) open_game_controller(b, e.cdevice.which);
      break;
    case SDL_APP_TERMINATING:
      out.terminating = true;
      out.quit = true;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) out.quit = true;
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      if (touch_mode(b)) handle_finger_event(b, e);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (b.touch.mouse_emulation) handle_touch_mouse_button(b, e);
      break;
    case SDL_KEYDOWN:
      if (e.key.repeat != 0) break;
      if (e.key.keysym.sym == SDLK_AC_BACK || (e.key.keysym.sym == SDLK_BACKSPACE && b.touch.mouse_emulation)) {
        submit_back_gesture();
        break;
      }
      // Escape ends the run while no menu is attached to take it.
      if (e.key.keysym.sym == SDLK_ESCAPE) {
        out.quit = true;
        break;
      }
      apply_key_down(in.binds, static_cast<uint32_t>(e.key.keysym.sym), static_cast<uint16_t>(e.key.keysym.mod), &out);
      break;
    default:
      break;
  }
}

// The menu input a key or controller button stands for, or -1.
int menu_input_of(const SDL_Event& e, bool open) {
  if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
    if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) return OSTRIK_RUNTIME_UI_INPUT_BACK;
    if (e.key.keysym.scancode == SDL_SCANCODE_AC_BACK) return open ? OSTRIK_RUNTIME_UI_INPUT_BACK : -1;
    switch (e.key.keysym.sym) {
      case SDLK_RETURN:
      case SDLK_SPACE: return OSTRIK_RUNTIME_UI_INPUT_CONFIRM;
      case SDLK_UP: return OSTRIK_RUNTIME_UI_INPUT_UP;
      case SDLK_DOWN: return OSTRIK_RUNTIME_UI_INPUT_DOWN;
      case SDLK_LEFT: return OSTRIK_RUNTIME_UI_INPUT_LEFT;
      case SDLK_RIGHT: return OSTRIK_RUNTIME_UI_INPUT_RIGHT;
      default: return -1;
    }
  }
  // Whatever is not a key is read as a controller button from here on, so the caller must have
  // filtered out other event types, as `route_to_menu` does.
  switch (e.cbutton.button) {
    case SDL_CONTROLLER_BUTTON_A: return OSTRIK_RUNTIME_UI_INPUT_CONFIRM;
    case SDL_CONTROLLER_BUTTON_B: return OSTRIK_RUNTIME_UI_INPUT_BACK;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return OSTRIK_RUNTIME_UI_INPUT_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return OSTRIK_RUNTIME_UI_INPUT_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return OSTRIK_RUNTIME_UI_INPUT_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return OSTRIK_RUNTIME_UI_INPUT_RIGHT;
    default: return -1;
  }
}

// The attached menu's share of an event; true when the event ends here. While
// the menu is closed a mapped key goes on, so hotkeys such as Alt+Return fire.
bool route_to_menu(OstrikRuntimeUi* menu, const SDL_Event& e) {
  const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
  const bool button = e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP;
  const bool open = ostrik_runtime_ui_is_open(menu) != 0;
  // Tested before the mapping below, because a closed menu lets mapped keys through and Escape
  // would then reach `handle_event`, which quits on it.
  if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE && !open) {
    // A held Escape that just closed the menu must not open it again.
    if (e.key.repeat == 0) ostrik_runtime_ui_open(menu);
    return true;
  }
  if (ostrik_runtime_ui_wants_text_input(menu)) return true;
  if (!key && !button) return false;
  if (e.type == SDL_CONTROLLERBUTTONDOWN && e.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
    if (open) {
      ostrik_runtime_ui_close(menu);
    } else {
      ostrik_runtime_ui_open(menu);
    }
    return true;
  }
  const int input = menu_input_of(e, open);
  if (!open) return false;
  // An open menu ends unmapped keys and buttons too, so no hotkey fires behind it; the -1 just
  // keeps them from being forwarded.
  if (input >= 0) {
    const bool pressed = e.type == SDL_KEYDOWN || e.type == SDL_CONTROLLERBUTTONDOWN;
    const int repeat = e.type == SDL_KEYDOWN ? e.key.repeat : 0;
    ostrik_runtime_ui_handle_input(menu, static_cast<uint32_t>(input), pressed ? 1 : 0, repeat);
  }
  return true;
}

// The device gyro first, then the controller's, which wins when it reads.
void read_gyro(InputState& in, HostInput& out) {
  float data[3] = {};
  if (in.gyro_sensor != nullptr && SDL_SensorGetData(in.gyro_sensor, data, 3) == 0) {
    out.gyro_z = std::fabs(data[2]) >= kDeviceGyroDeadZone ? data[2] : 0.0f;
    if (out.gyro_z != 0.0f && !in.gyro_logged) {
      std::fprintf(stderr, "host_window: device gyro input active z=%.3f rad/s\n", out.gyro_z);
      in.gyro_logged = true;
    }
  }
  if (in.controller != nullptr && in.controller_gyro &&
      SDL_GameControllerGetSensorData(in.controller, SDL_SENSOR_GYRO, data, 3) == 0) {
    // A controller that reads replaces the device value even from inside its dead zone: device 0.1
    // with controller 0.01 gives 0.
    out.gyro_z = std::fabs(data[2]) >= kControllerGyroDeadZone ? data[2] : 0.0f;
  }
}

}  // namespace

void HostWindow::load_input_config(const char* folder, bool assist_default, int fast_forward_default) {
  Backend* b = backend();
  if (b == nullptr || folder == nullptr) return;
  // The qualifier is needed: inside the member, the plain name would find the member itself.
  korvane::load_input_config(&b->input.binds, folder, assist_default, fast_forward_default);
}

bool HostWindow::assist_tools_enabled() const {
  const Backend* b = backend();
  // Without a window this and the multiplier below answer with the defaults of `InputBinds`:
  // assist on, multiplier 4.
  return b != nullptr ? b->input.binds.assist_tools : true;
}

int HostWindow::fast_forward_multiplier() const {
  const Backend* b = backend();
  return b != nullptr ? b->input.binds.fast_forward_multiplier : 4;
}

HostInput HostWindow::pump() {
  HostInput out;
  Backend* b = backend();
  if (b == nullptr) {
    // With no window the report asks to quit, so a loop that runs until `quit` ends.
    out.quit = true;
    return out;
  }
  SDL_Event e;
  // The queue is drained before any state is sampled below, since polling is what brings SDL's
  // keyboard, mouse and controller state up to date.
  while (SDL_PollEvent(&e) != 0) {
    if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) b->hd.forget_upload();
    // A swallowed touch stops before ImGui and the menu; ImGui in turn sees events that the menu
    // then consumes.
    if (swallow_touch_event(*b, e)) continue;
    if (b->menu.imgui_ready) {
      // ImGui writes events into its current context, so this window's is made current for the
      // call and the previous one put back.
      ImGuiContext* previous = ImGui::GetCurrentContext();
      ImGui::SetCurrentContext(b->menu.imgui);
      imgui_compat::process_event(&e);
      ImGui::SetCurrentContext(previous);
    }
    if (b->menu.menu != nullptr && route_to_menu(b->menu.menu, e)) continue;
    handle_event(*b, e, out);
  }
  if (touch_mode(*b)) touch_hub_step(*b);
  if (g_settings_menu_requested.exchange(false)) open_runtime_menu_from_touch(*b);
  InputState& in = b->input;
  int state_count = 0;
  const uint8_t* state = SDL_GetKeyboardState(&state_count);
  const PadSnapshot pad = read_pad(in.controller);
  out.keys = controller_keys(pad, keys_from_keyboard(in.binds, state, state_count));
  // Key bits are active low while the touch buttons are active high: touch 0x001 inverts to 0x3FE,
  // and the AND clears bit 0 without releasing what keyboard or pad hold.
  if (b->touch.controls_enabled) out.keys &= static_cast<uint16_t>(~active_touch_buttons(*b) & 0x3FF);
  if (b->menu.menu != nullptr && ostrik_runtime_ui_is_open(b->menu.menu)) out.keys = 0x3FF;  // the game sees nothing held

  int dx = 0;
  // Queried on every pump, even when the result is dropped, because the call resets SDL's
  // accumulated motion; otherwise a drag would start with a jump by all the movement before it.
  const uint32_t buttons = SDL_GetRelativeMouseState(&dx, nullptr);
  if (!b->touch.controls_enabled && !b->touch.game_touch) {
    out.mouse_held = (buttons & SDL_BUTTON_LMASK) != 0 && !b->touch.mouse_emulation;
    out.mouse_dx = out.mouse_held ? dx : 0;
  }
  read_gyro(in, out);

  const HotkeySpec& turbo = in.binds.hotkeys[kHotkeyTurbo];
  // Hotkeys are stored as keycodes but the state array is indexed by scancode.
  const int32_t turbo_scancode =
      turbo.key != 0 ? static_cast<int32_t>(SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(turbo.key))) : 0;
  out.turbo = turbo_held(in.binds, turbo_scancode, static_cast<uint16_t>(SDL_GetModState()), state, state_count, pad);
  // Called on inactive pumps as well, since that is what resets the repeat.
  out.rewind = rewind_repeat(&in.binds, rewind_bind_active(in.binds, state, state_count, pad), SDL_GetTicks());
  return out;
}

}  // namespace korvane
