/* The launcher's own set of open game controllers, listed each frame. */
#ifndef OSTRIK_LAUNCHER_INPUT_H
#define OSTRIK_LAUNCHER_INPUT_H

#include <stdint.h>

#include "launcher/input/launcher_pad_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LAUNCHER_INPUT_MAX_PADS 8

/* Lists the connected controllers (at most min(capacity, 8)), opening new
   ones and closing vanished ones; records past the count are zeroed. With
   `want_gyro` each pad's gyroscope is read where it has one. */
int launcher_input_poll(LauncherPadInfo* records, int capacity, int want_gyro);
/* Bit n for each game-controller button n (0..20) held on the open pad. */
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
/* No button held and every axis within +-7999 (also for an unknown id). */
int launcher_input_gamepad_at_rest(uint32_t instance_id);
void launcher_input_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
