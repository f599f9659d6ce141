// The interpreter's memory interface. The console bus implements it, and so
// does the runtime's forwarding bus; the slot order is fixed.
#pragma once

#include <cstdint>

namespace armv4t {

class Bus {
 public:
  virtual ~Bus() {}
  virtual uint8_t read8(uint32_t address) = 0;
  virtual uint16_t read16(uint32_t address) = 0;
  virtual uint32_t read32(uint32_t address) = 0;
  virtual void write8(uint32_t address, uint8_t value) = 0;
  virtual void write16(uint32_t address, uint16_t value) = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;
  // Cycles of one data access of `width` bytes (1, 2 or 4).
  virtual uint32_t access_cycles(uint32_t address, uint8_t width, bool sequential) const = 0;
  // Wait states of one instruction fetch.
  virtual uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const = 0;
  // Cartridge prefetch-buffer correction for `cycles` idle or data cycles.
  virtual int prefetch_stall(int cycles, uint32_t pc, bool thumb) = 0;
};

}  // namespace armv4t
