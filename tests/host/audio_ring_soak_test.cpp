// Ten simulated minutes of the window's ring at steady latency (see
// ring_sim.h): the gate, no under-run or drop, the fill's settling, the
// output tone's frequency and noise; then pacing at 60 Hz, jittered pushes
// and stalls of the emulation thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "host/ring_sim.h"

namespace {

// Frequency from the first and last rising zero crossings (interpolated).
double zero_crossing_hz(const std::vector<int16_t>& y, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = 1; i < y.size(); ++i) {
    if (y[i - 1] < 0 && y[i] >= 0) {
      const double t = static_cast<double>(i - 1) + static_cast<double>(-y[i - 1]) / (y[i] - y[i - 1]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> wl(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (size_t j = 0; j < len / 2; ++j) {
        const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Signal-to-noise ratio in dB of a tone at f0 over 2^18 samples
// (Blackman-Harris window): the signal is the power within +-band of f0,
// the noise everything else above DC.
double snr_db(const std::vector<int16_t>& y, double rate, double f0, double band) {
  const size_t n = 1u << 18;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    a[i] = y[i] * w;
  }
  fft(a);
  double signal = 0.0, noise = 0.0;
  for (size_t k = 5; k < n / 2; ++k) {
    const double f = static_cast<double>(k) * rate / static_cast<double>(n);
    (std::abs(f - f0) <= band ? signal : noise) += std::norm(a[k]);
  }
  return 10.0 * std::log10(signal / noise);
}

class AudioRingSoak : public ::testing::TestWithParam<double> {};

TEST_P(AudioRingSoak, TenMinutesAtTheConsolePace) {
  ring_sim::Setup s;
  s.out_rate = GetParam();
  s.keep_from_s = 594.0;
  const ring_sim::Result r = ring_sim::run(s);

  // The gate opens at the first pull that finds 250 ms buffered.
  EXPECT_GE(r.gate_fill_ms, 250.0);
  EXPECT_LT(r.fill_before_gate_ms, 250.0);
  EXPECT_LT(r.gate_open_s, 0.25 + ring_sim::kDeviceFrames / s.out_rate);
  EXPECT_EQ(r.stats.underrun_frames, 0u);
  EXPECT_EQ(r.stats.dropped_frames, 0u);
  EXPECT_EQ(r.stats.concealed_frames, 0u);

  // Settled at 60 ms, without drift over the last five minutes.
  ASSERT_EQ(r.fill_mean.size(), 600u);
  double early = 0.0, late = 0.0;  // means of the first and the last minute of the five
  for (size_t t = 300; t < 600; ++t) {
    ASSERT_NEAR(r.fill_mean[t], 60.0, 3.0) << "second " << t;
    if (t < 360) early += r.fill_mean[t] / 60.0;
    if (t >= 540) late += r.fill_mean[t] / 60.0;
  }
  EXPECT_NEAR(early, late, 1.0);

  // The tone: 1 kHz within 0.1 %, noise 60 dB below it. The band around
  // the tone holds its slight frequency modulation by the rate controller,
  // whose adjustments stay under 0.05 %.
  ASSERT_GE(r.output.size(), size_t{1} << 18);
  EXPECT_NEAR(zero_crossing_hz(r.output, s.out_rate), 1000.0, 1.0);
  EXPECT_GT(snr_db(r.output, s.out_rate, 1000.0, 50.0), 60.0);
  for (size_t t = 300; t < 600; ++t) ASSERT_LT(r.rate_adjust_max[t], 0.0005) << "second " << t;
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, AudioRingSoak, ::testing::Values(44100.0, 48000.0, 65536.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

// Pacing at 60 Hz makes the guest 0.456 % faster than the device: the
// proportional controller settles where its error pays for that, near 74 ms,
// and takes about six and a half minutes to work the 250 ms pre-fill off.
TEST(AudioRingSoakPaced, SixtyHertzSettlesNear74Ms) {
  ring_sim::Setup s;
  s.push_period_s = 1.0 / 60.0;
  const ring_sim::Result r = ring_sim::run(s);
  EXPECT_EQ(r.stats.underrun_frames, 0u);
  EXPECT_EQ(r.stats.dropped_frames, 0u);
  for (size_t t = 480; t < 600; ++t) {
    ASSERT_NEAR(r.fill_mean[t], 73.7, 1.5) << "second " << t;
    ASSERT_LT(r.rate_adjust_max[t], 0.005) << "second " << t;
  }
}

TEST(AudioRingSoakPaced, JitteredPushesNeverRunDry) {
  ring_sim::Setup s;
  s.seconds = 120.0;
  s.jitter_ms = 4.0;
  const ring_sim::Result r = ring_sim::run(s);
  EXPECT_EQ(r.stats.underrun_frames, 0u);
  EXPECT_EQ(r.stats.concealed_frames, 0u);
  EXPECT_EQ(r.stats.dropped_frames, 0u);
  for (size_t t = 60; t < 120; ++t) ASSERT_NEAR(r.fill_mean[t], 60.0, 3.0) << "second " << t;
}

TEST(AudioRingSoakPaced, AShortStallIsConcealed) {
  ring_sim::Setup s;
  s.seconds = 100.0;
  s.stalls = {{60.0, 0.1}};
  const ring_sim::Result r = ring_sim::run(s);
  EXPECT_EQ(r.concealed[59], 0u);
  EXPECT_GT(r.concealed[60], 0u);
  EXPECT_EQ(r.stats.underrun_frames, 0u);
  EXPECT_EQ(r.stats.dropped_frames, 0u);
  for (size_t t = 85; t < 100; ++t) ASSERT_NEAR(r.fill_mean[t], 60.0, 3.0) << "second " << t;
}

TEST(AudioRingSoakPaced, ALongStallConcealsThenFadesAndRecovers) {
  ring_sim::Setup s;
  s.seconds = 120.0;
  s.stalls = {{60.0, 0.25}};
  const ring_sim::Result r = ring_sim::run(s);
  const uint64_t conceal_limit = 80 * 48;
  EXPECT_EQ(r.underruns[59], 0u);
  EXPECT_GE(r.concealed[60], conceal_limit);
  // 250 ms without input: the 60 ms buffered, 80 ms concealed, the rest held.
  EXPECT_GT(r.underruns[60], 80u * 48u);
  EXPECT_LT(r.underruns[60], 170u * 48u);
  EXPECT_EQ(r.stats.underrun_frames, r.underruns[60]);
  EXPECT_EQ(r.stats.dropped_frames, 0u);
  for (size_t t = 90; t < 120; ++t) ASSERT_NEAR(r.fill_mean[t], 60.0, 3.0) << "second " << t;
}

}  // namespace
