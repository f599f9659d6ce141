/* The bind stores of the consoles that keep binds in files of their own,
   shared with that console's game: NES and PSX "keybinds.ini", N64
   "input.cfg", Genesis "settings.ini" and Game Boy "runtime_prefs.ini".
   Each store is process-wide, loads on first use and writes its file on
   every change. Key values are SDL scancodes (0 unbound; 513..517 the mouse
   buttons). Main thread only. */
#ifndef OSTRIK_LAUNCHER_CONSOLE_BINDS_H
#define OSTRIK_LAUNCHER_CONSOLE_BINDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* NES: 4 players by 8 buttons (up, down, left, right, a, b, start, select),
   the light-gun switches and 12 camera keys. */
void oku_nes_binds_init(const char* path);
int32_t oku_nes_binds_get(const char* path, int player, int button);
void oku_nes_binds_set(const char* path, int player, int button, int32_t scancode);
void oku_nes_binds_reset(const char* path, int player);
void oku_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void oku_nes_zapper_set(const char* path, int mouse, int crosshair);
int32_t oku_nes_camera_bind_get(const char* path, int action);
void oku_nes_camera_bind_set(const char* path, int action, int32_t scancode);
void oku_nes_camera_bind_reset(const char* path);
/* Whether the file named camera key `action` (older files do not). */
int oku_nes_camera_bind_named(const char* path, int action);
int32_t nes_kb_name_to_scancode(const char* name);

/* PSX: 5 players by 24 inputs, a first and a second key each. */
void oku_psx_binds_init(const char* path);
int32_t oku_psx_binds_get(const char* path, int player, int input);
int32_t oku_psx_binds_get_slot(const char* path, int player, int input, int slot);
void oku_psx_binds_set(const char* path, int player, int input, int32_t scancode);
void oku_psx_binds_set_slot(const char* path, int player, int input, int slot, int32_t scancode);
void oku_psx_binds_save(const char* path);
void oku_psx_binds_reset(const char* path, int player);
int32_t psx_kb_name_to_scancode(const char* name);

/* N64 "input.cfg": 2 devices (0 keyboard, 1 pad) by 18 inputs by 2 slots of
   typed bindings: 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn,
   6 joyaxis+, 7 joyaxis-. */
void oku_n64_binds_init(const char* path);
void oku_n64_binds_get(const char* path, int device, int input, int slot, int* type, int* value);
void oku_n64_binds_set(const char* path, int device, int input, int slot, int type, int value);
void oku_n64_binds_reset_device(const char* path, int device);
void oku_n64_binds_label(int type, int value, char* out, int size);

/* Genesis "[input.p%d]" sections of "settings.ini": 4 players by 12 buttons
   (Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode), a key and a pad
   binding each (kind 0 none, 1 button, 2 axis). */
void oku_genesis_binds_init(const char* path);
int32_t oku_genesis_binds_get_key(const char* path, int player, int button);
int oku_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* direction);
void oku_genesis_binds_set_key(const char* path, int player, int button, int32_t scancode);
void oku_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int direction);
void oku_genesis_binds_reset(const char* path, int player);
int gen_button_by_name(const char* name);

/* Game Boy `keyboard.` entries of "runtime_prefs.ini": 8 actions (up, down,
   left, right, a, b, start, select) by 2 keys, each key in one place. */
void oku_gb_binds_init(const char* path);
int32_t oku_gb_binds_get_slot(const char* path, int action, int slot);
int32_t oku_gb_binds_get(const char* path, int action);
void oku_gb_binds_set_slot(const char* path, int action, int slot, int32_t scancode);
void oku_gb_binds_set(const char* path, int action, int32_t scancode);
void oku_gb_binds_reset(const char* path);

#ifdef __cplusplus
}
#endif

#endif
