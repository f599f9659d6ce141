// The windowed run's settings menu: the standard set this game asks for, the
// run's own items, then the game's, attached to the window for its lifetime.
// The view follows the menu's view mode and, when resize-driven, the window.
#include "app/runtime_menu.h"

#include <cstdio>
#include <vector>

#include "app/run_state.h"
#include "app/runtime_ui_bindings.h"
#include "app/view_geometry.h"
#include "gba/ppu.h"
#include "gba/ws_globals.h"
#include "host/host_window.h"
#include "host/runtime_ui.h"

namespace korvane {

namespace {

constexpr uint64_t kRunMask = 0x7C23;     // fullscreen, scale, linear filter, audio, volume, resume, save, load
// Differs from kRunMask only by 0x6000, the two bits for save and load. run_items adds its own
// pair under Assist Tools, so leaving the bits in would list both actions twice.
constexpr uint64_t kAssistMask = 0x1C23;  // the assist items bring their own save and load
// Set in neither mask, because create_runtime_menu adds it only when there is more than one view
// mode to choose from.
constexpr uint64_t kViewModeBit = 0x4;

// The item starts zeroed, so an action keeps a zero range. The default range of 0 to 1 in steps of
// 1 is what the toggles use. The strings are held as pointers and must outlive the item.
OstrikRuntimeUiItem menu_item(const char* key, const char* section, const char* label, const char* help,
                              int32_t kind, int32_t min = 0, int32_t max = 1, int32_t step = 1) {
  OstrikRuntimeUiItem it{};
  it.key = key;
  it.section = section;
  it.label = label;
  it.help = help;
  it.kind = kind;
  if (kind != OSTRIK_RUNTIME_UI_KIND_ACTION) {
    it.min = min;
    it.max = max;
    it.step = step;
  }
  return it;
}

// The run's own items, in menu order.
std::vector<OstrikRuntimeUiItem> run_items(const RunOptions& o, int32_t slot_count) {
  const bool assist = o.assist_tools_offered != 0;
  const char* tools = "Assist Tools";
  std::vector<OstrikRuntimeUiItem> items;
  // The range is in percent and matches the 0.25 to 4.0 factor that runtime_ui_set clamps to.
  // Change both together.
  if (o.gyro_supported)
    items.push_back(menu_item("input.gyro_sensitivity", "Motion", "Gyro sensitivity",
                              "Adjust phone or controller motion steering.", OSTRIK_RUNTIME_UI_KIND_INT, 25, 400, 25));
  if (assist)
    items.push_back(menu_item("assist.enabled", tools, "Assist Tools", "Enable save states, fast-forward, and rewind.",
                              OSTRIK_RUNTIME_UI_KIND_TOGGLE));
  items.push_back(menu_item("system.state_slot", assist ? tools : "System", "State slot",
                            "Slot used by Save state and Load state (slots 1-9 also have function-key shortcuts).",
                            OSTRIK_RUNTIME_UI_KIND_INT, 1, slot_count, 1));
  if (assist) {
    items.push_back(menu_item("system.save_state", tools, "Save state", "Save the current position to this slot.",
                              OSTRIK_RUNTIME_UI_KIND_ACTION));
    items.push_back(menu_item("system.load_state", tools, "Load state", "Restore the selected state slot.",
                              OSTRIK_RUNTIME_UI_KIND_ACTION));
    items.push_back(menu_item("assist.fast_forward", tools, "Fast-forward",
                              "Run without the normal frame limiter until switched off.",
                              OSTRIK_RUNTIME_UI_KIND_TOGGLE));
    // The limits 2 and 10 repeat the clamp in runtime_ui_set.
    items.push_back(menu_item("assist.fast_forward_speed", tools, "Fast-forward speed",
                              "Target emulation multiplier while Fast-forward is active.", OSTRIK_RUNTIME_UI_KIND_INT,
                              2, 10, 1));
    // With zero seconds set_up_rewind gives the history no capacity, so the action would never
    // find a point to return to.
    if (o.rewind_seconds != 0)
      items.push_back(menu_item("assist.rewind", tools, "Rewind 1 second",
                                "Return to an earlier point kept in temporary memory.", OSTRIK_RUNTIME_UI_KIND_ACTION));
  }
  items.push_back(menu_item("display.fps_readout", "Display", "Show FPS", "Presents-per-second in the window title bar.",
                            OSTRIK_RUNTIME_UI_KIND_TOGGLE));
  // A null list counts as empty whatever its count says. Keys must differ from the run's own,
  // since the bindings test those first and the game's callbacks would not see them.
  for (size_t i = 0; o.menu_items != nullptr && i < o.menu_item_count; ++i) items.push_back(o.menu_items[i]);
  return items;
}

}  // namespace

// Needs ui.window and ui.state_slot_count filled in beforehand; without a window no menu is made.
// The context is handed over by address as the callbacks' user data, so it has to stay in place
// until destroy_runtime_menu.
void create_runtime_menu(RunState& run) {
  const RunOptions& o = run.options;
  RuntimeUiContext& ui = run.ui;
  if (ui.window == nullptr) return;
  const std::vector<OstrikRuntimeUiItem> extras = run_items(o, ui.state_slot_count);

  // Bit n offers view mode n, so faithful (1) is there from the start. The other modes need a
  // maximum width of at least 241, one pixel more than the 240 of the faithful view, or they would
  // have nothing to add.
  uint32_t view_modes = 1;
  if (o.widescreen_supported && o.widescreen_max_width >= 241) view_modes |= 2;
  if (o.adaptive_view_supported && o.resize_view_capable && o.resize_max_width >= 241) view_modes |= 4;

  OstrikRuntimeUiStandardConfig sc{};
  sc.base.title = (o.game_title != nullptr && o.game_title[0] != '\0') ? o.game_title : "korvane";
  sc.base.subtitle = "Game Boy Dudediz runtime settings";
  sc.base.user = &ui;
  sc.base.get = runtime_ui_get;
  sc.base.set = runtime_ui_set;
  sc.base.action = runtime_ui_action;
  sc.base.enabled = runtime_ui_enabled;
  sc.base.get_text = runtime_ui_get_text;
  sc.base.set_text = runtime_ui_set_text;
  sc.base.theme = "gba";
  sc.base.flags = o.menu_flag ? OSTRIK_RUNTIME_UI_FLAG_TOUCH : 0u;
  // The view mode item is left out when faithful is the only choice. With assist tools and
  // widescreen offered, view_modes is 3 and the mask is 0x1C23 | 0x4 = 0x1C27.
  sc.standard_items = (o.assist_tools_offered ? kAssistMask : kRunMask) | (view_modes != 1 ? kViewModeBit : 0);
  sc.view_modes = view_modes;
  sc.extra_items = extras.data();
  sc.extra_item_count = extras.size();
  sc.state_slot_count = ui.state_slot_count;
  ui.menu = ostrik_runtime_ui_create_standard(&sc);  // the items are copied; their strings are constants
  ui.window->set_runtime_ui(ui.menu);
}

// The window lets go of the menu before it is destroyed, so it is not left holding a dead pointer.
// Clearing ui.menu does the same for the context.
void destroy_runtime_menu(RunState& run) {
  RuntimeUiContext& ui = run.ui;
  if (ui.window != nullptr) ui.window->set_runtime_ui(nullptr);
  ostrik_runtime_ui_destroy(ui.menu);
  ui.menu = nullptr;
}

// Only the total size is compared with the current frame, so a geometry that merely splits the
// same margins differently counts as unchanged.
bool apply_view_geometry(RunState& run, const ViewGeometry& g) {
  gba::GbaPpu& ppu = *run.ppu;
  if (static_cast<uint32_t>(g.width) == ppu.frame_width() && static_cast<uint32_t>(g.height) == ppu.frame_height())
    return false;
  HostWindow* window = run.window.get();
  // The window goes first because it can refuse. Up to here the PPU still has its old margins, so
  // a refusal leaves the two in agreement.
  if (window == nullptr || !window->set_surface_size(g.width, g.height)) return false;
  ppu.set_view_margins(static_cast<uint32_t>(g.margin_left), static_cast<uint32_t>(g.margin_right),
                       static_cast<uint32_t>(g.margin_top), static_cast<uint32_t>(g.margin_bottom));
  // From here on the margins and sizes are read back from the PPU, not from g, so the window, the
  // published view and the present buffer follow what the PPU really uses.
  window->set_view_margins(ppu.margin_left(), ppu.margin_right(), ppu.margin_top(), ppu.margin_bottom());
  run.args.view_width = static_cast<int32_t>(ppu.frame_width());
  ws_publish_view(ppu.margin_left(), ppu.margin_right());
  const bool margins = (g.margin_left | g.margin_right | g.margin_top | g.margin_bottom) != 0;
  // Runs once, at the first view with margins. The flag stays set when the view later returns to
  // no margins, so the hook is not called again.
  if (margins && run.options.install_widescreen != nullptr && !run.widescreen_installed) {
    run.widescreen_installed = true;
    run.options.install_widescreen();
  }
  if (run.options.frame_view != nullptr) call_frame_view(run);
  // The frame size has changed, so the buffer is resized and zeroed; pixels laid out for the old
  // width would be meaningless.
  run.present_buffer.assign(ppu.frame_bytes(), 0);
  return true;
}

// A fixed mode is applied once, on the call after the menu changed it. The resize-driven mode is
// worked out anew on each call, and apply_view_geometry turns the calls without a size change into
// no-ops.
bool view_update(RunState& run) {
  const RunOptions& o = run.options;
  RuntimeUiContext& ui = run.ui;
  HostWindow* window = run.window.get();
  if (!run.windowed || window == nullptr || !window->is_open()) return false;
  if (ui.view_mode_changed != 0) {
    ui.view_mode_changed = 0;
    window->set_resize_driven_view(ui.view_mode == 2);
    // Mode 2 falls through instead, so its first geometry is computed in this same call.
    if (ui.view_mode != 2) return apply_view_geometry(run, fixed_view_geometry(ui.view_mode, o.widescreen_max_width));
  }
  uint8_t prefs[2] = {0, 0};  // faithful request, anchor top
  if (o.presentation_prefs != nullptr) o.presentation_prefs(prefs);
  // Set before the mode test, so the anchor preference also reaches the fixed modes.
  window->set_presentation_anchor_top(prefs[1] != 0);
  if (ui.view_mode != 2) return false;
  int dw = 0, dh = 0;
  if (!window->drawable_size(&dw, &dh)) return false;
  // The game can ask for the plain 240x160 view while the menu stays in mode 2. Once the request
  // is dropped, the next call goes back to the window's size.
  if (prefs[0] != 0) return apply_view_geometry(run, geometry_of(240, 160));
  const bool density = run.args.view_density != 0 || o.view_density_default != 0;
  const ViewGeometry g =
      density ? density_view_geometry(dw, dh, {o.resize_max_width, o.resize_max_height, window->px_per_mm(),
                                               o.min_mm_per_pixel, run.args.view_zoom})
              : aspect_view_geometry(dw, dh, o.resize_max_width, o.resize_max_height);
  const bool changed = apply_view_geometry(run, g);
  if (changed && !run.quiet) {
    std::fprintf(stderr, "[korvane:runtime] resize-driven view: drawable=%dx%d logical=%ux%u margins=%u/%u\n", dw, dh,
                 static_cast<unsigned>(g.width), static_cast<unsigned>(g.height),
                 static_cast<unsigned>(g.margin_left), static_cast<unsigned>(g.margin_right));
  }
  return changed;
}

}  // namespace korvane
