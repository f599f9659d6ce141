// The settings menu's six callbacks for a run: the keys the run answers
// itself, and the game description's callbacks for everything else. The
// user data is the run's RuntimeUiContext.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/runtime_ui.h"

namespace korvane {

int runtime_ui_get(void* user, const OstrikRuntimeUiItem* item, int32_t* out);
int runtime_ui_set(void* user, const OstrikRuntimeUiItem* item, int32_t value);
int runtime_ui_action(void* user, const OstrikRuntimeUiItem* item);
int runtime_ui_enabled(void* user, const OstrikRuntimeUiItem* item);
int runtime_ui_get_text(void* user, const OstrikRuntimeUiItem* item, char* buffer, size_t size);
int runtime_ui_set_text(void* user, const OstrikRuntimeUiItem* item, const char* text);

}  // namespace korvane
