// Pacing on the real clock: 600 frames per rate. Reported per run: the mean
// period's error, the lateness after each deadline (p50, p99, largest) and
// the time spent spinning per frame. An idle machine gives the fair figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/frame_pacer.h"

namespace {

using korvane::FramePacer;
using korvane::PacerClock;

// The system clock, counting the time spent in the spin's yields.
class SpinCountingClock final : public PacerClock {
 public:
  int64_t now_ns() override { return sys_.now_ns(); }
  void sleep_until_ns(int64_t deadline_ns) override { sys_.sleep_until_ns(deadline_ns); }
  void yield() override {
    const int64_t t0 = sys_.now_ns();
    sys_.yield();
    spin_ns += sys_.now_ns() - t0;
  }
  int64_t spin_ns = 0;

 private:
  PacerClock& sys_ = korvane::system_pacer_clock();
};

void BM_PaceFrames(benchmark::State& state) {
  const double hz = static_cast<double>(state.range(0)) / 10000.0;
  constexpr int kFrames = 600;
  for (auto _ : state) {
    SpinCountingClock clock;
    FramePacer pacer(hz, &clock);
    std::vector<int64_t> lateness(kFrames);
    std::vector<int64_t> returns(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const int64_t deadline = pacer.next_deadline_ns;
      pacer.wait_for_next_frame();
      returns[i] = clock.now_ns();
      lateness[i] = returns[i] - deadline;
    }
    const double mean_period = static_cast<double>(returns.back() - returns.front()) / (kFrames - 1);
    std::sort(lateness.begin(), lateness.end());
    state.counters["period_err_pct"] = (mean_period - static_cast<double>(pacer.period_ns)) * 100.0 /
                                       static_cast<double>(pacer.period_ns);
    state.counters["late_p50_us"] = static_cast<double>(lateness[kFrames / 2]) / 1000.0;
    state.counters["late_p99_us"] = static_cast<double>(lateness[kFrames * 99 / 100]) / 1000.0;
    state.counters["late_max_us"] = static_cast<double>(lateness.back()) / 1000.0;
    state.counters["spin_us_per_frame"] = static_cast<double>(clock.spin_ns) / kFrames / 1000.0;
    state.counters["spin_pct_core"] =
        static_cast<double>(clock.spin_ns) * 100.0 / static_cast<double>(returns.back() - returns.front());
  }
}
// Rates in 1/10000 Hz: the console's 59.7275, 60 and 120.
BENCHMARK(BM_PaceFrames)->Arg(597275)->Arg(600000)->Arg(1200000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
