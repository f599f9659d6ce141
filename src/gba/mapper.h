// The memory mapper of cartridges larger than the 32 MiB ROM window: the first
// 8 KiB of the window are sixteen 512-byte pages, each pointing anywhere in
// the physical ROM.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::debug {
class SnapshotReader;
class SnapshotWriter;
}  // namespace korvane::debug

namespace gba {

class GbaMatrixMemory {
 public:
  static constexpr uint32_t kPageSize = 512;
  static constexpr uint32_t kPages = 16;
  static constexpr uint32_t kApertureSize = kPageSize * kPages;
  // enabled, physical size, then 22 words.
  static constexpr size_t kSnapshotSize = 1 + 8 + 22 * 4;

  // On only for ROMs above 32 MiB whose game code starts with 'M'.
  void configure(const uint8_t* rom, uint64_t size);
  // Power-on mapping for the current enabled flag.
  void reset();

  // `offset` is the address within a 32 MiB window. False when the result
  // would not leave `width` bytes inside the physical ROM.
  bool translate(uint32_t offset, uint32_t width, uint64_t* physical) const {
    if (width == 0 || !physical) return false;
    uint64_t p = offset;
    if (enabled && offset < kApertureSize) p = uint64_t(pages[offset >> 9]) + (offset & 0x1FF);
    if (p > physical_size || physical_size - p < width) return false;
    *physical = p;
    return true;
  }

  static bool is_register_address(uint32_t address) { return (address & 0x1FFFF00u) == 0x800100u; }
  void write32(uint32_t address, uint32_t value);
  void write16(uint32_t address, uint16_t value);
  void write_register(uint32_t register_offset, uint32_t value);
  // Carries out the mapping with the current registers without counting it.
  bool remap();

  void serialize(korvane::debug::SnapshotWriter& writer) const;
  // `current_rom_size` is the size of the ROM attached now; a state taken
  // with another ROM comes back with the mapper off.
  void deserialize(korvane::debug::SnapshotReader& reader, uint64_t current_rom_size);

  uint8_t enabled = 0;
  uint64_t physical_size = 0;
  uint32_t command = 0;
  uint32_t source = 0;
  uint32_t destination = 0;
  uint32_t size = 0x1000;
  uint32_t map_count = 0;
  uint32_t highest_end = 0;
  uint32_t pages[kPages] = {};

 private:
  bool apply_mapping();
  void set_disabled_state();
};

}  // namespace gba
