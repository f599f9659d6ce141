// A flat memory map for interpreter tests and benchmarks: BIOS, EWRAM,
// IWRAM (mirrored through its region), a small I/O page and the cartridge,
// with per-region wait states that tests can set.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "armv4t/bus.h"

namespace armv4t_test {

class TestBus final : public armv4t::Bus {
 public:
  TestBus() : bios_(0x4000), ewram_(0x40000), iwram_(0x8000), io_(0x400) {}

  bool load_rom(const std::string& path) { return load(path, rom_, 0x02000000); }
  bool load_bios(const std::string& path) { return load(path, bios_, 0x4000, true); }
  void set_rom(std::vector<uint8_t> bytes) { rom_ = std::move(bytes); }

  uint8_t read8(uint32_t a) override {
    uint8_t* p = at(a, 1);
    return p ? *p : 0;
  }
  uint16_t read16(uint32_t a) override {
    uint16_t v = 0;
    if (uint8_t* p = at(a, 2)) std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t read32(uint32_t a) override {
    uint32_t v = 0;
    if (uint8_t* p = at(a, 4)) std::memcpy(&v, p, 4);
    return v;
  }
  void write8(uint32_t a, uint8_t v) override {
    if (uint8_t* p = writable(a, 1)) *p = v;
  }
  void write16(uint32_t a, uint16_t v) override {
    if (uint8_t* p = writable(a, 2)) std::memcpy(p, &v, 2);
  }
  void write32(uint32_t a, uint32_t v) override {
    if (uint8_t* p = writable(a, 4)) std::memcpy(p, &v, 4);
  }

  uint32_t access_cycles(uint32_t a, uint8_t width, bool sequential) const override {
    const unsigned r = region(a);
    const uint8_t* table = width == 4 ? (sequential ? s32 : n32) : (sequential ? s16 : n16);
    return 1u + table[r];
  }
  uint32_t code_wait(uint32_t a, bool thumb, bool sequential) const override {
    const unsigned r = region(a);
    const uint8_t* table = thumb ? (sequential ? s16 : n16) : (sequential ? s32 : n32);
    return table[r];
  }
  int prefetch_stall(int cycles, uint32_t, bool) override {
    ++prefetch_calls;
    return cycles + prefetch_delta;
  }

  // Wait states per region (address bits 24-27), like the console's table.
  uint8_t n16[16] = {}, s16[16] = {}, n32[16] = {}, s32[16] = {};
  int prefetch_delta = 0;
  int prefetch_calls = 0;

 private:
  static unsigned region(uint32_t a) { return (a >> 24) & 0xF; }

  static bool load(const std::string& path, std::vector<uint8_t>& out, size_t limit, bool pad = false) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty() || bytes.size() > limit) return false;
    if (pad) bytes.resize(limit, 0);
    out = std::move(bytes);
    return true;
  }

  // Accesses are aligned by the caller's width; a range that leaves its
  // region reads as nothing.
  uint8_t* at(uint32_t a, uint32_t n) {
    std::vector<uint8_t>* mem = nullptr;
    uint32_t off = 0;
    switch (a >> 24) {
      case 0x00: mem = &bios_; off = a; break;
      case 0x02: mem = &ewram_; off = a & 0x3FFFF; break;
      case 0x03: mem = &iwram_; off = a & 0x7FFF; break;
      case 0x04: mem = &io_; off = a & 0x3FF; break;
      case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        mem = &rom_; off = a & 0x01FFFFFF; break;
      default: return nullptr;
    }
    if (off + n > mem->size()) return nullptr;
    return mem->data() + off;
  }
  uint8_t* writable(uint32_t a, uint32_t n) {
    const uint32_t r = a >> 24;
    return (r == 0x02 || r == 0x03 || r == 0x04) ? at(a, n) : nullptr;
  }

  std::vector<uint8_t> bios_, ewram_, iwram_, io_, rom_;
};

}  // namespace armv4t_test
