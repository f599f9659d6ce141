// Behaviour under the sound unit's environment switches. They are read once
// per process, so each setting has its own CTest entry (tests/gba/CMakeLists.txt);
// these tests read the switch themselves to know what to expect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "gba/audio.h"
#include "mp2k_test_util.h"

namespace {

using audio_test::Unit;
using gba::GbaAudio;
using mp2k_test::Guest;

// What KORVANE_AUDIO_SHADOW makes of a default.
bool shadow_expected(bool enable_default) {
  const char* v = std::getenv("KORVANE_AUDIO_SHADOW");
  if (!v) return enable_default;
  return std::strcmp(v, "0") != 0;
}

void configure(GbaAudio& a, const Guest& g, bool enable_default, bool with_engine = true) {
  std::vector<gba::Mp2kSig> sigs;
  if (with_engine) sigs.push_back({0x100, 0x03001001});
  a.configure_shadow(sigs, g.rom.data(), g.rom.size(), g.ewram.data(), g.ewram.size(), g.iwram.data(), g.iwram.size(),
                     enable_default);
}

TEST(GbaAudioSwitch, ShadowArming) {
  Guest g;
  for (bool enable_default : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "default " << enable_default);
    GbaAudio a;
    ::testing::internal::CaptureStderr();
    configure(a, g, enable_default);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.shadow_armed(), shadow_expected(enable_default));
    EXPECT_EQ(err, a.shadow_armed() ? "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware "
                                      "mix on divergence)\n"
                                    : "");
    EXPECT_EQ(a.samples_per_frame_hook(), 16777216u / 256 / 60);
    EXPECT_TRUE(a.shadow().ready());

    GbaAudio none;
    configure(none, g, enable_default, false);
    EXPECT_FALSE(none.shadow_armed());
  }
}

// A live engine playing a steady voice at the FIFOs' level: once trusted the
// shadow replaces Direct Sound; when the FIFO level leaves the shadow's it
// degrades and the plain mix returns. Switched off, the output is the plain
// mix throughout.
TEST(GbaAudioSwitch, ShadowTakesOverOnlyWhenArmedAndTrusted) {
  Guest g;
  mp2k_test::live_info(g);
  mp2k_test::wave(g, 0x08000200, 1000, 0, true, 64);
  mp2k_test::voice(g, 0, {.status = 0x80, .right = 255, .left = 255, .wav = 0x08000200});

  Unit shadowed;
  Unit plain;
  configure(shadowed.a, g, true);
  const bool armed = shadow_expected(true);
  ASSERT_EQ(shadowed.a.shadow_armed(), armed);
  for (Unit* u : {&shadowed, &plain}) {
    u->w8(0x84, 0x80);
    u->w8(0x83, 0x33);  // A and B on both sides, timer 0
    u->a.write_io32(0xA0, 0x40404040);
    u->a.write_io32(0xA4, 0x40404040);
    u->a.timer_overflow(0);
  }

  constexpr size_t kWindow = 65536;
  auto run_both = [&](size_t samples, std::vector<int16_t>& a, std::vector<int16_t>& b) {
    a = shadowed.run(samples);
    b = plain.run(samples);
    ASSERT_EQ(a.size(), b.size());
  };
  std::vector<int16_t> a, b;
  ::testing::internal::CaptureStderr();
  run_both(4 * kWindow, a, b);
  EXPECT_EQ(b.back(), 4 * 128 / 2 * 48);
  if (armed) {
    ASSERT_TRUE(shadowed.a.shadow().replacing());
    // 0.5 x 254/256 per side, a quarter of it each, times 24,000.
    EXPECT_EQ(a.back(), 2976);
  } else {
    EXPECT_EQ(a, b);
  }

  // FIFOs drop to 8: the level ratio is far out, three bad windows revoke.
  for (Unit* u : {&shadowed, &plain}) {
    u->a.write_io32(0xA0, 0x08080808);
    u->a.write_io32(0xA4, 0x08080808);
    for (int i = 0; i < 4; ++i) u->a.timer_overflow(0);
  }
  run_both(5 * kWindow, a, b);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.back(), b.back());
  EXPECT_EQ(b.back(), 4 * 16 / 2 * 48);
  if (armed) {
    EXPECT_FALSE(shadowed.a.shadow().replacing());
    EXPECT_NE(err.find("[audio] MP2K shadow DEGRADED: shadow/canon correlation"), std::string::npos) << err;
    EXPECT_EQ(shadowed.a.shadow().verifier().degradations(), 1u);
  } else {
    EXPECT_EQ(a, b);
    EXPECT_EQ(err, "");
  }
}

TEST(GbaAudioSwitch, FifoTrace) {
  const char* v = std::getenv("KORVANE_AUDIO_FIFO_TRACE");
  const bool on = v && v[0] && v[0] != '0';
  EXPECT_EQ(GbaAudio::debug_fifo_trace_enabled(), on);

  Unit u;
  u.w8(0x83, 0x43);  // A on timer 0, B on timer 1
  u.a.write_io32(0xA0, 0x04030201);
  u.a.timer_overflow(0);
  u.a.tick(300);
  u.a.timer_overflow(0);
  u.a.timer_overflow(1);
  if (!on) {
    EXPECT_EQ(u.a.fifo_trace_used(), 0u);
    EXPECT_EQ(u.a.debug_trace_entry(0).base, 0u);
    return;
  }
  ASSERT_EQ(u.a.fifo_trace_used(), 3u);
  const GbaAudio::FifoTrace t0 = u.a.debug_trace_entry(0);
  EXPECT_EQ(t0.base, 4u);
  EXPECT_EQ(t0.fifo, 0);
  EXPECT_EQ(t0.until, 1024u);
  EXPECT_EQ(t0.start, 0u);
  EXPECT_EQ(t0.slots, 4u);
  EXPECT_EQ(t0.count, 0);
  EXPECT_EQ(t0.remaining, 4);
  EXPECT_EQ(t0.sample, 1);
  const GbaAudio::FifoTrace t1 = u.a.debug_trace_entry(1);
  EXPECT_EQ(t1.until, 724u);
  EXPECT_EQ(t1.start, 1u);
  EXPECT_EQ(t1.remaining, 3);
  EXPECT_EQ(t1.sample, 2);
  EXPECT_EQ(u.a.debug_trace_entry(2).fifo, 1);
  EXPECT_EQ(u.a.debug_trace_entry(3).until, 0u);

  // The ring keeps the newest 1,024 entries, oldest first.
  for (int i = 0; i < 1100; ++i) u.a.timer_overflow(1);
  EXPECT_EQ(u.a.fifo_trace_used(), 1024u);
  EXPECT_EQ(u.a.debug_trace_entry(0).fifo, 1);
  u.a.timer_overflow(0);
  EXPECT_EQ(u.a.debug_trace_entry(1023).fifo, 0);
  u.a.reset();
  EXPECT_EQ(u.a.fifo_trace_used(), 0u);
}

}  // namespace
