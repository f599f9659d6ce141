/*
 * Redirects the first 8 KiB of the ROM window through a page table that register writes can
 * change. Writes are first gathered in command, source, destination and size; a command of 1 or
 * 0x11 then applies the other three to the table, so they must be set beforehand. A refused
 * mapping leaves the table as it was, and the command value stays stored either way.
 */
#include "gba/mapper.h"

#include <algorithm>

#include "debug/snapshot.h"

namespace gba {

void GbaMatrixMemory::configure(const uint8_t* rom, uint64_t rom_size) {
  physical_size = rom_size;
  // The size test comes before the byte at 0xAC is read, which keeps that read inside the ROM. A
  // ROM of exactly 32 MiB leaves the mapper off.
  enabled = (rom && rom_size > 0x2000000u && rom[0xAC] == 'M') ? 1 : 0;
  reset();
}

void GbaMatrixMemory::set_disabled_state() {
  for (auto& p : pages) p = 0;
  command = 0;
  source = 0;
  destination = 0;
  size = 0x1000;
  map_count = 0;
  highest_end = 0;
}

void GbaMatrixMemory::reset() {
  if (!enabled) {
    set_disabled_state();
    return;
  }
  // Pages 0-7 map straight through; page 8 points at 0x200 and page 15 at 0x1000, so the highest
  // mapped end is 0x1200.
  for (uint32_t n = 0; n < kPages; ++n) pages[n] = n < 8 ? n * kPageSize : (n - 7) * kPageSize;
  command = 0;
  source = 0x200;
  destination = 0x1000;
  size = 0x1000;
  map_count = 0;
  highest_end = 0x1200;
}

void GbaMatrixMemory::write32(uint32_t address, uint32_t value) {
  if (!enabled || !is_register_address(address)) return;
  write_register(address & 0x3C, value);
}

void GbaMatrixMemory::write16(uint32_t address, uint16_t value) {
  if (!enabled || !is_register_address(address)) return;
  uint32_t reg = address & 0x3C;
  // Keeps reg / 4 within the four entries of the array below.
  if (reg > 12) return;
  // Registers read back as last written: command, source, destination, and
  // size in bytes.
  const uint32_t current[4] = {command, source, destination, size / kPageSize};
  write_register(reg, (current[reg / 4] & 0xFFFF0000u) | value);
}

void GbaMatrixMemory::write_register(uint32_t reg, uint32_t value) {
  switch (reg) {
    case 0x0:
      command = value;
      if (value == 1 || value == 0x11) {
        if (apply_mapping()) ++map_count;
      }
      break;
    case 0x4:
      source = value & 0x3FFFFFF;
      break;
    case 0x8:
      destination = value & 0x7FFFFF;
      break;
    case 0xC:
      if (value != 0) size = value * kPageSize;
      break;
    default:
      break;
  }
}

bool GbaMatrixMemory::apply_mapping() {
  if ((destination & ~0x1E00u) != 0) return false;
  if (size == 0 || (size & ~0x1E00u) != 0) return false;
  // The last page must start inside the aperture, or the loop would write past the table.
  // Destination 0x1000 with size 0x1000 ends at page 0x1E00 and passes; destination 0x1200 gives
  // 0x2000 and is refused.
  if (destination + size - kPageSize > 0x1FFF) return false;
  for (uint32_t k = 0; k < size / kPageSize; ++k) pages[destination / kPageSize + k] = source + k * kPageSize;
  uint64_t end = uint64_t(source) + size;
  highest_end = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(highest_end, end), 0xFFFFFFFFu));
  return true;
}

bool GbaMatrixMemory::remap() { return apply_mapping(); }

void GbaMatrixMemory::serialize(korvane::debug::SnapshotWriter& w) const {
  w.byte(enabled);
  w.u64(physical_size);
  w.u32(command);
  w.u32(source);
  w.u32(destination);
  w.u32(size);
  w.u32(map_count);
  w.u32(highest_end);
  for (uint32_t p : pages) w.u32(p);
}

void GbaMatrixMemory::deserialize(korvane::debug::SnapshotReader& r, uint64_t current_rom_size) {
  uint8_t stored_enabled = r.byte();
  uint64_t stored_size = r.u64();
  command = r.u32();
  source = r.u32();
  destination = r.u32();
  size = r.u32();
  map_count = r.u32();
  highest_end = r.u32();
  // Everything is read before the ROM is compared, so the reader ends at the same place whether or
  // not the state is kept.
  for (auto& p : pages) p = r.u32();
  physical_size = current_rom_size;
  if (stored_enabled && current_rom_size > 0x2000000u && stored_size == current_rom_size) {
    enabled = 1;
  } else {
    enabled = 0;
    set_disabled_state();
  }
}

}  // namespace gba
