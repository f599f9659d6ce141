/*
 * Checks how the pacer turns a refresh rate into a period and how each wait moves the next
 * deadline. Most tests hand it a fake clock, set that clock to a chosen lateness, call the wait
 * and compare deadlines to the nanosecond, so no real time passes. The recurring question is
 * whether a deadline stays on the grid, one period after the previous deadline, or is re-anchored
 * one period after the moment of the call. The last two tests use the real system: one reads the
 * kernel's timer slack, the other times a dozen real frames.
 */
#include "host/frame_pacer.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdint>

namespace korvane {
namespace {

constexpr int64_t kMs = 1000000;

// A clock that moves only when the pacer sleeps or yields. Sleeps wake
// `wake_late_ns` after their deadline; a yield takes 1 us.
class FakeClock final : public PacerClock {
 public:
  int64_t now_ns() override { return t; }
  void sleep_until_ns(int64_t deadline_ns) override {
    ++sleeps;
    // A deadline already past adds nothing to slept_ns and does not turn the clock back, but the
    // call still counts as a sleep and still wakes late.
    slept_ns += deadline_ns > t ? deadline_ns - t : 0;
    if (deadline_ns > t) t = deadline_ns;
    t += wake_late_ns;
  }
  void yield() override {
    ++yields;
    t += 1000;
  }

  int64_t t = 1000 * kMs;
  int64_t wake_late_ns = 0;
  int sleeps = 0;
  int yields = 0;
  int64_t slept_ns = 0;
};

TEST(FramePacerRate, PeriodRule) {
  // Periods are rounded to the nearest nanosecond: 1e9 / 60 = 16666666.67 gives 16666667, and 1e9
  // / 120 gives 8333333. Zero and negative rates fall back to the console's period.
  const struct {
    double hz;
    int64_t period;
  } cases[] = {{0, 16742706}, {-5, 16742706}, {kConsoleFrameHz, 16742706}, {59.7275, 16742706},
               {60, 16666667}, {120, 8333333}};
  for (const auto& c : cases) {
    FakeClock clock;
    FramePacer pacer(c.hz, &clock);
    EXPECT_EQ(pacer.period_ns, c.period) << c.hz;
    EXPECT_EQ(pacer.next_deadline_ns, clock.t + c.period) << c.hz;
    EXPECT_FALSE(pacer.timer_period_raised);
    // Moving the clock first shows that setting a rate, even the same one, anchors the deadline to
    // now and drops the old one.
    clock.t += 5 * kMs;
    pacer.set_target_hz(c.hz);
    EXPECT_EQ(pacer.period_ns, c.period) << c.hz;
    EXPECT_EQ(pacer.next_deadline_ns, clock.t + c.period) << c.hz;
  }
  FakeClock clock;
  FramePacer pacer(60, &clock);
  pacer.set_target_hz(0);
  EXPECT_EQ(pacer.period_ns, 16742706);
  clock.t += 3 * kMs;
  pacer.reset();
  EXPECT_EQ(pacer.next_deadline_ns, clock.t + 16742706);
}

// The step to two presents lies at exactly 120 Hz, and 240 Hz stays at two rather than rising to
// four.
TEST(FramePacerRate, PresentsPerGuestFrame) {
  EXPECT_EQ(host_presents_per_guest_frame(59), 1);
  EXPECT_EQ(host_presents_per_guest_frame(60), 1);
  EXPECT_EQ(host_presents_per_guest_frame(119), 1);
  EXPECT_EQ(host_presents_per_guest_frame(120), 2);
  EXPECT_EQ(host_presents_per_guest_frame(240), 2);
}

// Calls that arrive `late_ns` after their deadline (negative: early).
TEST(FramePacerWait, LatenessRules) {
  const int64_t period = 16666667;  // 60 Hz
  const struct {
    const char* name;
    bool uncapped;
    int64_t catch_up_ms;
    int64_t late_ns;
    int calls;
    // After the calls: sleeps made and the deadline relative to the clock
    // reading of the call (or to the first deadline when `from_grid`).
    int sleeps;
    bool from_grid;
    int64_t deadline;
  } cases[] = {
      {"uncapped: no wait, deadline is now", true, 0, -5 * kMs, 1, 0, false, 0},
      {"on time: sleeps, next on the grid", false, 0, -5 * kMs, 1, 1, true, period},
      {"2 periods late: re-anchors", false, 0, 2 * period, 1, 0, false, period},
      {"1.4 ms late: stays on the grid", false, 0, 1400000, 1, 0, true, period},
      {"1.6 ms late: re-anchors", false, 0, 1600000, 1, 0, false, period},
      {"catch-up: 40 ms late runs three frames at once", false, 100, 40 * kMs, 3, 0, true, 3 * period},
      {"catch-up: 150 ms late gives the time up", false, 100, 150 * kMs, 1, 0, false, period},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    FramePacer pacer(60, &clock);
    pacer.uncapped = c.uncapped;
    pacer.catch_up_ms = c.catch_up_ms;
    const int64_t first = pacer.next_deadline_ns;
    clock.t = first + c.late_ns;
    const int64_t call_time = clock.t;
    for (int i = 0; i < c.calls; ++i) pacer.wait_for_next_frame();
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(pacer.next_deadline_ns, (c.from_grid ? first : call_time) + c.deadline) << c.name;
    // Without a sleep the clock must not have moved at all, which also rules out spinning through
    // yields.
    if (c.sleeps == 0) EXPECT_EQ(clock.t, call_time) << c.name;
  }
}

TEST(FramePacerWait, CatchUpFourthFrameSleepsTheRest) {
  FakeClock clock;
  FramePacer pacer(60, &clock);
  pacer.catch_up_ms = 100;
  const int64_t first = pacer.next_deadline_ns;
  clock.t = first + 40 * kMs;
  for (int i = 0; i < 3; ++i) pacer.wait_for_next_frame();
  EXPECT_EQ(clock.sleeps, 0);
  pacer.wait_for_next_frame();
  EXPECT_EQ(clock.sleeps, 1);
  EXPECT_NEAR(static_cast<double>(clock.slept_ns), 10.0 * kMs, 0.01 * kMs);  // 3 periods - 40 ms
  EXPECT_EQ(pacer.next_deadline_ns, first + 4 * 16666667);
}

TEST(FramePacerWait, ShortSleepIsMadeGoodBySpinning) {
  // A sleep that returns early (here: at once) leaves the rest to the spin.
  class EarlyClock final : public PacerClock {
   public:
    int64_t now_ns() override { return t; }
    void sleep_until_ns(int64_t) override {}
    void yield() override { t += 100000; }
    // From 0 the first deadline is 16666667, and yields step by 100000, so the bounds below admit
    // one value: 16700000, reached by the 167th yield.
    int64_t t = 0;
  } clock;
  FramePacer pacer(60, &clock);
  const int64_t deadline = pacer.next_deadline_ns;
  pacer.wait_for_next_frame();
  EXPECT_GE(clock.t, deadline);
  EXPECT_LT(clock.t, deadline + 100000);
  EXPECT_EQ(pacer.next_deadline_ns, deadline + 16666667);
}

TEST(FramePacerWait, LateWakeupsStayOnTheGrid) {
  FakeClock clock;
  clock.wake_late_ns = 300000;  // every sleep ends 0.3 ms late
  FramePacer pacer(kConsoleFrameHz, &clock);
  const int64_t start = pacer.next_deadline_ns;
  for (int n = 1; n <= 1000; ++n) {
    pacer.wait_for_next_frame();
    // Were the deadline taken from the wake-up time, 0.3 ms a frame would add up to 300 ms over
    // this loop. An assertion stops at the first frame that drifts.
    ASSERT_EQ(pacer.next_deadline_ns, start + n * pacer.period_ns) << n;
    clock.t += 2 * kMs;  // the frame's own work
  }
  EXPECT_EQ(clock.sleeps, 1000);
  EXPECT_EQ(clock.yields, 0);
}

TEST(FramePacerWait, TimerSlackIsLoweredWhileThePacerLives) {
  // Timer slack belongs to the calling thread and is in nanoseconds, so 1000 is 1 us. The inner
  // scope ends the pacer's life, and its destructor must put the old value back.
  const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  {
    FakeClock clock;
    FramePacer pacer(60, &clock);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1000);
  }
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before);
}

TEST(FramePacerWait, SystemClockPacesRealFrames) {
  FramePacer pacer(240);  // about 4.2 ms a frame
  PacerClock& clock = system_pacer_clock();
  const int64_t start = clock.now_ns();
  for (int i = 0; i < 12; ++i) pacer.wait_for_next_frame();
  const int64_t elapsed = clock.now_ns() - start;
  // The first deadline was set at construction, just before `start` was read, so twelve waits can
  // measure slightly under twelve periods. Eleven is the firm lower bound.
  EXPECT_GE(elapsed, 11 * pacer.period_ns);
  EXPECT_LT(elapsed, 40 * pacer.period_ns);  // generous: machines are shared
}

}  // namespace
}  // namespace korvane
