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
