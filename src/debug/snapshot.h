// Little-endian writer and bounds-checked reader of save-state bytes. Every
// device serialises through these; their behaviour at the end of the data is
// part of the save-state format: the reader never fails loudly, it yields
// zeros and clears `ok`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace korvane::debug {

class ModStateRegistry;

class SnapshotWriter {
 public:
  SnapshotWriter() = default;
  // Writes from the start of `storage`, keeping its capacity (an image taken
  // again and again reuses one buffer).
  explicit SnapshotWriter(std::vector<uint8_t>&& storage) : data_(std::move(storage)) { data_.clear(); }

  void byte(uint8_t v) { data_.push_back(v); }
  void u16(uint16_t v) {
    byte(static_cast<uint8_t>(v));
    byte(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void raw(const void* src, size_t n) {
    const auto* p = static_cast<const uint8_t*>(src);
    data_.insert(data_.end(), p, p + n);
  }

  void reserve(size_t n) { data_.reserve(n); }
  // Overwrites four bytes already written (a length known only afterwards).
  void patch_u32(size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  const std::vector<uint8_t>& data() const { return data_; }
  size_t size() const { return data_.size(); }
  std::vector<uint8_t> take() { return std::move(data_); }

 private:
  std::vector<uint8_t> data_;
};

// A plain view over a caller's bytes; copies read independently.
class SnapshotReader {
 public:
  SnapshotReader() = default;
  SnapshotReader(const uint8_t* begin, size_t size) : cur(begin), end(begin + size) {}
  explicit SnapshotReader(const std::vector<uint8_t>& bytes) : SnapshotReader(bytes.data(), bytes.size()) {}

  uint8_t byte() {
    if (cur >= end) {
      ok = false;
      return 0;
    }
    return *cur++;
  }
  uint16_t u16() {
    uint16_t lo = byte();
    uint16_t hi = byte();
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return v;
  }
  // All or nothing: on a short read dst is zero-filled and the cursor stays.
  void raw(void* dst, size_t n);
  size_t remaining() const { return static_cast<size_t>(end - cur); }

  const uint8_t* cur = nullptr;
  const uint8_t* end = nullptr;
  bool ok = true;
};

// What one save or load touches. Borrowed pointers, built on the stack.
struct SnapshotContext {
  gba::GbaBus* bus = nullptr;
  gba::GbaPpu* ppu = nullptr;
  const char* rom_sha1_hex = nullptr;
  uint64_t* counter_a = nullptr;
  uint64_t* counter_b = nullptr;
  uint64_t* counter_c = nullptr;
  ModStateRegistry* mods = nullptr;
};

}  // namespace korvane::debug
