// The window's touch side: the on-screen console pad with its toggle, the
// fingers (and the mouse standing in for one) that `pump` routes to the pad
// or to the touch hub, opening the menu from touch, the [Touch] section of
// "config.ini", and the chrome `present` draws over the picture. All state
// lives in the window's `Backend`; these are the pieces `pump` and
// `present` call, kept apart so they test without a window.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>

#include "host/host_backend.h"

namespace korvane {

class HostOverlay;

// Drawable pixels. Rectangles are x, y, width, height.
struct PadLayout {
  float dpad_x, dpad_y, dpad_r, dpad_arm;
  float a_x, a_y, a_r;
  float b_x, b_y, b_r;
  float l[4], r[4], select[4], start[4];
  float toggle[4];
};

// Console key bits (set = pressed).
enum : uint16_t {
  kPadA = 1u << 0,
  kPadB = 1u << 1,
  kPadSelect = 1u << 2,
  kPadStart = 1u << 3,
  kPadRight = 1u << 4,
  kPadLeft = 1u << 5,
  kPadUp = 1u << 6,
  kPadDown = 1u << 7,
  kPadR = 1u << 8,
  kPadL = 1u << 9,
};

// Set by `host_request_settings_menu` from any thread, taken by `pump`.
extern std::atomic<bool> g_settings_menu_requested;

// Any thread: the next `pump` opens the settings menu as a touch does.
void host_request_settings_menu();

PadLayout compute_pad_layout(const HostWindow::Backend& b);
uint16_t pad_buttons_at(const PadLayout& layout, float x, float y, float px_per_mm);
TouchSlot* find_touch(HostWindow::Backend& b, int64_t finger);
TouchSlot* allocate_touch(HostWindow::Backend& b, int64_t finger);
uint16_t active_touch_buttons(const HostWindow::Backend& b);

// Touch controls, game touch or mouse emulation.
bool touch_mode(const HostWindow::Backend& b);

// `pump` step 2.2: true when the event is swallowed (after a touch opened the
// menu, its fingers and the mouse are dropped until they lift and 250 ms on).
bool swallow_touch_event(HostWindow::Backend& b, const SDL_Event& e);
bool swallowing_touch(const HostWindow::Backend& b);
// Finger events (step 2.5) and the mouse's gesture buttons under emulation.
void handle_finger_event(HostWindow::Backend& b, const SDL_Event& e);
void handle_touch_mouse_button(HostWindow::Backend& b, const SDL_Event& e);
// The back key (step 3.1).
void submit_back_gesture();
// After the events (step 4): long presses, then the host actions.
void touch_hub_step(HostWindow::Backend& b);
void open_runtime_menu_from_touch(HostWindow::Backend& b);

// The folder of "config.ini" and its [Touch] section read; then every
// visibility change and toggle drag written back.
void load_touch_config(HostWindow::Backend& b, const char* folder);
void save_touch_config(HostWindow::Backend& b);
void set_pad_visible(HostWindow::Backend& b, bool visible);

// `present` step 6's pad line and step 7's presentation for the hub.
void log_pad_layout(const HostWindow::Backend& b);
void publish_touch_presentation(const HostWindow::Backend& b);
// Step 10: the game's overlay, the pad, the toggle and the long-press ring.
void draw_host_chrome(HostWindow::Backend& b, HostOverlay& overlay, bool menu_open);

}  // namespace korvane
