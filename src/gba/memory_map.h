// Address classification of the console's memory map, and a bounds-checked
// read-only view of ROM and work RAM by guest address.
#pragma once

#include <cstdint>

namespace gba {

enum class Region : uint8_t {
  Bios = 0,
  Ewram = 1,
  Iwram = 2,
  Io = 3,
  Pal = 4,
  Vram = 5,
  Oam = 6,
  Rom = 7,
  Save = 8,
  OpenBus = 9,
  Unknown = 10,
};

// Decided by the top address byte; everything at 0x10000000 and above is
// open bus.
Region classify(uint32_t address);

// Offset of `address` inside `region`, with the region's mirroring applied.
// VRAM's upper 32 KiB window (0x18000-0x1FFFF) repeats 0x10000-0x17FFF, so a
// VRAM offset always lies inside the 96 KiB that exist.
uint32_t resolve_offset(uint32_t address, Region region);

// Display name ("BIOS", "EWRAM", ...); "??" for values outside the enumeration.
const char* region_name(Region region);

// Borrowed pointers; no ownership. Refuses anything outside ROM, EWRAM and
// IWRAM, and any request that would run past the end of its block.
struct MemView {
  const uint8_t* rom = nullptr;
  uint64_t rom_size = 0;
  const uint8_t* ewram = nullptr;
  uint64_t ewram_size = 0;
  const uint8_t* iwram = nullptr;
  uint64_t iwram_size = 0;

  const uint8_t* slice(uint32_t address, uint64_t length) const;
  bool u8(uint32_t address, uint8_t& out) const;
  bool u32(uint32_t address, uint32_t& out) const;
};

}  // namespace gba
