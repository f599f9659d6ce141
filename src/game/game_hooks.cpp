#include "game/game_hooks.h"

void apply_camera_zoom(gba::GbaBus*) {}

int handle_debug_command(const char*, void (*)(void*, const char*, size_t), void*) { return 0; }
