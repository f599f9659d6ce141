// What dispatch asks of run-time translation. Nothing is compiled at run
// time yet, so every answer is "nothing": no compiled function ran, RAM code
// follows the static tables. overlay_loader_init installs these as the
// dispatcher's overlay hooks.
#include "selfheal/overlay_dispatch.h"

#include "runtime/dispatch.h"

extern "C" {

int overlay_try_dispatch(uint32_t, uint32_t) { return 0; }
int overlay_ram_dispatch_enabled(void) { return 0; }
int overlay_static_ram_dispatch_allowed(uint32_t) { return 0; }

}  // extern "C"

namespace korvane {

void overlay_install_dispatch_hooks() {
  g_runtime_overlay_hooks = {overlay_try_dispatch, overlay_ram_dispatch_enabled, overlay_static_ram_dispatch_allowed};
}

}  // namespace korvane
