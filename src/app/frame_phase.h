// Per-frame timing of the present paths (KORVANE_FRAME_PHASE): the last 16384
// frames' guest, render, present, audio, pump, pacer and compile times in
// microseconds, written as CSV at the end of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

struct FramePhaseRecord {
  uint64_t frame;
  uint32_t guest_us;
  uint32_t render_us;
  uint32_t present_us;
  uint32_t audio_us;
  uint32_t pump_us;
  uint32_t pacer_us;
  uint32_t compile_us;
};

class FramePhaseRing {
 public:
  static constexpr uint32_t kCapacity = 16384;

  // Time the game thread has spent compiling so far, in nanoseconds.
  using CompileClock = int64_t (*)();

  // `path` empty: the ring is off and allocates nothing.
  FramePhaseRing(std::string path, CompileClock compile_clock);
  // The path from KORVANE_FRAME_PHASE.
  static FramePhaseRing from_environment(CompileClock compile_clock);

  bool enabled() const { return !path_.empty(); }
  // Steady-clock nanoseconds taken around one presented frame; a phase whose
  // end is not after its start counts 0.
  void record(uint64_t frame, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4, uint64_t t5);
  // Writes the CSV (nothing without records or when the file cannot be opened).
  void dump() const;

  uint64_t count() const { return count_; }

 private:
  std::string path_;
  CompileClock compile_clock_;
  std::unique_ptr<FramePhaseRecord[]> entries_;
  uint64_t count_ = 0;
  uint64_t last_t5_ = 0;
  int64_t last_compile_ns_ = 0;
};

// Steady-clock nanoseconds, for the phase timestamps.
uint64_t steady_now_ns();

}  // namespace korvane
