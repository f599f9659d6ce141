// The hooks that let the game build a wider view with its own code: the
// camera distance handed out scaled by the zoom, world ground past the
// game's 512x512 window, and the scene drawing charged one cycle in seven.
#pragma once

#include <cstdint>

// The bridge's read override (installed in every run; only the camera word
// is offered to it, and the key register while the audit is on).
int camera_render_read(uint32_t pc, uint32_t address, uint32_t size, uint32_t value, uint32_t* out);
// The scheduler's tick filter while the game's scene drawing runs.
uint32_t scene_draw_tick(uint32_t cycles);
// The picture unit's affine ground provider.
int32_t sample_ground(uint32_t bg, uint32_t bgcnt, int32_t x, int32_t y, uint8_t* out);
// Whether the provider has found world ground once (and said so).
bool extended_ground_announced();

// Installs camera_render_read with its filter: the camera word, and the key
// register while the audit is on.
void install_camera_read_override();

// VELT_CAMERA_TIMING_TRACE set with "1" first (read once).
bool camera_timing_audit_enabled();
