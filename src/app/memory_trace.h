// The memory trace of KORVANE_WRAM_TRACE: once per new frame, every byte of
// the watched guest memory that changed since the last trace, as one JSON
// line each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
}

namespace korvane {

struct TraceRegion {
  uint32_t base = 0;
  const uint8_t* live = nullptr;
  size_t length = 0;
  std::vector<uint8_t> baseline;
};

class MemoryTrace {
 public:
  MemoryTrace() = default;
  ~MemoryTrace();
  MemoryTrace(const MemoryTrace&) = delete;
  MemoryTrace& operator=(const MemoryTrace&) = delete;

  // Opens (truncating) the trace file and takes the baseline of the bus's
  // EWRAM, IWRAM, I/O registers, palette, VRAM and OAM. Only changes at
  // guest addresses from `low` to `high` (inclusive) are written. False when
  // the file cannot be opened; the trace is then off.
  bool open(const std::string& path, uint32_t low, uint32_t high, const gba::GbaBus& bus);
  bool is_open() const { return file_ != nullptr; }

  // One trace: the first only refreshes the baseline; each later one writes
  // the changed bytes, then the file is flushed.
  void trace();

  uint64_t traces() const { return trace_frame_; }

 private:
  std::FILE* file_ = nullptr;
  std::vector<TraceRegion> regions_;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFFu;
  bool baseline_established_ = false;
  uint64_t trace_frame_ = 0;
};

}  // namespace korvane
