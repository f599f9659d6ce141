// Under-run concealment on a steady tone: the loop is a whole number of the
// tone's periods, joins without a click, lasts 80 ms, then fades; when input
// returns, play resumes exactly where the under-run began.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "host/audio_ring.h"
#include "host/ring_sim.h"

namespace {

constexpr double kToneHz = 100.0;
constexpr double kAmplitude = 0.5 * 32767.0;
constexpr double kOutRate = 48000.0;

double tone(double n) { return kAmplitude * std::sin(2.0 * std::numbers::pi * kToneHz * n / ring_sim::kInRate); }

void push_tone(RabBuffer& b, uint64_t& next, int32_t count) {
  std::vector<int16_t> block(count);
  for (int32_t i = 0; i < count; ++i) block[i] = static_cast<int16_t>(std::lrint(tone(static_cast<double>(next + i))));
  next += count;
  ASSERT_EQ(rab_push(&b, block.data(), count), count);
}

TEST(AudioRingConceal, ToneIsLoopedWholePeriodsThenFadesAndResumes) {
  RabConfig c = ring_sim::window_config(kOutRate);
  RabBuffer b;
  ASSERT_EQ(rab_init(&b, &c), 0);
  uint64_t next = 0;
  push_tone(b, next, 16800);  // 256 ms: past the gate

  // Pull until the ring runs dry and concealment begins.
  std::vector<int16_t> out;
  std::vector<int16_t> chunk(1024);
  size_t conceal_start = 0;
  while (b.stats.concealed_frames == 0) {
    ASSERT_LT(out.size(), 48000u);
    rab_pull(&b, chunk.data(), 1024);
    out.insert(out.end(), chunk.begin(), chunk.end());
    conceal_start = out.size() - b.stats.concealed_frames;
  }
  const double under_run_pos = b.read_pos;
  EXPECT_EQ(b.stats.conceal_events, 1u);
  EXPECT_EQ(b.stats.underrun_frames, 0u);

  // The loop holds a whole number of the tone's 655.36-frame periods.
  const double tone_period = ring_sim::kInRate / kToneHz;
  const double periods = std::round(b.conceal_period / tone_period);
  EXPECT_GE(periods, 1.0);
  EXPECT_LE(std::abs(b.conceal_period - periods * tone_period), 1.0) << b.conceal_period;

  // 80 ms of concealment, then 3 ms of fade, then silence.
  const uint64_t limit = static_cast<uint64_t>(80.0 * kOutRate / 1000.0);
  while (out.size() < conceal_start + limit + 2048) {
    rab_pull(&b, chunk.data(), 1024);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(b.stats.concealed_frames, limit);
  EXPECT_EQ(b.stats.conceal_events, 1u);
  EXPECT_EQ(b.read_pos, under_run_pos);
  const size_t fade_start = conceal_start + limit;
  EXPECT_EQ(b.stats.underrun_frames, out.size() - fade_start);

  int tone_step = 0;
  for (size_t n = 300; n < conceal_start; ++n) tone_step = std::max(tone_step, std::abs(out[n] - out[n - 1]));
  ASSERT_GT(tone_step, 100);
  for (size_t n = conceal_start - 1; n < fade_start; ++n)
    ASSERT_LE(std::abs(out[n + 1] - out[n]), 2 * tone_step) << "frame " << n - conceal_start << " of the loop";
  const int held = out[fade_start - 1];
  for (size_t k = 0; k < 144; ++k) {
    const double gain = std::max(0.0, 1.0 - static_cast<double>(k + 1) / 144.0);
    ASSERT_NEAR(out[fade_start + k], held * gain, 1.0) << k;
  }
  for (size_t n = fade_start + 144; n < out.size(); ++n) ASSERT_EQ(out[n], 0) << n;

  // The input returns: frames continue from the under-run's read position,
  // fading in from silence.
  push_tone(b, next, 8192);
  const uint64_t concealed = b.stats.concealed_frames;
  rab_pull(&b, chunk.data(), 1024);
  EXPECT_EQ(b.stats.concealed_frames, concealed);
  const double h = 1.0 / (kOutRate * 0.003);
  for (int k = 0; k < 1024; ++k) {
    const double gain = std::min(1.0, (k + 1) * h);
    const double expected = gain * tone(under_run_pos + k * b.step);
    ASSERT_NEAR(chunk[k], expected, 3.0) << k;
  }
  rab_free(&b);
}

}  // namespace
