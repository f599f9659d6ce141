// The isolated render in the real run driver (korvane::run_game, headless,
// settings chosen before it starts) over our scene machine: its ROM written
// as a cartridge and its power-on state loaded at start. The program is
// linked with the scene entry translated, as the game's test build is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/game_description.h"
#include "app/image_writers.h"
#include "app/run_game.h"
#include "app/run_options.h"
#include "cartridge_run.h"
#include "debug/save_state.h"
#include "game/game_settings.h"
#include "game/hooks/frame_start.h"
#include "game/render/async_scene.h"
#include "game/render/renderer_state.h"
#include "gba/sha1.h"
#include "runtime/bus_bridge.h"
#include "scene_cartridge.h"

namespace {

namespace fs = std::filesystem;

using velt::test::SceneCartridge;

bool korvane_env_timeline() {
  const char* v = std::getenv("VELT_ASYNC_TIMELINE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

struct RunResult {
  int code = -1;
  std::string out, err;
  std::vector<uint8_t> live_at_frame;  // the live machine at the frame start of `frames - 2`
};

// Saved by the frame view at one frame start of the live game.
uint64_t g_save_frame = 0;
std::vector<uint8_t>* g_live = nullptr;
std::string g_digest;
// The latest asynchronous picture shown so far.
uint64_t g_displayed = 0;
// From this frame on, each frame start waits a little while no worker's
// picture has been shown yet, as a window's paced frames do: unpaced, the
// run's frames can end on a loaded machine before the first picture is done.
uint64_t g_pace_from_frame = UINT64_MAX;
void save_live_frame(const korvane::FrameViewInfo* info) {
  g_displayed = std::max(g_displayed, isolated_displayed_sequence);
  if (g_displayed == 0 && info->frame_number >= g_pace_from_frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (info->frame_number != g_save_frame || g_live == nullptr || !g_live->empty()) return;
  const korvane::debug::SnapshotContext ctx{korvane::active_bus(), korvane::active_ppu(), g_digest.c_str()};
  std::string error;
  if (!korvane::debug::save_state_bytes(g_live, ctx, &error)) ADD_FAILURE() << error;
}

RunResult run_scene(const SceneCartridge& cart, const fs::path& dir, int frames, int zoom, int resolution,
                    const std::vector<std::string>& extra = {}) {
  selected_camera_zoom = zoom;
  selected_resolution = resolution;
  korvane::apply_environment_defaults();
  korvane::RunOptions options{};
  korvane::fill_run_options(options);
  options.frame_view = save_live_frame;
  RunResult result;
  g_live = &result.live_at_frame;
  g_save_frame = uint64_t(frames - 2);
  g_digest = app_test::file_sha1(cart.rom);
  const std::string bios = app_test::cartridge_dir() + "/standin_bios.bin";
  std::vector<std::string> args = {"VeltAdvanceOstrik", "--rom", cart.rom, "--rom-sha1", g_digest, "--bios", bios,
                                   "--bios-sha1", app_test::file_sha1(bios), "--save", (dir / "scene.sav").string(),
                                   "--no-window", "--frames", std::to_string(frames), "--load-state", cart.state};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.code = korvane::run_game(int(args.size()), argv.data(), options);
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  g_live = nullptr;
  selected_camera_zoom = 0;
  selected_resolution = 0;
  return result;
}

struct IsolatedRun : ::testing::Test {
  app_test::TempDir dir;
  void SetUp() override {
    if (!isolated_enabled()) GTEST_SKIP() << "runs with VELT_ISOLATED_SCENE_RENDER=1";
  }
};

// The picture the run ends on is the copy's zoomed one; at zoom 0 and
// resolution 0 the plain frame; the live machine the same in both.
TEST_F(IsolatedRun, DumpsTheZoomedPictureAndLeavesTheLiveGameAlone) {
  const SceneCartridge cart(dir.path());
  const std::string zoomed_png = (fs::path(dir.path()) / "zoomed.png").string(), plain_png = (fs::path(dir.path()) / "plain.png").string();
  const uint64_t draws = isolated_draws;
  const RunResult zoomed = run_scene(cart, dir.path(), 20, 3, 2, {"--dump-png", zoomed_png});
  ASSERT_EQ(zoomed.code, 0) << zoomed.err;
  EXPECT_GE(isolated_draws - draws, 15u) << zoomed.err;
  const RunResult plain = run_scene(cart, dir.path(), 20, 0, 0, {"--dump-png", plain_png});
  ASSERT_EQ(plain.code, 0) << plain.err;
  ASSERT_FALSE(zoomed.live_at_frame.empty());
  EXPECT_EQ(zoomed.live_at_frame, plain.live_at_frame);
  const std::string a = app_test::read_text(zoomed_png), b = app_test::read_text(plain_png);
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  const std::string golden = std::string(KORVANE_GOLDEN_DIR) + "/isolated_zoom3.png";
  if (std::getenv("KORVANE_UPDATE_GOLDENS") != nullptr) fs::copy_file(zoomed_png, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(a, app_test::read_text(golden)) << "compare " << zoomed_png << " with " << golden;
}

// A run ends with jobs in flight: workers finish and go, exit code 0; a
// second run in the process renders asynchronously again.
TEST_F(IsolatedRun, AsynchronousRunsEndCleanlyAndStartAgain) {
  if (!asynchronous_scene_enabled()) GTEST_SKIP() << "runs with VELT_ASYNC_SCENES=1";
  const SceneCartridge cart(dir.path());
  for (int run = 0; run < 2; ++run) {
    const uint64_t draws = isolated_draws;
    g_displayed = 0;
    g_pace_from_frame = 10;  // the last frames still end with jobs in flight
    const RunResult r = run_scene(cart, dir.path(), 30, 3, 1);
    g_pace_from_frame = UINT64_MAX;
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GE(isolated_draws - draws, 10u) << "run " << run;
    EXPECT_FALSE(isolated_scene_queue) << "run " << run;
    EXPECT_EQ(r.err.find("async_scene_error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("async_scene_commit: "), std::string::npos) << r.err;  // VELT_ASYNC_DIAGNOSTICS
    EXPECT_GT(g_displayed, 0u) << "run " << run << ": no worker's picture was shown";
  }
}

// With every submission waiting for its picture (VELT_ASYNC_VERIFY_ALL) the
// workers cost no frames, so what is left of a picture's age is the road's
// own: the commit at the frame start after the live game finished the scene,
// and the poll there. Two frames at most, at first show and on show.
TEST_F(IsolatedRun, PictureAgesOnTheWaitingRoad) {
  if (!asynchronous_scene_enabled() || !async_scene_age_enabled()) {
    GTEST_SKIP() << "runs with VELT_ASYNC_SCENES=1 VELT_ASYNC_VERIFY_ALL=1 VELT_ASYNC_AGE_REPORT=1";
  }
  const SceneCartridge cart(dir.path());
  const RunResult r = run_scene(cart, dir.path(), 40, 3, 1);
  ASSERT_EQ(r.code, 0) << r.err;
  const size_t at = r.err.find("async_scene_age: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
  auto field = [&](const char* key) {
    const size_t k = line.find(std::string(" ") + key + "=");
    return k == std::string::npos ? -1 : std::stoi(line.substr(k + std::strlen(key) + 2));
  };
  EXPECT_GE(field("shown"), 20) << line;
  EXPECT_GE(field("frames"), field("shown")) << line;
  EXPECT_LE(field("first_max"), 2) << line;
  EXPECT_LE(field("max"), 2) << line;
  EXPECT_GE(field("first_median"), 1) << line;  // never a picture from the frame being shown

  // The detail line: every frame on show at most two frames old, its ages
  // adding up to the frames, one submission per picture at least.
  const size_t d = r.err.find("async_scene_age_detail: ");
  ASSERT_NE(d, std::string::npos) << r.err;
  const std::string detail = r.err.substr(d, r.err.find('\n', d) - d);
  auto value = [&](const char* key) {
    const size_t k = detail.find(std::string(" ") + key + "=");
    return k == std::string::npos ? -1.0 : std::stod(detail.substr(k + std::strlen(key) + 2));
  };
  EXPECT_EQ(value("at_most_2"), field("frames")) << detail;
  EXPECT_EQ(value("settled"), std::max(0, field("frames") - 60)) << detail;
  EXPECT_EQ(value("settled_at_most_2"), value("settled")) << detail;
  EXPECT_GE(value("submits"), field("shown")) << detail;
  EXPECT_GE(value("polls"), value("submits")) << detail;
  EXPECT_GE(value("submit_max_us"), 0.0) << detail;
  const std::string ages = detail.substr(detail.find(" ages=") + 6);
  int sum = 0;
  for (size_t at = 0; at < ages.size();) {
    const size_t colon = ages.find(':', at), comma = ages.find(',', at);
    EXPECT_LE(std::stoi(ages.substr(at, colon - at)), 2) << detail;
    sum += std::stoi(ages.substr(colon + 1));
    at = comma == std::string::npos ? ages.size() : comma + 1;
  }
  EXPECT_EQ(sum, field("frames")) << detail;
}

// The per-job timeline (VELT_ASYNC_TIMELINE=1) on the waiting road, where
// every submission waits for its picture: one line a job, in order, each
// captured in a frame that started, submitted after its copy run, rendered
// after it was called and first shown one or two frames after its capture
// (as the age report says). Only the order of events is checked, never how
// long they took.
TEST_F(IsolatedRun, JobTimelineOnTheWaitingRoad) {
  if (!asynchronous_scene_enabled() || !async_scene_age_enabled() || !korvane_env_timeline()) {
    GTEST_SKIP() << "runs with VELT_ASYNC_SCENES=1 VELT_ASYNC_VERIFY_ALL=1 VELT_ASYNC_AGE_REPORT=1 "
                    "VELT_ASYNC_TIMELINE=1";
  }
  const SceneCartridge cart(dir.path());
  const RunResult r = run_scene(cart, dir.path(), 40, 3, 1);
  ASSERT_EQ(r.code, 0) << r.err;
  auto value = [](const std::string& line, const char* key) {
    const size_t k = line.find(std::string(" ") + key + "=");
    return k == std::string::npos ? -2.0 : std::stod(line.substr(k + std::strlen(key) + 2));
  };
  std::vector<double> frame_us;
  for (size_t at = r.err.find("async_scene_frame: "); at != std::string::npos;
       at = r.err.find("async_scene_frame: ", at + 1)) {
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_EQ(value(line, "f"), double(frame_us.size() + 1)) << line;
    if (!frame_us.empty()) EXPECT_GE(value(line, "us"), frame_us.back()) << line;
    frame_us.push_back(value(line, "us"));
  }
  ASSERT_GE(frame_us.size(), 30u) << r.err;
  // Where the run's clock starts on the system's monotonic one, so that the
  // lines can be laid beside a scheduler trace of the same run.
  const size_t origin = r.err.find("async_scene_origin: ");
  ASSERT_NE(origin, std::string::npos) << r.err;
  EXPECT_GT(value(r.err.substr(origin, r.err.find('\n', origin) - origin), "monotonic_us"), 0.0) << r.err;
  int jobs = 0, shown = 0;
  for (size_t at = r.err.find("async_scene_timeline: "); at != std::string::npos;
       at = r.err.find("async_scene_timeline: ", at + 1)) {
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    ++jobs;
    EXPECT_EQ(value(line, "job"), double(jobs)) << line;
    const double capture = value(line, "capture");
    EXPECT_GE(capture, 1.0) << line;
    EXPECT_LE(capture, double(frame_us.size())) << line;
    EXPECT_GE(value(line, "copy_us"), 0.0) << line;
    EXPECT_GE(value(line, "called_us"), value(line, "copy_us")) << line;
    EXPECT_GE(value(line, "submit_us"), value(line, "called_us")) << line;
    EXPECT_GE(value(line, "queue_us"), 0.0) << line;
    EXPECT_GE(value(line, "start_us"), value(line, "called_us")) << line;
    EXPECT_GE(value(line, "end_us"), value(line, "start_us")) << line;
    EXPECT_GE(value(line, "worker"), 1.0) << line;
    EXPECT_GE(value(line, "cpu_us"), 0.0) << line;
    EXPECT_GE(value(line, "queued_us"), 0.0) << line;
    EXPECT_GE(value(line, "band_wait_us"), 0.0) << line;
    EXPECT_GE(value(line, "side_wait_us"), 0.0) << line;
    EXPECT_GE(value(line, "lock_wait_us"), 0.0) << line;
    // Every render splits its rows over the row pool, on one thread or many.
    EXPECT_GE(value(line, "bands"), 1.0) << line;
    EXPECT_GE(value(line, "own_bands"), 0.0) << line;
    EXPECT_LE(value(line, "own_bands"), value(line, "bands")) << line;
    EXPECT_GE(value(line, "own_sides"), 0.0) << line;
    EXPECT_GE(value(line, "helped_bands"), 0.0) << line;
    // The worker's kernel thread id, to match a scheduler trace.
    EXPECT_GE(value(line, "tid"), 1.0) << line;
    // Every picture is waited for here: none is stopped as unneeded.
    EXPECT_EQ(value(line, "stopped"), 0.0) << line;
    // Read around the submission, not inside it: never negative.
    EXPECT_GE(value(line, "faults"), 0.0) << line;
    EXPECT_GE(value(line, "switches"), 0.0) << line;
    if (value(line, "shown") > 0) {
      ++shown;
      EXPECT_GE(value(line, "shown"), capture + 1) << line;
      EXPECT_LE(value(line, "shown"), capture + 2) << line;
      // On this road the render ends before its submission returns, in
      // its capture frame: before the frame start that showed it.
      EXPECT_GT(frame_us[size_t(value(line, "shown")) - 1] - frame_us[size_t(capture) - 1], value(line, "end_us"))
          << line;
    }
  }
  EXPECT_GE(jobs, 20) << r.err;
  EXPECT_GE(shown, 20) << r.err;
  // A submission or poll over 50 us, if any, with where the emulation
  // thread's time went meanwhile (whether one comes is the machine's doing).
  for (size_t at = r.err.find("async_scene_slow_call: "); at != std::string::npos;
       at = r.err.find("async_scene_slow_call: ", at + 1)) {
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_TRUE(line.find(" kind=submit ") != std::string::npos || line.find(" kind=poll ") != std::string::npos)
        << line;
    EXPECT_GE(value(line, "f"), 1.0) << line;
    EXPECT_LE(value(line, "f"), double(frame_us.size())) << line;
    EXPECT_GE(value(line, "at_us"), 0.0) << line;
    EXPECT_GT(value(line, "us"), 50.0) << line;
    for (const char* key : {"adopted", "cpu_us", "queued_us", "involuntary", "voluntary", "faults"}) {
      EXPECT_GE(value(line, key), 0.0) << key << ": " << line;
    }
  }
  const size_t age = r.err.find("async_scene_age: ");
  ASSERT_NE(age, std::string::npos) << r.err;
  EXPECT_EQ(value(r.err.substr(age, r.err.find('\n', age) - age), "shown"), double(shown)) << r.err;
}

}  // namespace
