// The panel registry: which page and column each panel of the launcher sits
// in, when it applies, and what draws it.
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/panels.h"
#include "launcher/window/settings_panels.h"

namespace {

// Keeps the launcher's fixed table of panels and answers lookups in it by id and by availability.
// A row with a null id ends the table, so callers walk it without a count and a new panel has to
// go before that row.
constexpr LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

extern "C" const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

extern "C" const LauncherPanel* launcher_panel_find(const char* id) {
  if (id == nullptr) return nullptr;
  for (const LauncherPanel* p = kPanelRegistry; p->id != nullptr; ++p) {
    if (std::strcmp(p->id, id) == 0) return p;
  }
  return nullptr;
}

extern "C" int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model) {
  if (panel == nullptr) return 0;
  // A panel without a test applies to any model, even a null one; a panel with a test needs a
  // model, and its answer is folded to 0 or 1.
  if (panel->available == nullptr) return 1;
  return model != nullptr && panel->available(model) != 0 ? 1 : 0;
}
