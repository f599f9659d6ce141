// The settings menu is not part of this build yet: no menu is created, and
// the view keeps the geometry the set-up gave it.
#include "app/runtime_menu.h"

namespace korvane {

void create_runtime_menu(RunState&) {}
void destroy_runtime_menu(RunState&) {}
bool view_update(RunState&) { return false; }

}  // namespace korvane
