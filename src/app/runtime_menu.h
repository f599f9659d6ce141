// The runtime settings menu of a windowed run and the view geometry it
// drives: the menu's creation and tear-down, and the per-frame view update.
#pragma once

namespace korvane {

struct RunState;

void create_runtime_menu(RunState& run);
void destroy_runtime_menu(RunState& run);
// Once per presented frame; true when the view geometry changed.
bool view_update(RunState& run);
struct ViewGeometry;
// False (and nothing touched) when unchanged or refused by the window.
bool apply_view_geometry(RunState& run, const ViewGeometry& g);

}  // namespace korvane
