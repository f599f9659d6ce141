// The asynchronous road behind the isolated render on the live machine:
// the picture shown follows the committed sequence and never goes back, and
// a state load drops everything made before it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "debug/save_state.h"
#include "game/game_settings.h"
#include "game/hooks/frame_start.h"
#include "game/isolated/isolated_render.h"
#include "game/render/async_scene.h"
#include "game/render/renderer_state.h"
#include "game/render/row_workers.h"
#include "game/render/scene_render_queue.h"
#include "game/temporal/temporal_probe.h"
#include "gba/sha1.h"
#include "runtime/scheduler.h"
#include "scene_machine.h"

namespace {

// The scene machine rendering at zoom 3 and resolution 1; the queue stopped
// and the settings put back when it goes, also after a failed assertion.
struct ZoomedSceneMachine {
  // Set before the machine is built, as the frame start reads them.
  struct Settings {
    Settings() {
      selected_camera_zoom = 3;
      selected_resolution = 1;
      isolated_sync_settings();
    }
  } settings;
  velt::test::SceneMachine machine;
  ~ZoomedSceneMachine() {
    stop_async_scenes();
    selected_camera_zoom = 0;
    selected_resolution = 0;
  }
};

}  // namespace

namespace {

TEST(IsolatedAsync, PicturesInSequenceAndNothingFromBeforeAStateLoad) {
  if (!isolated_enabled() || !asynchronous_scene_enabled()) GTEST_SKIP() << "runs with isolated asynchronous scenes";
  ZoomedSceneMachine zoomed;
  velt::test::SceneMachine& m = zoomed.machine;
  m.frames(2);
  const std::vector<uint8_t> earlier = m.save();
  uint64_t shown = 0;
  int pictures = 0;
  for (int i = 0; i < 40 && pictures < 3; ++i) {
    m.frames(1);
    uint32_t w = 0, h = 0;
    if (isolated_hd_pixels(&w, &h) == nullptr) continue;
    EXPECT_GE(isolated_displayed_sequence, shown);
    EXPECT_LE(isolated_displayed_sequence, isolated_allowed_sequence);
    if (isolated_displayed_sequence > shown) ++pictures;
    shown = isolated_displayed_sequence;
  }
  ASSERT_GE(pictures, 1);
  const uint64_t epoch = isolated_async_epoch;
  const std::string digest = gba::sha1(m.f.rom.data(), m.f.rom.size()).hex();
  std::string error;
  ASSERT_TRUE(korvane::debug::load_state_bytes(earlier.data(), earlier.size(),
                                              {m.f.bus.get(), &m.f.ppu, digest.c_str()}, &error))
      << error;
  ++g_runtime_state_epoch;  // as the run's state loads do
  uint32_t w = 0, h = 0;
  EXPECT_EQ(isolated_hd_pixels(&w, &h), nullptr);  // the load's epoch drops the shown picture
  EXPECT_GT(isolated_async_epoch, epoch);
  EXPECT_EQ(isolated_displayed_sequence, 0u);
  EXPECT_TRUE(isolated_active_rgb.empty());
  bool again = false;
  for (int i = 0; i < 40 && !again; ++i) {
    m.frames(1);
    again = isolated_hd_pixels(&w, &h) != nullptr;
  }
  EXPECT_TRUE(again);
}

}  // namespace

namespace {

// With temporal scenes two committed frames of the live game make the probe
// ready, its five hashes over real renders.
TEST(IsolatedAsync, TemporalProbeReadyOverRealFrames) {
  if (!isolated_enabled() || !temporal_scene_enabled()) GTEST_SKIP() << "runs with VELT_TEMPORAL_SCENES=1";
  ZoomedSceneMachine zoomed;
  velt::test::SceneMachine& m = zoomed.machine;
  std::string probe = temporal_scene_probe();
  EXPECT_EQ(probe, "{\"ok\":true,\"ready\":false}");
  for (int i = 0; i < 10 && probe.find("\"ready\":true") == std::string::npos; ++i) {
    m.frames(1);
    probe = temporal_scene_probe();
  }
  EXPECT_EQ(probe.rfind("{\"ok\":true,\"ready\":true,", 0), 0u) << probe;
}

}  // namespace

namespace {

// A worker whose render throws: the next poll reports it, the road's
// history is dropped, and later frames bring the workers' pictures again.
TEST(IsolatedAsync, AWorkerFailureResetsTheRoadAndItRecovers) {
  if (!isolated_enabled() || !asynchronous_scene_enabled()) GTEST_SKIP() << "runs with isolated asynchronous scenes";
  ZoomedSceneMachine zoomed;
  velt::test::SceneMachine& m = zoomed.machine;
  for (int i = 0; i < 40 && isolated_displayed_sequence == 0; ++i) m.frames(1);
  ASSERT_TRUE(isolated_scene_queue);
  ASSERT_GT(isolated_displayed_sequence, 0u);
  const uint64_t failures = hd_failures, epoch = isolated_async_epoch;
  const uint64_t failing = ++isolated_submitted_sequence;
  isolated_scene_queue->submit(failing, []() -> velt::AsyncSceneFrame { throw std::runtime_error("worker failed"); });
  isolated_allowed_sequence = failing;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2000 && hd_failures == failures; ++i) {
    poll_async_scene();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("async_scene_error: worker failed\n"), std::string::npos) << err;
  EXPECT_EQ(hd_failures, failures + 1);
  EXPECT_GT(isolated_async_epoch, epoch);
  EXPECT_EQ(isolated_displayed_sequence, 0u);
  EXPECT_FALSE(isolated_async_frame);
  bool again = false;
  for (int i = 0; i < 40 && !again; ++i) {
    m.frames(1);
    uint32_t w = 0, h = 0;
    again = isolated_hd_pixels(&w, &h) != nullptr;
  }
  EXPECT_TRUE(again);
}

}  // namespace

namespace {

// The poll hands the queue its rules: once a newer job's picture is allowed
// and finished, an older render still running can never be shown and is
// stopped (here one that stops itself as the row pool would at its next
// call), while the newer picture is shown as before.
TEST(IsolatedAsync, ARenderThatCanNoLongerBeShownStops) {
  if (!isolated_enabled() || !asynchronous_scene_enabled()) GTEST_SKIP() << "runs with isolated asynchronous scenes";
  ASSERT_TRUE(stop_unneeded_renders());
  ZoomedSceneMachine zoomed;
  velt::test::SceneMachine& m = zoomed.machine;
  for (int i = 0; i < 40 && isolated_displayed_sequence == 0; ++i) m.frames(1);
  ASSERT_TRUE(isolated_scene_queue);
  ASSERT_GT(isolated_displayed_sequence, 0u);
  velt::SceneRenderQueue<velt::AsyncSceneFrame>& queue = *isolated_scene_queue;
  const uint64_t stopped_before = queue.renders_stopped();
  const uint64_t older = ++isolated_submitted_sequence, newer = ++isolated_submitted_sequence;
  std::atomic<bool> started{false};
  queue.submit(older, [&queue, &started, older]() -> velt::AsyncSceneFrame {
    started = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (queue.unneeded_below().load() > older) throw velt::RowWorkers::Stopped{};
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return velt::AsyncSceneFrame(1, 1, std::vector<uint8_t>{1, 2, 3});
  });
  for (int i = 0; i < 20000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(started);
  queue.submit(newer, [] { return velt::AsyncSceneFrame(1, 1, std::vector<uint8_t>{4, 5, 6}); });
  isolated_allowed_sequence = newer;
  for (int i = 0; i < 20000 && isolated_displayed_sequence != newer; ++i) {
    poll_async_scene();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(isolated_displayed_sequence, newer);
  ASSERT_TRUE(isolated_async_frame);
  EXPECT_EQ(isolated_async_frame->rgb, (std::vector<uint8_t>{4, 5, 6}));
  for (int i = 0; i < 20000 && queue.renders_stopped() == stopped_before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(queue.renders_stopped(), stopped_before + 1);
}

}  // namespace
