// The menu's state behind its opaque handle, shared by the model, the
// standard set and the two renderers. Not part of the C interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/runtime_ui.h"

struct OstrikRuntimeUi {
  OstrikRuntimeUiConfig config;
  char** sections;  // owned names, in order of first appearance
  size_t section_count;
  size_t section_index;
  size_t entry_index;
  int32_t open;
  int32_t in_section;  // 0: the section list has focus
  char folder[192];    // below the section; "" at its top page
  size_t depth;
  size_t saved_entry[8];
  int32_t status_ticks;  // drawn frames the status stays
  char status[48];
  const OstrikRuntimeUiItem* pending;  // action awaiting its second press
  int32_t editing;
  char edit_buffer[128];
  float backdrop_dim;
  float backdrop_opacity;
  char toast_title[96];
  char toast_body[320];
  // Built by the standard set; null for a menu made from the host's own items.
  OstrikRuntimeUiItem* standard_items;
  const char** view_mode_labels;
  int32_t* view_mode_values;
  const char** confirm_texts;  // parallel to standard_items
};

namespace korvane::runtime_ui {

inline constexpr int32_t kSavedTicks = 90;
inline constexpr int32_t kStatusTicks = 180;
inline constexpr size_t kMaxDepth = 8;

// One row of a page: an item, or a folder named by a piece of some item's path.
struct PageEntry {
  const OstrikRuntimeUiItem* item;
  const char* name;  // folder name, not terminated
  size_t name_len;
};

bool page_entry_at(const OstrikRuntimeUi* ui, size_t n, PageEntry* out);
const char* item_confirm_text(const OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item);

}  // namespace korvane::runtime_ui
