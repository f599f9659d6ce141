// Small byte images for the function finder's tests, with encoders for the
// handful of ARM and Thumb forms the fixtures use (checked against
// arm-none-eabi-objdump).
#pragma once

#include <cstdint>
#include <vector>

namespace finder_test {

struct Image {
  uint32_t base;
  std::vector<uint8_t> bytes;

  Image(uint32_t b, uint32_t size, uint8_t fill = 0) : base(b), bytes(size, fill) {}
  // Stores little-endian at a guest address. An address outside the image throws from at(),
  // including one below base, where the subtraction wraps to a huge index.
  void w16(uint32_t addr, uint16_t v) {
    bytes.at(addr - base) = uint8_t(v);
    bytes.at(addr - base + 1) = uint8_t(v >> 8);
  }
  void w32(uint32_t addr, uint32_t v) {
    w16(addr, uint16_t(v));
    w16(addr + 2, uint16_t(v >> 16));
  }
  // Thumb halfwords from addr on; returns the address after them.
  uint32_t thumb(uint32_t addr, std::initializer_list<uint16_t> hs) {
    for (uint16_t h : hs) w16(addr, h), addr += 2;
    return addr;
  }
  uint32_t arm(uint32_t addr, std::initializer_list<uint32_t> ws) {
    for (uint32_t w : ws) w32(addr, w), addr += 4;
    return addr;
  }
  void thumb_bl(uint32_t at, uint32_t target) {
    // The offset counts from at + 4 and is split over two halfwords, bits 12-22 and then 1-11.
    // From 0x08000102 to 0x08000200 it is 0xFA, giving 0xF000 and 0xF87D.
    const uint32_t off = target - (at + 4);
    w16(at, uint16_t(0xF000 | ((off >> 12) & 0x7FF)));
    w16(at + 2, uint16_t(0xF800 | ((off >> 1) & 0x7FF)));
  }
  const uint8_t* data() const { return bytes.data(); }
  uint64_t size() const { return bytes.size(); }
};

// Thumb.
constexpr uint16_t kTPushR4Lr = 0xB510, kTPopR4Pc = 0xBD10, kTBxLr = 0x4770, kTNop = 0x46C0;
constexpr uint16_t t_bx(unsigned r) { return uint16_t(0x4700 | r << 3); }
// `imm` is a byte offset and must be a multiple of 4. The processor adds it to the instruction's
// address plus 4, rounded down to a word.
constexpr uint16_t t_ldr_pc(unsigned rd, unsigned imm) { return uint16_t(0x4800 | rd << 8 | imm / 4); }
constexpr uint16_t t_mov_imm(unsigned rd, unsigned imm) { return uint16_t(0x2000 | rd << 8 | imm); }
constexpr uint16_t t_cmp_imm(unsigned rn, unsigned imm) { return uint16_t(0x2800 | rn << 8 | imm); }
inline uint16_t t_bcond(unsigned cond, uint32_t at, uint32_t target) {
  // Distances are halved and masked without a range check, so the target must lie within about 256
  // bytes. Backward branches work through unsigned wraparound.
  return uint16_t(0xD000 | cond << 8 | (((target - (at + 4)) >> 1) & 0xFF));
}
inline uint16_t t_b(uint32_t at, uint32_t target) {
  return uint16_t(0xE000 | (((target - (at + 4)) >> 1) & 0x7FF));
}
constexpr uint16_t kTSwi5 = 0xDF05;
constexpr uint16_t kTUndefined = 0xE800;  // the second BL form ARMv4T lacks

// Arm.
constexpr uint32_t kAPushR4Lr = 0xE92D4010, kAPopR4Pc = 0xE8BD8010, kABxLr = 0xE12FFF1E;
constexpr uint32_t kANop = 0xE1A00000, kAMovR12Sp = 0xE1A0C00D, kAPushR4 = 0xE92D0010;
constexpr uint32_t kAUndefined = 0xE7F000F0;
inline uint32_t a_b(uint32_t cond, uint32_t at, uint32_t target, bool link = false) {
  // Counts words from at + 8: from 0x104 to 0x180 is 0x74 bytes, stored as 0x1D.
  return cond << 28 | 0x0A000000u | (link ? 0x01000000u : 0u) | (((target - (at + 8)) >> 2) & 0xFFFFFF);
}

}  // namespace finder_test
