// The game's frame-start callback: which renderer hooks the switches ask
// for, installed afresh every frame, and in isolated mode the settings sync
// and the commit of the previous frame's images.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
}

// Drops stale images and history when the zoom, the resolution or the
// machine state changed since the last call.
void isolated_sync_settings();
// Drops the asynchronous road's scenes, queue contents and shown picture.
void clear_async_scene_history();
// Adds 1 to isolated_hd_version, and 1 again when it wrapped to 0.
void advance_hd_version();
// The frame start's commit: the pending images, once the live game reached
// the scene end, become the active ones. True when it committed.
bool commit_finished_images();
