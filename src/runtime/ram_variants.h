// Translations of code the game copies into RAM in other forms than the ROM
// holds: a lookup installed at start-up picks the variant matching IWRAM.
#pragma once

#include <cstdint>

#include "runtime/runtime_arm.h"

// Installs the lookup as the dispatcher's static RAM-variant lookup, unless
// VELT_NATIVE_WALKING_VARIANT is exactly "0". Called by the program entry.
void install_walking_ram_variant();

// The texture-routine variant row for pc, or null.
const DispatchEntry* lookup_texture_ram_variant(uint32_t pc, uint32_t thumb);
