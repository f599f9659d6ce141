// The shadow mixer's voices, its per-frame read of the engine and its
// self-check.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gba/mp2k.h"
#include "mp2k_test_util.h"

namespace {

using gba::Mp2kShadow;
using gba::ShadowVerifier;
using mp2k_test::Guest;

constexpr uint32_t kData = 0x02003000;

TEST(Mp2kShadowVoice, LoopWrapAndEnd) {
  Guest g;
  for (uint32_t i = 0; i < 200; ++i) g.w8(kData + i, static_cast<uint8_t>(i >= 100 ? i - 100 : 0));
  Mp2kShadow::Voice v;
  v.data = kData;
  v.length = 200;
  v.loop_start = 100;
  v.looping = 1;
  v.position = 250.5;
  v.step = 1.0;
  // Wraps to 150.5, between samples 50 and 51.
  EXPECT_FLOAT_EQ(Mp2kShadow::sample_voice(v, g.view()), 50.5f / 128.0f);
  EXPECT_DOUBLE_EQ(v.position, 151.5);

  // The last sample interpolates towards the loop start.
  v.position = 199.25;
  EXPECT_FLOAT_EQ(Mp2kShadow::sample_voice(v, g.view()), (99.0f + (0.0f - 99.0f) * 0.25f) / 128.0f);

  // A loop start at the length gives silence; a voice without a loop ends.
  v.position = 200.0;
  v.loop_start = 200;
  EXPECT_EQ(Mp2kShadow::sample_voice(v, g.view()), 0.0f);
  v.looping = 0;
  v.loop_start = 0;
  v.position = 199.5;
  EXPECT_FLOAT_EQ(Mp2kShadow::sample_voice(v, g.view()), 99.0f / 128.0f);  // holds its last sample
  EXPECT_EQ(Mp2kShadow::sample_voice(v, g.view()), 0.0f);
  EXPECT_EQ(Mp2kShadow::sample_voice(v, g.view()), 0.0f);
}

TEST(Mp2kShadowVoice, CompressedBlocks) {
  Guest g;
  g.w8(kData, 10);
  g.w8(kData + 1, 0xE1);  // only the low nibble counts: +1
  g.w8(kData + 2, 0x2F);  // +4, then -1
  g.w8(kData + 32, 0x08);  // last byte: high 0 (+0), low 8 (-64)
  g.w8(kData + 33, 0x7F);  // second block starts at 127
  g.w8(kData + 34, 0x01);  // +1 wraps to -128
  Mp2kShadow::Voice v;
  v.data = kData;
  v.length = 128;
  v.compressed = 1;
  const auto view = g.view();
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 0), 10);
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 1), 11);
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 2), 15);
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 3), 14);
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 62), 14);
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 63), 14 - 64);
  EXPECT_EQ(v.decoded_block, 0);
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 64), 127);
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 65), -128);
  EXPECT_EQ(v.decoded_block, 1);
  // A block beyond guest memory reads as silence.
  v.data = 0x0203FFF0;
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 5), 0);
  v.compressed = 0;
  EXPECT_EQ(Mp2kShadow::fetch(v, view, 0x100), 0);
}

struct Hooked {
  Guest g;
  Mp2kShadow shadow;
  Hooked() { shadow.init({{0, 0x03001001}}); }
  void hook(uint64_t samples = 1097) { shadow.frame_hook(g.view(), samples, 0x03001001); }
};

// Right volume 255 and master volume 15: the level of envelope value x.
float right_level(uint32_t x) { return static_cast<float>((255 * (16 * x / 16)) >> 8) / 256.0f; }

TEST(Mp2kShadowFrameHook, EnvelopeCases) {
  struct Case {
    const char* name;
    mp2k_test::Voice v;
    bool active;
    uint32_t now, next;
  };
  using V = mp2k_test::Voice;
  const uint32_t w = 0x08000200;
  const Case cases[] = {
      {"start", V{.status = 0x80, .attack = 100, .wav = w}, true, 100, 200},
      {"start at full attack", V{.status = 0x80, .attack = 255, .decay = 128, .sustain = 100, .wav = w}, true, 255,
       127},
      {"start with stop", V{.status = 0xC0, .wav = w}, false, 0, 0},
      {"echo too short", V{.status = 0x04, .env = 80, .echo_length = 1, .wav = w}, false, 0, 0},
      {"echo", V{.status = 0x04, .env = 80, .echo_length = 2, .wav = w}, true, 80, 80},
      {"release", V{.status = 0x40, .release = 128, .env = 200, .echo = 50, .wav = w}, true, 100, 50},
      {"release onto echo", V{.status = 0x40, .release = 128, .env = 100, .echo = 60, .wav = w}, true, 60, 60},
      {"release ended", V{.status = 0x40, .release = 128, .env = 0, .echo = 0, .wav = w}, false, 0, 0},
      {"decay", V{.status = 0x02, .decay = 128, .sustain = 50, .env = 200, .wav = w}, true, 100, 50},
      {"decay onto sustain", V{.status = 0x02, .decay = 128, .sustain = 150, .env = 200, .wav = w}, true, 150, 150},
      {"decay onto echo", V{.status = 0x02, .decay = 128, .sustain = 0, .env = 0, .echo = 30, .wav = w}, true, 30,
       30},
      {"decay ended", V{.status = 0x02, .decay = 128, .sustain = 0, .env = 0, .wav = w}, false, 0, 0},
      {"attack", V{.status = 0x03, .attack = 20, .env = 100, .wav = w}, true, 120, 140},
      {"attack reaching full", V{.status = 0x03, .attack = 100, .decay = 64, .sustain = 10, .env = 200, .wav = w},
       true, 255, 63},
      {"sustain", V{.status = 0x01, .env = 90, .wav = w}, true, 90, 90},
      {"not a sampled voice", V{.status = 0x01, .type = 0x01, .env = 90, .wav = w}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hooked h;
    mp2k_test::live_info(h.g);
    mp2k_test::wave(h.g, w, 64, 0, true, 5);
    mp2k_test::voice(h.g, 0, c.v);
    h.hook();
    const Mp2kShadow::Voice& v = h.shadow.voice(0);
    ASSERT_EQ(v.active != 0, c.active);
    if (!c.active) continue;
    EXPECT_FLOAT_EQ(v.volumes[0], right_level(c.now));
    EXPECT_FLOAT_EQ(v.volumes[2], right_level(c.next));
    EXPECT_FLOAT_EQ(v.volumes[1], static_cast<float>((128 * c.now) >> 8) / 256.0f);
    EXPECT_DOUBLE_EQ(v.step, 1.0);
  }
}

TEST(Mp2kShadowFrameHook, EngineFieldsMissesAndDrops) {
  Hooked h;
  h.hook();
  EXPECT_EQ(h.shadow.misses(), 1u);  // SoundInfo pointer 0
  EXPECT_FALSE(h.shadow.engine_seen());

  mp2k_test::live_info(h.g, 3, 10512);
  h.g.w32(mp2k_test::kInfo, 0x68736D53);  // not the live ident
  h.hook();
  EXPECT_EQ(h.shadow.misses(), 2u);
  h.g.w32(mp2k_test::kInfo, 0x68736D54);
  h.g.w32(mp2k_test::kInfo + 20, 0);  // no PCM rate
  h.hook();
  EXPECT_EQ(h.shadow.misses(), 3u);
  h.g.w32(mp2k_test::kInfo + 20, 10512);

  h.g.w8(mp2k_test::kInfo + 5, 0xC5);
  h.g.w8(mp2k_test::kInfo + 11, 0);
  const uint32_t w = 0x08000200;
  mp2k_test::wave(h.g, w, 64, 0, false, 5);
  mp2k_test::voice(h.g, 0, {.status = 0x01, .env = 50, .freq = 32768, .wav = w});
  mp2k_test::voice(h.g, 1, {.status = 0x01, .type = 0x08, .env = 50, .wav = w});  // fixed rate
  mp2k_test::voice(h.g, 2, {.status = 0x01, .type = 0x10, .env = 50, .wav = w});  // unsupported
  mp2k_test::voice(h.g, 3, {.status = 0x01, .env = 50, .wav = w});                // beyond 3 channels
  h.hook(5000);
  EXPECT_EQ(h.shadow.misses(), 3u);
  EXPECT_TRUE(h.shadow.engine_seen());
  EXPECT_EQ(h.shadow.reverb(), 0x45);
  EXPECT_EQ(h.shadow.dma_period(), 1);
  EXPECT_DOUBLE_EQ(h.shadow.hold_period(), 65536.0 / 10512);
  EXPECT_EQ(h.shadow.engine_count(), 1);
  EXPECT_EQ(h.shadow.frame_hooks(), 4u);
  EXPECT_DOUBLE_EQ(h.shadow.voice(0).step, 0.5);
  EXPECT_DOUBLE_EQ(h.shadow.voice(1).step, 10512.0 / 65536.0);
  EXPECT_FALSE(h.shadow.voice(2).active);
  EXPECT_FALSE(h.shadow.voice(3).active);
  EXPECT_EQ(h.shadow.dropped_voices(), 1u);
  EXPECT_EQ(h.shadow.ramp_window(), 5000u - 1097u);

  h.g.w8(mp2k_test::kInfo + 11, 40);
  // A start whose sound header is broken is dropped.
  h.g.w32(w + 12, 0);
  mp2k_test::voice(h.g, 0, {.status = 0x80, .wav = w});
  h.hook(5010);
  EXPECT_EQ(h.shadow.dma_period(), 16);
  EXPECT_FALSE(h.shadow.voice(0).active);
  EXPECT_EQ(h.shadow.dropped_voices(), 3u);  // the start and the unsupported voice again
  EXPECT_EQ(h.shadow.ramp_window(), 5000u - 1097u);  // fewer than 64 samples since the last hook
}

TEST(Mp2kShadowFrameHook, NoteOnChecksTheSoundData) {
  Hooked h;
  Mp2kShadow::Voice v;
  const auto view = h.g.view();
  mp2k_test::wave(h.g, 0x0200F000, 100, 0, true, 1);
  EXPECT_TRUE(h.shadow.note_on(v, view, 0, 40, 0x0200F000));
  EXPECT_EQ(v.data, 0x0200F010u);
  EXPECT_EQ(v.length, 100u);
  EXPECT_TRUE(v.looping);
  EXPECT_DOUBLE_EQ(v.position, 0.0);  // start alignment off at first
  // Data running past the end of EWRAM.
  mp2k_test::wave(h.g, 0x0203FF00, 200, 0, false, 1);
  h.g.w32(0x0203FF00 + 12, 0x200);
  EXPECT_FALSE(h.shadow.note_on(v, view, 0, 0, 0x0203FF00));
  // Compressed data needs only about 33/64 of the bytes.
  h.g.w32(0x0203FF00 + 12, 400);
  EXPECT_TRUE(h.shadow.note_on(v, view, 0x20, 0, 0x0203FF00));
  EXPECT_TRUE(v.compressed);
  // Loop start beyond the length, an empty sound, a header outside memory.
  h.g.w32(0x0200F000 + 8, 101);
  EXPECT_FALSE(h.shadow.note_on(v, view, 0, 0, 0x0200F000));
  h.g.w32(0x0200F000 + 8, 0);
  h.g.w32(0x0200F000 + 12, 0);
  EXPECT_FALSE(h.shadow.note_on(v, view, 0, 0, 0x0200F000));
  EXPECT_FALSE(h.shadow.note_on(v, view, 0, 0, 0x0203FFF8));
}

// --- verifier ---------------------------------------------------------------

constexpr int kWindowPushes = 1024 * 64;

// One window of a slowly modulated square wave on both FIFOs; the shadow
// gets `shadow(fifo)`.
int window(ShadowVerifier& v, const std::function<float(float, int)>& shadow, float level = 0.4f) {
  int verdict = 0;
  for (int i = 0; i < kWindowPushes; ++i) {
    const float envelope = level * (1.0f + 0.5f * std::sin(static_cast<float>(i) * 6.2831853f / 16384.0f));
    const float x = (i & 1) ? envelope : -envelope;
    const int r = v.judge(x, x, shadow(x, i), shadow(x, i));
    if (r) {
      EXPECT_EQ(i, kWindowPushes - 1);
      verdict = r;
    }
  }
  return verdict;
}

float same(float x, int) { return x; }
float faint(float x, int) { return x * 0.05f; }

TEST(ShadowVerifier, TrustIsEarnedAndRevokedWithGrowingProbation) {
  ShadowVerifier v;
  EXPECT_FALSE(v.trusted());
  EXPECT_EQ(window(v, same), 1);  // one good window is enough at first
  EXPECT_TRUE(v.trusted());
  EXPECT_GT(v.last_correlation(), 0.99f);
  EXPECT_NEAR(v.last_ratio(), 1.0f, 1e-3f);

  // A good window takes a bad one back.
  EXPECT_EQ(window(v, faint), 2);
  EXPECT_EQ(window(v, same), 1);
  EXPECT_EQ(window(v, faint), 2);
  EXPECT_EQ(window(v, faint), 2);
  EXPECT_TRUE(v.trusted());
  EXPECT_FALSE(v.has_message());

  for (uint32_t required : {2u, 4u, 8u, 16u, 16u}) {
    SCOPED_TRACE(::testing::Message() << "required " << required);
    EXPECT_EQ(window(v, faint), 2);
    EXPECT_FALSE(v.trusted());
    EXPECT_EQ(v.required_good_windows(), required);
    ASSERT_TRUE(v.has_message());
    std::string message;
    v.take_message(message);
    EXPECT_EQ(message.rfind("shadow/canon correlation 1.00, level ratio 0.05 (driver variant or unsupported feature)", 0),
              0u)
        << message;
    EXPECT_FALSE(v.has_message());
    for (uint32_t i = 1; i < required; ++i) {
      EXPECT_EQ(window(v, same), 1);
      EXPECT_FALSE(v.trusted());
    }
    EXPECT_EQ(window(v, same), 1);
    EXPECT_TRUE(v.trusted());
    EXPECT_EQ(window(v, faint), 2);
    EXPECT_EQ(window(v, faint), 2);
  }
  EXPECT_EQ(v.degradations(), 5u);
}

TEST(ShadowVerifier, SilenceNeverChangesTrust) {
  ShadowVerifier v;
  EXPECT_EQ(window(v, same, 0.001f), 0);
  EXPECT_EQ(window(v, faint, 0.0f), 0);
  EXPECT_FALSE(v.trusted());
  EXPECT_EQ(window(v, same), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(window(v, [](float, int) { return 0.3f; }, 0.0005f), 0);
  EXPECT_TRUE(v.trusted());
}

TEST(ShadowVerifier, GainCalibration) {
  ShadowVerifier v;
  auto half = [](float x, int) { return x * 0.5f; };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(window(v, half), 0);
  EXPECT_TRUE(v.calibrated());
  EXPECT_NEAR(v.gain(), 2.0f, 0.01f);
  EXPECT_EQ(window(v, half), 2);  // calibrated once; the ratio is now judged
}

TEST(ShadowVerifier, UncorrelatedLevelsAreFlagged) {
  ShadowVerifier v;
  // Same mean level, opposite modulation.
  auto opposite = [](float x, int i) {
    const float e = 0.4f * (1.0f - 0.5f * std::sin(static_cast<float>(i) * 6.2831853f / 16384.0f));
    return x < 0 ? -e : e;
  };
  EXPECT_EQ(window(v, opposite), 2);
  EXPECT_TRUE(v.low_correlation());
  EXPECT_LT(v.last_correlation(), 0.5f);
  EXPECT_EQ(window(v, same), 1);
  EXPECT_FALSE(v.low_correlation());
}

TEST(ShadowVerifier, PauseRevokes) {
  ShadowVerifier v;
  window(v, same);
  ASSERT_TRUE(v.trusted());
  v.pause("held by the user");
  EXPECT_FALSE(v.trusted());
  EXPECT_EQ(v.required_good_windows(), 2u);
  std::string m;
  v.take_message(m);
  EXPECT_EQ(m, "held by the user");
}

// Two low-correlation windows in a row while untrusted flip the start
// alignment.
TEST(Mp2kShadowRender, DivergenceFlipsStartAlignment) {
  Hooked h;
  std::string message;
  float l = 0.0f, r = 0.0f;
  // No voices: the shadow is silent against a FIFO of varying level with
  // the same mean... silence gives no ratio, so a level-matched but
  // uncorrelated shadow is needed: one constant voice.
  mp2k_test::live_info(h.g);
  mp2k_test::wave(h.g, 0x08000200, 64, 0, true, 64);
  mp2k_test::voice(h.g, 0, {.status = 0x01, .right = 255, .left = 255, .env = 255, .wav = 0x08000200});
  h.hook();
  ASSERT_TRUE(h.shadow.voice(0).active);
  h.shadow.voice(0).data = 0x08000210;
  h.shadow.voice(0).length = 64;
  h.shadow.voice(0).looping = 1;
  EXPECT_FALSE(h.shadow.start_alignment());
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kWindowPushes; ++i) {
      // A FIFO level swinging between 0.1 and 0.9 around the shadow's 0.5.
      const float e = 0.5f + 0.4f * std::sin(static_cast<float>(i) * 6.2831853f / 4096.0f);
      const int8_t s = static_cast<int8_t>(std::lround((i & 1 ? e : -e) * 127.0f));
      h.shadow.render(h.g.view(), s, s, l, r, message);
    }
  }
  EXPECT_TRUE(h.shadow.verifier().low_correlation());
  EXPECT_FALSE(h.shadow.verifier().trusted());
  EXPECT_TRUE(h.shadow.start_alignment());
}

}  // namespace
