// The scene cartridge through the real program: its routine at the game's
// addresses meets the HD renderer's hooks as the game would. The plain run
// draws the golden picture; a camera zoom set over the debug server scales
// the distance the routine reads (and so the ground); the extended ground,
// the native ground window and the scene clock each change what the run
// does when switched on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cartridge_run.h"
#include "tcp_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_test::value_of;

constexpr int kFrames = 120;

// Little-endian words of a "read_*" reply's hexadecimal data.
std::vector<uint32_t> words_of(const std::string& reply) {
  const std::string hex = value_of(reply, "data");
  std::vector<uint32_t> words;
  for (size_t at = 0; at + 8 <= hex.size(); at += 8) {
    uint32_t w = 0;
    for (int b = 3; b >= 0; --b) w = w << 8 | uint32_t(std::stoul(hex.substr(at + 2 * size_t(b), 2), nullptr, 16));
    words.push_back(w);
  }
  return words;
}

struct SceneRun {
  app_test::ProcessResult result;
  std::string png;
  std::vector<uint32_t> distances;  // what the eight scaled reads answered
  uint32_t distance = 0;            // the camera distance in work RAM
  uint32_t passes = 0;              // passes of the routine (its frame counter)
  uint32_t end_line = 0;            // the line its last pass ended on
  // Lines the last pass took: it starts as the vertical blank does, on line
  // 160, and ends within the frame after.
  uint32_t lines_taken() const { return (end_line + 228 - 160) % 228; }
};

class SceneCartridgeRun : public testing::Test {
 public:
  // kFrames frames over the debug server at `zoom`, the final picture
  // written at the end.
  SceneRun run(int zoom, const std::vector<std::string>& env, const std::string& program = KORVANE_PROGRAM_PATH) {
    SceneRun out;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int port = app_test::free_port();
      std::vector<std::string> argv = app_test::cartridge_command(
          "scene", dir_.path(), {"--tcp", std::to_string(port), "--dump-png", dir_ / "scene.png"});
      argv[0] = program;
      const pid_t pid = app_test::spawn_process(argv, scratch_, env, dir_.path());
      EXPECT_GT(pid, 0);
      app_test::TcpClient client;
      for (int i = 0; i < 2000 && !client.connect(port); ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(5ms);
      }
      if (!client.connected()) {
        ::kill(pid, SIGKILL);
        app_test::wait_process(pid, scratch_);
        continue;
      }
      EXPECT_EQ(client.ask("{\"cmd\":\"velt_camera_zoom\",\"value\":" + std::to_string(zoom) + "}"),
                "{\"ok\":true,\"velt_camera_zoom\":" + std::to_string(zoom) + "}");
      EXPECT_EQ(value_of(client.ask("{\"cmd\":\"run_frames\",\"n\":" + std::to_string(kFrames) + "}"), "ok"), "true");
      out.distances = words_of(client.ask("{\"cmd\":\"read_ewram\",\"addr\":\"0x02022500\",\"len\":32}"));
      const auto state = words_of(client.ask("{\"cmd\":\"read_ewram\",\"addr\":\"0x02022600\",\"len\":48}"));
      const auto distance = words_of(client.ask("{\"cmd\":\"read_iwram\",\"addr\":\"0x0300001C\",\"len\":4}"));
      out.passes = state.empty() ? 0 : state[0];
      out.end_line = state.size() < 12 ? 0 : state[11];
      out.distance = distance.empty() ? 0 : distance[0];
      client.ask("{\"cmd\":\"quit\"}");
      out.result = app_test::wait_process(pid, scratch_);
      out.png = app_test::read_text(dir_ / "scene.png");
      return out;
    }
    ADD_FAILURE() << "the debug server never listened: " << app_test::read_text(scratch_ / "child.err");
    return out;
  }

  void expect_golden(const std::string& png, const std::string& name) {
    const std::string golden = std::string(KORVANE_TEST_SOURCE_DIR) + "/app/golden/" + name;
    const bool same = png == app_test::read_text(golden);
    const fs::path kept = fs::temp_directory_path() / ("korvane-" + name);
    if (!same) std::ofstream(kept, std::ios::binary) << png;
    EXPECT_TRUE(same) << "the final frame differs from " << golden << "; it is kept in " << kept.string();
  }

  app_test::TempDir dir_;
  app_test::TempDir scratch_;
};

const std::vector<std::string> kResumable = {"KORVANE_RESUMABLE_CART_IRQ=1"};

std::vector<std::string> with(std::vector<std::string> env, std::initializer_list<std::string> more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

TEST_F(SceneCartridgeRun, PlainRunDrawsTheGoldenPicture) {
  const app_test::ProcessResult r = app_test::run_process(
      app_test::cartridge_command("scene", dir_.path(),
                                  {"--no-window", "--frames", std::to_string(kFrames), "--dump-png", dir_ / "plain.png"}),
      scratch_, kResumable, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(app_test::final_value(r.out, "ppu_frames"), uint64_t(kFrames));
  expect_golden(app_test::read_text(dir_ / "plain.png"), "scene.png");
}

// Zoom 3 multiplies every scaled read by 4 and leaves the distance in work
// RAM alone; the ground is drawn four times as far.
TEST_F(SceneCartridgeRun, ZoomScalesTheDistanceTheRoutineReads) {
  const SceneRun plain = run(0, kResumable);
  const SceneRun zoomed = run(3, kResumable);
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  ASSERT_EQ(zoomed.result.status, 0) << zoomed.result.err;
  ASSERT_EQ(zoomed.distances.size(), 8u);
  ASSERT_EQ(plain.distances.size(), 8u);
  EXPECT_GT(zoomed.passes, 60u);
  for (size_t k = 0; k < 8; ++k) {
    const uint32_t raw = k == 4 ? zoomed.distance >> 16 : zoomed.distance;
    EXPECT_EQ(zoomed.distances[k], raw * 4) << "read " << k;
    EXPECT_EQ(plain.distances[k], k == 4 ? plain.distance >> 16 : plain.distance) << "read " << k;
  }
  EXPECT_NE(zoomed.png, plain.png);
}

// Each switch changes what the zoomed run does: the extended ground samples
// the world beyond the window, the native window update and rectangle
// raster run as host code, and the scene clock charges the drawing a
// seventh of its cycles, so each pass ends earlier in its frame.
TEST_F(SceneCartridgeRun, GroundAndClockSwitchesTakeEffect) {
  const SceneRun zoomed = run(3, kResumable);
  const SceneRun extended = run(3, with(kResumable, {"VELT_EXTENDED_GROUND=1"}));
  const SceneRun native = run(3, with(kResumable, {"VELT_EXTENDED_GROUND=1", "VELT_NATIVE_GROUND_CACHE=1"}));
  const SceneRun clocked =
      run(3, with(kResumable, {"VELT_EXTENDED_GROUND=1", "VELT_NATIVE_GROUND_CACHE=1", "VELT_SCENE_DRAW_CLOCK=1"}));
  const SceneRun rectangles =
      run(3, with(kResumable, {"VELT_EXTENDED_GROUND=1", "VELT_NATIVE_GROUND_CACHE=1", "VELT_NATIVE_RECT_RASTER=1"}));
  for (const SceneRun* r : {&zoomed, &extended, &native, &clocked, &rectangles}) {
    ASSERT_EQ(r->result.status, 0) << r->result.err;
  }
  EXPECT_EQ(zoomed.result.err.find("velt_ground:"), std::string::npos) << zoomed.result.err;
  EXPECT_NE(extended.result.err.find("velt_ground: extended world sampling enabled\n"), std::string::npos);
  EXPECT_EQ(extended.result.err.find("velt_ground: native incremental cache enabled\n"), std::string::npos);
  EXPECT_NE(native.result.err.find("velt_ground: native incremental cache enabled\n"), std::string::npos);
  EXPECT_NE(extended.png, zoomed.png);
  EXPECT_LT(clocked.lines_taken(), native.lines_taken()) << clocked.end_line << " " << native.end_line;
  EXPECT_GE(clocked.passes, native.passes);
  EXPECT_EQ(native.result.err.find("velt_objects:"), std::string::npos);
  EXPECT_NE(rectangles.result.err.find("velt_objects: native rectangle raster enabled\n"), std::string::npos);
  EXPECT_GE(rectangles.passes, native.passes);  // host code in place of the guest's
  expect_golden(native.png, "scene_zoom3.png");
}

#ifdef KORVANE_SCENE_PROGRAM_PATH
std::string first_line(const fs::path& p) {
  const std::string t = app_test::read_text(p);
  return t.substr(0, t.find('\n'));
}

// The isolated render over the cartridge (its routine's entry translated):
// a traced run writes the command files of the first two renders only, with
// what the routine drew (ten commands, four textured, two quads with their
// work RAM; ten records at the second point, four at the rectangle
// routine); a folder that cannot be written is reported and rendering goes on.
TEST_F(SceneCartridgeRun, TracedIsolatedRendersWriteTheCommandFiles) {
  const fs::path trace = dir_ / "trace";
  fs::create_directories(trace);
  const SceneRun r = run(3, with(kResumable, {"VELT_ISOLATED_SCENE_RENDER=1", "VELT_ISOLATED_TRACE_DIR=" + trace.string()}),
                         KORVANE_SCENE_PROGRAM_PATH);
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  for (const char* n : {"1", "2"}) {
    const std::string base = (trace / (std::string("clone-") + n + "-objects.txt")).string();
    EXPECT_EQ(first_line(base), "VELT_SCENE_COMMANDS_V1 count=14 truncated=0") << base;
    EXPECT_EQ(first_line(base + ".packets"), "VELT_SCENE_PACKETS_V1 count=10 truncated=0");
    EXPECT_EQ(first_line(base + ".packets.textures"), "VELT_SCENE_TEXTURES_V1 count=4 packets=10 truncated=0");
    EXPECT_EQ(first_line(base + ".packets.texture-memory"),
              "VELT_SCENE_TEXTURE_MEMORY_V1 count=2 packets=10 truncated=0");
    EXPECT_EQ(app_test::read_text(base + ".packets.initial-bitmap").size(), 38400u);
    EXPECT_EQ(first_line(base + ".packets.bitmaps"), "VELT_SCENE_BITMAPS_V1 count=10 initial_size=38400 truncated=0");
  }
  EXPECT_FALSE(fs::exists(trace / "clone-3-objects.txt"));

  const fs::path missing = dir_ / "missing";
  const SceneRun unwritable = run(
      3, with(kResumable, {"VELT_ISOLATED_SCENE_RENDER=1", "VELT_ISOLATED_TRACE_DIR=" + missing.string()}),
      KORVANE_SCENE_PROGRAM_PATH);
  ASSERT_EQ(unwritable.result.status, 0) << unwritable.result.err;
  EXPECT_NE(unwritable.result.err.find("scene capture: could not write " + (missing / "clone-1-objects.txt").string()),
            std::string::npos)
      << unwritable.result.err;
  EXPECT_NE(unwritable.result.err.find("isolated_pixels: supplying zoom=3"), std::string::npos);
}
#endif

}  // namespace
