// The panel registry: which page and column each panel of the launcher sits
// in, when it applies, and what draws it. The Dashboard, Controller and
// Settings pages fill the draw functions in; until then they draw nothing.
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/panels.h"

namespace {

void draw_nothing(LauncherModel*, const LauncherTheme*) {}

int avail_identity(const LauncherModel* m) { return m->avail_netplay; }
int avail_save(const LauncherModel* m) { return m->avail_save_file; }
int avail_tpak(const LauncherModel* m) { return m->avail_transfer_pak; }
int avail_input(const LauncherModel* m) { return m->avail_mouse != 0 || m->avail_gyro != 0 ? 1 : 0; }
int avail_system(const LauncherModel* m) { return m->avail_bios; }
int avail_solar(const LauncherModel* m) { return m->avail_solar; }

constexpr LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, draw_nothing},
    {"save", 0, 2, avail_save, draw_nothing},
    {"tpak", 0, 1, avail_tpak, draw_nothing},
    {"video", 1, 0, nullptr, draw_nothing},
    {"audio", 1, 1, nullptr, draw_nothing},
    {"input", 1, 1, avail_input, draw_nothing},
    {"system", 1, 1, avail_system, draw_nothing},
    {"solar", 1, 1, avail_solar, draw_nothing},
    {"hotkeys", 1, 2, nullptr, draw_nothing},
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
  if (panel->available == nullptr) return 1;
  return model != nullptr && panel->available(model) != 0 ? 1 : 0;
}
