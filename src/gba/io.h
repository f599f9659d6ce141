// The console's I/O register file (0x04000000-0x040003FF).
#pragma once

#include <cstdint>
#include <cstring>

namespace gba {

class GbaIo {
 public:
  static constexpr uint32_t kSize = 0x400;
  static constexpr uint32_t kWaitcnt = 0x204;

  GbaIo() {
    std::memset(regs, 0, sizeof regs);
    regs[0x130] = 0xFF;
    regs[0x131] = 0x03;
    regs[0x89] = 0x02;
  }

  uint8_t read8(uint32_t offset) const { return offset < kSize ? regs[offset] : 0; }
  uint16_t read16(uint32_t offset) const {
    return offset <= kSize - 2 ? static_cast<uint16_t>(regs[offset] | regs[offset + 1] << 8) : 0;
  }
  uint32_t read32(uint32_t offset) const {
    return offset <= kSize - 4 ? uint32_t(read16(offset)) | uint32_t(read16(offset + 2)) << 16 : 0;
  }
  void write8(uint32_t offset, uint8_t value) {
    if (offset < kSize) regs[offset] = value;
  }
  void write16(uint32_t offset, uint16_t value) {
    if (offset > kSize - 2) return;
    regs[offset] = static_cast<uint8_t>(value);
    regs[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  void write32(uint32_t offset, uint32_t value) {
    if (offset > kSize - 4) return;
    write16(offset, static_cast<uint16_t>(value));
    write16(offset + 2, static_cast<uint16_t>(value >> 16));
  }

  // The stored WAITCNT halfword.
  uint16_t waitcnt() const { return static_cast<uint16_t>(regs[kWaitcnt] | regs[kWaitcnt + 1] << 8); }

  uint8_t regs[kSize];
};

}  // namespace gba
