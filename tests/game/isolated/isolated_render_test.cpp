/*
 * Checks the scene render that runs on a copy of the live machine: the pictures have the right
 * sizes and content, and the live machine's saved state stays byte for byte the same. Many tests
 * run a SceneMachine to the scene entry, clear isolated_pending and call render_isolated_scene
 * directly; others let whole frames run or call isolated_after_dispatch, so the render comes
 * through the hooks. Settings, hooks, g_cpu and the render's counters are globals, so settings
 * must be in place before a machine is built, counters are compared as differences, and a test
 * that swaps a hook puts it back itself.
 */
#include "game/isolated/isolated_render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/game_settings.h"
#include "game/hooks/frame_start.h"
#include "game/hooks/native_ground_cache.h"
#include "game/render/async_scene.h"
#include "game/render/renderer_state.h"
#include "game/snapshot/scene_snapshot.h"
#include "gba/bus.h"
#include "gba/sha1.h"
#include "host/presentation_hooks.h"
#include "runtime/exceptions.h"
#include "runtime/guest_runs.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "scene_machine.h"

namespace {

using velt::test::kSceneEntryPc;
using velt::test::SceneMachine;

// As `main` does: interpreted code sees the renderer's hooks.
const int kResumable = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);

// Counts the places where `prefix` occurs, at the start of a line or not; a "\n" inside the prefix
// also pins where the line ends.
size_t count_lines(const std::string& text, const char* prefix) {
  size_t n = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++n;
  return n;
}

// A skip in SetUp leaves out the test body, but googletest still runs TearDown, so TearDown must
// cope with nothing having been set up.
struct IsolatedRender : ::testing::Test {
  void SetUp() override {
    if (!isolated_enabled()) GTEST_SKIP() << "runs with VELT_ISOLATED_SCENE_RENDER=1";
    selected_camera_zoom = 3;
    selected_resolution = 2;
    isolated_sync_settings();
  }
  // These globals outlive the test, so a render left pending or a queue still running would
  // otherwise reach into the next one.
  void TearDown() override {
    selected_camera_zoom = 0;
    selected_resolution = 0;
    isolated_pending = false;
    isolated_busy = false;
    stop_async_scenes();
  }
  // What a refusal returns. state_unchanged is false here too, as no comparison was made; a render
  // that ran and failed can report ok false with state_unchanged true.
  static bool empty_result(const IsolatedSceneResult& r) {
    return !r.ok && r.zoom == 0 && r.resolution == 0 && !r.state_unchanged && r.draw_cycles == 0 &&
           r.native_rgb.empty() && r.hd_rgb.empty() && !r.world && r.hd_width == 0 && r.hd_height == 0;
  }
};

// A frame start installs the isolated render's hooks; the next one without
// isolated mode would clear them (the switch is read once per process).
TEST_F(IsolatedRender, FrameStartInstallsThePresentationHooks) {
  // No frame is asked for here: building the machine already passes a frame start, which is why
  // settings have to be chosen before this line.
  SceneMachine m;
  EXPECT_EQ(g_runtime_after_dispatch_hook, isolated_after_dispatch);
  EXPECT_EQ(g_runtime_presentation_pixels, isolated_pixels);
  EXPECT_EQ(korvane::g_host_presentation_surface, isolated_hd_pixels);
  EXPECT_EQ(korvane::g_host_presentation_revision, isolated_hd_revision);
  EXPECT_EQ(isolated_hd_revision(), isolated_hd_version);
}

// Each case breaks one condition, asks for a render and mends the condition again, so that the
// registers can then be compared with those at the entry.
TEST_F(IsolatedRender, RefusalsTouchNothing) {
  SceneMachine m;
  m.to_scene_entry();
  ASSERT_EQ(g_cpu.R[15], kSceneEntryPc);
  const std::vector<uint8_t> live = m.save();
  const uint64_t built = velt::isolated_copies_built();
  const ArmCpuState cpu = g_cpu;
  struct Case {
    const char* name;
    int zoom;
    // Plain function pointers, so the lambdas below cannot capture; the context they point to is
    // static for that reason.
    void (*arrange)();
    void (*undo)();
  };
  static korvane::RuntimeArmContext resumable;
  // Zooms -1 and 4 lie just outside the range 0 to 3. The mode case can be undone with an OR
  // because the entry is in System mode: 0x12 | 0x1F = 0x1F.
  const Case cases[] = {
      {"zoom -1", -1, [] {}, [] {}},
      {"zoom 4", 4, [] {}, [] {}},
      {"wrong pc", 3, [] { g_cpu.R[15] = 0x08009388; }, [] { g_cpu.R[15] = kSceneEntryPc; }},
      {"no static entry", 3, [] { g_cpu.R[15] = 0x08009E26; }, [] { g_cpu.R[15] = kSceneEntryPc; }},
      {"not System mode", 3, [] { g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x12; }, [] { g_cpu.cpsr |= 0x1F; }},
      {"resumable context", 3, [] { korvane::runtime_set_resumable_context(&resumable); },
       [] { korvane::runtime_set_resumable_context(nullptr); }},
      {"no camera bus", 3, [] { camera_bus = nullptr; }, [] {}},
  };
  for (const Case& c : cases) {
    c.arrange();
    const IsolatedSceneResult r = render_isolated_scene(c.zoom);
    c.undo();
    // Put back after each case, since the camera bus case cannot reach `m` from its own undo.
    camera_bus = &m.bus();
    EXPECT_TRUE(empty_result(r)) << c.name;
    EXPECT_EQ(std::memcmp(&g_cpu, &cpu, sizeof cpu), 0) << c.name;
  }
  {
    const korvane::GuestRunScope inside;  // as from a hook inside a dispatch
    EXPECT_TRUE(empty_result(render_isolated_scene(3))) << "inside guest code";
  }
  EXPECT_EQ(m.save(), live);
  // The refusals come before any copy is built.
  EXPECT_EQ(velt::isolated_copies_built(), built);
}

// The observing debug server's request step runs inside the host-service
// hook, which the scheduler calls from inside guest code.
TEST_F(IsolatedRender, RefusedFromInsideTheHostServiceHook) {
  SceneMachine m;
  int asked = 0, refused = 0;
  runtime_set_host_service_hook([&] {
    ++asked;
    const uint32_t pc = g_cpu.R[15];
    // With the pc at the entry, a wrong pc cannot be the reason for the refusal; the hook being
    // called from inside guest code is.
    g_cpu.R[15] = kSceneEntryPc;  // even at the entry
    if (empty_result(render_isolated_scene(3))) ++refused;
    g_cpu.R[15] = pc;
  });
  m.frames(3);
  // The hook holds references to this test's locals, so it has to go before they do.
  runtime_set_host_service_hook({});
  // Without a call of the hook, the comparison below would pass as 0 == 0.
  ASSERT_GT(asked, 0);
  EXPECT_EQ(refused, asked);
}

TEST_F(IsolatedRender, RendersTheZoomedPictureAndLeavesTheLiveMachine) {
  SceneMachine m;
  m.to_scene_entry();
  // Clears the render the frame left pending, so the direct calls below are the ones that run.
  isolated_pending = false;
  const std::vector<uint8_t> live = m.save();
  const IsolatedSceneResult zoomed = render_isolated_scene(3);
  ASSERT_TRUE(zoomed.ok);
  EXPECT_TRUE(zoomed.state_unchanged);
  EXPECT_EQ(zoomed.zoom, 3);
  EXPECT_EQ(zoomed.resolution, 2);
  EXPECT_EQ(zoomed.native_rgb.size(), 115200u);
  EXPECT_GT(zoomed.draw_cycles, 100000u);  // the rest of a frame ran on the copy
  EXPECT_EQ(zoomed.native_height, velt::test::kCameraDistance);
  // The height grows with the zoom: once the camera distance at zoom 0, twice at zoom 2, four
  // times at zoom 3.
  EXPECT_EQ(zoomed.render_height, 4 * velt::test::kCameraDistance);
  // With asynchronous scenes the result carries the world for the workers to draw later, with no
  // pixels yet; the width and height are filled in either way.
  if (asynchronous_scene_enabled()) {
    EXPECT_TRUE(zoomed.world);
    EXPECT_TRUE(zoomed.hd_rgb.empty());
  } else {
    EXPECT_EQ(zoomed.hd_rgb.size(), size_t{1620} * 1080 * 3);
  }
  EXPECT_EQ(zoomed.hd_width, 1620u);
  EXPECT_EQ(zoomed.hd_height, 1080u);
  EXPECT_EQ(m.save(), live);
  EXPECT_EQ(g_cpu.R[15], kSceneEntryPc);
  // The run on the copy points these globals elsewhere or marks them busy, so each has to be back
  // before guest code goes on.
  EXPECT_EQ(korvane::active_bus(), &m.bus());
  EXPECT_EQ(camera_bus, &m.bus());
  EXPECT_FALSE(isolated_busy);
  EXPECT_EQ(hd_scene, nullptr);

  // The zoom passed in decides, not selected_camera_zoom, which is still 3.
  const IsolatedSceneResult plain = render_isolated_scene(0);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.render_height, velt::test::kCameraDistance);
  EXPECT_NE(plain.native_rgb, zoomed.native_rgb);  // zoom shows
  EXPECT_EQ(m.save(), live);
}

TEST_F(IsolatedRender, ResolutionZeroGivesOnlyTheNativeImage) {
  // Changed before the machine is built, over the 2 from SetUp. Neither large pixels nor a world
  // may come back then, with asynchronous scenes or without.
  selected_resolution = 0;
  SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  const IsolatedSceneResult r = render_isolated_scene(2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.native_rgb.size(), 115200u);
  EXPECT_TRUE(r.hd_rgb.empty());
  EXPECT_FALSE(r.world);
  EXPECT_EQ(r.hd_width, 0u);
  EXPECT_EQ(r.render_height, 2 * velt::test::kCameraDistance);
}

TEST_F(IsolatedRender, ReusesItsCopyUnlessToldNot) {
  SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  ASSERT_TRUE(render_isolated_scene(3).ok);
  // Taken after a first render, so a copy exists whatever ran earlier in the process and the
  // difference shows what the second render did.
  const uint64_t built = velt::isolated_copies_built();
  ASSERT_TRUE(render_isolated_scene(3).ok);
  const char* reuse = std::getenv("VELT_SCENE_REUSE");
  // Reuse is on unless the variable is exactly "0"; then the second render builds one more copy.
  const bool off = reuse != nullptr && std::strcmp(reuse, "0") == 0;
  EXPECT_EQ(velt::isolated_copies_built(), built + (off ? 1 : 0));
  EXPECT_TRUE(velt::isolated_copy_exists());
}

// A new live bus gets a new copy.
TEST_F(IsolatedRender, ANewLiveMachineGetsANewCopy) {
  // `first` stays alive to the end, so the second machine's bus cannot land at the same address
  // and pass for the old one.
  SceneMachine first;
  first.to_scene_entry();
  isolated_pending = false;
  ASSERT_TRUE(render_isolated_scene(1).ok);
  const uint64_t built = velt::isolated_copies_built();
  SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  ASSERT_TRUE(render_isolated_scene(1).ok);
  EXPECT_EQ(velt::isolated_copies_built(), built + 1);
}

// The copy's scanlines are not drawn once nothing reads them (the
// pictures are drawn whole after the run): renders with and without them
// give the same pictures, heights, cycles and live machine, frame after
// frame, at each resolution and zoom.
TEST_F(IsolatedRender, TheCopyDrawsNoLinesYetGivesTheSamePictures) {
  if (std::getenv("VELT_CLONE_RASTER") != nullptr) GTEST_SKIP() << "the copy's lines are set from outside";
  struct Case {
    int32_t resolution, zoom;
  };
  for (const Case c : {Case{0, 3}, Case{2, 3}, Case{2, 1}, Case{1, 2}}) {
    SCOPED_TRACE(testing::Message() << "resolution " << c.resolution << " zoom " << c.zoom);
    selected_resolution = c.resolution;
    selected_camera_zoom = c.zoom;
    isolated_sync_settings();
    SceneMachine m;
    for (int frame = 0; frame < 3; ++frame) {
      m.to_scene_entry();
      isolated_pending = false;
      const std::vector<uint8_t> live = m.save();
      // Both renders start from the same live state, because the first leaves the machine as it
      // found it; any difference then comes from drawing the lines.
      velt::g_isolated_copy_draws_lines = true;
      const IsolatedSceneResult drawn = render_isolated_scene(c.zoom);
      // Shows that the switch took effect; otherwise two renders of the same kind might be
      // compared.
      EXPECT_TRUE(velt::isolated_copy_drew_lines());
      velt::g_isolated_copy_draws_lines = false;
      const IsolatedSceneResult r = render_isolated_scene(c.zoom);
      EXPECT_FALSE(velt::isolated_copy_drew_lines());
      ASSERT_TRUE(drawn.ok && r.ok) << frame;
      EXPECT_TRUE(r.state_unchanged);
      EXPECT_EQ(r.draw_cycles, drawn.draw_cycles);
      EXPECT_EQ(r.native_height, drawn.native_height);
      EXPECT_EQ(r.render_height, drawn.render_height);
      EXPECT_EQ(r.native_rgb, drawn.native_rgb) << frame;
      EXPECT_EQ(r.hd_rgb, drawn.hd_rgb) << frame;
      EXPECT_EQ(r.hd_width, drawn.hd_width);
      // With asynchronous scenes both hd_rgb are empty, so here it is checked that both or neither
      // carry a world.
      EXPECT_EQ(r.world != nullptr, drawn.world != nullptr);
      EXPECT_EQ(m.save(), live);
      m.frames(1);
    }
  }
}

// The run's own digest is taken for the image it came with and only that:
// the same bytes at another length, or another image, are hashed.
TEST(IsolatedRomDigest, TheRunsOwnIsTakenForItsImageOnly) {
  // No fixture is needed, as nothing is rendered; the test also runs without isolated mode.
  std::vector<uint8_t> image(4096), other(4096);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = uint8_t(i * 7 + 1);
    other[i] = uint8_t(i * 13 + 5);
  }
  const std::string handed(40, 'e');  // not the image's digest, so it shows
  struct Case {
    const char* name;
    const uint8_t* rom;
    uint64_t size;
    bool takes_handed;
  };
  const auto bus = std::make_unique<gba::GbaBus>();
  for (const Case c : {Case{"the run's image", image.data(), image.size(), true},
                       Case{"the same bytes, shorter", image.data(), 4000, false},
                       Case{"another image", other.data(), other.size(), false}}) {
    // Handed over anew for each case, so none depends on what the one before left. The second case
    // keeps the pointer but has 4000 bytes instead of 4096, and must get the SHA-1 of those 4000.
    isolated_use_rom_digest(image.data(), image.size(), handed);
    bus->rom = c.rom;
    bus->rom_size = c.size;
    EXPECT_EQ(std::string(isolated_rom_digest(*bus)), c.takes_handed ? handed : gba::sha1(c.rom, c.size).hex())
        << c.name;
  }
  // Forgets the image before its vector is freed, so a later image at the same address cannot be
  // given this digest.
  isolated_use_rom_digest(nullptr, 0, "");
}

// The override is a plain function pointer, so the bus to write to has to reach it through a
// global; null turns the leak off.
gba::GbaBus* g_leak_target = nullptr;
// Writes into the live machine from within the copy's run: isolated_busy keeps it quiet while the
// live game runs the same address. The XOR changes the byte whatever it held, and the call goes on
// to the usual hook so the render can finish.
int leaky_hook(uint32_t pc) {
  if (isolated_busy && pc == 0x080095B2 && g_leak_target != nullptr) g_leak_target->ewram[0x100] ^= 0x5A;
  return native_ground_cache(pc);
}

TEST_F(IsolatedRender, ALeakIntoTheLiveMachineIsReportedDroppedAndUndone) {
  SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  const std::vector<uint8_t> live = m.save();
  const ArmCpuState cpu = g_cpu;
  const uint64_t epoch = g_runtime_state_epoch;
  g_leak_target = &m.bus();
  g_runtime_native_instruction_override = leaky_hook;
  testing::internal::CaptureStderr();
  const IsolatedSceneResult r = render_isolated_scene(3);
  const std::string err = testing::internal::GetCapturedStderr();
  // Put back before the checks, so a failed one cannot leave the leak installed.
  g_runtime_native_instruction_override = native_ground_cache;
  g_leak_target = nullptr;
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.state_unchanged);
  EXPECT_TRUE(r.native_rgb.empty() && r.hd_rgb.empty() && !r.world);
  // One line for the one byte changed. The next check has rendered=1: the copy did reach its end,
  // and the state comparison alone failed the result.
  EXPECT_EQ(count_lines(err, "isolated diff offset="), 1u) << err;
  EXPECT_EQ(count_lines(err, "velt_isolated_scene: rendered=1 unchanged=0 detail=\n"), 1u) << err;
  EXPECT_EQ(m.save(), live);
  EXPECT_EQ(std::memcmp(&g_cpu, &cpu, sizeof cpu), 0);
  // Undoing the leak must not count as a state load, which raises this epoch and makes the shown
  // pictures be dropped.
  EXPECT_EQ(g_runtime_state_epoch, epoch);
}

// The copy never reaches the scene end: the first target fails.
TEST_F(IsolatedRender, AnIncompleteTargetFailsTheRender) {
  SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  // Patched before `live` is saved, so the patch belongs to the expected state. The copy's pc
  // stays at 080095BC, the address the message reports.
  m.code(0x080095BC, {0xE7FE});  // b . in place of the jump to the end
  const std::vector<uint8_t> live = m.save();
  testing::internal::CaptureStderr();
  const IsolatedSceneResult r = render_isolated_scene(3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok);
  // Unlike a refusal, the render ran, so the live machine was compared and found the same.
  EXPECT_TRUE(r.state_unchanged);
  EXPECT_NE(err.find("isolated_incomplete: entry=08009386 pc=080095BC"), std::string::npos) << err;
  EXPECT_NE(err.find("velt_isolated_scene: rendered=0 unchanged=1"), std::string::npos) << err;
  EXPECT_EQ(m.save(), live);
}

// Many frames rendered after their slices leave the live machine where a
// run without renders is at the same frame boundary.
TEST_F(IsolatedRender, TheLiveGameIsUntouchedOverManyFrames) {
  std::vector<uint8_t> plain;
  const uint64_t before = isolated_draws;
  {
    // Zoom and resolution 0 leave the isolated render out, which the unchanged isolated_draws
    // below confirms; the block ends this machine before the second one starts.
    selected_camera_zoom = 0;
    selected_resolution = 0;
    SceneMachine m;
    m.frames(12);
    plain = m.save();
  }
  EXPECT_EQ(isolated_draws, before);
  selected_camera_zoom = 3;
  selected_resolution = 2;
  const uint64_t draws = isolated_draws, failures = isolated_failures;
  SceneMachine m;
  m.frames(12);
  // Leaves room for one of the 12 frames to pass without a finished render.
  EXPECT_GE(isolated_draws - draws, 11u);
  EXPECT_EQ(isolated_failures, failures);
  EXPECT_EQ(m.save(), plain);
  EXPECT_EQ(isolated_active_rgb.size(), 115200u);
  EXPECT_NE(isolated_pixels(240, 160), nullptr);
}

TEST_F(IsolatedRender, PresentationAsksForTheWorldViewAtTheConsoleSize) {
  SceneMachine m;
  m.frames(4);
  ASSERT_NE(isolated_pixels(240, 160), nullptr);
  EXPECT_EQ(isolated_pixels(480, 320), nullptr);
  EXPECT_EQ(isolated_pixels(240, 161), nullptr);
  uint32_t w = 0, h = 0;
  // Four frames may be too few for a worker's picture to be back, so the large one is asked for in
  // synchronous mode.
  if (!asynchronous_scene_enabled()) {
    ASSERT_NE(isolated_hd_pixels(&w, &h), nullptr);
    EXPECT_EQ(w, 1620u);
    EXPECT_EQ(h, 1080u);
  }
  EXPECT_EQ(isolated_hd_pixels(nullptr, &h), nullptr);
  // A menu: another display mode shows the picture unit's own frame.
  m.f.io16(0x00, 0x0403);
  EXPECT_EQ(isolated_pixels(240, 160), nullptr);
  EXPECT_EQ(isolated_hd_pixels(&w, &h), nullptr);
  // Offset 0x00 is DISPCNT, whose low three bits are the background mode: 0x0403 gives mode 3,
  // 0x1541 mode 1. Even in mode 1 the changed BG2CNT at 0x0C withholds the picture.
  m.f.io16(0x00, 0x1541);
  m.f.io16(0x0C, 0xB680);
  EXPECT_EQ(isolated_pixels(240, 160), nullptr);
}

int g_switch_zoom_at = 0;
// Changes the setting from inside the copy's run, as a player could while a render is under way; 0
// means no change.
int zoom_switching_hook(uint32_t pc) {
  if (isolated_busy && pc == 0x080095B2 && g_switch_zoom_at != 0) selected_camera_zoom = g_switch_zoom_at;
  return native_ground_cache(pc);
}

TEST_F(IsolatedRender, ASettingsChangeMidRenderDropsTheResult) {
  SceneMachine m;
  // isolated_pending stays set here, since isolated_after_dispatch has work to do only when a
  // render is pending.
  m.to_scene_entry();
  const uint64_t draws = isolated_draws, failures = isolated_failures;
  g_switch_zoom_at = 1;
  g_runtime_native_instruction_override = zoom_switching_hook;
  EXPECT_TRUE(isolated_after_dispatch());
  g_runtime_native_instruction_override = native_ground_cache;
  g_switch_zoom_at = 0;
  // The dropped result counts neither as a draw nor as a failure, and the pending render is used
  // up all the same.
  EXPECT_EQ(isolated_draws, draws);
  EXPECT_EQ(isolated_failures, failures);
  EXPECT_TRUE(isolated_pending_rgb.empty());
  EXPECT_EQ(isolated_seen_zoom, 1);
  EXPECT_FALSE(isolated_after_dispatch());  // nothing pending any more
}

// A failed render drops every image, so the picture unit's frame shows.
TEST_F(IsolatedRender, AFailedRenderDropsTheImages) {
  SceneMachine m;
  // Some frames first, so there are images to lose; the empty buffers below would otherwise prove
  // nothing.
  m.frames(3);
  ASSERT_EQ(isolated_active_rgb.size(), 115200u);
  m.to_scene_entry();
  m.code(0x080095BC, {0xE7FE});
  const uint64_t failures = isolated_failures, version = isolated_hd_version;
  // Captured and thrown away, to keep the expected error out of the test's output.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(isolated_after_dispatch());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(isolated_failures, failures + 1);
  EXPECT_TRUE(isolated_active_rgb.empty() && isolated_pending_rgb.empty() && isolated_active_hd.empty());
  // The host reads this number through isolated_hd_revision, so it has to change when the picture
  // goes as well.
  EXPECT_NE(isolated_hd_version, version);
  EXPECT_EQ(isolated_pixels(240, 160), nullptr);
}

// The asynchronous road: pictures come back from the workers; after the
// queue is stopped (a run's end) the next run renders asynchronously again.
TEST_F(IsolatedRender, AsynchronousPicturesAgainAfterTheQueueStopped) {
  if (!asynchronous_scene_enabled()) GTEST_SKIP() << "runs with VELT_ASYNC_SCENES=1";
  // The second round has to get its pictures after the first has stopped the queue.
  for (int run = 0; run < 2; ++run) {
    SceneMachine m;
    uint32_t w = 0, h = 0;
    const uint8_t* hd = nullptr;
    // The workers finish in their own time, so frames are run until a picture is back, 40 at most.
    for (int i = 0; i < 40 && hd == nullptr; ++i) {
      m.frames(1);
      hd = isolated_hd_pixels(&w, &h);
    }
    ASSERT_NE(hd, nullptr) << "run " << run;
    EXPECT_EQ(w, 1620u);
    EXPECT_EQ(h, 1080u);
    EXPECT_GT(isolated_displayed_sequence, 0u);
    stop_async_scenes();
    EXPECT_FALSE(isolated_scene_queue);
  }
}

}  // namespace
