/*
 * Keeps recent frame timings in a fixed ring and prints them as CSV. Each record() call turns six
 * timestamps into phase lengths and saves the last timestamp and the compile clock reading, from
 * which the next call derives guest and compile time, so calls must come in frame order. dump()
 * later walks the ring from the oldest kept frame to the newest.
 */
#include "app/frame_phase.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace korvane {

namespace {

// The comparison comes first because the unsigned difference would wrap to a huge value. Division
// drops the remainder: 1999 ns gives 1.
uint32_t micros_between(uint64_t earlier, uint64_t later) {
  return later > earlier ? static_cast<uint32_t>((later - earlier) / 1000) : 0;
}

}  // namespace

uint64_t steady_now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

FramePhaseRing::FramePhaseRing(std::string path, CompileClock compile_clock)
    : path_(std::move(path)), compile_clock_(compile_clock) {
  if (!path_.empty()) entries_ = std::make_unique<FramePhaseRecord[]>(kCapacity);
  // Takes a baseline, so compile time spent before the ring existed is not charged to the first
  // frame.
  if (compile_clock_ != nullptr) last_compile_ns_ = compile_clock_();
}

FramePhaseRing FramePhaseRing::from_environment(CompileClock compile_clock) {
  const char* value = std::getenv("KORVANE_FRAME_PHASE");
  return FramePhaseRing(value != nullptr ? value : "", compile_clock);
}

void FramePhaseRing::record(uint64_t frame, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4,
                            uint64_t t5) {
  if (!enabled()) return;
  // count_ keeps growing and only the slot index wraps: record 16384 reuses slot 0.
  FramePhaseRecord& r = entries_[count_ % kCapacity];
  r.frame = frame;
  // The first record has no earlier t5 to measure from.
  r.guest_us = count_ == 0 ? 0 : micros_between(last_t5_, t0);
  r.render_us = micros_between(t0, t1);
  r.present_us = micros_between(t1, t2);
  r.audio_us = micros_between(t2, t3);
  r.pump_us = micros_between(t3, t4);
  r.pacer_us = micros_between(t4, t5);
  const int64_t compile_ns = compile_clock_ != nullptr ? compile_clock_() : 0;
  r.compile_us = compile_ns > last_compile_ns_ ? static_cast<uint32_t>((compile_ns - last_compile_ns_) / 1000) : 0;
  last_compile_ns_ = compile_ns;
  last_t5_ = t5;
  ++count_;
}

void FramePhaseRing::dump() const {
  if (!enabled() || count_ == 0) return;
  std::FILE* f = std::fopen(path_.c_str(), "w");
  if (f == nullptr) return;
  std::fputs("frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us\n", f);
  // With count_ at 20000, n is 16384 and i runs from 3616 to 19999.
  const uint64_t n = count_ < kCapacity ? count_ : kCapacity;
  for (uint64_t i = count_ - n; i < count_; ++i) {
    const FramePhaseRecord& r = entries_[i % kCapacity];
    std::fprintf(f, "%llu,%u,%u,%u,%u,%u,%u,%u\n", static_cast<unsigned long long>(r.frame), r.guest_us, r.render_us,
                 r.present_us, r.audio_us, r.pump_us, r.pacer_us, r.compile_us);
  }
  std::fclose(f);
  std::fprintf(stderr, "[frame-phase] dumped %llu frames -> %s\n", static_cast<unsigned long long>(n), path_.c_str());
  std::fflush(stderr);
}

}  // namespace korvane
