/* The launcher's hotkeys: the `KeyMap` section of "config.ini", which the
   game window reads at start. Values are optional "Ctrl+", "Alt+", "Shift+"
   (in that order) and an SDL key name, or "None". */
#ifndef OSTRIK_LAUNCHER_HOTKEYS_H
#define OSTRIK_LAUNCHER_HOTKEYS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LAUNCHER_HOTKEY_COUNT 18
#define LAUNCHER_LABEL_CHARS 32

typedef struct LauncherHotkeyKey {
  const char* key;           /* the `KeyMap` key */
  const char* default_label; /* shown until "config.ini" says otherwise */
} LauncherHotkeyKey;

extern const LauncherHotkeyKey kHotkeyKey[LAUNCHER_HOTKEY_COUNT];

/* The value written for a captured key with SDL modifier bits; "None" for
   keycode 0 or a key SDL cannot name. */
void launcher_hotkey_value(int32_t keycode, uint32_t modifiers, char* out, int size);
/* The 18 labels: the defaults, then what the file's `KeyMap` says. */
void launcher_hotkey_labels_load(const char* config_path, char labels[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_CHARS]);
/* Writes hotkey `index` into the file and its label; other indices ignored. */
void launcher_hotkey_write(const char* config_path, int index, int32_t keycode, uint32_t modifiers,
                           char labels[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_CHARS]);

#ifdef __cplusplus
}
#endif

#endif
