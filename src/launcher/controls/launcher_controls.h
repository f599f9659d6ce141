/* The Controller page's model side: player sources, pad modes and
   deadzones, mouse and gyro settings, the capture state machine the window
   loop feeds, map-all, the skip-launcher confirmation and the fixed name
   tables. Player arguments are clamped to 0..7 unless said otherwise. UI
   thread only. */
#ifndef OSTRIK_LAUNCHER_CONTROLS_H
#define OSTRIK_LAUNCHER_CONTROLS_H

#include <stdint.h>

#include "launcher/model/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sources: 0 none, 1 keyboard, 2 gamepad. */
int launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_source(LauncherModel* model, int player, int type, int pad, const char* name, const char* guid);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_set_deadzone(LauncherModel* model, int player, int value);
int launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);

void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int button, int input);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);

void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

/* Captures. At most one of binding, hotkey and camera capture runs. */
int launcher_model_begin_capture(LauncherModel* model, int button);
int launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_assist_capture(LauncherModel* model, int binding, int pad);
void launcher_model_set_captured_key(LauncherModel* model, int key);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int binding, int button);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int action);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);
/* Map-all runs the PlayStation profile's 24 inputs in a fixed order. */
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);

const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_view_name(int index);
const char* launcher_source_name(int index);

const char* launcher_model_relay_error_text(const char* code, int flag);
int lps_streq_ci(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

#endif
