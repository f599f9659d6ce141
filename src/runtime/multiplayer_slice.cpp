// No instruction is judged yet: every one counts as unsafe, so a session
// slice always ends after the first instruction of its step.
#include "runtime/multiplayer_slice.h"

namespace korvane {

bool multiplayer_slice_safe(const gba::GbaBus&, const ArmCpuState&) { return false; }

}  // namespace korvane
