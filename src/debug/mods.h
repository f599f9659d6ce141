// The mods compiled into the program: guest function-entry hooks and
// replacement audio. gba_mod_function_entry is declared in runtime_arm.h.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Mixes the mods' audio into `count` samples about to go to the window.
void gba_mod_audio_mix(int16_t* samples, size_t count);

}  // extern "C"
