// The HD renderer's entry points the game's description names: the
// frame-start callback and the debug-protocol extension. The renderer is not
// built yet; until then the frame start does nothing and no debug command is
// the game's.
#pragma once

#include <cstddef>

namespace gba {
class GbaBus;
}

// Called at every guest frame start with the run's bus.
void apply_camera_zoom(gba::GbaBus* bus);

// Offered every debug request line the server and the touch hub did not take;
// `reply` may be called several times to append text. Non-zero: handled.
int handle_debug_command(const char* request, void (*reply)(void* user, const char* text, size_t length),
                         void* user);
