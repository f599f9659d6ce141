// The window's sound: volume scaling, the callback before the ring is ready,
// the direct-queue machine against a fake queue, and the device through
// SDL's dummy driver in callback mode, with the background pause and a
// missing device. The probe lines and direct mode run in CTest entries of
// their own (the switches are read once).
#include "host/host_audio.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "host/host_backend.h"
#include "host/host_window.h"

namespace korvane {
namespace {

// Unset, empty and anything that begins with 0 are off; any other text is on, even "no".
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

bool open_window(HostWindow& w) { return w.open(1, 240, 160, "audio", nullptr, false, false, false, false); }

// The window sets every field itself: the ring's defaults but for the
// channel count, the two rates, the target and the pre-fill.
TEST(HostAudioRing, WindowConfigurationIsTheDefaultsButFive) {
  RabConfig want;
  rab_config_defaults(&want);
  want.channels = 1;
  want.in_rate = 65536.0;
  want.out_rate = 48000.0;
  want.target_ms = 60.0;
  want.start_ms = 250.0;
  const RabConfig got = window_ring_config(48000);
  // The comparison is bytewise over the whole struct, so a field that differs from the defaults
  // fails here even though no line above names it.
  EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
}

TEST(HostAudioVolume, ScalesTowardZero) {
  struct Case {
    int32_t volume;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
  };
  // Division truncates, so small negative samples do not stick at -1: at 50 percent -3 becomes
  // -1.5 and then -1, where rounding down would give -2. At 99 percent -101 becomes -99.99 and
  // then -99.
  const Case cases[] = {
      {50, {-3, -1, 1, 3}, {-1, 0, 0, 1}},
      {0, {-32768, -1, 1, 32767}, {0, 0, 0, 0}},
      {25, {-32768, 32767, 7, -7}, {-8192, 8191, 1, -1}},
      {99, {-32768, 32767, 100, -101}, {-32440, 32439, 99, -99}},
  };
  std::vector<int16_t> scratch;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.volume);
    const int16_t* got = scale_volume(k.in.data(), k.in.size(), k.volume, scratch);
    EXPECT_EQ(got, scratch.data());
    EXPECT_EQ(std::vector<int16_t>(got, got + k.in.size()), k.out);
  }
  // Each case left room for four samples in the scratch buffer, so a block of two must fit without
  // moving it. At full volume the caller gets its own pointer back and cannot assume that the
  // result lies in the scratch buffer.
  const int16_t* reused = scratch.data();
  const int16_t two[2] = {4, 8};
  EXPECT_EQ(scale_volume(two, 2, 50, scratch), reused);  // no new allocation
  EXPECT_EQ(scale_volume(two, 2, 100, scratch), two);     // full volume: the block itself
}

TEST(HostAudioCallback, SilentUntilTheRingIsReady) {
  // The buffer starts with a nonzero pattern so that a callback that returned without writing
  // would be noticed. Both ways of being unready are tried: no user data at all, and a backend
  // whose ring has not been set up.
  std::vector<Uint8> stream(2048, 0x55);
  gba_audio_callback(nullptr, stream.data(), static_cast<int>(stream.size()));
  for (Uint8 v : stream) ASSERT_EQ(v, 0);
  auto b = std::make_unique<HostWindow::Backend>();
  ASSERT_FALSE(b->audio.ring_ready);
  std::fill(stream.begin(), stream.end(), 0x55);
  gba_audio_callback(b.get(), stream.data(), static_cast<int>(stream.size()));
  for (Uint8 v : stream) ASSERT_EQ(v, 0);
}

// A queue that only counts bytes; the device "plays" when a test drains it.
struct FakeQueue {
  // The state is static because the call table holds plain functions with no user pointer. It
  // therefore outlives each test, and fake_device() has to reset it.
  static inline Uint32 queued = 0;
  static inline bool fail = false;
  static inline std::vector<int> pauses;
  static inline std::vector<int16_t> last;
  static Uint32 size(SDL_AudioDeviceID) { return queued; }
  static int queue(SDL_AudioDeviceID, const void* data, Uint32 bytes) {
    // A refused block leaves the byte count as it was, as if the device had taken nothing.
    if (fail) return -1;
    last.assign(static_cast<const int16_t*>(data), static_cast<const int16_t*>(data) + bytes / 2);
    queued += bytes;
    return 0;
  }
  static void pause(SDL_AudioDeviceID, int paused) { pauses.push_back(paused); }
};
const AudioQueueCalls kFakeQueue = {FakeQueue::size, FakeQueue::queue, FakeQueue::pause};

// Builds a direct-mode state wired to the fake queue, with the fake's byte count, failure flag and
// pause list cleared. FakeQueue ignores the device id, so 7 stands for no real device.
AudioState fake_device() {
  FakeQueue::queued = 0;
  FakeQueue::fail = false;
  FakeQueue::pauses.clear();
  AudioState a;
  a.device = 7;
  a.direct_queue = true;
  a.queue = &kFakeQueue;
  return a;
}

TEST(HostAudioDirectQueue, StartsAtFullQueueAndPausesWhenItRunsDry) {
  AudioState a = fake_device();
  const std::vector<int16_t> block(2048, 5);
  struct Step {
    const char* what;
    int64_t drain_to;  // -1: leave the queue as it is
    size_t samples;
    bool started;
    uint64_t underruns;
    std::vector<int> pauses;
  };
  // Sizes are in samples of two bytes. The queue grows to 4096, 12288 and 16382 bytes, and the
  // single sample of the fourth step brings it to 16384, which starts playback. After the
  // under-run the 2048 samples just pushed count towards the refill: 4096 + 12288 = 16384 starts
  // it again. The pause list accumulates over the steps, with 0 for play and 1 for pause.
  const Step steps[] = {
      {"an empty queue before the start is no under-run", -1, 2048, false, 0, {}},
      {"12288 bytes", -1, 4096, false, 0, {}},
      {"two bytes short", -1, 2047, false, 0, {}},
      {"16384 bytes start the device", -1, 1, true, 0, {0}},
      {"a queue that is low but not empty", 100, 10, true, 0, {0}},
      {"found empty: one under-run, paused", 0, 2048, false, 1, {0, 1}},
      {"refilled: started again", -1, 6144, true, 1, {0, 1, 0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Setting the count stands in for the device having played down to that level between two
    // pushes.
    if (s.drain_to >= 0) FakeQueue::queued = static_cast<Uint32>(s.drain_to);
    for (size_t done = 0; done < s.samples;) {
      // The source block holds 2048 samples, so a larger step goes in as several pushes. The 6144
      // of the last step make three.
      const size_t n = std::min<size_t>(2048, s.samples - done);
      direct_queue_push(a, block.data(), n, false);
      done += n;
    }
    EXPECT_EQ(a.queue_started, s.started);
    EXPECT_EQ(a.probe.underruns, s.underruns);
    EXPECT_EQ(FakeQueue::pauses, s.pauses);
  }
  // The sum of all steps: 2048 + 4096 + 2047 + 1 + 10 + 2048 + 6144. Neither a pause nor an
  // under-run resets it.
  EXPECT_EQ(a.probe.samples, 16394u);
}

TEST(HostAudioDirectQueue, AFailingQueueDropsTheBlockAndSaysSoOnce) {
  AudioState a = fake_device();
  FakeQueue::fail = true;
  const int16_t block[4] = {1, 2, 3, 4};
  testing::internal::CaptureStderr();
  direct_queue_push(a, block, 4, true);
  direct_queue_push(a, block, 4, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("host_window: SDL_QueueAudio failed: "), 0u) << err;
  // The function's name first appears at offset 13, so a search from 20 skips it and would find a
  // second message.
  EXPECT_EQ(err.find("SDL_QueueAudio", 20), std::string::npos) << err;
  // A dropped block must leave the probe's counters alone, or the printed duration would include
  // sound that was not queued.
  EXPECT_EQ(a.probe.pushes, 0u);
  EXPECT_EQ(a.probe.samples, 0u);
  EXPECT_FALSE(a.queue_started);
}

TEST(HostAudioDirectQueue, ProbeLineEvery120Pushes) {
  AudioState a = fake_device();
  a.output_rate = 65536;
  std::vector<int16_t> block(1000);
  // Every second sample is 0 and the rest are 100 or -100, so 500 of 1000 are nonzero, the peak is
  // 100 and the rms is 100 / sqrt(2) = 70.7.
  for (size_t i = 0; i < block.size(); ++i) block[i] = i % 2 ? 0 : (i % 4 ? -100 : 100);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 119; ++i) direct_queue_push(a, block.data(), block.size(), true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  direct_queue_push(a, block.data(), block.size(), true);
  // 120 pushes of 1000 samples are 120000 samples, and at 65536 Hz that is 1831.1 ms. The queue is
  // not drained here, so its final size is also its maximum, while the minimum of 0 comes from the
  // empty queue at the start.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gba-audio-probe] direct pushes=120 audio=1.8s queue=1831.1ms min=0.0ms max=1831.1ms underrun=0 "
            "block_nonzero=60000/120000 rms=70.7 peak=100\n");
  // The next block starts afresh, with the queue's extremes at its size now.
  EXPECT_EQ(a.probe.block_samples, 0u);
  // 120 pushes of 1000 samples at two bytes each.
  EXPECT_EQ(a.probe.min_queue, 240000u);
  EXPECT_EQ(a.probe.max_queue, 240000u);
}

// Callback mode on SDL's dummy driver, whose audio thread pulls in real time.
class CallbackDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env_on("KORVANE_AUDIO_DIRECT") || std::getenv("KORVANE_AUDIO_DEVICE") != nullptr)
      GTEST_SKIP() << "callback mode on the default device only";
    ASSERT_TRUE(open_window(w));
    // Points into the window's backend and is valid until w.close(). A test that closes or reopens
    // the window must ask for the backend again, as CloseFreesTheRing does.
    a = &w.backend()->audio;
  }
  RabStats stats() {
    RabStats s;
    // SDL's audio thread pulls from the ring while the test runs, so the counters are copied under
    // the same mutex.
    SDL_LockMutex(a->mutex);
    rab_get_stats(&a->ring, &s);
    SDL_UnlockMutex(a->mutex);
    return s;
  }
  // The last n samples in the ring, back in 16-bit units.
  std::vector<int> newest(size_t n) {
    std::vector<int> v;
    SDL_LockMutex(a->mutex);
    for (size_t i = n; i > 0; --i) {
      // write_pos counts on past the end of the ring, and the remainder gives the slot. Samples
      // come out oldest first: with write_pos at 4 and n at 4 the slots are 0 to 3. n must not
      // exceed the samples written so far, or the unsigned subtraction wraps.
      const uint64_t slot = (a->ring.write_pos - i) % static_cast<uint64_t>(a->ring.capacity);
      v.push_back(static_cast<int>(std::lround(a->ring.ring[slot] * 32768.0f)));
    }
    SDL_UnlockMutex(a->mutex);
    return v;
  }
  HostWindow w;
  AudioState* a = nullptr;
};

TEST_F(CallbackDevice, OpensAndPlays) {
  ASSERT_NE(a->device, 0u);
  EXPECT_FALSE(a->direct_queue);
  EXPECT_TRUE(a->ring_ready);
  EXPECT_NE(a->mutex, nullptr);
  EXPECT_GT(a->output_rate, 0);
  const RabConfig want = window_ring_config(a->output_rate);
  EXPECT_EQ(std::memcmp(&a->ring.config, &want, sizeof want), 0);
  EXPECT_EQ(a->ring.capacity, 19039);
  EXPECT_TRUE(w.audio_enabled());

  const std::vector<int16_t> block(2048, 1000);
  // Twenty blocks are 40960 samples, 625 ms at 65536 Hz, which is well beyond the 250 ms pre-fill.
  // It is also more than the ring's 19039 slots, yet frames_pushed has to count every sample.
  for (int i = 0; i < 20; ++i) w.push_audio_samples(block.data(), block.size());
  EXPECT_EQ(stats().frames_pushed, 20u * 2048u);
  const uint64_t pulled = stats().frames_pulled;
  SDL_Delay(120);
  // How much is pulled in 120 ms depends on the machine, so only growth is checked.
  EXPECT_GT(stats().frames_pulled, pulled);

  w.set_audio_enabled(false);
  EXPECT_FALSE(w.audio_enabled());
  w.set_audio_enabled(true);
  EXPECT_TRUE(w.audio_enabled());

  // Nothing happens for an empty or missing block.
  w.push_audio_samples(nullptr, 10);
  w.push_audio_samples(block.data(), 0);
  EXPECT_EQ(stats().frames_pushed, 20u * 2048u);
}

TEST_F(CallbackDevice, VolumeReachesTheRing) {
  const int16_t block[4] = {-3, -1, 1, 3};
  w.set_volume(50);
  w.push_audio_samples(block, 4);
  EXPECT_EQ(newest(4), (std::vector<int>{-1, 0, 0, 1}));
  // At volume 0 the block is still written, as zeros: the four newest samples change from the
  // previous push instead of staying as they were.
  w.set_volume(0);
  w.push_audio_samples(block, 4);
  EXPECT_EQ(newest(4), (std::vector<int>{0, 0, 0, 0}));
  w.set_volume(100);
  w.push_audio_samples(block, 4);
  EXPECT_EQ(newest(4), (std::vector<int>{-3, -1, 1, 3}));
}

TEST_F(CallbackDevice, BackgroundPausesAndForegroundResumes) {
  SDL_Event e{};
  e.type = SDL_APP_DIDENTERFOREGROUND;
  // The event is queued before the wait begins, since nothing else in this test would send one to
  // end it.
  SDL_PushEvent(&e);
  EXPECT_TRUE(w.wait_for_foreground());
  EXPECT_TRUE(w.audio_enabled());
  // Asked to quit while in the background: the device stays paused.
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  EXPECT_FALSE(w.wait_for_foreground());
  EXPECT_FALSE(w.audio_enabled());
}

TEST_F(CallbackDevice, CloseFreesTheRing) {
  // Closing destroys the backend, so the calls that follow run with none and have to return
  // quietly.
  w.close();
  EXPECT_EQ(w.backend(), nullptr);
  EXPECT_FALSE(w.audio_enabled());
  const int16_t block[2] = {1, 2};
  w.push_audio_samples(block, 2);
  ASSERT_TRUE(open_window(w));  // a second life opens a fresh device and ring
  EXPECT_TRUE(w.backend()->audio.ring_ready);
  EXPECT_EQ(w.backend()->audio.ring.write_pos, 0u);
}

TEST(NoAudioDevice, EveryCallDoesNothing) {
  const char* name = std::getenv("KORVANE_AUDIO_DEVICE");
  if (name == nullptr || name[0] == '\0') GTEST_SKIP() << "run with a KORVANE_AUDIO_DEVICE that does not exist";
  HostWindow w;
  // A missing sound device must not keep the window from opening; the game then runs without
  // sound.
  ASSERT_TRUE(open_window(w));
  const AudioState& a = w.backend()->audio;
  EXPECT_EQ(a.device, 0u);
  EXPECT_FALSE(a.ring_ready);
  const int16_t block[4] = {1, 2, 3, 4};
  w.push_audio_samples(block, 4);
  w.set_audio_enabled(true);
  EXPECT_FALSE(w.audio_enabled());
  EXPECT_EQ(a.ring.write_pos, 0u);
  EXPECT_EQ(a.probe.pushes, 0u);
}

TEST(AudioProbeCallback, PrintsEvery120Pushes) {
  if (!env_on("KORVANE_AUDIO_PROBE") || env_on("KORVANE_AUDIO_DIRECT"))
    GTEST_SKIP() << "run with KORVANE_AUDIO_PROBE=1";
  HostWindow w;
  ASSERT_TRUE(open_window(w));
  const std::vector<int16_t> block(1097, 300);
  testing::internal::CaptureStderr();
  // 120 pushes of 1097 samples are 131640, or 2.009 s at 65536 Hz, so the two lines read 2.0s and
  // 4.0s. The pushes come much faster than real time, which is why the pattern leaves under-runs,
  // drops and fill open.
  for (int i = 0; i < 240; ++i) w.push_audio_samples(block.data(), block.size());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::regex line(
      R"(\[gba-audio-probe\] pushes=(120|240) audio=(2\.0|4\.0)s bridge_underrun=\d+\(\d+\.\d\d/s\) )"
      R"(stretch=\d+ms\(ev=\d+\) overflow_drops=\d+ fill_ms=\d+\.\d corr=[+-]\d+\.\d{3}% )"
      R"(gt_compile=0\.0ms\(\+0\.0ms\)\n)");
  auto it = std::sregex_iterator(err.begin(), err.end(), line);
  ASSERT_EQ(std::distance(it, std::sregex_iterator()), 2) << err;
  // The pattern would also accept the same line twice, so each of the two is looked for by its own
  // numbers.
  EXPECT_NE(err.find("pushes=120 audio=2.0s"), std::string::npos) << err;
  EXPECT_NE(err.find("pushes=240 audio=4.0s"), std::string::npos) << err;
}

TEST(AudioProbeDirect, ListsDevicesAndPrintsEvery120Pushes) {
  if (!env_on("KORVANE_AUDIO_PROBE") || !env_on("KORVANE_AUDIO_DIRECT"))
    GTEST_SKIP() << "run with KORVANE_AUDIO_DIRECT=1 and KORVANE_AUDIO_PROBE=1";
  HostWindow w;
  // Capturing starts before the window opens, because the mode line and the device list are
  // printed during the opening.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(open_window(w));
  const std::string opened = testing::internal::GetCapturedStderr();
  const AudioState& a = w.backend()->audio;
  ASSERT_NE(a.device, 0u);
  EXPECT_TRUE(a.direct_queue);
  EXPECT_FALSE(a.ring_ready);
  EXPECT_NE(opened.find("host_window: audio=direct-queue driver=dummy device=(default) format=" +
                        std::to_string(a.output_rate) + "Hz mono S16 quantum="),
            std::string::npos)
      << opened;
  EXPECT_NE(opened.find("host_window: audio_device[0]="), std::string::npos) << opened;
  EXPECT_FALSE(w.audio_enabled());  // paused until the queue fills

  const std::vector<int16_t> block(1097, -250);
  testing::internal::CaptureStderr();
  // A block is 2194 bytes, so the eighth push takes a queue that is still undrained past 16384
  // bytes and starts the device. Every sample is -250, which makes both rms and peak 250 and all
  // 131640 samples nonzero.
  for (int i = 0; i < 120; ++i) w.push_audio_samples(block.data(), block.size());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::regex line(
      R"(\[gba-audio-probe\] direct pushes=120 audio=2\.0s queue=\d+\.\dms min=\d+\.\dms max=\d+\.\dms )"
      R"(underrun=\d+ block_nonzero=131640/131640 rms=250\.0 peak=250\n)");
  EXPECT_TRUE(std::regex_search(err, line)) << err;
  EXPECT_TRUE(a.queue_started);
  EXPECT_TRUE(w.audio_enabled());

  // Back from the background the queue is flushed and refills before playing.
  SDL_Event e{};
  e.type = SDL_APP_DIDENTERFOREGROUND;
  SDL_PushEvent(&e);
  EXPECT_TRUE(w.wait_for_foreground());
  EXPECT_FALSE(a.queue_started);
  EXPECT_EQ(SDL_GetQueuedAudioSize(a.device), 0u);
  EXPECT_FALSE(w.audio_enabled());
}

}  // namespace
}  // namespace korvane
