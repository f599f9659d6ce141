// Bind capture: the SDL events the frame loop hands over while the model is
// capturing a key, pad input, hotkey or camera key.
#pragma once

#include <SDL.h>

struct LauncherModel;

// True while any capture is active (the events then go here, not to ImGui).
bool capture_active(const LauncherModel* model);
// One capture candidate.
void capture_event(LauncherModel* model, const SDL_Event& event);
// The per-frame check of a player pad capture on the PSX profile.
void capture_frame(LauncherModel* model);
// Forgets the at-rest wait (a new launcher run).
void capture_reset();
