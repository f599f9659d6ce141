/* The two-player keyboard binds ("keybinds.ini"): one SDL scancode per
   button for players 1 and 2. The game window reads the same file's
   `player1` section at start. Main thread only. */
#ifndef OSTRIK_LAUNCHER_KEYBINDS_H
#define OSTRIK_LAUNCHER_KEYBINDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSTRIKUI_KEYBINDS_BUTTONS 16

/* Nonzero when the file was read or created. */
int ostrikui_keybinds_init(const char* path);
int ostrikui_keybinds_save(void);
/* Player 1's 16 scancodes, then player 2's. */
int32_t* ostrikui_keybinds_get(void);
int ostrikui_keybinds_button_count(void);
const char* ostrikui_keybinds_button_name(int row);
/* Player 2 is the second row; any other player number the first. */
int32_t ostrikui_keybinds_get_button(int player, int row);
void ostrikui_keybinds_set_button(int player, int row, int32_t scancode);
void ostrikui_keybinds_reset_player(int player);
/* Bits 11..0: b, y, select, start, up, down, left, right, a, x, l, r. */
uint16_t ostrikui_keybinds_read_player(const uint8_t* keyboard_state, int player);

#ifdef __cplusplus
}
#endif

#endif
