// What `open` sets up of the input before any settings file is read: the
// default key binds and the game-controller opener. The hotkey texts and the
// rules that read the binds are in host/host_input.h.
#pragma once

#include <cstdint>

#include "host/host_input.h"
#include "host/host_window.h"

namespace korvane {

// SDL scancodes by console key bit: A X, B Z, Select right Shift, Start
// Return, the arrows, R V, L C.
inline constexpr int32_t kDefaultBinds[kKeyBitCount] = {27, 29, 229, 40, 79, 80, 82, 81, 25, 6};

// Opens joystick `device_index` as the one game controller when none is
// open; enables its gyro when it has one.
bool open_game_controller(HostWindow::Backend& backend, int device_index);

}  // namespace korvane
