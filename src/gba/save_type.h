// The kinds of cartridge save memory. Temporary home until the ROM-header code
// that owns this enumeration is in the tree.
#pragma once

#include <cstdint>

namespace gba {

enum class SaveType : uint32_t {
  None = 0,
  Sram = 1,
  Flash64K = 2,
  Flash128K = 3,
  Eeprom = 4,
};

}  // namespace gba
