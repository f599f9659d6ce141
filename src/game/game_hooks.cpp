/*
 * Gives the frame-start callback an empty body; the bus is never touched.
 */
#include "game/game_hooks.h"

void apply_camera_zoom(gba::GbaBus*) {}
