/*
 * Fills the window's input record: one function claims the free slot for a single SDL game
 * controller, the other puts the binds and hotkeys back to their defaults.
 */
#include "host/host_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "host/host_backend.h"

namespace korvane {

bool open_game_controller(HostWindow::Backend& backend, int device_index) {
  InputState& in = backend.input;
  if (device_index < 0 || in.controller != nullptr || !SDL_IsGameController(device_index)) return false;
  SDL_GameController* pad = SDL_GameControllerOpen(device_index);
  if (pad == nullptr) return false;
  in.controller = pad;
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(pad);
  // Removal events name a pad by instance id, not by device index, so this id is what they are
  // matched against.
  in.controller_id = joystick != nullptr ? SDL_JoystickInstanceID(joystick) : -1;
  in.controller_gyro = SDL_GameControllerHasSensor(pad, SDL_SENSOR_GYRO) == SDL_TRUE &&
                       SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
  const char* name = SDL_GameControllerName(pad);
  std::fprintf(stderr, "host_window: controller=%s id=%d gyro=%s\n", name != nullptr ? name : "unknown",
               in.controller_id, in.controller_gyro ? "enabled" : "unavailable");
  return true;
}

void InputState::set_defaults() {
  // Starting from a fresh record also resets the assist binds and the rewind repeat.
  binds = InputBinds{};
  std::copy(std::begin(kDefaultBinds), std::end(kDefaultBinds), binds.binds);
  binds.set_default_hotkeys();
}

}  // namespace korvane
