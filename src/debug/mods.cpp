// Mods compiled into the program. None exist yet, so no mod ever takes a
// guest function entry.
#include "runtime/runtime_arm.h"

extern "C" bool gba_mod_function_entry(uint32_t, uint32_t, ArmCpuState*) { return false; }
