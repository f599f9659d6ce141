/*
 * Defines the widescreen hooks and view geometry as plain globals, with one function to clear the
 * hooks and one to set the geometry. There is no locking, so neither may run while another thread
 * is rendering from them.
 */
#include "gba/ws_globals.h"

int (*g_ws_tilemap_provider)(uint32_t, int32_t, int32_t, uint16_t*) = nullptr;
int (*g_ws_bg_xy_provider)(uint32_t, int32_t, int32_t, int32_t*, int32_t*) = nullptr;
uint32_t g_ws_bg_xy_provider_layers = 0xF;
int (*g_ws_bg_x_provider)(uint32_t, int32_t, int32_t, int32_t*) = nullptr;
uint32_t g_ws_bg_x_provider_layers = 0xF;
int (*g_ws_obj_attr_x_provider)(uint32_t, uint16_t, uint16_t, uint16_t, int32_t*) = nullptr;
int (*g_ws_obj_x_provider)(uint32_t, int32_t*) = nullptr;
int32_t g_ws_obj_native_clip = 0;
const uint8_t* (*g_ws_obj_margin_provider)(int32_t, int32_t*, int32_t*) = nullptr;
int32_t g_ws_affine_filter_enabled = 0;
int (*g_ws_affine_filter_provider)(uint32_t, int32_t, uint8_t, int32_t) = nullptr;
int32_t g_ws_authored_margin_layers = 0;
int32_t g_ws_pillarbox = 0;
int32_t g_ws_pillarbox_left = 0;
int32_t g_ws_pillarbox_right = 0;
int32_t g_ws_native_view_left = -1;

// These five belong together and start as ws_publish_view(0, 0) would leave them; setting one
// alone would make them disagree.
uint32_t g_ws_extra_left = 0;
uint32_t g_ws_extra_right = 0;
uint32_t g_ws_extra = 0;
uint32_t g_ws_view_width = 240;
int32_t g_ws_active = 0;

namespace korvane {

// Repeats the initial values above, so a new hook needs its default in both places or it survives
// into the next run.
void ws_reset_hooks() {
  g_ws_tilemap_provider = nullptr;
  g_ws_obj_x_provider = nullptr;
  g_ws_obj_attr_x_provider = nullptr;
  g_ws_obj_margin_provider = nullptr;
  g_ws_bg_x_provider = nullptr;
  g_ws_bg_xy_provider = nullptr;
  g_ws_affine_filter_provider = nullptr;
  g_ws_obj_native_clip = 0;
  g_ws_affine_filter_enabled = 0;
  g_ws_authored_margin_layers = 0;
  g_ws_pillarbox = 0;
  g_ws_pillarbox_left = 0;
  g_ws_pillarbox_right = 0;
  g_ws_bg_x_provider_layers = 0xF;
  g_ws_bg_xy_provider_layers = 0xF;
  g_ws_native_view_left = -1;
}

// Margins of 8 and 16 give an extra of 16, a width of 264 and an active flag of 1.
void ws_publish_view(uint32_t left, uint32_t right) {
  g_ws_extra_left = left;
  g_ws_extra_right = right;
  g_ws_extra = left > right ? left : right;
  g_ws_view_width = 240 + left + right;
  g_ws_active = (left | right) != 0 ? 1 : 0;
}

}  // namespace korvane
