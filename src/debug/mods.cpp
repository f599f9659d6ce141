// Mods compiled into the program. None exist yet: no hook is ever
// registered, so no mod takes a guest function entry (and the runtime's
// g_runtime_mod_function_entry stays null), and no mod adds audio.
#include "debug/mods.h"

#include "runtime/runtime_arm.h"

extern "C" {

bool gba_mod_function_entry(uint32_t, uint32_t, ArmCpuState*) { return false; }

void gba_mod_audio_mix(int16_t*, size_t) {}

}  // extern "C"
