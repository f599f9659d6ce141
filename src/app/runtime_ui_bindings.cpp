/*
 * Answers the settings menu by comparing an item's key with the keys the run knows and reading or
 * changing the window or the shared context; other keys go to the game's optional callbacks in
 * RunOptions. Window settings take effect at once, while view mode, save, load and rewind are only
 * noted in the context for the run to pick up later. Get, set, action and the text calls return 0
 * when nobody handled the item. The user pointer has to be the RuntimeUiContext given at menu
 * creation.
 */
#include "app/runtime_ui_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "app/run_options.h"
#include "app/runtime_ui_context.h"
#include "host/host_window.h"

namespace korvane {

namespace {

RuntimeUiContext* context_of(void* user) { return static_cast<RuntimeUiContext*>(user); }

// Compares the text, not the pointers, so an item built elsewhere with the same key matches. A
// null key matches nothing.
bool is(const OstrikRuntimeUiItem* item, std::string_view key) { return item->key && key == item->key; }

// The assist switch itself is exempt: if it were disabled along with the rest, it could not be
// turned back on.
bool needs_assist(std::string_view key) {
  return (key.substr(0, 7) == "assist." && key != "assist.enabled") || key == "system.state_slot" ||
         key == "system.save_state" || key == "system.load_state";
}

}  // namespace

int runtime_ui_get(void* user, const OstrikRuntimeUiItem* item, int32_t* out) {
  RuntimeUiContext* ui = context_of(user);
  if (ui == nullptr || ui->window == nullptr || item == nullptr || out == nullptr || item->key == nullptr) return 0;
  HostWindow& w = *ui->window;
  if (is(item, "display.fullscreen")) {
    *out = w.fullscreen();
  } else if (is(item, "display.window_scale")) {
    *out = w.window_scale();
  } else if (is(item, "display.view_mode")) {
    *out = ui->view_mode;
  } else if (is(item, "graphics.linear_filter")) {
    *out = w.linear_filter() ? 1 : 0;
  } else if (is(item, "audio.enabled")) {
    *out = w.audio_enabled() ? 1 : 0;
  } else if (is(item, "audio.volume")) {
    *out = w.volume();
  } else if (is(item, "system.state_slot")) {
    *out = ui->state_slot;
  } else if (is(item, "display.fps_readout")) {
    *out = w.fps_readout() ? 1 : 0;
  } else if (is(item, "assist.enabled")) {
    *out = ui->assist_enabled;
  } else if (is(item, "assist.fast_forward")) {
    *out = ui->fast_forward;
  } else if (is(item, "assist.fast_forward_speed")) {
    *out = ui->fast_forward_speed;
  } else if (is(item, "input.gyro_sensitivity") && ui->gyro_factor != nullptr) {
    *out = static_cast<int32_t>(std::lround(*ui->gyro_factor * 100.0f));
  } else {
    // Gyro sensitivity also lands here when no gyro factor is bound.
    if (ui->options == nullptr || ui->options->get_setting == nullptr) return 0;
    int value = 0;
    if (!ui->options->get_setting(item->key, &value)) return 0;
    *out = value;
  }
  return 1;
}

int runtime_ui_set(void* user, const OstrikRuntimeUiItem* item, int32_t v) {
  RuntimeUiContext* ui = context_of(user);
  if (ui == nullptr || ui->window == nullptr || item == nullptr || item->key == nullptr) return 0;
  HostWindow& w = *ui->window;
  if (is(item, "display.fullscreen")) {
    w.set_fullscreen(v);
  } else if (is(item, "display.window_scale")) {
    // adjust_scale takes a difference: going from scale 2 to 5 passes 3.
    w.adjust_scale(v - w.window_scale());
  } else if (is(item, "display.view_mode")) {
    ui->view_mode = v;
    // view_update applies the mode on its next call and clears this flag; the geometry is not
    // touched from inside the menu callback.
    ui->view_mode_changed = 1;
  } else if (is(item, "graphics.linear_filter")) {
    w.set_linear_filter(v != 0);
  } else if (is(item, "audio.enabled")) {
    w.set_audio_enabled(v != 0);
  } else if (is(item, "audio.volume")) {
    w.set_volume(v);
  } else if (is(item, "system.state_slot")) {
    // Keeps the slot between 1 and the slot count: 0 becomes 1, and 12 of 9 slots becomes 9. Zero
    // must stay out because the pending slots use it for no request.
    ui->state_slot = v < 1 ? 1 : std::min(v, ui->state_slot_count);
  } else if (is(item, "display.fps_readout")) {
    w.set_fps_readout(v != 0);
  } else if (is(item, "assist.enabled")) {
    ui->assist_enabled = v != 0 ? 1 : 0;
    // With assist off the fast-forward item is disabled, so a fast-forward left running could not
    // be switched off from the menu.
    if (v == 0) ui->fast_forward = 0;
  } else if (is(item, "assist.fast_forward")) {
    ui->fast_forward = v != 0 ? 1 : 0;
  } else if (is(item, "assist.fast_forward_speed")) {
    ui->fast_forward_speed = std::clamp(v, 2, 10);
  } else if (is(item, "input.gyro_sensitivity")) {
    if (ui->gyro_factor == nullptr) return 0;
    *ui->gyro_factor = std::clamp(static_cast<float>(v) / 100.0f, 0.25f, 4.0f);
  } else {
    if (ui->options == nullptr) return 0;
    // The game's own setter has the first say. Only when it is absent or returns 0 is the host
    // setter tried, which also gets the window.
    if (ui->options->set_setting != nullptr && ui->options->set_setting(item->key, v)) return 1;
    return ui->options->set_host_setting != nullptr ? ui->options->set_host_setting(&w, item->key, v) : 0;
  }
  return 1;
}

// The run's own actions, resume included, end by closing the menu. A game action returns its
// callback's result directly and leaves the menu as it is.
int runtime_ui_action(void* user, const OstrikRuntimeUiItem* item) {
  RuntimeUiContext* ui = context_of(user);
  if (ui == nullptr || item == nullptr || item->key == nullptr) return 0;
  // The run consumes the requests at its next slot and rewind steps.
  if (is(item, "system.save_state")) {
    ui->pending_save_slot = ui->state_slot;
  } else if (is(item, "system.load_state")) {
    ui->pending_load_slot = ui->state_slot;
  } else if (is(item, "assist.rewind")) {
    ui->pending_rewind = 1;
  } else if (!is(item, "system.resume")) {
    return ui->options != nullptr && ui->options->menu_action != nullptr ? ui->options->menu_action(item->key) : 0;
  }
  ostrik_runtime_ui_close(ui->menu);
  return 1;
}

// Enabled is the answer when nothing objects, even for a null context or item.
int runtime_ui_enabled(void* user, const OstrikRuntimeUiItem* item) {
  RuntimeUiContext* ui = context_of(user);
  if (ui == nullptr || item == nullptr || item->key == nullptr) return 1;
  if (is(item, "display.window_scale")) return ui->window == nullptr || ui->window->fullscreen() == 0;
  // Decided here without asking the game. When assist tools are not offered, the same keys go on
  // to menu_enabled.
  if (ui->assist_tools_offered && needs_assist(item->key)) return ui->assist_enabled != 0;
  if (ui->options != nullptr && ui->options->menu_enabled != nullptr) return ui->options->menu_enabled(item->key);
  return 1;
}

// The run has no text items of its own, so the game's callback answers them all. A zero-sized
// buffer is refused before the callback sees it.
int runtime_ui_get_text(void* user, const OstrikRuntimeUiItem* item, char* buffer, size_t size) {
  RuntimeUiContext* ui = context_of(user);
  if (ui == nullptr || item == nullptr || item->key == nullptr || buffer == nullptr || size == 0 ||
      ui->options == nullptr || ui->options->menu_get_text == nullptr)
    return 0;
  return ui->options->menu_get_text(item->key, buffer, size);
}

int runtime_ui_set_text(void* user, const OstrikRuntimeUiItem* item, const char* text) {
  RuntimeUiContext* ui = context_of(user);
  if (ui == nullptr || item == nullptr || item->key == nullptr || text == nullptr || ui->options == nullptr ||
      ui->options->menu_set_text == nullptr)
    return 0;
  return ui->options->menu_set_text(item->key, text);
}

}  // namespace korvane
