/*
 * Compares live guest memory with a saved copy and writes the differing bytes as JSON lines.
 * Opening keeps a pointer to each region of the bus beside a copy of its bytes; each trace
 * compares the two and brings the copy up to date. The bus must therefore outlive the tracing.
 */
#include "app/memory_trace.h"

#include "gba/bus.h"

namespace korvane {

MemoryTrace::~MemoryTrace() {
  if (file_ != nullptr) std::fclose(file_);
}

bool MemoryTrace::open(const std::string& path, uint32_t low, uint32_t high, const gba::GbaBus& bus) {
  if (file_ != nullptr) std::fclose(file_);
  regions_.clear();
  baseline_established_ = false;
  trace_frame_ = 0;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) return false;
  low_ = low;
  high_ = high;
  const auto watch = [this](uint32_t base, const uint8_t* bytes, size_t length) {
    regions_.push_back(TraceRegion{base, bytes, length, std::vector<uint8_t>(bytes, bytes + length)});
  };
  watch(0x02000000u, bus.ewram, gba::GbaBus::kEwramSize);
  watch(0x03000000u, bus.iwram, gba::GbaBus::kIwramSize);
  watch(0x04000000u, bus.io.regs, gba::GbaIo::kSize);
  watch(0x05000000u, bus.palette, gba::GbaBus::kPaletteSize);
  watch(0x06000000u, bus.vram, gba::GbaBus::kVramSize);
  watch(0x07000000u, bus.oam, gba::GbaBus::kOamSize);
  return true;
}

void MemoryTrace::trace() {
  if (file_ == nullptr) return;
  for (TraceRegion& region : regions_) {
    for (size_t i = 0; i < region.length; ++i) {
      const uint8_t now = region.live[i];
      const uint8_t before = region.baseline[i];
      if (now == before) continue;
      const uint32_t address = region.base + static_cast<uint32_t>(i);
      // Changes seen by the first call or outside the range are not written, yet the baseline
      // still takes them below, so they are not reported later as if they were new.
      if (baseline_established_ && address >= low_ && address <= high_) {
        std::fprintf(file_, "{\"f\":%llu,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                     static_cast<unsigned long long>(trace_frame_), address, before, now);
      }
      region.baseline[i] = now;
    }
  }
  baseline_established_ = true;
  ++trace_frame_;
  std::fflush(file_);
}

}  // namespace korvane
