// The mods' audio. No mod adds any yet: the game's samples pass unchanged.
#include "debug/mods.h"

extern "C" {

void gba_mod_audio_mix(int16_t*, size_t) {}

}  // extern "C"
