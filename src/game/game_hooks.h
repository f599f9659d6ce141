// The HD renderer's entry points the game's description names: the
// frame-start callback (hooks/frame_start.cpp) and the debug-protocol
// extension (the renderer's commands, render/debug_commands.cpp).
#pragma once

#include <cstddef>

namespace gba {
class GbaBus;
}

// Called at every guest frame start with the run's bus.
void apply_camera_zoom(gba::GbaBus* bus);

// Offered every debug request line the touch hub did not take; an answered
// line gets its whole reply in one call of `reply` and gives 1, any other
// line (or null) 0 with nothing sent.
int handle_debug_command(const char* request, void (*reply)(void* user, const char* text, size_t length),
                         void* user);
