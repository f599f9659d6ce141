// SDL virtual game controllers standing in for real pads (21 buttons, 6 axes).
#pragma once

#include <SDL.h>

#include <cstring>

namespace launcher_test {

// The device index of a new virtual controller, or -1.
inline int attach_virtual_pad(const char* name) {
  SDL_VirtualJoystickDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 21;
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}

}  // namespace launcher_test
