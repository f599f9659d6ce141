// The resampling ring's cost per second of audio (65,536 Hz in, 48,000 Hz
// out, 1024-frame pulls as the device makes them): pulls in steady play,
// mono as the window uses it and stereo, pulls while concealing, and pushes.
// The last case reports the latency the long simulated run settles at.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/audio_ring.h"
#include "host/ring_sim.h"

namespace {

constexpr double kOut = 48000.0;
constexpr int32_t kPull = ring_sim::kDeviceFrames;

RabConfig config(int32_t channels) {
  RabConfig c = ring_sim::window_config(kOut);
  c.channels = channels;
  return c;
}

// One second of pulls. In steady play the read position is put back after
// each pull, so the ring stays at the same fill without pushes.
void pull_second(benchmark::State& state, int32_t channels, bool conceal) {
  RabConfig c = config(channels);
  if (conceal) c.conceal_max_ms = 0.0;  // conceal for as long as it lasts
  RabBuffer b;
  if (rab_init(&b, &c) != 0) {
    state.SkipWithError("rab_init failed");
    return;
  }
  std::vector<int16_t> in(static_cast<size_t>(2 * 1400) * channels);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
  std::vector<int16_t> out(static_cast<size_t>(kPull) * channels);
  rab_push(&b, in.data(), 1400);
  while (b.write_pos < 17000) rab_push(&b, in.data(), 1400);
  const int pulls = static_cast<int>(kOut / kPull);
  for (auto _ : state) {
    for (int k = 0; k < pulls; ++k) {
      const double pos = b.read_pos;
      benchmark::DoNotOptimize(rab_pull(&b, out.data(), kPull));
      if (!conceal) b.read_pos = pos;
    }
    if (conceal && b.stats.concealed_frames == 0) state.SkipWithError("did not conceal");
  }
  state.counters["frames_per_s"] = benchmark::Counter(pulls * kPull, benchmark::Counter::kIsIterationInvariantRate);
  rab_free(&b);
}

void BM_PullSecondMono(benchmark::State& s) { pull_second(s, 1, false); }
void BM_PullSecondStereo(benchmark::State& s) { pull_second(s, 2, false); }
void BM_PullSecondMonoConcealing(benchmark::State& s) { pull_second(s, 1, true); }
void BM_PullSecondStereoConcealing(benchmark::State& s) { pull_second(s, 2, true); }

// One second of pushes at 1097 or 1098 frames; the read position follows
// the writes so the ring never fills.
void BM_PushSecondMono(benchmark::State& state) {
  RabConfig c = config(1);
  RabBuffer b;
  rab_init(&b, &c);
  std::vector<int16_t> in(1098, 1234);
  for (auto _ : state) {
    for (int f = 0; f < 60; ++f) {
      benchmark::DoNotOptimize(rab_push(&b, in.data(), (f & 3) == 3 ? 1098 : 1097));
      b.read_pos = static_cast<double>(b.write_pos) - 4000.0;
    }
  }
  state.counters["frames_per_s"] = benchmark::Counter(65835, benchmark::Counter::kIsIterationInvariantRate);
  rab_free(&b);
}

// Latency of the long simulated run at the console's pace: the settled fill
// (the ring's share) and the device buffer of 1024 frames.
void BM_SettledLatency(benchmark::State& state) {
  ring_sim::Result r;
  for (auto _ : state) {
    ring_sim::Setup s;
    s.out_rate = static_cast<double>(state.range(0));
    r = ring_sim::run(s);
  }
  double fill = 0.0;
  for (size_t t = 300; t < r.fill_mean.size(); ++t) fill += r.fill_mean[t];
  fill /= static_cast<double>(r.fill_mean.size() - 300);
  const double device_ms = 1000.0 * kPull / static_cast<double>(state.range(0));
  state.counters["fill_ms"] = fill;
  state.counters["device_ms"] = device_ms;
  state.counters["total_ms"] = fill + device_ms;
  state.counters["underruns"] = static_cast<double>(r.stats.underrun_frames);
}

}  // namespace

BENCHMARK(BM_PullSecondMono)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PullSecondStereo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PullSecondMonoConcealing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PullSecondStereoConcealing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PushSecondMono)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettledLatency)->Arg(44100)->Arg(48000)->Arg(65536)->Unit(benchmark::kSecond)->Iterations(1);
