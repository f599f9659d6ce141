#include "gba/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_test_util.h"

namespace {

using audio_test::Unit;
using gba::GbaAudio;

constexpr uint32_t kFrameCycles = 280896;

// The output rate stays 65,536 per second whatever resolution SOUNDBIAS
// selects, so a tone keeps its pitch and a frame yields about 1,097 samples.
TEST(GbaAudio, SquareTonePitchAndFrameSizeAtEveryResolution) {
  for (uint8_t resolution = 0; resolution < 4; ++resolution) {
    SCOPED_TRACE(::testing::Message() << "resolution " << int(resolution));
    Unit u;
    u.w8(0x89, static_cast<uint8_t>((resolution << 6) | 0x02));
    EXPECT_EQ(u.a.soundbias(), (resolution << 14) | 0x200);
    u.master(0x1);
    const uint16_t freq = 1798;  // 131072 / 250 = 524.288 Hz
    u.square1(freq);

    std::vector<int16_t> all;
    int16_t buf[2048];
    for (int frame = 0; frame < 60; ++frame) {
      u.a.tick(kFrameCycles);
      const size_t n = u.a.drain_samples(buf, 2048);
      // Whole events of 4 samples: 274 or 275 of them per frame.
      EXPECT_GE(n, 1096u);
      EXPECT_LE(n, 1100u);
      all.insert(all.end(), buf, buf + n);
    }
    EXPECT_NEAR(static_cast<double>(all.size()) / 60.0, 280896.0 / 256.0, 1.0);
    const double seconds = static_cast<double>(all.size()) / GbaAudio::kOutputRate;
    const double measured = static_cast<double>(audio_test::rising_edges(all)) / seconds;
    const double expected = 131072.0 / (2048 - freq);
    EXPECT_NEAR(measured, expected, expected * 0.01);
    EXPECT_EQ(u.a.samples_per_event(), 4u);
    EXPECT_EQ(u.a.sample_period(), 256u);
  }
}

TEST(GbaAudio, EnvelopeStepsEvery1024SamplesPerStepTime) {
  struct Case {
    uint8_t volume, step;
    bool up;
  };
  for (const Case c : {Case{15, 1, false}, Case{3, 2, true}, Case{14, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << "volume " << int(c.volume) << " step " << int(c.step) << " up " << c.up);
    Unit u;
    u.master(0x1);
    u.square1(1024, 2, c.volume, c.step, c.up);
    const std::vector<int16_t> s = u.run(8192);
    for (size_t k = 0; k < s.size(); ++k) {
      const int steps = static_cast<int>((k + 1) / (1024u * c.step));
      const int v = c.up ? std::min(15, c.volume + steps) : std::max(0, c.volume - steps);
      ASSERT_EQ(std::abs(s[k]), v * 600) << "sample " << k;
    }
  }
}

// Sweep steps every sweep time x 512 samples. A zero shift never changes the
// frequency, but an increasing sweep still turns the channel off once
// 2 x frequency reaches 2048.
TEST(GbaAudio, SweepTable) {
  struct Case {
    uint8_t shift;
    bool decrease;
    uint16_t freq;
    std::vector<int> after;  // frequency after each step, -1 = channel off
  };
  const Case cases[] = {
      {0, false, 1000, {1000, 1000, 1000}},
      {0, false, 1023, {1023, 1023}},
      {0, false, 1024, {-1}},
      {0, true, 1000, {1000, 1000, 1000}},
      {1, false, 1000, {1500, -1}},
      {2, true, 1000, {750, 563, 423}},
      {3, false, 1800, {2025, -1}},
      {7, true, 200, {199, 198, 197}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shift " << int(c.shift) << " decrease " << c.decrease << " from " << c.freq);
    Unit u;
    u.master(0x1);
    u.w8(0x60, static_cast<uint8_t>(c.shift | (c.decrease ? 8 : 0) | (1 << 4)));
    u.square1(c.freq);
    for (int expected : c.after) {
      const std::vector<int16_t> s = u.run(512);
      if (expected < 0) {
        EXPECT_FALSE(u.a.channel1().enabled);
        // Off in the very sample of the overflowing step.
        EXPECT_NE(s[510], 0);
        EXPECT_EQ(s[511], 0);
        break;
      }
      EXPECT_TRUE(u.a.channel1().enabled);
      EXPECT_EQ(u.a.channel1().frequency, expected);
    }
  }
}

TEST(GbaAudio, LengthCounterTurnsChannelOff) {
  Unit u;
  u.master(0x2);
  u.w8(0x68, 0x80 | 60);  // length 4: 4 x 256 samples
  u.w8(0x69, 0xF0);
  u.w8(0x6C, 0x00);
  u.w8(0x6D, 0xC4);  // length enable, trigger
  const std::vector<int16_t> s = u.run(1028);
  EXPECT_NE(s[1022], 0);
  EXPECT_EQ(s[1023], 0);
  EXPECT_FALSE(u.a.channel2().enabled);
}

TEST(GbaAudio, TriggerThatLeavesChannelSilent) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    int channel;
  };
  const Case cases[] = {
      {"square 1 volume 0 down", {{0x63, 0x00}, {0x65, 0x80}}, 1},
      {"square 2 volume 0 down", {{0x69, 0x00}, {0x6D, 0x80}}, 2},
      {"wave with DAC off", {{0x70, 0x00}, {0x75, 0x80}}, 3},
      {"noise volume 0 down", {{0x79, 0x00}, {0x7D, 0x80}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unit u;
    u.master(0xF);
    for (auto [offset, value] : c.writes) u.w8(offset, value);
    const bool on[] = {u.a.channel1().enabled != 0, u.a.channel2().enabled != 0, u.a.channel3().enabled != 0,
                       u.a.channel4().enabled != 0};
    EXPECT_FALSE(on[c.channel - 1]);
  }
  // Volume 0 with a rising envelope does sound.
  Unit u;
  u.master(0x1);
  u.square1(1024, 2, 0, 1, true);
  EXPECT_TRUE(u.a.channel1().enabled);
}

// One wave position per sample (frequency 2016), so the samples read the
// wave RAM nibbles back in order.
TEST(GbaAudio, WaveRamPlayback) {
  Unit u;
  u.master(0x4);
  uint8_t nibbles[32];
  for (int i = 0; i < 32; ++i) nibbles[i] = static_cast<uint8_t>(i < 16 ? i : 31 - i);
  // Bank select 1 while writing puts the bytes in bank 0; then play bank 0.
  u.w8(0x70, 0xC0);
  for (int i = 0; i < 16; ++i) u.w8(0x90 + i, static_cast<uint8_t>((nibbles[2 * i] << 4) | nibbles[2 * i + 1]));
  u.w8(0x70, 0x80);
  u.w8(0x73, 0x20);  // volume code 1: full
  u.w8(0x74, 2016 & 0xFF);
  u.w8(0x75, 0x80 | (2016 >> 8));
  const std::vector<int16_t> s = u.run(128);
  for (size_t k = 0; k < s.size(); ++k) {
    ASSERT_EQ(s[k], (2 * nibbles[(k + 1) % 32] - 15) * 600) << "sample " << k;
  }
}

TEST(GbaAudio, WaveVolumeCodesAndTwoBanks) {
  struct Case {
    uint8_t cnt_h_high;
    int lowest;
  };
  for (const Case c : {Case{0x20, -15}, Case{0x40, -7}, Case{0x60, -3}, Case{0x80, -11}, Case{0x00, 0}}) {
    SCOPED_TRACE(::testing::Message() << "SOUND3CNT_H high 0x" << std::hex << int(c.cnt_h_high));
    Unit u;
    u.master(0x4);
    u.w8(0x70, 0xC0);
    for (int i = 0; i < 16; ++i) u.w8(0x90 + i, 0x0F);
    u.w8(0x70, 0x80);
    u.w8(0x73, c.cnt_h_high);
    u.w8(0x74, 0xE0);
    u.w8(0x75, 0x87);
    const std::vector<int16_t> s = u.run(64);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), c.lowest * 600);
  }

  // Two banks: 32 positions of bank 0 (all high), then 32 of bank 1 (all low).
  Unit u;
  u.master(0x4);
  u.w8(0x70, 0xC0);
  for (int i = 0; i < 16; ++i) u.w8(0x90 + i, 0xFF);  // bank 0
  u.w8(0x70, 0x80);
  for (int i = 0; i < 16; ++i) u.w8(0x90 + i, 0x00);  // bank 1
  u.w8(0x70, 0xA0);                                    // two banks from bank 0
  u.w8(0x73, 0x20);
  u.w8(0x74, 0xE0);
  u.w8(0x75, 0x87);
  const std::vector<int16_t> s = u.run(128);
  for (size_t k = 0; k < s.size(); ++k) {
    const size_t position = (k + 1) % 64;
    ASSERT_EQ(s[k], position < 32 ? 15 * 600 : -15 * 600) << "sample " << k;
  }
}

// The noise register steps every (divisor << shift) << 2 cycles; in 7-bit
// mode its output repeats every 127 steps, in 15-bit mode every 32767.
TEST(GbaAudio, NoisePeriod) {
  struct Case {
    uint8_t divisor, shift;
    bool seven_bit;
    size_t samples_per_step;
  };
  const Case cases[] = {
      {0, 3, true, 1}, {1, 2, true, 1}, {2, 1, true, 1}, {1, 4, true, 4}, {4, 2, true, 4}, {0, 3, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "r " << int(c.divisor) << " s " << int(c.shift) << " 7-bit "
                                      << c.seven_bit);
    Unit u;
    u.master(0x8);
    u.w8(0x79, 0xF0);
    u.w8(0x7C, static_cast<uint8_t>((c.shift << 4) | (c.seven_bit ? 8 : 0) | c.divisor));
    u.w8(0x7D, 0x80);
    const size_t period = (c.seven_bit ? 127 : 32767) * c.samples_per_step;
    const std::vector<int16_t> s = u.run((2 * period + 3) / 4 * 4 + 4);
    for (size_t k = 0; k + period < s.size(); ++k) ASSERT_EQ(s[k], s[k + period]) << "sample " << k;
    // No shorter repetition (a stuck register would repeat every step).
    size_t mismatches = 0;
    for (size_t k = 0; k + period / 2 < period; ++k) mismatches += s[k] != s[k + period / 2];
    EXPECT_GT(mismatches, 0u);
    if (c.samples_per_step > 1) {
      // The output holds between steps.
      for (size_t k = 0; k + 1 < 64; ++k) {
        if ((k + 2) % c.samples_per_step) EXPECT_EQ(s[k], s[k + 1]) << "sample " << k;
      }
    }
  }
}

// A register write mixes the slots already passed with the old settings; a
// SOUNDCNT_H write does not, so it reaches every slot not yet mixed.
TEST(GbaAudio, CatchUpAppliesWritesFromTheirSlot) {
  Unit u;
  u.master(0x1);
  u.square1(1024, 3, 15);
  u.a.tick(600);     // inside slot 2
  u.w8(0x80, 0x33);  // master volumes 3 + 3
  u.a.tick(1024 - 600);
  int16_t s[4];
  ASSERT_EQ(u.a.drain_samples(s, 4), 4u);
  EXPECT_EQ(std::abs(s[0]), 15 * 600);
  EXPECT_EQ(std::abs(s[1]), 15 * 600);
  EXPECT_EQ(std::abs(s[2]), 15 * 6 / 14 * 600);
  EXPECT_EQ(std::abs(s[3]), 15 * 6 / 14 * 600);

  u.w8(0x80, 0x77);
  u.a.tick(600);
  u.w8(0x82, 0x00);  // PSG ratio 25%: no catch-up
  u.a.tick(1024 - 600);
  ASSERT_EQ(u.a.drain_samples(s, 4), 4u);
  for (int16_t v : s) EXPECT_EQ(std::abs(v), 15 / 4 * 600);
}

TEST(GbaAudio, MasterOffSilencesAndFreezes) {
  Unit u;
  u.master(0x1);
  u.square1(1024, 2, 15, 1, false);
  u.run(512);
  const uint32_t counter = u.a.channel1().envelope_counter;
  u.w8(0x84, 0x00);
  EXPECT_FALSE(u.a.channel1().enabled);
  const std::vector<int16_t> s = u.run(2048);
  for (int16_t v : s) ASSERT_EQ(v, 0);
  EXPECT_EQ(u.a.channel1().envelope_counter, counter);
}

// A word 0x40C08010 plays 0x10, 0x80, 0xC0, 0x40 on four overflows; each
// overflow refills the slot it falls in and the later ones.
TEST(GbaAudio, FifoSamplesFollowTimerOverflows) {
  Unit u;
  u.w8(0x84, 0x80);
  u.w8(0x82, 0x04);  // A at full volume
  u.w8(0x83, 0x03);  // A left and right, timer 0
  u.a.write_io32(0xA0, 0x40C08010);
  for (int slot = 0; slot < 4; ++slot) {
    u.a.timer_overflow(0);
    u.a.timer_overflow(1);  // not A's timer
    u.a.tick(256);
  }
  int16_t s[8];
  ASSERT_EQ(u.a.drain_samples(s, 8), 4u);
  const int per_unit = 4 * 2 / 2 * 48;  // << 2, both sides, >> 1, x 48
  EXPECT_EQ(s[0], 0x10 * per_unit);
  EXPECT_EQ(s[1], -128 * per_unit);
  EXPECT_EQ(s[2], -64 * per_unit);
  EXPECT_EQ(s[3], 0x40 * per_unit);

  // The last sample is held into the next event; an empty FIFO then plays 0.
  u.a.tick(512);
  u.a.timer_overflow(0);
  u.a.tick(512);
  ASSERT_EQ(u.a.drain_samples(s, 8), 4u);
  EXPECT_EQ(s[0], 0x40 * per_unit);
  EXPECT_EQ(s[1], 0x40 * per_unit);
  EXPECT_EQ(s[2], 0);
  EXPECT_EQ(s[3], 0);
}

TEST(GbaAudio, FifoQueueRules) {
  Unit u;
  for (uint32_t i = 0; i < 3; ++i) u.a.write_io32(0xA4, 0x11111111u * i);
  EXPECT_TRUE(u.a.fifo_needs_dma(1));
  u.a.write_io32(0xA4, 0x33333333u);
  EXPECT_FALSE(u.a.fifo_needs_dma(1));
  EXPECT_TRUE(u.a.fifo_needs_dma(0));

  // 8- and 16-bit writes to the FIFO registers push nothing.
  u.w16(0xA0, 0x1234);
  u.w8(0xA1, 0x56);
  EXPECT_EQ(u.a.debug_fifo_state(0).count, 0);

  // Full: the oldest word is lost and 8 stay.
  for (uint32_t i = 4; i < 10; ++i) u.a.write_io32(0xA4, 0x11111111u * i);
  GbaAudio::FifoDebugState st = u.a.debug_fifo_state(1);
  EXPECT_EQ(st.count, 8);
  EXPECT_EQ(st.read, 2);
  EXPECT_EQ(st.write, 2);
  u.w8(0x83, 0x40);  // B on timer 1
  u.a.timer_overflow(1);
  st = u.a.debug_fifo_state(1);
  EXPECT_EQ(st.shift_word, 0x222222u);
  EXPECT_EQ(st.samples[0], 0x22);
  EXPECT_EQ(st.bytes_remaining, 3);
  EXPECT_EQ(st.count, 7);

  // Clearing the queue keeps the word being played.
  u.w8(0x83, 0xC0);
  st = u.a.debug_fifo_state(1);
  EXPECT_EQ(st.count, 0);
  EXPECT_EQ(st.read, 0);
  EXPECT_EQ(st.write, 0);
  EXPECT_EQ(st.bytes_remaining, 3);
}

TEST(GbaAudio, FullRingDropsOldest) {
  Unit u;
  u.master(0x1);
  u.square1(1000);
  u.a.tick(GbaAudio::kRingSize / 4 * 1024);
  EXPECT_EQ(u.a.samples_available(), GbaAudio::kRingSize - 1);
  std::vector<int16_t> buf(GbaAudio::kRingSize);
  EXPECT_EQ(u.a.drain_samples(buf.data(), buf.size()), GbaAudio::kRingSize - 1);
  EXPECT_EQ(u.a.drain_samples(buf.data(), buf.size()), 0u);
  EXPECT_EQ(u.a.drain_samples(buf.data(), 0), 0u);
}

TEST(GbaAudio, CaptureHoldsMixAndChannelTaps) {
  Unit u;
  u.master(0x3);
  u.square1(1024);
  u.w8(0x69, 0x80);
  u.w8(0x6D, 0x87);
  u.a.tick(300);
  u.w8(0x80, 0x55);  // a catch-up of one slot
  u.a.tick(1024 * 8 - 300);
  std::vector<int16_t> s(32);
  ASSERT_EQ(u.a.drain_samples(s.data(), s.size()), 32u);

  std::vector<GbaAudio::CapSample> cap(64);
  uint64_t first = 0;
  const uint64_t head = u.a.samples_generated();
  ASSERT_EQ(u.a.query_capture(head - 32, 64, cap.data(), first), 32u);
  EXPECT_EQ(first, head - 32);
  for (size_t k = 0; k < 32; ++k) {
    EXPECT_EQ(cap[k].mixed, s[k]) << k;
    EXPECT_EQ(std::abs(cap[k].tap.ch1), 15) << k;
    EXPECT_EQ(std::abs(cap[k].tap.ch2), 8) << k;
    EXPECT_EQ(cap[k].tap.ch3, 0);
  }
  // Before the oldest kept entry the query starts at the oldest.
  EXPECT_EQ(u.a.query_capture(0, 4, cap.data(), first), 4u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(u.a.query_capture(head, 4, cap.data(), first), 0u);
  EXPECT_EQ(u.a.query_capture(5, 0, cap.data(), first), 0u);
  EXPECT_EQ(first, 5u);
}

TEST(GbaAudio, SchedulerFiguresAndReset) {
  GbaAudio a;
  EXPECT_EQ(a.cycles_until_next_sample(), 1u);  // the first tick runs an event at once
  a.tick(1);
  EXPECT_EQ(a.samples_available(), 4u);
  EXPECT_EQ(a.cycles_until_next_sample(), 1023u);
  EXPECT_EQ(a.cycles_until_next_sample_event(), 1023u);
  a.write_io8(0x84, 0x80);
  a.write_io8(0x89, 0xC2);
  a.tick(5000);
  a.reset();
  EXPECT_EQ(a.samples_available(), 0u);
  EXPECT_EQ(a.samples_generated(), 0u);
  EXPECT_EQ(a.soundbias(), 0x200);
  EXPECT_EQ(a.cycle_phase(), 1024u);
  EXPECT_EQ(a.channel4().lfsr, 0x7FFF);
}

// While the unit is quiet the scheduler plans no sound events and its
// silent events run in a row at the next device step. Stepped by that plan
// (with a register write in the middle), a unit leaves the same ring,
// tags, capture entries and phase as one stepped event by event.
TEST(GbaAudio, QuietEventsRunInARowAsOneByOne) {
  struct Case {
    const char* name;
    bool idle;  // whether the plan starts with no sound event
    void (*set_up)(Unit&);
  };
  const Case cases[] = {
      {"power-on", true, [](Unit&) {}},
      {"master on, channels off", true, [](Unit& u) { u.master(0xF); }},
      {"master off, FIFO sample held", true,
       [](Unit& u) {
         u.w8(0x82, 0x04);
         u.w8(0x83, 0x03);
         u.a.write_io32(0xA0, 0x40404040);
         u.a.timer_overflow(0);
       }},
      {"FIFO sample held", false,
       [](Unit& u) {
         u.w8(0x84, 0x80);
         u.w8(0x82, 0x04);
         u.w8(0x83, 0x03);
         u.a.write_io32(0xA0, 0x40404040);
         u.a.timer_overflow(0);
       }},
      {"square playing", false, [](Unit& u) {
         u.master(0x1);
         u.square1(1500);
       }},
      {"square that runs out", false, [](Unit& u) {
         u.master(0x1);
         u.square1(1500);
         u.w8(0x62, 0xBF);  // the shortest length
         u.w8(0x65, 0xC0 | (1500 >> 8));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unit planned;
    Unit exact;
    c.set_up(planned);
    c.set_up(exact);
    EXPECT_EQ(planned.a.cycles_until_next_event() == GbaAudio::kIdleHorizon, c.idle);
    const uint32_t kWrite = 150 * 1024 + 300;  // master and square 2 on, mid-event
    const uint32_t kEnd = 300 * 1024 + 700;
    for (Unit* u : {&planned, &exact}) {
      uint32_t now = 0;
      bool written = false;
      while (now < kEnd) {
        const uint32_t until = written ? kEnd : kWrite;
        const uint32_t next = u == &planned ? u->a.cycles_until_next_event() : u->a.cycles_until_next_sample();
        const uint32_t step = std::min(next, until - now);
        u->a.tick(step);
        now += step;
        if (!written && now == kWrite) {
          written = true;
          u->w8(0x84, 0x80);
          u->w8(0x69, 0xF0);
          u->w8(0x6D, 0x80 | (1800 >> 8));
          u->w8(0x81, 0x22);
        }
      }
    }
    EXPECT_EQ(planned.a.samples_generated(), exact.a.samples_generated());
    EXPECT_EQ(planned.a.cycle_phase(), exact.a.cycle_phase());
    std::vector<GbaAudio::CapSample> a(1400), b(1400);
    uint64_t first_a = 0, first_b = 0;
    ASSERT_EQ(planned.a.query_capture(0, a.size(), a.data(), first_a),
              exact.a.query_capture(0, b.size(), b.data(), first_b));
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k].mixed, b[k].mixed) << k;
      ASSERT_EQ(std::memcmp(&a[k].tap, &b[k].tap, sizeof a[k].tap), 0) << k;
    }
    for (;;) {
      int16_t sa[512], sb[512];
      uint32_t scale_a = 0, scale_b = 0;
      const size_t na = planned.a.drain_sample_block(sa, 512, scale_a);
      ASSERT_EQ(na, exact.a.drain_sample_block(sb, 512, scale_b));
      if (na == 0) break;
      EXPECT_EQ(scale_a, scale_b);
      EXPECT_EQ(std::memcmp(sa, sb, na * sizeof sa[0]), 0);
    }
    // Square 2 plays now: every event is planned again.
    EXPECT_EQ(planned.a.cycles_until_next_event(), planned.a.cycles_until_next_sample());
  }
}

// Runs of samples carrying the same resolution tag; a loaded ring has no
// tags, and those samples are skipped.
TEST(GbaAudio, DrainSampleBlockFollowsTags) {
  Unit u;
  u.master(0x1);
  u.square1(1024);
  u.a.tick(1024 * 3);  // 12 samples at resolution 0 (tag 1)
  u.w8(0x89, 0xC2);  // resolution 3 from the next slot on
  u.a.tick(1024 * 2);  // 8 samples, tag 4
  int16_t s[32];
  uint32_t full_scale = 0;
  EXPECT_EQ(u.a.drain_sample_block(s, 5, full_scale), 5u);
  EXPECT_EQ(full_scale, 32768u);
  EXPECT_EQ(u.a.drain_sample_block(s, 32, full_scale), 7u);
  EXPECT_EQ(u.a.drain_sample_block(s, 0, full_scale), 0u);
  EXPECT_EQ(full_scale, 32768u << 3);
  EXPECT_EQ(u.a.drain_sample_block(s, 32, full_scale), 8u);
  EXPECT_EQ(u.a.drain_sample_block(s, 32, full_scale), 0u);
  EXPECT_EQ(u.a.samples_available(), 0u);
}

}  // namespace
