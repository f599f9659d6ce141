// Holds the windowed frame loop to a target rate on an absolute deadline:
// each frame sleeps on the monotonic clock until its deadline, then spins,
// yielding, until the clock has reached it. The deadline advances one period
// per frame so small lateness does not add up; an optional catch-up window
// lets late frames run back to back, and beyond it the lost time is given up.
#pragma once

#include <cstdint>

namespace korvane {

// The pacer's view of time, so tests can inject their own: a monotonic clock
// in nanoseconds, an absolute sleep on that clock, and a thread yield.
class PacerClock {
 public:
  virtual ~PacerClock() = default;
  virtual int64_t now_ns() = 0;
  virtual void sleep_until_ns(int64_t deadline_ns) = 0;
  virtual void yield() = 0;
};

// CLOCK_MONOTONIC (the steady clock) with clock_nanosleep to an absolute
// deadline, repeated when a signal interrupts it.
PacerClock& system_pacer_clock();

// The console's frame rate: one frame of 280896 cycles at 2^24 Hz.
inline constexpr double kConsoleFrameHz = 16777216.0 / 280896.0;
inline constexpr int64_t kConsoleFramePeriodNs = 16742706;

// 1e9 / hz rounded to the nearest nanosecond; the console's period for a
// rate of 0 or less.
int64_t frame_period_ns(double hz);

class FramePacer {
 public:
  explicit FramePacer(double hz = kConsoleFrameHz, PacerClock* clock = nullptr);
  ~FramePacer();
  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  // A new rate re-anchors the deadline one period from now.
  void set_target_hz(double hz);
  // Re-anchors the deadline one period from now (after a pause or a rewind).
  void reset();
  // Waits for the current deadline and sets the next one.
  void wait_for_next_frame();

  int64_t period_ns = 0;
  // Catch-up window in milliseconds; 0 or less: none (one period). The run
  // driver writes it, at most 250.
  int64_t catch_up_ms = 0;
  int64_t next_deadline_ns = 0;
  // Never wait ("--uncapped").
  bool uncapped = false;
  // There is no system timer period to raise here; it stays false.
  bool timer_period_raised = false;

 private:
  PacerClock* clock_;
  int saved_timer_slack_ns_ = -1;
};

// Host presents per guest frame: 2 at 120 Hz and more, else 1.
int host_presents_per_guest_frame(int fps);

}  // namespace korvane
