// Multiplayer slice safety: where an external multiplayer driver may end a
// session slice.
#pragma once

#include <cstddef>

#include "runtime/runtime_arm.h"

namespace gba {
class GbaBus;
}

namespace korvane {

// True when a slice may end before the instruction at cpu r15.
bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu);
// Distinct ARM words the decision keeps decoded (at most 16,385: the next
// new word empties the cache first).
size_t multiplayer_slice_arm_cache_size();

}  // namespace korvane
