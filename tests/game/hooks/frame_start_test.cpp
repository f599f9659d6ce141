/*
 * Checks what happens at a frame start: which hooks apply_camera_zoom installs, and how rendered
 * images and scenes pass from pending to active. The state is a set of process-wide globals, so
 * the tests write them directly, call the function and read them back. The Sync fixture first
 * makes zoom 0 and resolution 0 the known settings, then lets each test change one thing. Images
 * are committed only when the scene is marked finished and a pending image exists; with temporal
 * scenes, the sequence numbers also decide whether the old scene is kept as the previous one.
 */
#include "game/hooks/frame_start.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "game/game_hooks.h"
#include "game/game_settings.h"
#include "game/hooks/camera_hooks.h"
#include "game/hooks/native_ground_cache.h"
#include "runtime/yield.h"
#include "game/render/renderer_state.h"
#include "game/snapshot/freeze_hd_scene.h"
#include "gba/ppu.h"
#include "hd_scene_fixture.h"
#include "runtime/bus_bridge.h"
#include "runtime/scheduler.h"

namespace {

// One CTest entry per switch combination: VELT_TEST_EXPECT_HOOKS names the
// hooks a frame start must install ("ground", "clock"); the read override
// is always there, offered the camera word only.
TEST(FrameStart, InstallsTheHooksTheSwitchesAskFor) {
  const char* expect = std::getenv("VELT_TEST_EXPECT_HOOKS");
  if (!expect) GTEST_SKIP() << "runs with VELT_TEST_EXPECT_HOOKS";
  const std::string e = expect;
  // Cleared first so that the comparisons below also show when a hook is left out; a pointer kept
  // from earlier would pass for a fresh install.
  g_affine_ground_provider = nullptr;
  g_runtime_tick_adjust = nullptr;
  // A made-up address, good only for comparing: installing the hooks must store the bus without
  // reading through it.
  gba::GbaBus* bus = reinterpret_cast<gba::GbaBus*>(0x1000);
  apply_camera_zoom(bus);
  EXPECT_EQ(g_affine_ground_provider == sample_ground, e.find("ground") != std::string::npos);
  EXPECT_EQ(g_runtime_tick_adjust == scene_draw_tick, e.find("clock") != std::string::npos);
  EXPECT_EQ(g_runtime_native_instruction_override == native_ground_cache, e.find("native") != std::string::npos);
  EXPECT_EQ(g_runtime_bus_read_override, camera_render_read);
  ASSERT_GE(g_runtime_bus_read_filter.count, 1u);
  EXPECT_EQ(g_runtime_bus_read_filter.words[0], 0x0300001Cu);
  EXPECT_EQ(g_runtime_bus_read_filter.count, camera_timing_audit_enabled() ? 2u : 1u);
  if (camera_timing_audit_enabled()) EXPECT_EQ(g_runtime_bus_read_filter.words[1], 0x04000130u);
  EXPECT_EQ(camera_bus, bus);
  // These globals outlive the test, and the made-up bus must not remain where a later read could
  // follow it.
  camera_bus = nullptr;
  g_runtime_bus_read_override = nullptr;
  g_runtime_bus_read_filter = {};
  g_affine_ground_provider = nullptr;
  g_runtime_tick_adjust = nullptr;
  g_runtime_native_instruction_override = nullptr;
}

struct Sync : ::testing::Test {
  void SetUp() override {
    selected_camera_zoom = 0;
    selected_resolution = 0;
    // Takes the two zeros above as the settled settings, so that a later sync reacts only to what
    // the test itself changes.
    isolated_sync_settings();  // the first call always syncs
  }
  void TearDown() override {
    selected_camera_zoom = 0;
    selected_resolution = 0;
  }
  // Each image gets its own fill value, so the first element alone tells which one is active after
  // a commit: 2 and 4 mark the pending pair, 1 and 3 the old active pair.
  static void show_images() {
    isolated_active_rgb.assign(115200, 1);
    isolated_pending_rgb.assign(115200, 2);
    isolated_active_hd.assign(300, 3);
    isolated_pending_hd.assign(300, 4);
    isolated_render_height = 7;
    isolated_native_height = 8;
    hd_retained_bitmap.assign(38400, 1);
  }
};

TEST_F(Sync, ResolutionKeepsTheNativeImageZoomAndStateLoadsBlankIt) {
  show_images();
  isolated_sync_settings();  // nothing changed
  EXPECT_FALSE(isolated_pending_rgb.empty());
  // Read after the idle sync, so the step of one expected below belongs to the resolution change
  // alone.
  uint64_t version = isolated_hd_version;
  selected_resolution = 2;
  isolated_sync_settings();
  // The native image does not depend on the resolution and stays on show with its height; the HD
  // images and the pending one are dropped.
  EXPECT_EQ(isolated_active_rgb.size(), 115200u);
  EXPECT_EQ(isolated_render_height, 7u);
  EXPECT_TRUE(isolated_pending_rgb.empty() && isolated_active_hd.empty() && isolated_pending_hd.empty());
  EXPECT_TRUE(hd_retained_bitmap.empty());
  EXPECT_EQ(isolated_hd_version, version + 1);
  // Pass 0 changes the zoom, pass 1 the state epoch. Either makes the active picture wrong as
  // well, so it is emptied and both heights return to 0. The images are filled again in each pass
  // because the sync before has emptied them.
  for (int change = 0; change < 2; ++change) {
    show_images();
    if (change == 0) selected_camera_zoom = 3;
    else ++g_runtime_state_epoch;
    version = isolated_hd_version;
    isolated_sync_settings();
    EXPECT_TRUE(isolated_active_rgb.empty()) << change;
    EXPECT_EQ(isolated_render_height, 0u);
    EXPECT_EQ(isolated_native_height, 0u);
    EXPECT_EQ(isolated_hd_version, version + 1);
  }
}

TEST_F(Sync, VersionNeverZero) {
  // The largest 64-bit value plus one wraps to 0, which is skipped, so the next version is 1. The
  // second half reaches the same wrap through a settings change.
  isolated_hd_version = ~uint64_t{0};
  advance_hd_version();
  EXPECT_EQ(isolated_hd_version, 1u);
  isolated_hd_version = ~uint64_t{0};
  selected_resolution = 1;
  isolated_sync_settings();
  EXPECT_EQ(isolated_hd_version, 1u);
}

TEST_F(Sync, AsyncHistoryDropped) {
  isolated_pending_sequence = 5;
  isolated_submitted_sequence = 6;
  isolated_displayed_sequence = 4;
  isolated_allowed_sequence = 5;
  isolated_committed_scene_sequence = 3;
  isolated_async_frame = std::make_shared<velt::AsyncSceneFrame>();
  // The sequences go back to 0 while the epoch moves on by one, so the epoch still differs from
  // the one before the clear.
  const uint64_t epoch = isolated_async_epoch;
  clear_async_scene_history();
  EXPECT_EQ(isolated_pending_sequence + isolated_submitted_sequence + isolated_displayed_sequence +
                isolated_allowed_sequence + isolated_committed_scene_sequence,
            0u);
  EXPECT_EQ(isolated_async_frame, nullptr);
  EXPECT_EQ(isolated_async_epoch, epoch + 1);
}

// Isolated mode (CTest entries): the frame start commits what the last
// render left pending once the scene finished.
TEST_F(Sync, CommitOfPendingImages) {
  if (!isolated_enabled()) GTEST_SKIP() << "runs in isolated mode";
  apply_camera_zoom(nullptr);
  show_images();
  isolated_pending_hd_width = 480;
  isolated_pending_hd_height = 320;
  isolated_pending_render_height = 11;
  isolated_pending_native_height = 12;
  apply_camera_zoom(nullptr);  // the scene has not finished: nothing moves
  EXPECT_EQ(isolated_active_rgb[0], 1);
  // This flag releases the commit. The commit takes it back, so one finished scene moves the
  // images once.
  isolated_scene_finished = true;
  const uint64_t version = isolated_hd_version;
  apply_camera_zoom(nullptr);
  EXPECT_EQ(isolated_active_rgb[0], 2);
  EXPECT_EQ(isolated_active_hd[0], 4);
  EXPECT_TRUE(isolated_pending_rgb.empty() && isolated_pending_hd.empty());
  EXPECT_EQ(isolated_hd_width, 480u);
  EXPECT_EQ(isolated_render_height, 11u);
  EXPECT_EQ(isolated_native_height, 12u);
  EXPECT_FALSE(isolated_scene_finished);
  if (!asynchronous_scene_enabled()) EXPECT_EQ(isolated_hd_version, version + 1);
  // Finished without pending images: nothing to commit.
  isolated_scene_finished = true;
  // With nothing pending the flag stays set and the active image stays as it was, which is why the
  // test lowers the flag itself.
  apply_camera_zoom(nullptr);
  EXPECT_EQ(isolated_active_rgb[0], 2);
  EXPECT_TRUE(isolated_scene_finished);
  isolated_scene_finished = false;
}

// Temporal scenes (CTest entry): the committed scene moves to the previous
// one when the next sequence commits later in guest time.
TEST_F(Sync, TemporalCommitMovesTheScenes) {
  if (!isolated_enabled() || !temporal_scene_enabled()) GTEST_SKIP() << "runs with isolated temporal scenes";
  velt::test::HdSceneFixture f;
  // The checks below compare shared pointers, not contents, so a and b only have to be two
  // separate snapshots.
  HdScene a_scene = f.capture(480, 320, 5, 1);
  const auto a = freeze_hd_scene(a_scene, *f.bus);
  HdScene b_scene = f.capture(480, 320, 5, 2);
  const auto b = freeze_hd_scene(b_scene, *f.bus);
  apply_camera_zoom(nullptr);
  auto commit = [](const std::shared_ptr<const velt::WorldSceneSnapshot>& staged, uint64_t sequence) {
    isolated_pending_rgb.assign(115200, 1);
    isolated_scene_finished = true;
    isolated_staged_scene = staged;
    isolated_staged_scene_sequence = sequence;
    isolated_pending_sequence = sequence;
    // Each commit happens 1000 cycles after the one before, which gives the distance expected
    // between the previous and the current scene.
    g_runtime_cycles += 1000;
    apply_camera_zoom(nullptr);
  };
  commit(a, 1);
  EXPECT_EQ(isolated_current_scene, a);
  EXPECT_EQ(isolated_previous_scene, nullptr);
  EXPECT_EQ(isolated_allowed_sequence, 1u);
  commit(b, 2);
  EXPECT_EQ(isolated_current_scene, b);
  EXPECT_EQ(isolated_previous_scene, a);
  EXPECT_EQ(isolated_previous_scene_cycles + 1000, isolated_current_scene_cycles);
  // Sequence 4 does not follow 2, so b is not kept as the scene before it, although it was the
  // current one.
  commit(a, 4);  // not the next sequence: no previous scene
  EXPECT_EQ(isolated_current_scene, a);
  EXPECT_EQ(isolated_previous_scene, nullptr);
  commit(nullptr, 5);  // nothing staged for it: both dropped
  EXPECT_EQ(isolated_current_scene, nullptr);
  isolated_pending_rgb.assign(115200, 1);
  isolated_scene_finished = true;
  // The 9 set next is a mark: it must be back at 0 after the commit, which shows that the history
  // was cleared.
  isolated_pending_sequence = 0;  // a commit without a job drops the history
  isolated_allowed_sequence = 9;
  apply_camera_zoom(nullptr);
  EXPECT_EQ(isolated_allowed_sequence, 0u);
  clear_hd_object_history();
}

}  // namespace
