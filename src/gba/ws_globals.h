// Process-wide state of the widescreen picture: the hook globals through
// which game glue feeds the wide scanline renderer (null or 0 = off), the
// view geometry the run driver publishes, and the widescreen diagnostics the
// run driver starts and dumps.
#pragma once

#include <cstdint>

// Map entry for a text background outside the native picture: background,
// native column, row, where to store the entry. 2 keeps the map's entry, 1
// uses the stored one, anything else leaves the pixel empty.
extern int (*g_ws_tilemap_provider)(uint32_t bg, int32_t column, int32_t row, uint16_t* entry);
// Remaps a text-background pixel to other native coordinates.
extern int (*g_ws_bg_xy_provider)(uint32_t bg, int32_t column, int32_t row, int32_t* x, int32_t* y);
extern uint32_t g_ws_bg_xy_provider_layers;
// Remaps the native column of a text-background pixel (output column given).
extern int (*g_ws_bg_x_provider)(uint32_t bg, int32_t column, int32_t row, int32_t* x);
extern uint32_t g_ws_bg_x_provider_layers;
// A sprite's X from its whole OAM entry, or from its 9-bit X.
extern int (*g_ws_obj_attr_x_provider)(uint32_t slot, uint16_t attr0, uint16_t attr1, uint16_t attr2, int32_t* x);
extern int (*g_ws_obj_x_provider)(uint32_t x9, int32_t* x);
extern int32_t g_ws_obj_native_clip;
// Ready-made sprite pixels (6-byte records) for the margins of a row.
extern const uint8_t* (*g_ws_obj_margin_provider)(int32_t row, int32_t* start, int32_t* count);
extern int32_t g_ws_affine_filter_enabled;
extern int (*g_ws_affine_filter_provider)(uint32_t bg, int32_t row, uint8_t pd_low, int32_t y_reference);
extern int32_t g_ws_authored_margin_layers;
extern int32_t g_ws_pillarbox;
extern int32_t g_ws_pillarbox_left;
extern int32_t g_ws_pillarbox_right;
// 0 or more: the native picture starts at this output column.
extern int32_t g_ws_native_view_left;

// The current view: side margins, the larger of the two, the whole width, and
// whether any margin is set.
extern uint32_t g_ws_extra_left;
extern uint32_t g_ws_extra_right;
extern uint32_t g_ws_extra;
extern uint32_t g_ws_view_width;
extern int32_t g_ws_active;

namespace korvane {

// Every provider null, every flag 0, both layer masks 0xF and the native
// view column -1, so nothing of an earlier run or game remains. The view
// geometry is left to the run, which publishes it before the first frame.
void ws_reset_hooks();

// Publishes the view geometry of the given side margins.
void ws_publish_view(uint32_t left, uint32_t right);

// The widescreen provenance probe (gba/ws_probe.h) and tile sidecar
// (gba/ws_sidecar.h): armed from their switches, the sidecar driven once
// per guest frame, their reports written at exit (1 written, 0 not).
void ws_provenance_init_from_env();
bool ws_provenance_armed();
int ws_provenance_dump(const char* path, int extra_px);
void ws_sidecar_init_from_env();
bool ws_sidecar_enabled();
bool ws_sidecar_active_mode();
void ws_sidecar_active_fill();
void ws_sidecar_sync_frame();
int ws_sidecar_dump(const char* path, int extra_px);

}  // namespace korvane
