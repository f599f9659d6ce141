// The settings menu's model: sections and folders from the items' paths,
// navigation, the rules for changing values, two-press confirmation, text
// editing and the status and toast texts. Values live with the host.
#include <cstdlib>
#include <cstring>

#include "host/runtime_ui_state.h"

using namespace korvane::runtime_ui;

namespace {

const char* or_empty(const char* s) { return s ? s : ""; }

// "Display/Advanced" is valid; "/x", "a//b" and "a/" are shown nowhere.
bool path_valid(const char* p) {
  if (!p || !p[0]) return true;
  if (p[0] == '/') return false;
  for (size_t i = 0; p[i]; ++i) {
    if (p[i] == '/' && (p[i + 1] == '/' || p[i + 1] == '\0')) return false;
  }
  return true;
}

const char* item_path(const OstrikRuntimeUiItem& it) { return (it.section && it.section[0]) ? it.section : "Settings"; }

void copy_cut(char* dst, size_t capacity, const char* src) {
  if (!dst || capacity == 0) return;
  size_t n = src ? strnlen(src, capacity - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// An empty text sets zero ticks whatever the caller asked for. ostrik_runtime_ui_confirm also
// reads status_ticks, so clearing the status ends a waiting confirmation too.
void show_status(OstrikRuntimeUi* ui, const char* text, int32_t ticks) {
  copy_cut(ui->status, sizeof ui->status, text);
  ui->status_ticks = ui->status[0] ? ticks : 0;
}

// Compares keys rather than pointers, so two records with the same key count as one item; null
// keys compare as empty strings.
bool same_key(const OstrikRuntimeUiItem* a, const OstrikRuntimeUiItem* b) {
  return a && b && strcmp(or_empty(a->key), or_empty(b->key)) == 0;
}

void reset_page(OstrikRuntimeUi* ui) {
  ui->entry_index = 0;
  ui->folder[0] = '\0';
  ui->depth = 0;
}

// Where an item path stands against the page of `section` with `folder`:
// 0 elsewhere, 1 on the page itself, 2 below it (then `name` is the next component).
int place_on_page(const char* p, const char* section, const char* folder, const char** name, size_t* name_len) {
  // Strips the section, then the folder, off the front of p. With section "Display" and folder
  // "Advanced", "Display/Advanced/Color/Gamma" returns 2 with name "Color" and length 5. name
  // points into the item's own path and has no terminator there, hence the length.
  const size_t ls = strlen(section);
  if (strncmp(p, section, ls) != 0) return 0;
  p += ls;
  if (folder[0]) {
    const size_t lf = strlen(folder);
    if (p[0] != '/' || strncmp(p + 1, folder, lf) != 0) return 0;
    p += 1 + lf;
  }
  if (p[0] == '\0') return 1;
  // The prefix matched but ended inside a component, as with "Displays" against section "Display".
  if (p[0] != '/') return 0;
  const char* end = strchr(p + 1, '/');
  *name = p + 1;
  *name_len = end ? static_cast<size_t>(end - (p + 1)) : strlen(p + 1);
  return 2;
}

// Calls visit for each entry of the current page in item order until it returns false. page_count
// and page_entry_at both use this walk, so an entry number means the same to counting and lookup.
template <typename F>
void walk_page(const OstrikRuntimeUi* ui, F&& visit) {
  if (ui->section_index >= ui->section_count) return;
  const char* section = ui->sections[ui->section_index];
  const OstrikRuntimeUiItem* items = ui->config.items;
  for (size_t i = 0; i < ui->config.item_count; ++i) {
    if (!path_valid(items[i].section)) continue;
    const char* name = nullptr;
    size_t name_len = 0;
    const int place = place_on_page(item_path(items[i]), section, ui->folder, &name, &name_len);
    if (place == 1 && !visit(PageEntry{&items[i], nullptr, 0})) return;
    if (place != 2) continue;
    bool seen = false;  // a folder stands where its first item stands
    // Looks back over the earlier items for the same folder name. In section "S", items at "S/A",
    // "S" and "S/A" give folder A, then one item, and the third adds nothing.
    for (size_t j = 0; j < i && !seen; ++j) {
      const char* q = nullptr;
      size_t q_len = 0;
      if (path_valid(items[j].section) && place_on_page(item_path(items[j]), section, ui->folder, &q, &q_len) == 2)
        seen = q_len == name_len && memcmp(q, name, name_len) == 0;
    }
    if (!seen && !visit(PageEntry{nullptr, name, name_len})) return;
  }
}

size_t page_count(const OstrikRuntimeUi* ui) {
  size_t n = 0;
  walk_page(ui, [&](const PageEntry&) {
    ++n;
    return true;
  });
  return n;
}

// Opening an open menu only takes it back to the section list; open_changed fires just on the
// change from closed. open is set before the callback, so a callback asking
// ostrik_runtime_ui_is_open gets the new state.
void set_open(OstrikRuntimeUi* ui) {
  reset_page(ui);
  ui->in_section = 0;
  if (!ui->open) {
    ui->open = 1;
    if (ui->config.open_changed) ui->config.open_changed(ui->config.user, 1);
  }
}

// Wraps at both ends: of 3 entries, up from 0 gives 2 and down from 2 gives 0. An index past the
// end is pulled back into range either way.
void step_index(size_t* index, size_t count, bool up) {
  if (count == 0) {
    *index = 0;
  } else if (up) {
    *index = (*index == 0 || *index >= count) ? count - 1 : *index - 1;
  } else {
    *index = (*index + 1 >= count) ? 0 : *index + 1;
  }
}

// A missing or failing get_text starts the edit from an empty buffer, and the last byte is forced
// to zero in case the callback filled all of it.
void start_editing(OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item) {
  memset(ui->edit_buffer, 0, sizeof ui->edit_buffer);
  if (!ui->config.get_text || !ui->config.get_text(ui->config.user, item, ui->edit_buffer, sizeof ui->edit_buffer))
    ui->edit_buffer[0] = '\0';
  ui->edit_buffer[sizeof ui->edit_buffer - 1] = '\0';
  ui->editing = 1;
}

// Items without a confirm text run at once; others wait for ostrik_runtime_ui_confirm to return 1.
// When action returns 0, pending and the status stay, so a prompt the callback raised itself
// through ostrik_runtime_ui_confirm still waits for the next press.
void run_action(OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item) {
  const char* confirm = item_confirm_text(ui, item);
  if (confirm && !ostrik_runtime_ui_confirm(ui, item, confirm)) return;
  if (ui->config.action(ui->config.user, item)) {
    show_status(ui, "Done", kSavedTicks);
    ui->pending = nullptr;
  }
}

// Works out the value after one step, returning false when the press should change nothing. Only
// the sign of delta counts, and a delta of 0 steps forward.
bool next_value(const OstrikRuntimeUiItem* item, int32_t v, int32_t delta, int repeat, int32_t* out) {
  const int64_t s = delta < 0 ? -1 : 1;
  switch (item->kind) {
    case OSTRIK_RUNTIME_UI_KIND_TOGGLE:
      // Holding the key down would otherwise flip the toggle on every repeat.
      if (repeat) return false;
      *out = v == 0 ? 1 : 0;
      return true;
    case OSTRIK_RUNTIME_UI_KIND_CHOICE: {
      const int64_t n = item->choice_count ? static_cast<int64_t>(item->choice_count)
                                           : static_cast<int64_t>(item->max) - item->min + 1;
      if (n < 1) return false;
      // Both branches add n before the modulo, which keeps a step left from the first choice from
      // going negative: with min 0, n 3 and value 0, (0 - 1 + 3) % 3 gives 2.
      if (item->choice_values) {
        int64_t index = 0;
        for (int64_t i = 0; i < n; ++i) {
          if (item->choice_values[i] == v) {
            index = i;
            break;
          }
        }
        *out = item->choice_values[(index + n + s) % n];
      } else {
        *out = static_cast<int32_t>(item->min + (static_cast<int64_t>(v) + s + n - item->min) % n);
      }
      return true;
    }
    case OSTRIK_RUNTIME_UI_KIND_ACTION:
    case OSTRIK_RUNTIME_UI_KIND_TEXT:
      return false;
    default: {  // integers, and any kind this menu does not know
      const int64_t step = item->step < 2 ? 1 : item->step;
      // Computed in 64 bits so a value near the int32_t limits cannot overflow before the clamp.
      // With step 10 and max 100, 95 goes to 100.
      int64_t nv = v + s * step;
      if (nv < item->min) nv = item->min;
      if (nv > item->max) nv = item->max;
      *out = static_cast<int32_t>(nv);
      return true;
    }
  }
}

}  // namespace

namespace korvane::runtime_ui {

bool page_entry_at(const OstrikRuntimeUi* ui, size_t n, PageEntry* out) {
  bool found = false;
  size_t i = 0;
  walk_page(ui, [&](const PageEntry& e) {
    if (i++ != n) return true;
    *out = e;
    found = true;
    return false;
  });
  return found;
}

// confirm_texts runs parallel to standard_items, so the item's offset in that array picks its
// text. Null, for items outside it or with no text, means run_action asks nothing.
const char* item_confirm_text(const OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item) {
  if (!ui->confirm_texts || !ui->standard_items || item < ui->standard_items ||
      item >= ui->standard_items + ui->config.item_count)
    return nullptr;
  return ui->confirm_texts[item - ui->standard_items];
}

}  // namespace korvane::runtime_ui

extern "C" {

// The zeroed allocation matters: the menu starts closed, with no pending item and with null
// pointers that ostrik_runtime_ui_destroy can pass to free.
OstrikRuntimeUi* ostrik_runtime_ui_create(const OstrikRuntimeUiConfig* config) {
  if (!config || !config->items || config->item_count == 0) return nullptr;
  auto* ui = static_cast<OstrikRuntimeUi*>(calloc(1, sizeof(OstrikRuntimeUi)));
  if (!ui) return nullptr;
  ui->config = *config;
  ui->backdrop_dim = 150.0f / 255.0f;
  ui->backdrop_opacity = 1.0f;
  // One slot per item is enough, since an item adds at most one section.
  ui->sections = static_cast<char**>(calloc(config->item_count, sizeof(char*)));
  if (!ui->sections) {
    free(ui);
    return nullptr;
  }
  // Collects distinct first path components in the order they first occur: "Graphics/Advanced"
  // adds "Graphics". Items with invalid paths add none, matching walk_page, which skips them.
  for (size_t i = 0; i < config->item_count; ++i) {
    if (!path_valid(config->items[i].section)) continue;
    const char* p = item_path(config->items[i]);
    const char* slash = strchr(p, '/');
    size_t len = slash ? static_cast<size_t>(slash - p) : strlen(p);
    bool known = false;
    for (size_t s = 0; s < ui->section_count && !known; ++s)
      known = strlen(ui->sections[s]) == len && memcmp(ui->sections[s], p, len) == 0;
    if (known) continue;
    char* name = static_cast<char*>(malloc(len + 1));
    if (!name) continue;  // left out, as the menu cannot hold it
    memcpy(name, p, len);
    name[len] = '\0';
    ui->sections[ui->section_count++] = name;
  }
  return ui;
}

// Reports a still open menu as closed before anything is freed, so the callback runs while the
// menu and its config are intact.
void ostrik_runtime_ui_destroy(OstrikRuntimeUi* ui) {
  if (!ui) return;
  if (ui->open && ui->config.open_changed) ui->config.open_changed(ui->config.user, 0);
  for (size_t s = 0; s < ui->section_count; ++s) free(ui->sections[s]);
  free(ui->sections);
  free(ui->standard_items);
  free(ui->view_mode_labels);
  free(ui->view_mode_values);
  free(ui->confirm_texts);
  free(ui);
}

int ostrik_runtime_ui_is_open(const OstrikRuntimeUi* ui) { return ui && ui->open; }

void ostrik_runtime_ui_open(OstrikRuntimeUi* ui) {
  if (ui) set_open(ui);
}

// Cancels a waiting confirmation along with its prompt, so a press after reopening starts afresh.
// With nothing pending, a status such as "Saved" keeps its remaining ticks.
void ostrik_runtime_ui_close(OstrikRuntimeUi* ui) {
  if (!ui) return;
  ui->editing = 0;
  if (ui->pending) {
    ui->pending = nullptr;
    show_status(ui, "", 0);
  }
  if (ui->open) {
    ui->in_section = 0;
    ui->folder[0] = '\0';
    ui->depth = 0;
    ui->open = 0;
    if (ui->config.open_changed) ui->config.open_changed(ui->config.user, 0);
  }
}

// Returns 1 when the menu takes the input. Closed, it reacts only to a fresh MENU press; open, it
// takes everything, releases and unknown codes included.
int ostrik_runtime_ui_handle_input(OstrikRuntimeUi* ui, uint32_t input, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (input != OSTRIK_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
    set_open(ui);
    return 1;
  }
  if (!pressed) return 1;
  switch (input) {
    case OSTRIK_RUNTIME_UI_INPUT_MENU:
      if (!repeat) ostrik_runtime_ui_close(ui);
      break;
    case OSTRIK_RUNTIME_UI_INPUT_BACK:
      if (repeat) break;
      // BACK climbs one level per press: folder, then section, then out.
      // ostrik_runtime_ui_leave_folder returns 0 at the section's top page, which sends control on
      // to ostrik_runtime_ui_leave_section.
      if (!ui->in_section) {
        ostrik_runtime_ui_close(ui);
      } else if (!ostrik_runtime_ui_leave_folder(ui)) {
        ostrik_runtime_ui_leave_section(ui);
      }
      break;
    case OSTRIK_RUNTIME_UI_INPUT_UP:
    case OSTRIK_RUNTIME_UI_INPUT_DOWN: {
      const bool up = input == OSTRIK_RUNTIME_UI_INPUT_UP;
      if (ui->in_section) {
        step_index(&ui->entry_index, page_count(ui), up);
      } else {
        step_index(&ui->section_index, ui->section_count, up);
      }
      break;
    }
    case OSTRIK_RUNTIME_UI_INPUT_CONFIRM:
      if (ui->in_section) {
        ostrik_runtime_ui_adjust_current(ui, 1, 1, repeat);
      } else if (!repeat) {
        ostrik_runtime_ui_enter_section(ui, ui->section_index);
      }
      break;
    case OSTRIK_RUNTIME_UI_INPUT_LEFT:
    case OSTRIK_RUNTIME_UI_INPUT_RIGHT:
      if (ui->in_section)
        ostrik_runtime_ui_adjust_current(ui, input == OSTRIK_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
      break;
    default:
      break;
  }
  return 1;
}

// Folders, text and actions need activate without repeat; the other kinds step with or without it,
// reading through get, moving with next_value and storing through set.
void ostrik_runtime_ui_adjust_current(OstrikRuntimeUi* ui, int32_t delta, int activate, int repeat) {
  if (!ui) return;
  PageEntry e{};
  if (!page_entry_at(ui, ui->entry_index, &e)) return;
  if (!e.item) {
    if (activate && !repeat && ui->depth < kMaxDepth) ostrik_runtime_ui_enter_folder(ui, ui->entry_index);
    return;
  }
  const OstrikRuntimeUiItem* item = e.item;
  // Checked before the kind, so a disabled item ignores activation as well as steps.
  if (!ostrik_runtime_ui_item_enabled(ui, item)) return;
  if (item->kind == OSTRIK_RUNTIME_UI_KIND_TEXT) {
    if (activate && !repeat) start_editing(ui, item);
    return;
  }
  if (item->kind == OSTRIK_RUNTIME_UI_KIND_ACTION) {
    if (activate && !repeat && ui->config.action) run_action(ui, item);
    return;
  }
  if (!ui->config.get || !ui->config.set) return;
  int32_t v = 0;
  if (!ui->config.get(ui->config.user, item, &v)) return;
  int32_t nv = v;
  // At a limit the clamped value equals the old one, and set, the status and changed are all
  // skipped.
  if (!next_value(item, v, delta, repeat, &nv) || nv == v) return;
  if (ui->config.set(ui->config.user, item, nv)) {
    show_status(ui, "Saved", kSavedTicks);
    ui->pending = nullptr;
    if (ui->config.changed) ui->config.changed(ui->config.user);
  }
}

// The first press shows the prompt, remembers the item and returns 0. A second call with the same
// key returns 1 only while status_ticks is above zero, so a press after the prompt has run out
// starts over.
int ostrik_runtime_ui_confirm(OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item, const char* text) {
  if (!ui) return 0;
  if (same_key(ui->pending, item) && ui->status_ticks) {
    ui->pending = nullptr;
    return 1;
  }
  show_status(ui, text ? text : "Press again to confirm", kStatusTicks);
  ui->pending = item;
  return 0;
}

int ostrik_runtime_ui_current_value(const OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item, int32_t* out) {
  if (!ui || !ui->config.get || !out) return 0;
  return ui->config.get(ui->config.user, item, out);
}

int ostrik_runtime_ui_item_enabled(const OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item) {
  if (!ui) return 0;
  return ui->config.enabled ? ui->config.enabled(ui->config.user, item) : 1;
}

void ostrik_runtime_ui_current_text(const OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item, char* buffer,
                                    size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = '\0';
  if (ui && ui->config.get_text && !ui->config.get_text(ui->config.user, item, buffer, capacity)) buffer[0] = '\0';
  buffer[capacity - 1] = '\0';
}

// Does not touch editing, so ending the text field is the caller's part. A refusal from set_text
// leaves status and pending as they were.
int ostrik_runtime_ui_commit_text(OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item, const char* text) {
  if (!ui || !ui->config.set_text || !ui->config.set_text(ui->config.user, item, or_empty(text))) return 0;
  show_status(ui, "Saved", kSavedTicks);
  ui->pending = nullptr;
  if (ui->config.changed) ui->config.changed(ui->config.user);
  return 1;
}

int ostrik_runtime_ui_wants_text_input(const OstrikRuntimeUi* ui) { return ui && ui->open && ui->editing; }

// Keeps both factors within 0 to 1, so the products the pixel renderer forms with its fixed alpha
// values fit a byte.
void ostrik_runtime_ui_set_backdrop(OstrikRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
  ui->backdrop_dim = clamp01(dim);
  ui->backdrop_opacity = clamp01(opacity);
}

void ostrik_runtime_ui_set_status(OstrikRuntimeUi* ui, const char* text) {
  if (!ui) return;
  show_status(ui, text, kStatusTicks);
  // The new text has replaced any prompt; with pending left set, its ticks would let the next
  // press confirm something no longer on screen.
  ui->pending = nullptr;
}

void ostrik_runtime_ui_set_toast(OstrikRuntimeUi* ui, const char* title, const char* body) {
  if (!ui) return;
  copy_cut(ui->toast_title, sizeof ui->toast_title, title);
  copy_cut(ui->toast_body, sizeof ui->toast_body, body);
}

int ostrik_runtime_ui_toast_visible(const OstrikRuntimeUi* ui) {
  return ui && (ui->toast_title[0] || ui->toast_body[0]);
}

size_t ostrik_runtime_ui_section_item_count(const OstrikRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  size_t n = 0;
  for (size_t i = 0; i < ui->config.item_count; ++i)
    n += strcmp(or_empty(ui->config.items[i].section), ui->sections[section]) == 0;
  return n;
}

const OstrikRuntimeUiItem* ostrik_runtime_ui_section_item(const OstrikRuntimeUi* ui, size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (size_t i = 0; i < ui->config.item_count; ++i) {
    // n drops only on a match, since && skips the decrement otherwise.
    if (strcmp(or_empty(ui->config.items[i].section), ui->sections[section]) == 0 && n-- == 0)
      return &ui->config.items[i];
  }
  return nullptr;
}

size_t ostrik_runtime_ui_page_entry_count(const OstrikRuntimeUi* ui) { return ui ? page_count(ui) : 0; }

// For a folder the result is null and name holds its name; for an item name stays empty. With room
// in name, null together with an empty name means there is no entry n.
const OstrikRuntimeUiItem* ostrik_runtime_ui_page_entry(const OstrikRuntimeUi* ui, size_t n, char* name,
                                                        size_t capacity) {
  if (name && capacity) name[0] = '\0';
  PageEntry e{};
  if (!ui || !page_entry_at(ui, n, &e)) return nullptr;
  if (!e.item && name && capacity) {
    size_t len = e.name_len < capacity - 1 ? e.name_len : capacity - 1;
    memcpy(name, e.name, len);
    name[len] = '\0';
  }
  return e.item;
}

int ostrik_runtime_ui_enter_folder(OstrikRuntimeUi* ui, size_t n) {
  if (!ui || ui->depth >= kMaxDepth) return 0;
  PageEntry e{};
  if (!page_entry_at(ui, n, &e) || e.item) return 0;
  const size_t cur = strlen(ui->folder);
  const size_t sep = cur ? 1 : 0;
  // Leaves the last byte for the terminator. A name too long is refused rather than cut, since a
  // cut path would no longer name this folder.
  if (cur + sep + e.name_len > sizeof ui->folder - 1) return 0;
  // Kept so ostrik_runtime_ui_leave_folder can put the selection back on this folder.
  ui->saved_entry[ui->depth++] = n;
  if (sep) ui->folder[cur] = '/';
  memcpy(ui->folder + cur + sep, e.name, e.name_len);
  ui->folder[cur + sep + e.name_len] = '\0';
  ui->entry_index = 0;
  return 1;
}

// Cuts the last component off folder, "A/B" becoming "A", and restores the entry number saved for
// that level.
int ostrik_runtime_ui_leave_folder(OstrikRuntimeUi* ui) {
  if (!ui || ui->depth == 0 || !ui->folder[0]) return 0;
  char* slash = strrchr(ui->folder, '/');
  if (slash) {
    *slash = '\0';
  } else {
    ui->folder[0] = '\0';
  }
  ui->entry_index = ui->saved_entry[--ui->depth];
  return 1;
}

void ostrik_runtime_ui_enter_section(OstrikRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return;
  ui->section_index = section;
  reset_page(ui);
  ui->in_section = 1;
}

void ostrik_runtime_ui_leave_section(OstrikRuntimeUi* ui) {
  if (!ui) return;
  ui->in_section = 0;
  reset_page(ui);
}

void ostrik_runtime_ui_page_title(const OstrikRuntimeUi* ui, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = '\0';
  if (!ui || ui->section_index >= ui->section_count) return;
  size_t o = 0;
  // Each round writes at most 3 bytes, so stopping at 4 or fewer left keeps room for the
  // terminator. Section "Display" with folder "A/B" gives "Display > A > B"; a capacity of 4 or
  // less gives an empty title.
  auto put = [&](const char* s) {
    for (; *s && capacity - o > 4; ++s) {
      if (*s == '/') {
        memcpy(buffer + o, " > ", 3);
        o += 3;
      } else {
        buffer[o++] = *s;
      }
    }
  };
  put(ui->sections[ui->section_index]);
  if (ui->folder[0] && capacity - o > 4) {
    memcpy(buffer + o, " > ", 3);
    o += 3;
    put(ui->folder);
  }
  buffer[o] = '\0';
}

}  // extern "C"
