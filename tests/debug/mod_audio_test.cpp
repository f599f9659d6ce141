// The mods' audio engine: clips on voices, the stream and its handles, and
// the mixer. The engine is one per process and its 64 clip slots are never
// freed, so the tests share their clips by content, and what needs untouched
// slots runs in a fresh copy of this binary ("threadsafe" death test).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

#include "debug/mods.h"

namespace {

namespace engine = korvane::mod_audio_engine_private;
using Samples = std::vector<int16_t>;

// Registered once per content, enabled on every use.
uint32_t clip(const Samples& samples) {
  static std::map<Samples, uint32_t> ids;
  auto it = ids.find(samples);
  if (it == ids.end()) {
    const uint32_t id = gba_mod_audio_register_pcm_s16_mono(samples.data(), static_cast<uint32_t>(samples.size()), 65536);
    EXPECT_NE(id, 0u);
    it = ids.emplace(samples, id).first;
  }
  EXPECT_EQ(gba_mod_audio_set_enabled(it->second, 1), 1);
  return it->second;
}

Samples constant(size_t n, int16_t v) { return Samples(n, v); }
Samples ramp(size_t n) {
  Samples s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(i);
  return s;
}

Samples mix(Samples buffer) {
  gba_mod_audio_mix(buffer.data(), buffer.size());
  return buffer;
}

// Scripted 32-bit draws; an empty script is a failing source.
std::deque<uint32_t> g_script;
size_t g_drawn = 0;
bool scripted(uint32_t* out) {
  if (g_script.empty()) return false;
  *out = g_script.front();
  g_script.pop_front();
  ++g_drawn;
  return true;
}
// Handles of this run of a test: a retired handle stays refused for the next
// 64 resets, also in the test's next run in the same process.
uint64_t g_salt = 0;
uint64_t fresh(uint64_t low) { return g_salt << 36 | low; }
void script_handle(uint64_t h) {
  g_script.push_back(static_cast<uint32_t>(h >> 32));
  g_script.push_back(static_cast<uint32_t>(h));
}

// A stream that gives `give` samples of `value` per call (or what it is asked for when give < 0).
struct Feed {
  int64_t give = -1;
  int16_t value = 0;
  int calls = 0;
  uint32_t last_capacity = 0;
};
uint32_t feed(void* user, int16_t* out, uint32_t capacity) {
  Feed& f = *static_cast<Feed*>(user);
  ++f.calls;
  f.last_capacity = capacity;
  const uint32_t n = f.give < 0 ? capacity : static_cast<uint32_t>(f.give);
  for (uint32_t i = 0; i < n && i < capacity; ++i) out[i] = f.value;
  return n;
}
class ModAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_random_draw(nullptr);
    gba_mod_audio_reset();
    g_script.clear();
    g_drawn = 0;
    ++g_salt;
  }
  void TearDown() override {
    engine::set_random_draw(nullptr);
    gba_mod_audio_reset();
  }
  // A stream of its own, enabled and playing at `volume`.
  uint64_t playing_stream(Feed* f, int32_t volume = 100) {
    engine::begin_stream_activation();
    const uint64_t h = gba_mod_audio_stream_register_s16_mono(feed, f);
    engine::end_stream_activation();
    EXPECT_GE(h, 65536u);
    EXPECT_EQ(gba_mod_audio_stream_set_enabled(h, 1), 1);
    EXPECT_EQ(gba_mod_audio_stream_play(h, volume), 1);
    return h;
  }
};

[[noreturn]] void fill_fresh_clip_slots() {
  const int16_t s[4] = {1, 2, 3, 4};
  bool ok = gba_mod_audio_register_pcm_s16_mono(s, 4, 44100) == 0 &&
            gba_mod_audio_register_pcm_s16_mono(nullptr, 4, 65536) == 0 &&
            gba_mod_audio_register_pcm_s16_mono(s, 0, 65536) == 0;
  ok = ok && gba_mod_audio_register_pcm_s16_mono(s, 4, 65536) == 1;
  // Registered disabled; slot 2 is still free.
  ok = ok && gba_mod_audio_play(1, 100, 0) == 0 && gba_mod_audio_set_enabled(2, 1) == 0 &&
       gba_mod_audio_play(2, 100, 0) == 0;
  ok = ok && gba_mod_audio_set_enabled(1, 1) == 1 && gba_mod_audio_play(1, 100, 0) == 1;
  for (uint32_t id = 2; id <= 64; ++id) ok = ok && gba_mod_audio_register_pcm_s16_mono(s, 4, 65536) == id;
  ok = ok && gba_mod_audio_register_pcm_s16_mono(s, 4, 65536) == 0;
  std::fputs(ok ? "slots ok\n" : "slots wrong\n", stderr);
  std::exit(ok ? 0 : 1);
}

TEST_F(ModAudio, ClipRegistrationInFreshSlots) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fill_fresh_clip_slots(), ::testing::ExitedWithCode(0), "slots ok");
}

TEST_F(ModAudio, ClipCallRefusals) {
  const uint32_t id = clip(constant(8, 5));
  struct Case {
    const char* what;
    int result;
    int expect;
  } cases[] = {
      {"enable id 0", gba_mod_audio_set_enabled(0, 1), 0},
      {"enable id 65", gba_mod_audio_set_enabled(65, 1), 0},
      {"play id 0", gba_mod_audio_play(0, 100, 0), 0},
      {"play id 65", gba_mod_audio_play(65, 100, 0), 0},
      {"play enabled", gba_mod_audio_play(id, 100, 0), 1},
      {"disable", gba_mod_audio_set_enabled(id, 0), 1},
      {"play disabled", gba_mod_audio_play(id, 100, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expect) << c.what;
}

TEST_F(ModAudio, VolumesAreClampedToTwoHundred) {
  const uint32_t id = clip(constant(4, 1000));
  struct Case {
    int32_t volume;
    int16_t out;
  } cases[] = {{100, 1000}, {50, 500}, {200, 2000}, {201, 2000}, {500, 2000}, {0, 0}, {-5, 0}, {33, 330}};
  for (const Case& c : cases) {
    gba_mod_audio_stop_all();
    ASSERT_EQ(gba_mod_audio_play(id, c.volume, 0), 1);
    EXPECT_EQ(mix(Samples(1, 0))[0], c.out) << c.volume;
  }
  gba_mod_audio_stop_all();
  Feed f{-1, 1000};
  const uint64_t h = playing_stream(&f, 300);
  EXPECT_EQ(mix(Samples(1, 0))[0], 2000);
  EXPECT_EQ(gba_mod_audio_stream_play(h, -1), 1);
  EXPECT_EQ(mix(Samples(1, 7))[0], 7);
}

TEST_F(ModAudio, NinthPlayStealsVoiceZeroTheTenthVoiceOne) {
  const uint32_t r = clip(ramp(1000));
  const uint32_t k = clip(constant(1000, 7));
  ASSERT_EQ(gba_mod_audio_play(r, 100, 0), 1);
  EXPECT_EQ(mix(Samples(10, 0)), ramp(10));  // voice 0 is 10 samples in
  for (int i = 0; i < 7; ++i) ASSERT_EQ(gba_mod_audio_play(r, 100, 0), 1);
  ASSERT_EQ(gba_mod_audio_play(k, 100, 0), 1);
  // Voice 0 plays k now; voices 1 to 7 are at the ramp's start.
  EXPECT_EQ(mix(Samples(1, 0)), Samples{7});
  ASSERT_EQ(gba_mod_audio_play(k, 100, 0), 1);
  // Voice 1 plays k from its start; voices 2 to 7 give ramp sample 1.
  EXPECT_EQ(mix(Samples(1, 0)), Samples{7 + 7 + 6 * 1});
  // stop_all puts the cursor back: with all busy again, voice 0 is taken first.
  gba_mod_audio_stop_all();
  EXPECT_EQ(mix(Samples(3, 4)), Samples(3, 4));
  ASSERT_EQ(gba_mod_audio_play(r, 100, 0), 1);
  mix(Samples(10, 0));
  for (int i = 0; i < 7; ++i) ASSERT_EQ(gba_mod_audio_play(r, 100, 0), 1);
  ASSERT_EQ(gba_mod_audio_play(k, 100, 0), 1);
  EXPECT_EQ(mix(Samples(1, 0)), Samples{7});
}

TEST_F(ModAudio, VoicesEndStopAndLoop) {
  const uint32_t five = clip(constant(5, 1000));
  ASSERT_EQ(gba_mod_audio_play(five, 100, 0), 1);
  Samples expect = {1003, 1003, 1003, 1003, 1003, 3, 3, 3, 3, 3};
  EXPECT_EQ(mix(Samples(10, 3)), expect);
  EXPECT_EQ(mix(Samples(2, 3)), Samples(2, 3));

  // A looping clip wraps, across the 1024-sample blocks of a 2048-sample mix too.
  const uint32_t r = clip(ramp(1000));
  ASSERT_EQ(gba_mod_audio_play(r, 100, 1), 1);
  Samples out = mix(Samples(2048, 0));
  for (size_t j = 0; j < out.size(); ++j) ASSERT_EQ(out[j], static_cast<int16_t>(j % 1000)) << j;
  EXPECT_EQ(mix(Samples(1, 0)), Samples{48});

  // Stopping the clip, or disabling it, silences its voices.
  gba_mod_audio_stop(r);
  EXPECT_EQ(mix(Samples(2, 0)), Samples(2, 0));
  ASSERT_EQ(gba_mod_audio_play(r, 100, 1), 1);
  ASSERT_EQ(gba_mod_audio_set_enabled(r, 0), 1);
  EXPECT_EQ(mix(Samples(2, 0)), Samples(2, 0));
  ASSERT_EQ(gba_mod_audio_set_enabled(r, 1), 1);
  EXPECT_EQ(mix(Samples(2, 0)), Samples(2, 0));

  // Reset disables the clips but keeps them registered.
  gba_mod_audio_reset();
  EXPECT_EQ(gba_mod_audio_play(five, 100, 0), 0);
  EXPECT_EQ(gba_mod_audio_set_enabled(five, 1), 1);
  EXPECT_EQ(gba_mod_audio_play(five, 100, 0), 1);
}

TEST_F(ModAudio, SumsAreClamped) {
  const uint32_t hi = clip(constant(4, 20000));
  const uint32_t lo = clip(constant(4, -20000));
  ASSERT_EQ(gba_mod_audio_play(hi, 100, 0), 1);
  EXPECT_EQ(mix(Samples{20000, -30000, 0}), (Samples{32767, -10000, 20000}));
  gba_mod_audio_stop_all();
  ASSERT_EQ(gba_mod_audio_play(lo, 200, 0), 1);
  EXPECT_EQ(mix(Samples{-1, 100}), (Samples{-32768, -32768}));
}

TEST_F(ModAudio, NothingToMixOrNothingGiven) {
  Samples game = {1, -2, 3, -32768, 32767};
  EXPECT_EQ(mix(game), game);
  Feed f{-1, 500};
  playing_stream(&f);
  gba_mod_audio_mix(nullptr, 4);
  gba_mod_audio_mix(game.data(), 0);
  EXPECT_EQ(f.calls, 0);
  EXPECT_EQ(game, (Samples{1, -2, 3, -32768, 32767}));
}

TEST_F(ModAudio, StreamsGivingMoreOrFewerThanAsked) {
  Feed f{2000, 100};  // more than any block asks
  const uint64_t h = playing_stream(&f);
  EXPECT_EQ(mix(Samples(4, 9)), Samples(4, 9));
  EXPECT_EQ(f.calls, 1);
  EXPECT_EQ(mix(Samples(4, 9)), Samples(4, 9));
  EXPECT_EQ(f.calls, 1);

  f.give = 3;  // fewer: used, then stopped
  ASSERT_EQ(gba_mod_audio_stream_play(h, 100), 1);
  EXPECT_EQ(mix(Samples(5, 1)), (Samples{101, 101, 101, 1, 1}));
  EXPECT_EQ(f.last_capacity, 5u);
  EXPECT_EQ(mix(Samples(2, 1)), Samples(2, 1));
  EXPECT_EQ(f.calls, 2);

  // A 2048-sample mix asks in blocks of 1024; a short second block ends it.
  f.give = -1;
  ASSERT_EQ(gba_mod_audio_stream_play(h, 50), 1);
  Samples out = mix(Samples(2048, 0));
  EXPECT_EQ(f.calls, 4);
  EXPECT_EQ(f.last_capacity, 1024u);
  EXPECT_EQ(out.front(), 50);
  EXPECT_EQ(out.back(), 50);
}

TEST_F(ModAudio, NativeGainDuringAStreamAndAfterALoad) {
  Feed f{-1, 10};
  const uint64_t h = playing_stream(&f);
  ASSERT_EQ(gba_mod_audio_stream_set_native_gain_percent(h, 0), 1);
  EXPECT_EQ(mix(Samples{1000, -1000}), (Samples{10, 10}));
  ASSERT_EQ(gba_mod_audio_stream_set_native_gain_percent(h, 50), 1);
  EXPECT_EQ(mix(Samples{1001, -1001}), (Samples{510, -490}));
  EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(h, 101), 0);
  gba_mod_audio_on_savestate_load();
  // The stream stopped and the game's share is whole again.
  EXPECT_EQ(mix(Samples{1000, -1000}), (Samples{1000, -1000}));
  EXPECT_EQ(gba_mod_audio_stream_play(h, 100), 1);
  EXPECT_EQ(mix(Samples{1}), Samples{11});
}

TEST_F(ModAudio, StreamHandlesBelongToTheirActivationWindow) {
  Feed a{-1, 1};
  Feed b{-1, 2};
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(feed, &a), 0u);  // outside a window
  engine::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(nullptr, &a), 0u);
  const uint64_t h = gba_mod_audio_stream_register_s16_mono(feed, &a);
  EXPECT_GE(h, 65536u);
  ASSERT_EQ(gba_mod_audio_stream_set_enabled(h, 1), 1);
  // Again in the same window: the same handle, the new callback, stopped and disabled.
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(feed, &b), h);
  EXPECT_EQ(gba_mod_audio_stream_play(h, 100), 0);
  ASSERT_EQ(gba_mod_audio_stream_set_enabled(h, 1), 1);
  ASSERT_EQ(gba_mod_audio_stream_play(h, 100), 1);
  EXPECT_EQ(mix(Samples{0}), Samples{2});
  EXPECT_EQ(a.calls, 0);
  // Nested windows are one generation.
  engine::begin_stream_activation();
  engine::end_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(feed, &a), h);
  engine::end_stream_activation();
  engine::end_stream_activation();  // one too many changes nothing
  // A later window is a later generation: the old stream cannot be re-attached.
  engine::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(feed, &a), 0u);
  engine::end_stream_activation();

  // Refusals of the stream calls.
  struct Case {
    const char* what;
    int result;
  } cases[] = {
      {"enable 0", gba_mod_audio_stream_set_enabled(0, 1)},
      {"enable another handle", gba_mod_audio_stream_set_enabled(h + 1, 1)},
      {"play another handle", gba_mod_audio_stream_play(h ^ 0x10000, 100)},
      {"stop 0", gba_mod_audio_stream_stop(0)},
      {"gain 0", gba_mod_audio_stream_set_native_gain_percent(0, 50)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;
  ASSERT_EQ(gba_mod_audio_stream_set_enabled(h, 0), 1);
  EXPECT_EQ(gba_mod_audio_stream_play(h, 100), 0);

  // After a reset the old handle is refused and a new window gives a new one.
  gba_mod_audio_reset();
  EXPECT_EQ(gba_mod_audio_stream_set_enabled(h, 1), 0);
  EXPECT_EQ(gba_mod_audio_stream_stop(h), 0);
  engine::begin_stream_activation();
  const uint64_t h2 = gba_mod_audio_stream_register_s16_mono(feed, &b);
  engine::end_stream_activation();
  EXPECT_GE(h2, 65536u);
  EXPECT_NE(h2, h);
  EXPECT_EQ(gba_mod_audio_stream_stop(h), 0);
  EXPECT_EQ(gba_mod_audio_stream_stop(h2), 1);
}

TEST_F(ModAudio, HandleDrawsAreRetried) {
  engine::set_random_draw(scripted);
  Feed f;
  const uint64_t kFirst = fresh(2);
  const uint64_t kSecond = fresh(0xFFFFFFF00000000ull);
  // The first handle, then given up by a reset.
  engine::begin_stream_activation();
  script_handle(kFirst);
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(feed, &f), kFirst);
  gba_mod_audio_reset();

  struct Case {
    const char* what;
    std::vector<uint64_t> draws;  // candidates, high word first
    bool fail_after;              // the source fails after these
    uint64_t expect;
    size_t words;
  } cases[] = {
      {"below 65536, then good", {0xFFFF, fresh(0x10000)}, false, fresh(0x10000), 4},
      {"zero, then good", {0, kSecond}, false, kSecond, 4},
      {"a retired handle, then good", {kFirst, fresh(0xABCDEF)}, false, fresh(0xABCDEF), 4},
      {"source fails", {}, true, 0, 0},
      {"source fails after a small draw", {5}, true, 0, 2},
      {"32 small draws", std::vector<uint64_t>(32, 7), false, 0, 64},
      {"31 small draws, then good", [] {
         std::vector<uint64_t> d(31, 7);
         d.push_back(fresh(0x123456789ull));
         return d;
       }(), false, fresh(0x123456789ull), 64},
  };
  for (const Case& c : cases) {
    gba_mod_audio_reset();
    engine::begin_stream_activation();
    g_script.clear();
    for (uint64_t d : c.draws) script_handle(d);
    // A good candidate after the 32nd is never reached.
    if (!c.fail_after) script_handle(0x7777777777ull);
    g_drawn = 0;
    EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(feed, &f), c.expect) << c.what;
    EXPECT_EQ(g_drawn, c.words) << c.what;
    engine::end_stream_activation();
  }
}

TEST_F(ModAudio, RetiredHandlesAreRememberedForSixtyFourResets) {
  engine::set_random_draw(scripted);
  Feed f;
  // Handles kBase + i for 65 resets: the first is out of the ring at the end.
  const uint64_t kBase = fresh(0x100000);
  for (uint64_t i = 0; i < 65; ++i) {
    engine::begin_stream_activation();
    script_handle(kBase + i);
    ASSERT_EQ(gba_mod_audio_stream_register_s16_mono(feed, &f), kBase + i);
    engine::end_stream_activation();
    gba_mod_audio_reset();
  }
  engine::begin_stream_activation();
  g_script.clear();
  script_handle(kBase + 1);  // still retired
  script_handle(kBase);      // pushed out by the 65th
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(feed, &f), kBase);
  engine::end_stream_activation();
}

TEST_F(ModAudio, TheRealSourceGivesLargeHandles) {
  Feed f;
  engine::begin_stream_activation();
  const uint64_t h = gba_mod_audio_stream_register_s16_mono(feed, &f);
  engine::end_stream_activation();
  EXPECT_GE(h, 65536u);
}

}  // namespace
