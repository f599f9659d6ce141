// The touch hub as this game uses it: the window feeds it and nobody drains
// it, so every submit lands on full pending lists. The cost per event of the
// first 100,000 and of the last 100,000 of 1,000,000 must be alike. Then one
// typical debug command line parsed and answered.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "host/touch_commands.h"
#include "host/touch_hub.h"

namespace {

using korvane::TouchEvent;
using korvane::TouchHub;
using korvane::TouchPhase;

TouchEvent event(uint32_t i) {
  TouchEvent e;
  e.t_ms = i;
  e.pointer = static_cast<int32_t>(i % 3);
  e.phase = (i / 3) % 2 == 0 ? TouchPhase::Down : TouchPhase::Up;
  e.dx = static_cast<float>(i % 960);
  e.dy = 100;
  e.in_view = true;
  return e;
}

// Counters: ns per event over the first and the last 100,000.
void BM_UndrainedHubMillionEvents(benchmark::State& state) {
  TouchHub& hub = TouchHub::instance();
  double first = 0, last = 0;
  for (auto _ : state) {
    hub.reset_for_tests();
    const auto t0 = std::chrono::steady_clock::now();
    auto mark = t0;
    for (uint32_t i = 0; i < 1000000; ++i) {
      hub.submit(event(i));
      if (i == 99999) {
        mark = std::chrono::steady_clock::now();
        first = std::chrono::duration<double, std::nano>(mark - t0).count() / 100000.0;
      }
      if (i == 899999) mark = std::chrono::steady_clock::now();
    }
    last = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - mark).count() / 100000.0;
  }
  state.counters["ns_per_event_first_100k"] = first;
  state.counters["ns_per_event_last_100k"] = last;
  hub.reset_for_tests();
}
BENCHMARK(BM_UndrainedHubMillionEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TouchCommandLine(benchmark::State& state) {
  TouchHub::instance().reset_for_tests();
  const std::string line = state.range(0) == 0 ? "{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80,\"hold_frames\":4}"
                                               : "{\"cmd\":\"touch_status\"}";
  std::string reply;
  for (auto _ : state) {
    korvane::touch_tcp_command(line, reply);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetLabel(state.range(0) == 0 ? "touch_tap" : "touch_status");
  TouchHub::instance().reset_for_tests();
}
BENCHMARK(BM_TouchCommandLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
