// High-level emulation of the BIOS's computational and data-transforming
// software interrupts, in front of the BIOS code itself, and the processor
// state a skipped boot sequence leaves at the cartridge entry.
#pragma once

#include <cstdint>

namespace gba {

enum class BiosHleMode : uint32_t {
  Lle = 0,  // the BIOS code only; no handler installed
  Hle = 1,  // high-level emulation first, the BIOS code for what it declines
};

// Mode Hle installs the handler in the runtime's software-interrupt hook,
// any other value removes it.
void bios_hle_set_mode(BiosHleMode mode);
BiosHleMode bios_hle_mode();
const char* bios_hle_mode_name(BiosHleMode mode);

// Registers, banked stacks and the interrupt-handler slot as the BIOS leaves
// them when it hands over to `entry` (the cartridge: 0x08000000).
void bios_hle_boot_skip(uint32_t entry);

}  // namespace gba
