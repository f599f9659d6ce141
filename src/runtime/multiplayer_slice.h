// Multiplayer slice safety: where an external multiplayer driver may end a
// session slice.
#pragma once

#include "runtime/runtime_arm.h"

namespace gba {
class GbaBus;
}

namespace korvane {

// True when a slice may end before the instruction at cpu r15.
bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu);

}  // namespace korvane
