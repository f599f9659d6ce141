/* Pieces of one launcher run: the window-size file and the netplay launch
 * hand-off. */
#ifndef OSTRIK_LAUNCHER_RUN_H
#define OSTRIK_LAUNCHER_RUN_H

#include <stddef.h>

#include "launcher/launcher_c_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LAUNCHER_DEFAULT_WIDTH 1100
#define LAUNCHER_DEFAULT_HEIGHT 880
#define LAUNCHER_SIZE_MIN 200
#define LAUNCHER_SIZE_MAX 16384

/* "launcher-window.ini" in the folder of `config_path` (the working folder
   when it has none). 0 when there is no config path or its folder part is
   longer than 1004 characters. */
int launcher_window_size_path(const char* config_path, char* out, size_t out_size);
/* The saved size, or 1100 by 880 when the file does not give both. */
void launcher_window_size_read(const char* path, int* width, int* height);
/* Writes the size when both values lie within 200..16384; a failure is
   skipped. */
void launcher_window_size_write(const char* path, int width, int height);

/* The value that "logical_width=" or "logical_height=" carries: a decimal
   number from 200 to 16384 followed only by blanks; 0 when not valid. */
int launcher_window_size_value(const char* text);

/* The record named by OSTRIK_NETPLAY_LAUNCH handed to the host's netplay
   callbacks: 0 play (the match in `settings`, the ROM in `out_path`), 1
   refused. The switch is gone from the environment afterwards. */
int launcher_netplay_handoff(const char* record_path, OstrikLauncherCSettings* settings,
                             const OstrikLauncherCHostInfo* info, const char* default_rom, char* out_path,
                             int out_size);

/* Writes "<path>.status": {"ok":true} or {"ok":false,"why":"..."}. */
void handoff_status(const char* path, int ok, const char* why);
/* The reason as JSON string content (no quotes) into `out`; the length. */
size_t handoff_json_escape(const char* why, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
