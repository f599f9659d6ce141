/* The binds adapter: picks the bind store of the model's console profile,
   loads it, routes captured keys, pad inputs and resets to it, and keeps the
   model's label caches in step; also the hotkeys of "config.ini" and the pad
   profiles of the SNES, PSX and N64 consoles. Players are numbered from 1.
   Main thread only. */
#ifndef OSTRIK_LAUNCHER_BINDS_H
#define OSTRIK_LAUNCHER_BINDS_H

#include <stdint.h>

#include "launcher/input/launcher_pad_info.h"
#include "launcher/model/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The two files the adapter serves ("config.ini" when none is given). */
extern char g_launcher_config_path[1024];
extern char g_launcher_keybinds_path[1024];

/* The GBA profile's ten buttons and the twelve of the other two-player
   profiles, as rows of the two-player store. */
extern const int kGbaKbIndex[10];
extern const int kKbIndexSnes[12];
const int* active_kb_index(const LauncherModel* model, int* count);

int is_n64_profile(const LauncherModel* model);
int is_snes_profile(const LauncherModel* model);
int is_gb_profile(const LauncherModel* model);

/* "(unbound)" for 0, "Mouse1".."Mouse5" for 513..517, else SDL's name. */
void scancode_label(int32_t scancode, char out[32]);
void genesis_pad_label(int kind, int index, int direction, char out[32]);

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* binds_path);
void launcher_binds_refresh(LauncherModel* model);
void reload_player_display(LauncherModel* model, int player);
void launcher_binds_set_button(LauncherModel* model, int player, int button, int32_t scancode);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int32_t scancode);
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int type, int value);
/* kind 0 none, 1 button, 2 axis; index the SDL controller button or axis. */
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int kind, int index, int direction);
void launcher_binds_reset_player(LauncherModel* model, int player);
/* Hotkey 0..17 as a keycode with SDL modifier bits (keycode 0: "None"). */
void launcher_binds_set_hotkey(LauncherModel* model, int index, int32_t keycode, uint32_t modifiers);
/* The NES light-gun switches in the binds file. */
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherModel* model, int action, int32_t scancode);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);

/* SNES pad layouts in "config.ini" (`GamepadMap`, "Controller.<guid>"). */
extern const int kSnesUiToGamepadConfig[12];
void snes_gamepad_read_config_order(int player_index, char out[12][48]);
void snes_gamepad_write_config_order(int player_index, const char tokens[12][48]);
void snes_gamepad_reset_player(int player_index);
void snes_gamepad_read_controls(int player_index, char out[12][48]);
void snes_gamepad_label(const char* token, char out[32]);
int snes_profile_get(const char* guid, const char* key, char* out, int size);
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadInfo* pads, int count);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
/* The whole file, NUL-terminated, for the caller to free(); null when unreadable. */
char* read_whole(const char* path, long* length);

/* PSX and N64 pad profiles in the pad store beside the binds file. */
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadInfo* pads, int count);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int n, char* guid, int guid_size, char* name, int name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

#ifdef __cplusplus
}
#endif

#endif
