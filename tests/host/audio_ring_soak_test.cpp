// Ten simulated minutes of the window's ring at steady latency (see
// ring_sim.h): the gate, no under-run or drop, the fill's settling, the
// output tone's frequency and noise; then pacing at 60 Hz, jittered pushes
// and stalls of the emulation thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/ring_sim.h"
#include "host/tone_measure.h"

namespace {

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
  EXPECT_NEAR(tone::zero_crossing_hz(r.output, s.out_rate), 1000.0, 1.0);
  EXPECT_GT(tone::snr_db(r.output.data(), size_t{1} << 18, s.out_rate, 1000.0, 50.0), 60.0);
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
