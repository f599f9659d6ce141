/* The launcher's automation script (QRV_SCRIPT): page switches, captures,
 * window sizes, synthetic clicks and keys, waits, screenshots and quit, one
 * command a frame. */
#ifndef OSTRIK_LAUNCHER_DEBUG_H
#define OSTRIK_LAUNCHER_DEBUG_H

#include <stddef.h>
#include <stdint.h>

#include "launcher/run/launcher_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LauncherModel;

/* Reads QRV_SCRIPT once (through SDL) and starts the script it holds. */
void launcher_debug_init(void);
/* Starts the script in `text` (null or empty: none); what the switch gives
   the init above. */
void launcher_debug_init_text(const char* text);
int launcher_debug_active(void);
/* Runs the next due command; when the script has ended or quit, the model's
   `action` becomes 2. Returns 1 in that case. */
int launcher_debug_step(LauncherPlatform* platform, struct LauncherModel* model);
/* The step before the model exists: commands that need the model wait.
   1 when the script has ended or quit. */
int launcher_debug_step_pending(LauncherPlatform* platform);

void synth_click(LauncherPlatform* platform, int x, int y);
void synth_key(int32_t keycode);

/* The current GL framebuffer as a PNG file. */
int launcher_capture_png(const char* path, int width, int height);
/* PNG (RGB) bytes of a bottom-up RGBA buffer of width x height, in a
   malloc'd buffer (free()), or null. The buffer is changed in place. */
unsigned char* launcher_png_encode_bottom_up(unsigned char* rgba, int width, int height, size_t* png_size);

#ifdef __cplusplus
}
#endif

#endif
