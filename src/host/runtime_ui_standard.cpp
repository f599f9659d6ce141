// The settings most hosts share, chosen by a mask; the host's own items
// follow them and its callbacks give them meaning.
#include <cstdlib>

#include "host/runtime_ui_standard.h"
#include "host/runtime_ui_state.h"

// A value is the index of its label, so 2 means "Exclusive". Reordering a list changes what stored
// values mean, and its length must agree with the max and choice count in kStandard.
const char* const kFullscreenChoices[3] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[2] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[4] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};
const char kReturnToLauncherConfirmText[] = "Press again for the launcher";
const char kQuitConfirmText[] = "Press again to quit";

namespace {

enum Kind { kToggle, kInt, kChoice, kAction };

// Which range an item takes from the descriptor instead of its own max.
enum Range { kFixed, kWindowScale, kResolutionScale, kStateSlots, kViewModes };

// One row of the table below. Rows are templates: creation copies them into the items and then
// applies the host's limits.
struct StandardItem {
  // Bit number in the host's standard_items mask that switches the row on.
  int bit;
  const char* key;
  const char* section;
  const char* label;
  const char* help;
  Kind kind;
  int32_t min, max, step;
  const char* const* choices;
  size_t choice_count;
  // Anything but kFixed makes creation replace the max, or for view modes the choices.
  Range range;
  // Text for a second-press confirmation, or null. A row that sets it needs its bit in
  // kConfirmBits.
  const char* confirm;
};

// In page order; bit 19 places two items.
const StandardItem kStandard[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", kChoice, 0, 2, 1,
     kFullscreenChoices, 3, kFixed, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", kInt, 1, 8, 1,
     nullptr, 0, kWindowScale, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", kChoice, 0,
     2, 1, nullptr, 0, kViewModes, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", kToggle, 0, 1,
     1, nullptr, 0, kFixed, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", kInt, 0, 100, 10,
     nullptr, 0, kFixed, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", kInt, 0, 100, 10,
     nullptr, 0, kFixed, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
     kToggle, 0, 1, 1, nullptr, 0, kFixed, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", kToggle, 0, 1, 1,
     nullptr, 0, kFixed, nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", kChoice, 0,
     1, 1, kTextureFilterChoices, 2, kFixed, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", kChoice,
     0, 3, 1, kFmvFilterChoices, 4, kFixed, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", kInt,
     1, 8, 1, nullptr, 0, kResolutionScale, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
     kToggle, 0, 1, 1, nullptr, 0, kFixed, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", kToggle, 0, 1, 1,
     nullptr, 0, kFixed, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", kToggle, 0, 1, 1, nullptr, 0, kFixed,
     nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", kInt, 0, 100, 5, nullptr, 0, kFixed,
     nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", kAction, 0, 0, 0,
     nullptr, 0, kFixed, nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", kInt, 1, 10, 1,
     nullptr, 0, kStateSlots, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", kAction, 0, 0, 0, nullptr, 0,
     kFixed, nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", kAction, 0, 0, 0, nullptr, 0,
     kFixed, nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", kToggle, 0, 1, 1,
     nullptr, 0, kFixed, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", kAction, 0, 0, 0, nullptr, 0, kFixed,
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
     kAction, 0, 0, 0, nullptr, 0, kFixed, kReturnToLauncherConfirmText},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", kAction, 0, 0, 0, nullptr, 0, kFixed,
     kQuitConfirmText},
};

// Bits whose rows carry a confirm text. The confirms array is allocated just for these, and the
// fill loop writes to it without a check, so a confirm row missing here would write through null.
constexpr uint64_t kConfirmBits = (1ull << 17) | (1ull << 18);

// Treats zero and negative limits as unset, so a zeroed config gets the default: (0, 8) gives 8
// and (4, 8) gives 4.
int32_t or_default(int32_t v, int32_t fallback) { return v < 1 ? fallback : v; }

// Holds the arrays until the menu takes them over. It has no destructor on purpose of ownership:
// failure paths must call release, while success simply leaves the memory with the menu.
// Unallocated members are null, which free accepts.
struct Storage {
  OstrikRuntimeUiItem* items = nullptr;
  const char** labels = nullptr;
  int32_t* values = nullptr;
  const char** confirms = nullptr;
  void release() {
    free(items);
    free(labels);
    free(values);
    free(confirms);
  }
};

}  // namespace

// Builds one item array from the chosen table rows plus the host's extras and creates the menu
// from it. Returns null for a null config, an empty selection, a failed allocation or a failed
// create, with its own arrays released.
extern "C" OstrikRuntimeUi* ostrik_runtime_ui_create_standard(const OstrikRuntimeUiStandardConfig* config) {
  if (!config) return nullptr;
  const uint64_t mask = config->standard_items;
  // Bit 19 counts once in the popcount but places two rows, hence the extra one. Bits 0 and 19
  // with two extra items give 2 + 1 + 2 = 5. A set bit without a row just leaves a slot unused.
  size_t total = static_cast<size_t>(__builtin_popcountll(mask)) + ((mask >> 19) & 1) + config->extra_item_count;
  // A count without an array is ignored, so it is taken back out of the total.
  if (!config->extra_items) total -= config->extra_item_count;
  if (total == 0) return nullptr;

  Storage st;
  // Zeroed memory leaves fields the loop does not set, such as choice_values on most rows, null.
  st.items = static_cast<OstrikRuntimeUiItem*>(calloc(total, sizeof(OstrikRuntimeUiItem)));
  if (!st.items) return nullptr;
  if (mask & kConfirmBits) {
    // Parallel to items: the same index serves both, and entries without a confirm text stay null.
    st.confirms = static_cast<const char**>(calloc(total, sizeof(const char*)));
    if (!st.confirms) {
      st.release();
      return nullptr;
    }
  }
  size_t view_count = 0;
  if (mask & (1ull << 2)) {
    st.labels = static_cast<const char**>(calloc(3, sizeof(const char*)));
    st.values = static_cast<int32_t*>(calloc(3, sizeof(int32_t)));
    if (!st.labels || !st.values) {
      st.release();
      return nullptr;
    }
    // Native is added without looking at view_modes, so the list is never empty. The array keeps
    // the host's label pointer, not a copy of the text, so that string must outlive its use by the
    // menu.
    st.labels[view_count] = config->view_mode_native_label ? config->view_mode_native_label : "Native";
    st.values[view_count++] = 0;
    // Bit v of view_modes enables value v. With view_modes = 4 the labels are Native and Adaptive
    // and the values {0, 2}; the value array is what keeps Adaptive at 2 although it sits at index
    // 1.
    if (config->view_modes & 2u) {
      st.labels[view_count] = config->view_mode_wide_label ? config->view_mode_wide_label : "16:9 fixed";
      st.values[view_count++] = 1;
    }
    if (config->view_modes & 4u) {
      st.labels[view_count] = config->view_mode_adaptive_label ? config->view_mode_adaptive_label : "Adaptive";
      st.values[view_count++] = 2;
    }
  }

  size_t n = 0;
  // Table order, not bit order, decides the order of the items; both rows with bit 19 pass the
  // test below.
  for (const StandardItem& s : kStandard) {
    if (!(mask & (1ull << s.bit))) continue;
    OstrikRuntimeUiItem& it = st.items[n];
    it.key = s.key;
    it.section = s.section;
    it.label = s.label;
    it.help = s.help;
    it.kind = s.kind == kToggle   ? OSTRIK_RUNTIME_UI_KIND_TOGGLE
              : s.kind == kInt    ? OSTRIK_RUNTIME_UI_KIND_INT
              : s.kind == kChoice ? OSTRIK_RUNTIME_UI_KIND_CHOICE
                                  : OSTRIK_RUNTIME_UI_KIND_ACTION;
    it.min = s.min;
    it.max = s.max;
    it.step = s.step;
    it.choices = s.choices;
    it.choice_count = s.choice_count;
    // Host limits replace the max alone, so a window scale limit of 4 gives the range 1 to 4.
    switch (s.range) {
      case kWindowScale: it.max = or_default(config->max_window_scale, 8); break;
      case kResolutionScale: it.max = or_default(config->max_resolution_scale, 8); break;
      case kStateSlots: it.max = or_default(config->state_slot_count, 10); break;
      case kViewModes:
        it.choices = st.labels;
        // The max stays 2 even when fewer modes are offered, so the count and value array describe
        // the real choices.
        it.choice_count = view_count;
        it.choice_values = st.values;
        break;
      case kFixed: break;
    }
    if (s.confirm) st.confirms[n] = s.confirm;
    ++n;
  }
  // Extras follow the standard rows. The structs are copied, but pointers inside them still refer
  // to the host's data.
  for (size_t i = 0; config->extra_items && i < config->extra_item_count; ++i) st.items[n++] = config->extra_items[i];

  // Works on a copy so the host's config is not changed; any items set in its base are replaced.
  OstrikRuntimeUiConfig base = config->base;
  base.items = st.items;
  // Uses the number of slots filled, which can be less than the number allocated.
  base.item_count = n;
  OstrikRuntimeUi* ui = ostrik_runtime_ui_create(&base);
  if (!ui) {
    st.release();
    return nullptr;
  }
  // From here the arrays belong to the menu. The handover waits until create has succeeded, so the
  // failure path above can still release them.
  ui->standard_items = st.items;
  ui->view_mode_labels = st.labels;
  ui->view_mode_values = st.values;
  ui->confirm_texts = st.confirms;
  return ui;
}
