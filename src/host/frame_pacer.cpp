/*
 * Paces a loop by sleeping to an absolute deadline, yielding through what remains, then moving the
 * deadline on by a period or re-anchoring it to the present. Time comes from the injected clock,
 * but the timer slack belongs to the calling thread, so a pacer must be built, used and destroyed
 * on one thread.
 */
#include "host/frame_pacer.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <thread>

namespace korvane {

namespace {

constexpr int64_t kLateReanchorNs = 1500000;  // woken more than 1.5 ms late
// While a pacer lives, the thread's sleeps end within this of their deadline
// (the kernel's default slack is 50 us).
constexpr unsigned long kPacerTimerSlackNs = 1000;

class SystemPacerClock final : public PacerClock {
 public:
  int64_t now_ns() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  void sleep_until_ns(int64_t deadline_ns) override {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
  void yield() override { std::this_thread::yield(); }
};

}  // namespace

PacerClock& system_pacer_clock() {
  static SystemPacerClock clock;
  return clock;
}

int64_t frame_period_ns(double hz) {
  // The negated test also sends NaN to the console's period. At 60 Hz the line below cuts
  // 16666667.17 to 16666667.
  if (!(hz > 0.0)) return kConsoleFramePeriodNs;
  return static_cast<int64_t>(1e9 / hz + 0.5);
}

FramePacer::FramePacer(double hz, PacerClock* clock) : clock_(clock != nullptr ? clock : &system_pacer_clock()) {
  period_ns = frame_period_ns(hz);
  next_deadline_ns = clock_->now_ns() + period_ns;
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  // The old slack is kept only if the change succeeded; otherwise -1 stays and the destructor
  // restores nothing.
  if (slack >= 0 && prctl(PR_SET_TIMERSLACK, kPacerTimerSlackNs, 0, 0, 0) == 0) saved_timer_slack_ns_ = slack;
  next_deadline_ns = clock_->now_ns() + period_ns;
}

FramePacer::~FramePacer() {
  if (saved_timer_slack_ns_ >= 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_timer_slack_ns_), 0, 0, 0);
}

void FramePacer::set_target_hz(double hz) {
  period_ns = frame_period_ns(hz);
  next_deadline_ns = clock_->now_ns() + period_ns;
}

void FramePacer::reset() { next_deadline_ns = clock_->now_ns() + period_ns; }

void FramePacer::wait_for_next_frame() {
  const bool free_running = uncapped;
  int64_t now = clock_->now_ns();
  if (free_running) {
    // The deadline follows the clock, so a cap switched back on does not start from an old one.
    next_deadline_ns = now;
    return;
  }
  const int64_t window = catch_up_ms > 0 ? catch_up_ms * 1000000 : period_ns;
  if (now > next_deadline_ns + window) {
    next_deadline_ns = now + period_ns;  // too late to catch up: give the time up
    return;
  }
  if (next_deadline_ns - now > 0) clock_->sleep_until_ns(next_deadline_ns);
  // A short sleep is made good here.
  now = clock_->now_ns();
  while (now < next_deadline_ns) {
    clock_->yield();
    now = clock_->now_ns();
  }
  now = clock_->now_ns();
  // With a catch-up window the deadline moves exactly one period, so later frames can win back the
  // delay. Without one, waking 2 ms late exceeds the 1.5 ms limit and the next period counts from
  // now.
  if (catch_up_ms > 0 || now <= next_deadline_ns + kLateReanchorNs) {
    next_deadline_ns += period_ns;
  } else {
    next_deadline_ns = now + period_ns;
  }
}

int host_presents_per_guest_frame(int fps) { return fps >= 120 ? 2 : 1; }

}  // namespace korvane
