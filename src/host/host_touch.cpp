// The on-screen pad, the fingers routed to it or to the touch hub, opening
// the menu from touch, the [Touch] settings and the chrome over the picture.
#include "host/host_touch.h"

#include <algorithm>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "debug/replace_file.h"
#include "host/host_overlay.h"
#include "launcher/imgui_compat.h"
#include "host/runtime_ui.h"
#include "host/settings_file.h"
#include "host/touch_hub.h"

namespace korvane {

// Atomic, so the request may be made from another thread than the one that reads it.
std::atomic<bool> g_settings_menu_requested{false};

void host_request_settings_menu() { g_settings_menu_requested.store(true); }

namespace {

// How long touch and mouse events are still swallowed after the last finger has lifted, or after
// the menu opened with no finger down.
constexpr uint32_t kSwallowMs = 250;
// How far a finger may drift on the toggle, in millimetres, before its press becomes a drag and no
// longer counts as a tap.
constexpr float kToggleSlopMm = 2.5f;

// Rectangles here are x, y, width, height. The edges count as inside, and grow widens the area on
// all four sides.
bool in_rect(const float r[4], float x, float y, float grow) {
  return x >= r[0] - grow && x <= r[0] + r[2] + grow && y >= r[1] - grow && y <= r[1] + r[3] + grow;
}

void set_rect(float r[4], float x, float y, float w, float h) {
  r[0] = x;
  r[1] = y;
  r[2] = w;
  r[3] = h;
}

// A deadline of 0 means none. The signed difference survives the wrap of the 32-bit clock:
// deadline 10 seen from 0xFFFFFFF0 is 26 ms ahead.
bool future(uint32_t deadline, uint32_t now) {
  return deadline != 0 && static_cast<int32_t>(deadline - now) > 0;
}

std::string config_path(const TouchState& t) { return t.config_dir + "/config.ini"; }

// The view position of a drawable point through the last layout.
bool view_point(const HostWindow::Backend& b, float x, float y, float* vx, float* vy) {
  return presentation_point_to_logical(b.geometry.layout, b.view.width, b.view.height, x, y, vx, vy);
}

void submit_touch(const HostWindow::Backend& b, const SDL_TouchFingerEvent& f, TouchPhase phase, float x, float y) {
  TouchEvent e;
  e.t_ms = touch_clock_ms();
  // Keeps the low 31 bits, so the pointer number is never negative. The same finger gets the same
  // number in its down, move and up events.
  e.pointer = static_cast<int32_t>(f.fingerId & 0x7FFFFFFF);
  e.phase = phase;
  // SDL marks touches that it makes from the mouse with this id.
  e.source = f.touchId == SDL_MOUSE_TOUCHID ? TouchSource::Mouse : TouchSource::Finger;
  e.dx = x;
  e.dy = y;
  e.in_view = view_point(b, x, y, &e.vx, &e.vy);
  TouchHub::instance().submit(e);
}

void toggle_centre(const PadLayout& l, float* x, float* y) {
  *x = l.toggle[0] + l.toggle[2] / 2;
  *y = l.toggle[1] + l.toggle[3] / 2;
}

// The whole of an existing settings file, or "" when there is none. False
// for one that exists but cannot be read (or is no plain file): it holds the
// launcher's settings and is left alone, the change staying in memory.
bool read_existing(const std::string& path, std::string* text) {
  text->clear();
  struct stat st {};
  // Only "no such file" counts as an empty file, which lets the first save create it. Other errors
  // make the save give up.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

void clear_slots(TouchState& t) {
  for (TouchSlot& s : t.slots) s = TouchSlot{};
}

// The settings-file reader's entries of [Touch].
void read_touch_entry(void* user, std::string_view key, std::string_view value) {
  TouchState& t = *static_cast<TouchState*>(user);
  const std::string v(value);
  if (equals_ignoring_case(key, "pad_visible")) {
    // A saved 1 counts only if the controls are already enabled when the file is read. The flag
    // below then keeps configure_touch() from applying its default.
    t.pad_visible = std::atoi(v.c_str()) != 0 && t.controls_enabled;
    t.pad_visibility_loaded = true;
  } else if (equals_ignoring_case(key, "toggle_x")) {
    // Stored as a share of the safe area, 0 to 1. Text that is no number reads as 0.
    t.toggle_x = std::clamp(static_cast<float>(std::atof(v.c_str())), 0.0f, 1.0f);
    t.toggle_position_set = true;
  } else if (equals_ignoring_case(key, "toggle_y")) {
    t.toggle_y = std::clamp(static_cast<float>(std::atof(v.c_str())), 0.0f, 1.0f);
    t.toggle_position_set = true;
  }
}

}  // namespace

// Any one of the three is enough for present() to publish the layout to the touch hub and to draw
// the overlay layer.
bool touch_mode(const HostWindow::Backend& b) {
  return b.touch.controls_enabled || b.touch.game_touch || b.touch.mouse_emulation;
}

// Works out all positions in drawable pixels from the current geometry and stores nothing. Hit
// testing, drawing and logging all call it, so what is drawn and what reacts stay in the same
// place.
PadLayout compute_pad_layout(const HostWindow::Backend& b) {
  const Geometry& g = b.geometry;
  const TouchState& t = b.touch;
  // Sizes are in millimetres times p; the floor of 1 keeps the divisions below valid and the
  // controls from vanishing.
  const float p = std::max(g.px_per_mm, 1.0f);
  const float W = static_cast<float>(g.drawable_width), H = static_cast<float>(g.drawable_height);
  const float iL = static_cast<float>(g.insets[0]), iT = static_cast<float>(g.insets[1]);
  const float iR = static_cast<float>(g.insets[2]), iB = static_cast<float>(g.insets[3]);
  // The right and bottom edges of the safe area, and the middle between its left and right edges.
  const float Rx = W - iR, By = H - iB, mid = (Rx + iL) / 2;
  const float gb = static_cast<float>(g.layout.y + g.layout.height);
  const bool portrait = W < H;

  float s = 1;
  if (portrait) {
    // In portrait the controls shrink to fit the width: a safe area 60 mm wide gives 60 / 63.95,
    // about 0.94, and the result stays between 0.65 and 1.
    s = std::clamp((Rx - iL) / p / 63.95f, 0.65f, 1.0f);
    const float below = (By - gb) / p;
    // If there is enough room below the picture, the controls shrink to fit in it: 40 mm gives
    // 0.8. At the threshold 32.5 / 50 is just 0.65, so the lower bound still holds.
    if (below >= 32.5f) s = std::min(s, below / 50);
  }
  const float u = s * p;
  PadLayout l{};
  l.dpad_r = 11.5f * u;
  l.dpad_arm = 9 * u;
  l.a_r = l.b_r = 6.5f * u;
  if (portrait) {
    // The control block starts at the picture's bottom edge, or 50 units above the safe bottom
    // when there is less room; it then overlaps the picture.
    const float ct = By - gb < 50 * u ? By - 50 * u : gb;
    l.dpad_x = iL + 15.5f * u;
    l.dpad_y = (ct + By) / 2;
    set_rect(l.l, iL + 4 * u, ct, 18 * u, 7.5f * u);
    set_rect(l.r, Rx - 22 * u, ct, 18 * u, 7.5f * u);
    l.a_x = Rx - 10.5f * u;
    l.a_y = l.dpad_y - 5.85f * u;
    l.b_x = Rx - 25.45f * u;
    l.b_y = l.dpad_y + 5.85f * u;
    set_rect(l.select, mid - 11 * u - 3 * p, By - 7.5f * u, 11 * u, 4.5f * u);
    set_rect(l.start, mid + 3 * p, By - 7.5f * u, 11 * u, 4.5f * u);
  } else {
    // The free strips left and right of the picture inside the safe area, 0 where the picture
    // reaches under an inset.
    const float gL = std::max(static_cast<float>(g.layout.x) - iL, 0.0f);
    const float gR = std::max(Rx - static_cast<float>(g.layout.x + g.layout.width), 0.0f);
    // Centred in the strip if it is at least 31 units wide, otherwise 15.5 units from the safe
    // edge and partly over the picture. The A and B pair follows the same scheme on the right with
    // 35.95 and its half, 17.975.
    l.dpad_x = gL < 31 * u ? iL + 15.5f * u : iL + gL / 2;
    l.dpad_y = By - 21.5f * u;
    const float bx = gR >= 35.95f * u ? Rx - gR / 2 : Rx - 17.975f * u;
    l.a_x = bx + 7.475f * u;
    l.a_y = By - 27.35f * u;
    l.b_x = bx - 7.475f * u;
    l.b_y = By - 15.65f * u;
    set_rect(l.l, iL + 4 * u, iT + 4 * u, 18 * u, 7.5f * u);
    set_rect(l.r, Rx - 22 * u, iT + 4 * u, 18 * u, 7.5f * u);
    set_rect(l.select, mid - 14 * u, By - 8.5f * u, 11 * u, 4.5f * u);
    set_rect(l.start, mid + 3 * u, By - 8.5f * u, 11 * u, 4.5f * u);
  }
  // The toggle is sized by p and not by u, so it keeps its physical size when the pad shrinks.
  // Without a saved position it sits near the bottom right corner.
  float cx = Rx - 7 * p, cy = By - 5.88f * p;
  if (t.toggle_position_set) {
    // The saved shares are applied to the current safe area, so the toggle keeps its relative
    // place after a resize or rotation.
    cx = iL + (Rx - iL) * t.toggle_x;
    cy = iT + (By - iT) * t.toggle_y;
  }
  // The lower bound wins when the safe area is too small for the range.
  cx = std::max(iL + 4 * p, std::min(cx, Rx - 4 * p));
  cy = std::max(iT + 2.88f * p, std::min(cy, By - 2.88f * p));
  set_rect(l.toggle, cx - 4 * p, cy - 2.88f * p, 8 * p, 5.76f * p);
  return l;
}

// Collects the buttons under one point as a bit mask, with reach beyond the drawn shapes because
// fingers are imprecise. The result is 0 when nothing is hit, which lets the caller pass the touch
// on to the hub.
uint16_t pad_buttons_at(const PadLayout& l, float x, float y, float px_per_mm) {
  uint16_t keys = 0;
  const float dx = x - l.dpad_x, dy = y - l.dpad_y, r = l.dpad_r;
  if (std::fabs(dx) <= 1.35f * r && std::fabs(dy) <= 1.35f * r) {
    const float d = 0.18f * r;
    // The larger offset decides, so one finger gives one direction and no diagonal; a tie counts
    // as vertical. With r = 100 the dead zone is 18: an offset of (30, 10) presses Right, (10, 10)
    // nothing.
    if (std::fabs(dx) > std::fabs(dy)) {
      if (dx > d) keys |= kPadRight;
      if (dx < -d) keys |= kPadLeft;
    } else {
      if (dy < -d) keys |= kPadUp;
      if (dy > d) keys |= kPadDown;
    }
  }
  const auto within = [&](float cx, float cy, float radius) {
    // The reach is 8.45 units for each button while the centres of A and B are about 19 units
    // apart, so one finger cannot press both.
    const float ex = x - cx, ey = y - cy, reach = 1.3f * radius;
    return ex * ex + ey * ey <= reach * reach;
  };
  if (within(l.a_x, l.a_y, l.a_r)) keys |= kPadA;
  if (within(l.b_x, l.b_y, l.b_r)) keys |= kPadB;
  const float c = 2 * px_per_mm;
  if (in_rect(l.select, x, y, c)) keys |= kPadSelect;
  if (in_rect(l.start, x, y, c)) keys |= kPadStart;
  if (in_rect(l.r, x, y, c)) keys |= kPadR;
  if (in_rect(l.l, x, y, c)) keys |= kPadL;
  return keys;
}

// The in_use test is needed because a free slot still has a finger number, which could equal a
// real one.
TouchSlot* find_touch(HostWindow::Backend& b, int64_t finger) {
  for (TouchSlot& s : b.touch.slots) {
    if (s.in_use && s.finger == finger) return &s;
  }
  return nullptr;
}

// A finger that already has a slot gets it back, so it cannot occupy two. Null means that all
// slots are taken, and the caller then ignores the finger.
TouchSlot* allocate_touch(HostWindow::Backend& b, int64_t finger) {
  if (TouchSlot* s = find_touch(b, finger)) return s;
  for (TouchSlot& s : b.touch.slots) {
    if (!s.in_use) {
      s = TouchSlot{};
      s.in_use = true;
      s.finger = finger;
      return &s;
    }
  }
  return nullptr;
}

uint16_t active_touch_buttons(const HostWindow::Backend& b) {
  // A hidden pad presses nothing, even under a finger that went down on it.
  if (!b.touch.pad_visible || !b.touch.controls_enabled) return 0;
  // The buttons of all pad fingers are combined, so several fingers can hold several buttons at
  // once.
  uint16_t keys = 0;
  for (const TouchSlot& s : b.touch.slots) {
    if (s.in_use && s.on_pad) keys |= s.buttons;
  }
  return keys;
}

bool swallowing_touch(const HostWindow::Backend& b) {
  return b.input.fingers_to_swallow > 0 || future(b.input.swallow_deadline, SDL_GetTicks());
}

// Returns true for an event that must go no further. Swallowing lasts while counted fingers are
// down or the deadline is ahead.
bool swallow_touch_event(HostWindow::Backend& b, const SDL_Event& e) {
  InputState& in = b.input;
  const uint32_t now = SDL_GetTicks();
  if (in.fingers_to_swallow <= 0 && !future(in.swallow_deadline, now)) return false;
  switch (e.type) {
    case SDL_FINGERDOWN:
      // A finger that lands meanwhile joins the count, so it too must lift before input gets
      // through again.
      ++in.fingers_to_swallow;
      return true;
    case SDL_FINGERUP:
      if (in.fingers_to_swallow > 0) --in.fingers_to_swallow;
      // The last finger up (or any while only the deadline runs) re-arms it.
      if (in.fingers_to_swallow == 0) in.swallow_deadline = (now + kSwallowMs) | 1u;
      return true;
    case SDL_FINGERMOTION:
    // Mouse events are held back as well, because SDL also produces them from touches. Events of
    // other types pass.
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return true;
    default:
      return false;
  }
}

void set_pad_visible(HostWindow::Backend& b, bool visible) {
  TouchState& t = b.touch;
  const bool v = visible && t.controls_enabled;
  // A repeated choice is not saved again. Before any choice is on record, though, even an
  // unchanged value goes on, so that it is stored.
  if (v == t.pad_visible && t.pad_visibility_loaded) return;
  t.pad_visible = v;
  t.pad_visibility_loaded = true;
  // Fingers resting on the pad release their buttons at once but keep their slots, so they do not
  // turn into game touches.
  for (TouchSlot& s : t.slots) {
    if (s.in_use && s.on_pad) s.buttons = 0;
  }
  save_touch_config(b);
  std::fprintf(stderr, "host_window: touch pad %s\n", v ? "shown" : "hidden");
}

// The place where a finger lands decides its route: toggle, pad or hub. The slot remembers it
// until the finger lifts, so sliding off the pad never starts a touch in the game.
void handle_finger_event(HostWindow::Backend& b, const SDL_Event& e) {
  TouchState& t = b.touch;
  const SDL_TouchFingerEvent& f = e.tfinger;
  OstrikRuntimeUi* menu = b.menu.menu;
  if (menu != nullptr && ostrik_runtime_ui_is_open(menu)) {
    // ImGui has the event already; only a lifted finger's slot goes.
    if (e.type == SDL_FINGERUP) {
      if (TouchSlot* s = find_touch(b, f.fingerId)) *s = TouchSlot{};
    }
    return;
  }
  const float W = static_cast<float>(b.geometry.drawable_width), H = static_cast<float>(b.geometry.drawable_height);
  // SDL gives finger positions as shares of the window, 0 to 1; from here on they are drawable
  // pixels.
  const float x = f.x * W, y = f.y * H;
  const PadLayout layout = compute_pad_layout(b);
  const float p = b.geometry.px_per_mm;

  if (e.type == SDL_FINGERDOWN) {
    TouchSlot* s = allocate_touch(b, f.fingerId);
    if (s == nullptr) return;
    s->start_x = s->x = x;
    s->start_y = s->y = y;
    const uint16_t keys = t.pad_visible && t.controls_enabled ? pad_buttons_at(layout, x, y, p) : 0;
    // Tested before the pad's buttons, so the toggle wins where the two overlap.
    if (t.game_touch && (t.controls_enabled || t.mouse_emulation) && in_rect(layout.toggle, x, y, 2 * p)) {
      s->on_toggle = true;
      float cx, cy;
      toggle_centre(layout, &cx, &cy);
      // Remembers the offset from finger to toggle centre. Adding it while dragging keeps the
      // toggle from jumping to the fingertip.
      s->grab_x = cx - x;
      s->grab_y = cy - y;
      return;
    }
    if (keys != 0) {
      s->on_pad = true;
      s->buttons = keys;
      return;
    }
    s->to_hub = true;
    submit_touch(b, f, TouchPhase::Down, x, y);
    return;
  }

  TouchSlot* s = find_touch(b, f.fingerId);
  // Unknown fingers are ignored, among them those that found no free slot and those whose slots
  // were cleared when the menu opened.
  if (s == nullptr) return;
  s->x = x;
  s->y = y;
  const bool up = e.type == SDL_FINGERUP;
  if (s->on_pad) {
    // The slot stays on the pad until its finger lifts; a hidden pad presses nothing.
    s->buttons = t.pad_visible && t.controls_enabled ? pad_buttons_at(layout, x, y, p) : 0;
  } else if (s->to_hub) {
    submit_touch(b, f, up ? TouchPhase::Up : TouchPhase::Move, x, y);
  } else if (s->on_toggle) {
    if (!s->dragging_toggle) {
      const float mx = x - s->start_x, my = y - s->start_y;
      // Once set, the flag stays: moving back to the start does not turn a drag into a tap again.
      if (std::sqrt(mx * mx + my * my) > kToggleSlopMm * p) s->dragging_toggle = true;
    }
    if (s->dragging_toggle) {
      const int32_t* in = b.geometry.insets;
      // At least one pixel, so that insets as large as the drawable do not cause a division by
      // zero.
      const float uw = std::max(W - static_cast<float>(in[0] + in[2]), 1.0f);
      const float uh = std::max(H - static_cast<float>(in[1] + in[3]), 1.0f);
      // The inverse of the step in compute_pad_layout(): the centre's distance from the safe edge
      // as a share of the safe width. With 100 px of inset and 800 px of width, a centre at 500
      // gives 0.5.
      t.toggle_x = std::clamp((x + s->grab_x - static_cast<float>(in[0])) / uw, 0.0f, 1.0f);
      t.toggle_y = std::clamp((y + s->grab_y - static_cast<float>(in[1])) / uh, 0.0f, 1.0f);
      t.toggle_position_set = true;
      // Written when the finger lifts, not on each move, so a drag costs one file write.
      if (up) save_touch_config(b);
    } else if (up && in_rect(layout.toggle, x, y, 2 * p)) {
      *s = TouchSlot{};  // a tap flips the pad; this finger is done
      // The slot is freed just above, so this finger is finished before the visibility changes and
      // the settings are saved.
      set_pad_visible(b, !t.pad_visible);
      return;
    }
  }
  // The slot is released only after the routes above have used it, so the hub still receives its
  // Up event.
  if (up) *s = TouchSlot{};
}

void handle_touch_mouse_button(HostWindow::Backend& b, const SDL_Event& e) {
  const SDL_MouseButtonEvent& m = e.button;
  // Lets a mouse stand in for multi-finger taps: right for two fingers, middle for three. Mouse
  // events that SDL made from a touch are left out, since that finger already arrives by itself.
  if (m.which == SDL_TOUCH_MOUSEID || (m.button != SDL_BUTTON_RIGHT && m.button != SDL_BUTTON_MIDDLE)) return;
  Gesture g;
  const bool right = m.button == SDL_BUTTON_RIGHT;
  g.kind = right ? GestureKind::TwoFingerTap : GestureKind::ThreeFingerTap;
  g.fingers = right ? 2 : 3;
  g.pointer = 0;
  g.t_ms = touch_clock_ms();
  int ww = 0, wh = 0;
  SDL_GetWindowSize(b.gfx.window, &ww, &wh);
  // Mouse positions are in window units, which may be larger than drawable pixels: at x = 100 in
  // an 800 wide window with a 1600 wide drawable, the result is 200.
  g.drawable_x = ww > 0 ? static_cast<float>(m.x) * static_cast<float>(b.geometry.drawable_width) / ww : 0;
  g.drawable_y = wh > 0 ? static_cast<float>(m.y) * static_cast<float>(b.geometry.drawable_height) / wh : 0;
  g.start_drawable_x = g.drawable_x;
  g.start_drawable_y = g.drawable_y;
  g.start_in_view = view_point(b, g.drawable_x, g.drawable_y, &g.x, &g.y);
  g.start_x = g.x;
  g.start_y = g.y;
  g.source = TouchSource::Mouse;
  TouchHub::instance().submit_gesture(g);
}

void submit_back_gesture() {
  Gesture g;
  g.kind = GestureKind::Back;
  g.pointer = 0;
  g.t_ms = touch_clock_ms();
  g.fingers = 1;
  // A back gesture has no position, so it is marked as not starting in the view.
  g.start_in_view = false;
  g.source = TouchSource::Finger;
  TouchHub::instance().submit_gesture(g);
}

void touch_hub_step(HostWindow::Backend& b) {
  TouchHub& hub = TouchHub::instance();
  // The hub is given the current time before its host actions are collected. However many there
  // are, the menu opens once.
  hub.advance(touch_clock_ms());
  if (!hub.take_host_actions().empty()) open_runtime_menu_from_touch(b);
}

void open_runtime_menu_from_touch(HostWindow::Backend& b) {
  OstrikRuntimeUi* menu = b.menu.menu;
  if (menu == nullptr || ostrik_runtime_ui_is_open(menu)) return;
  // The fingers must be counted before clear_slots() below, or those still on the glass would not
  // be swallowed.
  int fingers = 0;
  for (const TouchSlot& s : b.touch.slots) fingers += s.in_use ? 1 : 0;
  ostrik_runtime_ui_open(menu);
  b.input.fingers_to_swallow = fingers;
  // With fingers down there is no deadline yet; the last one to lift sets it. With none down it
  // starts now. Setting the lowest bit keeps the time from being 0, which would mean no deadline.
  b.input.swallow_deadline = fingers == 0 ? (SDL_GetTicks() + kSwallowMs) | 1u : 0;
  if (b.menu.imgui_ready) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(b.menu.imgui);
    imgui_compat::clear_input_mouse();
    ImGui::SetCurrentContext(previous);
  }
  // The events that would end these touches will be swallowed, so the hub is told to cancel them
  // here.
  TouchHub::instance().cancel_all(touch_clock_ms());
  clear_slots(b.touch);
}

// Rewrites the settings file with every line outside [Touch] kept in order and a fresh [Touch]
// section at the end. Without a folder nothing is saved.
void save_touch_config(HostWindow::Backend& b) {
  const TouchState& t = b.touch;
  if (t.config_dir.empty()) return;
  const std::string path = config_path(t);
  std::vector<std::string> kept;
  std::string text;
  if (!read_existing(path, &text)) return;
  size_t pos = 0;
  bool skipping = false;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Windows line ends are removed here, so the file is written back with plain newlines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // Each section header decides anew: [Touch] starts the skipping and the next other header ends
    // it.
    if (first != std::string::npos && line[first] == '[') skipping = line.compare(first, 7, "[Touch]") == 0;
    if (!skipping) kept.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::ostringstream out;
  for (const std::string& line : kept) out << line << '\n';
  // One blank line separates the section. Trailing blank lines were dropped above, so they do not
  // pile up with repeated saves.
  if (!kept.empty()) out << '\n';
  out << "[Touch]\n";
  // Only values that were chosen or loaded are written, so the defaults do not become saved
  // choices.
  if (t.pad_visibility_loaded) out << "pad_visible = " << (t.pad_visible ? 1 : 0) << '\n';
  if (t.toggle_position_set) out << "toggle_x = " << t.toggle_x << '\n' << "toggle_y = " << t.toggle_y << '\n';
  text = out.str();
  // Through a synced ".tmp" and a rename: a crash or a full disk never
  // leaves the launcher's settings half written.
  const std::string tmp = path + ".tmp";
  bool opened = false;
  if (!debug::write_file_durably(tmp, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &opened) ||
      !debug::replace_file_preserving(tmp, path, nullptr)) {
    // After a failed write or replacement the temporary file is removed, but only if it was opened
    // here.
    if (opened) std::remove(tmp.c_str());
  }
}

void load_touch_config(HostWindow::Backend& b, const char* folder) {
  if (folder == nullptr) return;
  // The folder is remembered even if it holds no settings file yet, because save_touch_config()
  // needs it to create one.
  b.touch.config_dir = folder;
  read_settings_section(config_path(b.touch).c_str(), "Touch", read_touch_entry, &b.touch);
}

void log_pad_layout(const HostWindow::Backend& b) {
  const PadLayout l = compute_pad_layout(b);
  const int32_t* in = b.geometry.insets;
  std::fprintf(stderr,
               "host_window: pad insets=%d,%d,%d,%d dpad=%.0f,%.0f r=%.0f a=%.0f,%.0f b=%.0f,%.0f r=%.0f "
               "select=%.0f,%.0f start=%.0f,%.0f\n",
               in[0], in[1], in[2], in[3], static_cast<double>(l.dpad_x), static_cast<double>(l.dpad_y),
               static_cast<double>(l.dpad_r), static_cast<double>(l.a_x), static_cast<double>(l.a_y),
               static_cast<double>(l.b_x), static_cast<double>(l.b_y), static_cast<double>(l.a_r),
               static_cast<double>(l.select[0] + l.select[2] / 2), static_cast<double>(l.select[1] + l.select[3] / 2),
               static_cast<double>(l.start[0] + l.start[2] / 2), static_cast<double>(l.start[1] + l.start[3] / 2));
}

void publish_touch_presentation(const HostWindow::Backend& b) {
  const Geometry& g = b.geometry;
  TouchPresentation p;
  p.drawable_width = g.drawable_width;
  p.drawable_height = g.drawable_height;
  p.layout_x = g.layout.x;
  p.layout_y = g.layout.y;
  p.layout_width = g.layout.width;
  p.layout_height = g.layout.height;
  p.integer_scale = g.layout.integer_scale;
  p.view_width = b.view.width;
  p.view_height = b.view.height;
  // The margins are stored as left, right, top, bottom, unlike the insets below, which run left,
  // top, right, bottom.
  p.margin_left = g.margins[0];
  p.margin_right = g.margins[1];
  p.margin_top = g.margins[2];
  p.margin_bottom = g.margins[3];
  p.px_per_mm = g.px_per_mm;
  p.inset_left = g.insets[0];
  p.inset_top = g.insets[1];
  p.inset_right = g.insets[2];
  p.inset_bottom = g.insets[3];
  TouchHub::instance().set_presentation(p);
}

namespace {

constexpr OverlayColor kPanel{12, 16, 28, 150};
constexpr OverlayColor kPressed{255, 214, 74, 230};
constexpr OverlayColor kEdge{240, 244, 252, 210};
constexpr OverlayColor kLabel{255, 255, 255, 235};
constexpr OverlaySpace kD = OverlaySpace::Drawable;

void draw_round_button(HostOverlay& o, float cx, float cy, float r, bool pressed, OverlayColor idle, float t,
                       float p, const char* label) {
  o.fill_circle(cx, cy, r, pressed ? kPressed : idle, kD);
  o.stroke_circle(cx, cy, r, t, kEdge, kD);
  // The text begins half its height above the centre, 2.6 of 5.2, which centres it. A back end
  // without text shows the bare shape.
  if (o.text_supported()) o.text(cx, cy - 2.6f * p, 5.2f * p, kLabel, label, OverlayAlign::Center, kD);
}

void draw_rect_button(HostOverlay& o, const float r[4], float radius, bool pressed, float t, float p,
                      const char* label) {
  o.fill_rect(r[0], r[1], r[2], r[3], radius, pressed ? kPressed : kPanel, kD);
  o.stroke_rect(r[0], r[1], r[2], r[3], radius, t, kEdge, kD);
  if (o.text_supported()) {
    // The label takes at most 62 percent of the button's height: at 10 px per mm a 45 px high
    // button gets 27.9 px, a 75 px one the full 34.
    const float size = std::min(3.4f * p, 0.62f * r[3]);
    o.text(r[0] + r[2] / 2, r[1] + (r[3] - size) / 2, size, kLabel, label, OverlayAlign::Center, kD);
  }
}

void draw_pad(const HostWindow::Backend& b, HostOverlay& o) {
  const PadLayout l = compute_pad_layout(b);
  const float p = b.geometry.px_per_mm;
  const uint16_t pressed = active_touch_buttons(b);
  const float a = l.dpad_arm, r = l.dpad_r, cx = l.dpad_x, cy = l.dpad_y;
  // The outline scales with the screen's density but is never thinner than 2 pixels.
  const float t = std::max(0.45f * p, 2.0f);
  o.fill_rect(cx - a / 2, cy - r, a, 2 * r, 0.2f * a, kPanel, kD);
  o.fill_rect(cx - r, cy - a / 2, 2 * r, a, 0.2f * a, kPanel, kD);
  // A pressed arm is lit from its tip to the edge of the centre square, a length of r - a / 2: 70
  // px for r = 115 and a = 90.
  if (pressed & kPadUp) o.fill_rect(cx - a / 2, cy - r, a, r - a / 2, 0.2f * a, kPressed, kD);
  if (pressed & kPadDown) o.fill_rect(cx - a / 2, cy + a / 2, a, r - a / 2, 0.2f * a, kPressed, kD);
  if (pressed & kPadLeft) o.fill_rect(cx - r, cy - a / 2, r - a / 2, a, 0.2f * a, kPressed, kD);
  if (pressed & kPadRight) o.fill_rect(cx + a / 2, cy - a / 2, r - a / 2, a, 0.2f * a, kPressed, kD);
  o.stroke_rect(cx - a / 2, cy - r, a, 2 * r, 0.2f * a, t, kEdge, kD);
  o.stroke_rect(cx - r, cy - a / 2, 2 * r, a, 0.2f * a, t, kEdge, kD);
  draw_round_button(o, l.a_x, l.a_y, l.a_r, (pressed & kPadA) != 0, OverlayColor{196, 52, 64, 190}, t, p, "A");
  draw_round_button(o, l.b_x, l.b_y, l.b_r, (pressed & kPadB) != 0, OverlayColor{40, 120, 200, 190}, t, p, "B");
  draw_rect_button(o, l.l, 2 * p, (pressed & kPadL) != 0, t, p, "L");
  draw_rect_button(o, l.r, 2 * p, (pressed & kPadR) != 0, t, p, "R");
  draw_rect_button(o, l.select, l.select[3] / 2, (pressed & kPadSelect) != 0, t, p, "SELECT");
  draw_rect_button(o, l.start, l.start[3] / 2, (pressed & kPadStart) != 0, t, p, "START");
}

void draw_toggle(const HostWindow::Backend& b, HostOverlay& o) {
  const PadLayout l = compute_pad_layout(b);
  const float x = l.toggle[0], y = l.toggle[1], w = l.toggle[2], h = l.toggle[3];
  bool held = false;
  for (const TouchSlot& s : b.touch.slots) held = held || (s.in_use && s.on_toggle);
  // A finger on the toggle comes first, then whether the pad is shown or hidden.
  const OverlayColor fill = held ? OverlayColor{80, 210, 255, 170}
                            : b.touch.pad_visible ? OverlayColor{255, 214, 74, 120}
                                                  : OverlayColor{20, 26, 38, 110};
  o.fill_rect(x, y, w, h, 0.3f * h, fill, kD);
  o.stroke_rect(x, y, w, h, 0.3f * h, 1.5f, OverlayColor{230, 238, 248, 150}, kD);
  const OverlayColor icon{230, 238, 248, 190};
  const float e = 0.18f * h, cx = x + 0.32f * w, cy = y + 0.5f * h;
  o.fill_rect(cx - 0.4f * e, cy - 1.2f * e, 0.8f * e, 2.4f * e, 0, icon, kD);
  o.fill_rect(cx - 1.2f * e, cy - 0.4f * e, 2.4f * e, 0.8f * e, 0, icon, kD);
  o.fill_circle(x + 0.68f * w, y + 0.5f * h - 0.5f * e, 0.55f * e, icon, kD);
  o.fill_circle(x + 0.8f * w, y + 0.5f * h + 0.5f * e, 0.55f * e, icon, kD);
}

void draw_long_press_progress(const HostWindow::Backend& b, HostOverlay& o) {
  TouchHub& hub = TouchHub::instance();
  const uint32_t total = hub.gesture_config().long_press_ms;
  // A length of 0 would make the division below meaningless, so no ring is drawn.
  if (total == 0) return;
  const float p = b.geometry.px_per_mm;
  const uint32_t now = touch_clock_ms();
  for (const TouchPointSnapshot& s : hub.points()) {
    if (s.moved || s.long_pressed) continue;
    const int64_t held = static_cast<int64_t>(now) - static_cast<int64_t>(s.down_ms);
    // Nothing shows for the first 150 ms, so short taps do not make a ring flash up.
    if (held < 150) continue;
    // The share is also the arc's end in turns: 325 ms of a 650 ms press draws half a circle.
    const float share = std::min(static_cast<float>(held) / static_cast<float>(total), 1.0f);
    o.arc(s.drawable_x, s.drawable_y, 7 * p, 1.2f * p, 0, share, OverlayColor{80, 210, 255, 200}, kD);
  }
}

}  // namespace

void draw_host_chrome(HostWindow::Backend& b, HostOverlay& overlay, bool menu_open) {
  if (menu_open) return;
  // The game's overlay is drawn first, so the pad and the toggle lie on top of it.
  if (b.geometry.overlay != nullptr) b.geometry.overlay(&overlay);
  const TouchState& t = b.touch;
  if (t.pad_visible && t.controls_enabled) draw_pad(b, overlay);
  if (t.game_touch && (t.controls_enabled || t.mouse_emulation)) draw_toggle(b, overlay);
  const uint32_t claims = t.game_touch ? t.claims : 0;
  // The ring is shown only when the game has not claimed the long press and there is a menu.
  // Claims count only while game touch is on.
  if ((claims & TouchHub::kClaimLongPress) == 0 && b.menu.menu != nullptr) draw_long_press_progress(b, overlay);
}

// --- HostWindow's touch operations ---

void HostWindow::configure_touch(bool enabled, uint32_t claims, int pad_mode, bool emulation) {
  Backend* b = backend();
  if (b == nullptr) return;
  TouchState& t = b->touch;
  t.game_touch = enabled;
  t.claims = claims;
  t.mouse_emulation = emulation;
  if (emulation) {
    SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "1");
    // Must come before the default below, which shows the pad only with controls enabled. A later
    // call without emulation does not switch them off again.
    t.controls_enabled = true;
  }
  // A saved or chosen visibility takes precedence over the mode passed in.
  if (!t.pad_visibility_loaded) t.pad_visible = pad_mode > 0 && t.controls_enabled;
  TouchHub& hub = TouchHub::instance();
  hub.set_claims(enabled ? claims : 0);
  // The second time is 450 only if game touch is on and the long press is claimed, otherwise 650.
  hub.set_timing(350, enabled && (claims & TouchHub::kClaimLongPress) != 0 ? 450 : 650);
  const int32_t* in = b->geometry.insets;
  std::fprintf(stderr,
               "host_window: touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f insets=%d,%d,%d,%d\n",
               enabled ? "game" : "none", claims, t.pad_visible ? "visible" : "hidden",
               t.pad_visibility_loaded ? "saved" : "default", emulation ? "on" : "off",
               static_cast<double>(b->geometry.px_per_mm), in[0], in[1], in[2], in[3]);
}

void HostWindow::set_touch_config_dir(const char* folder) {
  if (Backend* b = backend()) load_touch_config(*b, folder);
}

bool HostWindow::touch_pad_visible() const {
  const Backend* b = backend();
  return b != nullptr && b->touch.pad_visible;
}

void HostWindow::set_touch_pad_visible(bool visible) {
  if (Backend* b = backend()) set_pad_visible(*b, visible);
}

}  // namespace korvane
