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
  TestBus() : mem_{std::vector<uint8_t>(0x4000), std::vector<uint8_t>(0x40000), std::vector<uint8_t>(0x8000),
                    std::vector<uint8_t>(0x400), {}} {
    map();
  }
  // A copy would point into the original's memory; a move keeps the blocks.
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;
  TestBus(TestBus&&) = default;
  TestBus& operator=(TestBus&&) = default;

  bool load_rom(const std::string& path) { return load(path, mem_[kRom], 0x02000000); }
  bool load_bios(const std::string& path) { return load(path, mem_[kBios], 0x4000, true); }
  void set_rom(std::vector<uint8_t> bytes) {
    mem_[kRom] = std::move(bytes);
    map();
  }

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

  bool load(const std::string& path, std::vector<uint8_t>& out, size_t limit, bool pad = false) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty() || bytes.size() > limit) return false;
    if (pad) bytes.resize(limit, 0);
    out = std::move(bytes);
    map();
    return true;
  }

  enum Memory : int8_t { kNone = -1, kBios, kEwram, kIwram, kIo, kRom };

  // Per region (address bits 24-27): the memory behind it, the mask of its
  // mirrors and its size; the cartridge spans six regions. Rebuilt whenever
  // a block is replaced.
  void map() {
    static constexpr int8_t kMemory[16] = {kBios, kNone, kEwram, kIwram, kIo,  kNone, kNone, kNone,
                                           kRom,  kRom,  kRom,   kRom,   kRom, kRom,  kNone, kNone};
    static constexpr uint32_t kMask[16] = {0xFFFFFF,  0,         0x3FFFF,   0x7FFF,    0x3FF,     0,
                                           0,         0,         0x1FFFFFF, 0x1FFFFFF, 0x1FFFFFF, 0x1FFFFFF,
                                           0x1FFFFFF, 0x1FFFFFF, 0,         0};
    for (unsigned r = 0; r < 16; ++r) {
      std::vector<uint8_t>* mem = kMemory[r] == kNone ? nullptr : &mem_[kMemory[r]];
      data_[r] = mem ? mem->data() : nullptr;
      size_[r] = mem ? static_cast<uint32_t>(mem->size()) : 0;
      mask_[r] = kMask[r];
    }
  }

  // Accesses are aligned by the caller's width; a range that leaves its
  // region reads as nothing.
  uint8_t* at(uint32_t a, uint32_t n) {
    const uint32_t r = a >> 24;
    if (r >= 16) return nullptr;
    const uint32_t off = a & mask_[r];
    if (off + n > size_[r]) return nullptr;
    return data_[r] + off;
  }
  uint8_t* writable(uint32_t a, uint32_t n) {
    const uint32_t r = a >> 24;
    return (r == 0x02 || r == 0x03 || r == 0x04) ? at(a, n) : nullptr;
  }

  uint8_t* data_[16];
  uint32_t size_[16];
  uint32_t mask_[16];
  std::vector<uint8_t> mem_[5];
};

}  // namespace armv4t_test
