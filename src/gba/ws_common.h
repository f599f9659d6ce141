// What the widescreen probe and tile sidecar share: guest memory reads and
// writes limited to EWRAM, IWRAM and VRAM of the active bus, the test of
// their number switches, and the safe writing of their reports.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::ws {

// Guest memory areas the tools may touch.
enum Area : unsigned { kEwram = 1, kIwram = 2, kVram = 4, kAnyArea = 7 };

// The bytes of [address, address + size) when they lie wholly inside one
// of the given areas of the active bus; null otherwise or without a bus.
uint8_t* guest_bytes(uint32_t address, uint32_t size, unsigned areas = kAnyArea);
// Little-endian reads; 0 outside the areas. A 32-bit value is two 16-bit
// halves, each of which must lie inside an area.
uint16_t guest_read16(uint32_t address, unsigned areas = kAnyArea);
uint32_t guest_read32(uint32_t address, unsigned areas = kAnyArea);
// False, writing nothing, outside the areas.
bool guest_write32(uint32_t address, uint32_t value, unsigned areas = kAnyArea);

// A number switch: set, not empty, and an unsigned C integer of at most 32
// bits with automatic base (0x for hexadecimal). Anything else that is set
// and not empty is reported on one line opened by tag and counts as unset.
bool env_number(const char* name, uint32_t* out, const char* tag);

// Writes text to a ".tmp" sibling of path and renames it over path.
bool write_report(const char* path, const std::string& text);

// printf into a string.
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...);

// Floor division by a positive divisor.
inline int32_t floor_div(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace korvane::ws
