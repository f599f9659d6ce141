// The resampling ring's contract, case by case: set-up codes, table and
// sizes, the gate, drops, the controller's dead band and slew, channel
// layout, full scale, the fade of an unconcealed under-run, and calls that
// must change nothing.
#include "host/audio_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "host/ring_sim.h"
#include "sanitizer_build.h"

namespace {

RabConfig defaults() {
  RabConfig c;
  rab_config_defaults(&c);
  return c;
}

// A ring at 1000 Hz in and out: one frame is one millisecond of fill.
RabConfig millisecond_config() {
  // With one frame per millisecond a fill in ms equals write position minus read position, so
  // tests can set an exact fill through read_pos.
  RabConfig c = defaults();
  c.channels = 1;
  c.in_rate = 1000.0;
  c.out_rate = 1000.0;
  c.target_ms = 60.0;
  return c;
}

// Owns one initialised buffer for the length of a test. The constructor only records a failed
// rab_init and goes on; the destructor frees the buffer even when an assertion ends the test
// early.
struct Ring {
  RabBuffer b{};
  explicit Ring(const RabConfig& c) { EXPECT_EQ(rab_init(&b, &c), 0); }
  ~Ring() { rab_free(&b); }
  // Expects the full count back even when the ring overflows: a push accepts all its frames and
  // the loss shows only in dropped_frames.
  void push_value(int16_t v, int32_t frames) {
    std::vector<int16_t> data(static_cast<size_t>(frames) * b.config.channels, v);
    ASSERT_EQ(rab_push(&b, data.data(), frames), frames);
  }
  // The output starts as 0x5A5A, so a frame that rab_pull leaves unwritten cannot pass for
  // silence.
  std::vector<int16_t> pull(int32_t frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * b.config.channels, 0x5A5A);
    EXPECT_EQ(rab_pull(&b, out.data(), frames), frames);
    return out;
  }
};

TEST(AudioRingInit, RefusedConfigurationsLeaveTheBufferAlone) {
  struct Case {
    const char* name;
    std::function<void(RabConfig&)> change;
    int32_t code;
  };
  // Each case breaks one field of a valid configuration, except the last: with channels and taps
  // both wrong, code 2 shows that channels are checked first.
  const Case cases[] = {
      {"channels 3", [](RabConfig& c) { c.channels = 3; }, 2},
      {"channels 0", [](RabConfig& c) { c.channels = 0; }, 2},
      {"taps 31", [](RabConfig& c) { c.taps = 31; }, 3},
      {"taps 2", [](RabConfig& c) { c.taps = 2; }, 3},
      {"phases 8", [](RabConfig& c) { c.phases = 8; }, 4},
      {"out_rate 0", [](RabConfig& c) { c.out_rate = 0.0; }, 5},
      {"in_rate -1", [](RabConfig& c) { c.in_rate = -1.0; }, 5},
      {"in_rate NaN", [](RabConfig& c) { c.in_rate = std::nan(""); }, 5},
      {"channels before taps", [](RabConfig& c) { c.channels = 3; c.taps = 3; }, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RabConfig c = defaults();
    k.change(c);
    RabBuffer b;
    // Filled with a pattern and compared bytewise, so that a write to any field before the refusal
    // shows. The copy is made with memcpy to keep padding bytes equal too.
    std::memset(&b, 0xA5, sizeof b);
    RabBuffer before;
    std::memcpy(&before, &b, sizeof b);
    EXPECT_EQ(rab_init(&b, &c), k.code);
    EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0);
  }
  RabConfig c = defaults();
  RabBuffer b;
  EXPECT_EQ(rab_init(nullptr, &c), 1);
  EXPECT_EQ(rab_init(&b, nullptr), 1);
}

TEST(AudioRingInit, FailedAllocationsLeaveNothingAllocated) {
  if (test_build::kAddressSanitizer)
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes instead of failing";
  // The buffer is deliberately not initialised here, so the null pointers checked below must come
  // from rab_init itself.
  RabConfig c = defaults();
  c.taps = 1 << 30;
  c.phases = 1 << 30;  // a table of 2^60 coefficients
  RabBuffer b;
  EXPECT_EQ(rab_init(&b, &c), 6);
  EXPECT_EQ(b.coeffs, nullptr);
  EXPECT_EQ(b.ring, nullptr);

  c = defaults();
  // The table has its normal size this time and only the ring is too large. Code 7 therefore comes
  // after the table was allocated, and the null coeffs shows that it was released again.
  c.in_rate = 1e15;  // a ring of petabytes
  EXPECT_EQ(rab_init(&b, &c), 7);
  EXPECT_EQ(b.coeffs, nullptr);
  EXPECT_EQ(b.ring, nullptr);
  rab_free(&b);
}

TEST(AudioRingInit, SizesAndStartingValues) {
  struct Case {
    const char* name;
    RabConfig config;
    int64_t capacity;
    double start_fill_ms;
  };
  const Case cases[] = {
      {"defaults at 48 kHz", defaults(), 7234, 50.0},
      {"the game window", ring_sim::window_config(48000.0), 19039, 250.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ring r(k.config);
    EXPECT_EQ(r.b.capacity, k.capacity);
    EXPECT_EQ(r.b.half_taps, 16);
    // half_taps - 1: the filter reaches 15 frames back from the read position, so its first window
    // begins at frame 0.
    EXPECT_EQ(r.b.read_pos, 15.0);
    EXPECT_EQ(r.b.write_pos, 0u);
    EXPECT_DOUBLE_EQ(r.b.step, k.config.in_rate / k.config.out_rate);
    EXPECT_EQ(r.b.gain, 0.0);
    EXPECT_EQ(r.b.started, 0);
    EXPECT_EQ(r.b.start_fill_ms, k.start_fill_ms);
  }
}

TEST(AudioRingInit, CoefficientRowsHaveUnityGain) {
  for (const RabConfig& c : {defaults(), ring_sim::window_config(48000.0)}) {
    Ring r(c);
    // Row 0 belongs to a read position exactly on a frame. Tap 15 is that frame and must be the
    // largest; tap 31 lies 16 frames away.
    const float* row0 = r.b.coeffs;
    EXPECT_EQ(row0[c.taps - 1], 0.0f);  // x = half_taps: the window's edge
    for (int32_t j = 0; j < c.taps; ++j) EXPECT_LE(row0[j], row0[15]);
    for (int32_t p = 0; p < c.phases; ++p) {
      double sum = 0.0;
      for (int32_t j = 0; j < c.taps; ++j) sum += r.b.coeffs[p * c.taps + j];
      // A row whose sum is off would change the level of a steady input depending on the
      // fractional position. The tolerance covers float rounding over the taps.
      ASSERT_NEAR(sum, 1.0, 2e-6) << "phase " << p;
    }
  }
}

TEST(AudioRingGate, PullsBeforeTheGateAreSilentAndNoUnderrun) {
  Ring r(ring_sim::window_config(48000.0));
  for (int32_t frames : {0, 6554, 16000}) {  // up to 244 ms of the 250 ms gate
    // The loop values are totals, so only the difference is pushed: 0, 6554, then 9446 frames.
    r.push_value(12000, frames - static_cast<int32_t>(r.b.write_pos));
    for (int16_t v : r.pull(1024)) ASSERT_EQ(v, 0);
  }
  EXPECT_EQ(r.b.started, 0);
  EXPECT_EQ(r.b.stats.underrun_frames, 0u);
  EXPECT_EQ(r.b.stats.frames_pulled, 3u * 1024u);
  // 17000 frames less the 15 before the read position are 259 ms. Had the three silent pulls
  // consumed input, about 4194 frames would be gone and only 195 ms left, so the gate opening also
  // shows that they consume nothing.
  r.push_value(12000, 1000);  // past 250 ms
  r.pull(1024);
  EXPECT_EQ(r.b.started, 1);
}

TEST(AudioRingPush, FullRingDropsTheOldestFrame) {
  // Defaults: capacity 7234, reads from 15, so drops begin once 7248 frames
  // are in; each further frame moves the read position by one.
  struct Case {
    int32_t frames;
    uint64_t dropped;
  };
  for (const Case& k : {Case{7000, 0}, Case{7248, 0}, Case{7249, 1}, Case{10000, 2752}, Case{20000, 12752}}) {
    SCOPED_TRACE(k.frames);
    Ring r(defaults());
    for (int32_t done = 0; done < k.frames;) {
      // Pieces of 997 frames do not divide the capacity, so pushes cross the end of the ring in
      // mid-piece and the drops are spread over several calls.
      const int32_t n = std::min(997, k.frames - done);
      r.push_value(static_cast<int16_t>(done % 1000), n);
      done += n;
    }
    EXPECT_EQ(r.b.write_pos, static_cast<uint64_t>(k.frames));
    EXPECT_EQ(r.b.stats.frames_pushed, static_cast<uint64_t>(k.frames));
    EXPECT_EQ(r.b.stats.dropped_frames, k.dropped);
    // Positions count frames since the start and do not wrap. For 10000 frames, 2752 are dropped
    // and reading resumes at 2767, which leaves 7233, one less than the capacity.
    EXPECT_EQ(r.b.read_pos, 15.0 + static_cast<double>(k.dropped));
    EXPECT_LE(static_cast<double>(r.b.write_pos) - r.b.read_pos, 7233.0);
  }
}

TEST(AudioRingPull, FullRingReadsOnlyFramesStillInTheRing) {
  // A full ring holds capacity - 1 frames past the read position; the filter
  // window reaches half_taps - 1 further back. Those overwritten frames are
  // dropped before reading, so the window never leaves the ring.
  Ring r(defaults());
  r.push_value(1000, 20000);
  const uint64_t dropped = r.b.stats.dropped_frames;
  const int64_t i = static_cast<int64_t>(r.b.read_pos);
  // With 7233 frames ahead of the read position and 15 behind it, the window needs 7248 frames of
  // a ring of 7234, so 14 are already overwritten.
  const int64_t overwritten = static_cast<int64_t>(r.b.write_pos) - (i - r.b.half_taps + 1) - r.b.capacity;
  ASSERT_GT(overwritten, 0);
  r.pull(64);
  EXPECT_EQ(r.b.stats.dropped_frames - dropped, static_cast<uint64_t>(overwritten));
}

TEST(AudioRingPush, SamplesAreStoredAsFractionsOfFullScale) {
  RabConfig c = defaults();
  Ring r(c);
  // Two stereo frames. The divisor is 32768 for both signs, so -32768 becomes exactly -1 while
  // 32767 stays just below 1; these quotients are exact in float, hence the equality checks.
  const int16_t frames[] = {-32768, 32767, 1, -1};
  ASSERT_EQ(rab_push(&r.b, frames, 2), 2);
  EXPECT_EQ(r.b.ring[0], -1.0f);
  EXPECT_EQ(r.b.ring[1], 32767.0f / 32768.0f);
  EXPECT_EQ(r.b.ring[2], 1.0f / 32768.0f);
  EXPECT_EQ(r.b.ring[3], -1.0f / 32768.0f);
}

TEST(AudioRingController, DeadBandEdgesCountAsOutside) {
  struct Case {
    double fill_ms;
    double error;
  };
  // The error is (fill - 60) / 60, or zero when the fill is less than 1 ms from the target. At the
  // edge it is not reduced by the band: 61 ms gives the full 1/60.
  const Case cases[] = {{61.0, 1.0 / 60.0}, {59.0, -1.0 / 60.0}, {60.5, 0.0}, {59.5, 0.0}, {60.0, 0.0}, {90.0, 0.5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fill_ms);
    Ring r(millisecond_config());
    r.push_value(100, static_cast<int32_t>(std::ceil(k.fill_ms)) + 15);
    // Sets the fill directly. For 60.5 ms, 76 frames are pushed and read_pos becomes 15.5, which
    // still leaves the filter its 15 frames of history.
    r.b.read_pos = static_cast<double>(r.b.write_pos) - k.fill_ms;
    r.pull(1);
    EXPECT_EQ(r.b.stats.fill_ms, k.fill_ms);
    // One step of a low-pass filter starting from 0, with weight 12/87. A fill of 90 ms has error
    // 0.5 and gives about 0.069.
    EXPECT_EQ(r.b.err_filtered, (k.error - 0.0) * 12.0 / (75.0 + 12.0));
  }
}

TEST(AudioRingController, RateAdjustSlewsAndStopsAtItsLimit) {
  RabConfig c = millisecond_config();
  c.max_ms = 400.0;
  Ring r(c);
  // Puts the fill far above the 60 ms target, so the controller wants more than one step allows
  // and the slew limit decides the result.
  r.push_value(100, 400);
  r.pull(1);
  const double slew = 0.75 / 100.0 * 0.012;
  EXPECT_EQ(r.b.rate_adjust, slew);
  EXPECT_DOUBLE_EQ(slew, 9e-5);
  EXPECT_EQ(r.b.stats.rate_adjust, slew);
  EXPECT_DOUBLE_EQ(r.b.step, 1.0 + slew);
  double previous = r.b.rate_adjust;
  // One frame in and about one out keep the fill high. At 9e-5 a pull, 201 pulls could add up to
  // 0.018, so the final value shows the limit max_adjust and not the slew.
  for (int i = 0; i < 200; ++i) {
    r.push_value(100, 1);
    r.pull(1);
    ASSERT_LE(r.b.rate_adjust, c.max_adjust);
    ASSERT_LE(r.b.rate_adjust - previous, slew * (1 + 1e-12));
    previous = r.b.rate_adjust;
  }
  EXPECT_DOUBLE_EQ(r.b.rate_adjust, c.max_adjust);
}

// After the 3 ms fade-in, a steady input comes out unchanged, one value per
// channel and frame, and nothing beyond the frames asked for is written.
TEST(AudioRingPull, ChannelsAreInterleaved) {
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    RabConfig c = defaults();
    c.channels = channels;
    Ring r(c);
    std::vector<int16_t> in;
    for (int i = 0; i < 4800; ++i) {
      // The channels differ in sign and size, so swapped or mixed channels would show.
      in.push_back(8192);
      if (channels == 2) in.push_back(-16384);
    }
    ASSERT_EQ(rab_push(&r.b, in.data(), 4800), 4800);
    std::vector<int16_t> out(480 * channels + 8, 0x5A5A);
    ASSERT_EQ(rab_pull(&r.b, out.data(), 480), 480);
    for (size_t i = 480 * channels; i < out.size(); ++i) EXPECT_EQ(out[i], 0x5A5A);
    for (int f = 144; f < 480; ++f) {
      ASSERT_EQ(out[f * channels], 8192) << f;
      if (channels == 2) ASSERT_EQ(out[f * channels + 1], -16384) << f;
    }
    // The ramp starts at 1/144, not at 0: 8192 / 144 is 56.9, stored as 57.
    EXPECT_EQ(out[0], static_cast<int16_t>(std::lrint(8192.0 / 144.0)));  // first step of the ramp
  }
}

TEST(AudioRingPull, FullScaleIsClamped) {
  struct Case {
    float value;
    int16_t out;
  };
  for (const Case& k : {Case{1.0f, 32767}, Case{-1.0f, -32768}}) {
    SCOPED_TRACE(k.value);
    RabConfig c = defaults();
    c.channels = 1;
    Ring r(c);
    r.push_value(0, 4800);
    // Written straight into the ring because a pushed sample cannot reach +1.0. Scaled by 32768,
    // +1.0 would be 32768, one more than int16_t holds, while -1.0 fits. Filling the whole
    // capacity gives the filter the same value wherever it reads.
    for (int64_t i = 0; i < r.b.capacity; ++i) r.b.ring[i] = k.value;
    const std::vector<int16_t> out = r.pull(1000);
    for (int f = 144; f < 1000; ++f) ASSERT_EQ(out[f], k.out) << f;
  }
}

TEST(AudioRingPull, WithoutConcealmentAnUnderrunFadesIn3Ms) {
  RabConfig c = defaults();
  c.channels = 1;
  c.conceal = 0;
  Ring r(c);
  r.push_value(16384, 3000);  // 62.5 ms at 48 kHz
  const std::vector<int16_t> out = r.pull(4800);
  // The search stops at the first frame of the fade, which already has gain 143/144, about 16270.
  // Its index is only bounded below, since the controller alters how fast the 3000 frames are used
  // up.
  size_t first_held = 144;  // past the fade-in
  while (first_held < out.size() && out[first_held] == 16384) ++first_held;
  ASSERT_GT(first_held, 1000u);
  ASSERT_LT(first_held, 3000u);
  // 144 frames (3 ms at 48 kHz) from the held value down to silence.
  for (size_t k = 0; k < 144; ++k) {
    const double gain = std::max(0.0, 1.0 - static_cast<double>(k + 1) / 144.0);
    ASSERT_NEAR(out[first_held + k], 16384.0 * gain, 1.0) << k;
  }
  // At k = 142 the gain is 1/144, about 114; one frame later it is 0.
  EXPECT_GT(out[first_held + 142], 0);
  for (size_t k = first_held + 143; k < out.size(); ++k) ASSERT_EQ(out[k], 0) << k;
  // Under-run frames include the fade as well as the silence after it.
  EXPECT_EQ(r.b.stats.underrun_frames, out.size() - first_held);
  EXPECT_EQ(r.b.stats.concealed_frames, 0u);
}

TEST(AudioRingCalls, NullBuffersAndEmptyCountsChangeNothing) {
  Ring r(ring_sim::window_config(48000.0));
  r.push_value(1000, 20000);
  r.pull(512);
  RabBuffer before;
  // This snapshot covers the structure only, that is positions, counters and pointers, not the
  // samples the ring pointer leads to.
  std::memcpy(&before, &r.b, sizeof before);
  int16_t data[64] = {};
  EXPECT_EQ(rab_push(nullptr, data, 5), 0);
  EXPECT_EQ(rab_push(&r.b, nullptr, 5), 0);
  EXPECT_EQ(rab_push(&r.b, data, 0), 0);
  EXPECT_EQ(rab_push(&r.b, data, -3), 0);
  EXPECT_EQ(rab_pull(nullptr, data, 5), 0);
  EXPECT_EQ(rab_pull(&r.b, nullptr, 5), 0);
  EXPECT_EQ(rab_pull(&r.b, data, 0), 0);
  EXPECT_EQ(rab_pull(&r.b, data, -1), 0);
  RabStats s;
  std::memset(&s, 0x11, sizeof s);
  RabStats s_before = s;
  rab_get_stats(nullptr, &s);
  EXPECT_EQ(std::memcmp(&s, &s_before, sizeof s), 0);
  rab_get_stats(&r.b, nullptr);
  EXPECT_EQ(rab_fill_ms(nullptr), 0.0);
  rab_config_defaults(nullptr);
  EXPECT_EQ(std::memcmp(&r.b, &before, sizeof before), 0);

  rab_get_stats(&r.b, &s);
  EXPECT_EQ(s.frames_pushed, 20000u);
  EXPECT_EQ(s.frames_pulled, 512u);
  // The fill is counted in input frames, so it is converted with the input rate of 65536 Hz and
  // not the device's 48000.
  EXPECT_DOUBLE_EQ(rab_fill_ms(&r.b), (20000.0 - r.b.read_pos) * 1000.0 / 65536.0);

  rab_free(nullptr);
  // Freeing clears the pointers, so the second call, and a third from Ring's destructor, find
  // nothing to release.
  rab_free(&r.b);
  rab_free(&r.b);
  EXPECT_EQ(r.b.coeffs, nullptr);
  EXPECT_EQ(r.b.ring, nullptr);
}

}  // namespace
