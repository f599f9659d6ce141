/*
 * Turns guest addresses into regions, region offsets and host pointers. The offset step relies on
 * the caller passing the region that classification gave, as it does not check the two against
 * each other. The memory view decodes addresses by itself, and its byte and word readers leave
 * their output untouched when the range is refused.
 */
#include "gba/memory_map.h"

namespace gba {

Region classify(uint32_t address) {
  switch (address >> 24) {
    case 0x00:
      return address < 0x4000 ? Region::Bios : Region::OpenBus;
    case 0x02:
      return Region::Ewram;
    case 0x03:
      return Region::Iwram;
    case 0x04:
      return Region::Io;
    case 0x05:
      return Region::Pal;
    case 0x06:
      return Region::Vram;
    case 0x07:
      return Region::Oam;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
      return Region::Rom;
    case 0x0E:
    case 0x0F:
      return Region::Save;
    default:
      return Region::OpenBus;
  }
}

uint32_t resolve_offset(uint32_t address, Region region) {
  switch (region) {
    case Region::Bios:
      return address;
    case Region::Ewram:
      return address & 0x3FFFF;
    case Region::Iwram:
      return address & 0x7FFF;
    case Region::Io:
      return address - 0x04000000;
    case Region::Pal:
    case Region::Oam:
      return address & 0x3FF;
    case Region::Vram: {
      uint32_t off = address & 0x1FFFF;
      // Offset 0x18000 becomes 0x10000 and 0x1FFFF becomes 0x17FFF.
      return off >= 0x18000 ? off - 0x8000 : off;
    }
    case Region::Rom:
      return address & 0x1FFFFFF;
    case Region::Save:
      // No mirroring is applied here: 0x0F000000 gives 0x01000000, so a caller must reduce the
      // offset to the size of its save memory.
      return address - 0x0E000000;
    default:
      return 0;
  }
}

const char* region_name(Region region) {
  static const char* const kNames[] = {"BIOS", "EWRAM", "IWRAM", "IO",      "PAL",    "VRAM",
                                       "OAM",  "ROM",   "SAVE",  "OPENBUS", "UNKNOWN"};
  auto v = static_cast<uint8_t>(region);
  return v <= 10 ? kNames[v] : "??";
}

const uint8_t* MemView::slice(uint32_t address, uint64_t length) const {
  const uint8_t* base;
  uint64_t size;
  uint64_t off;
  uint32_t top = address >> 24;
  if (top >= 0x08 && top <= 0x0D) {
    base = rom;
    size = rom_size;
    off = address & 0x1FFFFFF;
  } else if (top == 0x02) {
    base = ewram;
    size = ewram_size;
    off = address & 0x3FFFF;
  } else if (top == 0x03) {
    base = iwram;
    size = iwram_size;
    off = address & 0x7FFF;
  } else {
    return nullptr;
  }
  // Comparing against size - off avoids the wrap that off + length could suffer with a huge
  // length; off > size is tested first so that the subtraction cannot go below zero.
  if (!base || off > size || length > size - off) return nullptr;
  return base + off;
}

bool MemView::u8(uint32_t address, uint8_t& out) const {
  const uint8_t* p = slice(address, 1);
  if (!p) return false;
  out = *p;
  return true;
}

bool MemView::u32(uint32_t address, uint32_t& out) const {
  const uint8_t* p = slice(address, 4);
  if (!p) return false;
  // Built byte by byte in little-endian order, so the address needs no alignment and the host's
  // byte order does not matter.
  out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return true;
}

}  // namespace gba
