/* Items of the runtime settings menu, as a game or the run driver describes
 * them. Usable from C and C++; the menu only reads the records and keeps
 * pointers into them, so an item array must outlive the menu. */
#ifndef KORVANE_HOST_RUNTIME_UI_H
#define KORVANE_HOST_RUNTIME_UI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  OSTRIK_RUNTIME_UI_KIND_TOGGLE = 0,
  OSTRIK_RUNTIME_UI_KIND_INT = 1,
  OSTRIK_RUNTIME_UI_KIND_CHOICE = 2,
  OSTRIK_RUNTIME_UI_KIND_ACTION = 3,
  OSTRIK_RUNTIME_UI_KIND_TEXT = 4,
};

typedef struct OstrikRuntimeUiItem {
  const char* key;     /* identifier the callbacks switch on */
  const char* section; /* "Display", "Graphics/Advanced"; null or "" = "Settings" */
  const char* label;
  const char* help;
  int32_t kind;        /* OSTRIK_RUNTIME_UI_KIND_* */
  int32_t min;
  int32_t max;
  int32_t step;        /* below 2 counts as 1 */
  const char* const* choices;
  size_t choice_count; /* 0: max - min + 1 consecutive values */
  const int32_t* choice_values; /* null: min, min + 1, ... */
} OstrikRuntimeUiItem;

/* Input codes the window maps keys and gamepad buttons to. */
enum {
  OSTRIK_RUNTIME_UI_INPUT_MENU = 0,
  OSTRIK_RUNTIME_UI_INPUT_BACK = 1,
  OSTRIK_RUNTIME_UI_INPUT_UP = 2,
  OSTRIK_RUNTIME_UI_INPUT_DOWN = 3,
  OSTRIK_RUNTIME_UI_INPUT_LEFT = 4,
  OSTRIK_RUNTIME_UI_INPUT_RIGHT = 5,
  OSTRIK_RUNTIME_UI_INPUT_CONFIRM = 6,
};

enum { OSTRIK_RUNTIME_UI_FLAG_TOUCH = 1u << 0 };

/* What a menu is made from; copied whole, but the strings and items it points
 * to are not. Every callback may be null. */
typedef struct OstrikRuntimeUiConfig {
  const char* title;    /* null: "Settings" */
  const char* subtitle; /* shown right-aligned; may be null */
  const OstrikRuntimeUiItem* items;
  size_t item_count;
  void* user;
  int (*get)(void* user, const OstrikRuntimeUiItem* item, int32_t* value); /* 0: unavailable */
  int (*set)(void* user, const OstrikRuntimeUiItem* item, int32_t value);  /* nonzero: applied */
  int (*action)(void* user, const OstrikRuntimeUiItem* item);              /* nonzero: done */
  int (*enabled)(void* user, const OstrikRuntimeUiItem* item);             /* null: always */
  void (*changed)(void* user);
  void (*open_changed)(void* user, int open);
  int (*get_text)(void* user, const OstrikRuntimeUiItem* item, char* buffer, size_t capacity);
  int (*set_text)(void* user, const OstrikRuntimeUiItem* item, const char* text);
  const char* theme;        /* console id for the launcher's palette */
  const char* select_label; /* null: "Select" */
  const char* back_label;   /* null: "Back" */
  uint32_t flags;           /* OSTRIK_RUNTIME_UI_FLAG_* */
} OstrikRuntimeUiConfig;

/* The common item set, chosen by a mask, with the host's own items behind. */
typedef struct OstrikRuntimeUiStandardConfig {
  OstrikRuntimeUiConfig base; /* items and item_count are replaced */
  uint64_t standard_items;
  uint32_t view_modes; /* bit 1 fixed widescreen, bit 2 adaptive */
  const char* view_mode_native_label;   /* null: "Native" */
  const char* view_mode_wide_label;     /* null: "16:9 fixed" */
  const char* view_mode_adaptive_label; /* null: "Adaptive" */
  int32_t max_window_scale;     /* below 1: 8 */
  int32_t max_resolution_scale; /* below 1: 8 */
  const OstrikRuntimeUiItem* extra_items;
  size_t extra_item_count;
  int32_t state_slot_count; /* below 1: 10 */
} OstrikRuntimeUiStandardConfig;

typedef struct OstrikRuntimeUi OstrikRuntimeUi;

/* Every function accepts a null handle and then does nothing. */
OstrikRuntimeUi* ostrik_runtime_ui_create(const OstrikRuntimeUiConfig* config);
OstrikRuntimeUi* ostrik_runtime_ui_create_standard(const OstrikRuntimeUiStandardConfig* config);
void ostrik_runtime_ui_destroy(OstrikRuntimeUi* ui);
int ostrik_runtime_ui_is_open(const OstrikRuntimeUi* ui);
void ostrik_runtime_ui_open(OstrikRuntimeUi* ui);
void ostrik_runtime_ui_close(OstrikRuntimeUi* ui);
int ostrik_runtime_ui_handle_input(OstrikRuntimeUi* ui, uint32_t input, int pressed, int repeat);
void ostrik_runtime_ui_adjust_current(OstrikRuntimeUi* ui, int32_t delta, int activate, int repeat);
int ostrik_runtime_ui_confirm(OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item, const char* text);
int ostrik_runtime_ui_current_value(const OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item, int32_t* out);
int ostrik_runtime_ui_item_enabled(const OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item);
void ostrik_runtime_ui_current_text(const OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item, char* buffer,
                                    size_t capacity);
int ostrik_runtime_ui_commit_text(OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* item, const char* text);
int ostrik_runtime_ui_wants_text_input(const OstrikRuntimeUi* ui);
void ostrik_runtime_ui_set_backdrop(OstrikRuntimeUi* ui, float dim, float opacity);
void ostrik_runtime_ui_set_status(OstrikRuntimeUi* ui, const char* text);
void ostrik_runtime_ui_set_toast(OstrikRuntimeUi* ui, const char* title, const char* body);
int ostrik_runtime_ui_toast_visible(const OstrikRuntimeUi* ui);
size_t ostrik_runtime_ui_section_item_count(const OstrikRuntimeUi* ui, size_t section);
const OstrikRuntimeUiItem* ostrik_runtime_ui_section_item(const OstrikRuntimeUi* ui, size_t section, size_t n);
size_t ostrik_runtime_ui_page_entry_count(const OstrikRuntimeUi* ui);
const OstrikRuntimeUiItem* ostrik_runtime_ui_page_entry(const OstrikRuntimeUi* ui, size_t n, char* name,
                                                        size_t capacity);
int ostrik_runtime_ui_enter_folder(OstrikRuntimeUi* ui, size_t n);
int ostrik_runtime_ui_leave_folder(OstrikRuntimeUi* ui);
void ostrik_runtime_ui_enter_section(OstrikRuntimeUi* ui, size_t section);
void ostrik_runtime_ui_leave_section(OstrikRuntimeUi* ui);
void ostrik_runtime_ui_page_title(const OstrikRuntimeUi* ui, char* buffer, size_t capacity);

/* Drawing: with Dear ImGui inside the window's frame, or into 0xAARRGGBB
 * pixels for hosts without it. Both count the status display down. */
void ostrik_runtime_ui_render_imgui(OstrikRuntimeUi* ui);
void ostrik_runtime_ui_render_argb8888(OstrikRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(OstrikRuntimeUiItem) == 72, "menu item record is 72 bytes");
#else
_Static_assert(sizeof(OstrikRuntimeUiItem) == 72, "menu item record is 72 bytes");
#endif
#endif

#endif /* KORVANE_HOST_RUNTIME_UI_H */
