/*
 * Runs the temporal probe against scenes placed straight into the global snapshot slots. The probe
 * answers "not ready" until both slots are filled and the feature is on; then it returns JSON with
 * hashes and writes five images to the folder named in the environment. The test ties the two
 * together by hashing the same renders itself. The globals outlive a test, so they are cleared
 * afterwards.
 */
#include "game/temporal/temporal_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "debug/json_check.h"
#include "game/render/image_hash.h"
#include "game/render/renderer_state.h"
#include "temporal_world.h"

namespace velt {
namespace {

namespace fs = std::filesystem;

// Room for 16 hex digits and the closing zero.
std::string hash_text(const std::vector<uint8_t>& rgb) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(fnv1a64(rgb.data(), rgb.size())));
  return b;
}

struct Probe : ::testing::Test {
  void TearDown() override {
    isolated_previous_scene.reset();
    isolated_current_scene.reset();
    ::unsetenv("VELT_TEMPORAL_PROBE_DIR");
  }
};

// Run with VELT_TEMPORAL_SCENES=1 (its own CTest entry) and without.
TEST_F(Probe, AnswersOnceTwoScenesAreCommitted) {
  const std::string not_ready = "{\"ok\":true,\"ready\":false}";
  EXPECT_EQ(temporal_scene_probe(), not_ready);
  test::HdSceneFixture f(5);
  const auto world = test::moving_world(f, 480, 320, 24, 6);
  isolated_current_scene = world.second;
  // One scene is not enough; the earlier one is still empty.
  EXPECT_EQ(temporal_scene_probe(), not_ready);
  isolated_previous_scene = world.first;
  if (!temporal_scene_enabled()) {
    EXPECT_EQ(temporal_scene_probe(), not_ready);
    return;
  }
  // Distinct values, so that a mix-up of sequence, firstCycles and lastCycles in the answer would
  // show.
  isolated_committed_scene_sequence = 12;
  isolated_previous_scene_cycles = 280896;
  isolated_current_scene_cycles = 561792;
  // The process id keeps runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("probe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("VELT_TEMPORAL_PROBE_DIR", dir.c_str(), 1);
  const std::string answer = temporal_scene_probe();
  EXPECT_TRUE(json_check::Parser(answer).document()) << answer;
  const size_t matched = world.first->objects->matched_shapes(*world.second->objects);
  const std::string head = "{\"ok\":true,\"ready\":true,\"continuous\":true,\"epoch\":" +
                           std::to_string(isolated_async_epoch) +
                           ",\"sequence\":12,\"firstCycles\":280896,\"lastCycles\":561792,\"w\":480,\"h\":320,"
                           "\"actors\":6,\"matchedActors\":6,\"matchedShapes\":" +
                           std::to_string(matched) + ",\"hashes\":[\"" + hash_text(world.first->render()) + "\",\"";
  EXPECT_EQ(answer.substr(0, head.size()), head);
  const std::string tail = "\",\"" + hash_text(world.second->render()) + "\"]}";
  // Without this, the unsigned subtraction below would wrap on a short answer and substr would
  // throw.
  ASSERT_GT(answer.size(), tail.size());
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
  const std::string half = hash_text(world.first->render_between(*world.second, 0.5));
  EXPECT_NE(answer.find(half), std::string::npos);
  for (int k = 0; k < 5; ++k) {
    std::ifstream in(dir / ("probe-" + std::to_string(k) + ".ppm"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is 15 bytes, so a file holds 15 + 460800.
    EXPECT_EQ(bytes.size(), std::string("P6\n480 320\n255\n").size() + 480 * 320 * 3) << k;
    EXPECT_EQ(bytes.substr(0, 15), "P6\n480 320\n255\n");
    if (k == 2) {
      // Image 2, the middle of the five, must be the halfway picture whose hash the answer
      // carries.
      const std::vector<uint8_t> rgb(bytes.begin() + 15, bytes.end());
      EXPECT_EQ(hash_text(rgb), half);
    }
  }
  fs::remove_all(dir);
  // A folder that cannot be written.
  ::setenv("VELT_TEMPORAL_PROBE_DIR", "/proc/no-such-folder", 1);
  // The answer stays general; the cause goes to stderr, so capture has to start before the call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(temporal_scene_probe(), "{\"ok\":false,\"error\":\"Temporal scene probe failed\"}");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "temporal_scene_probe_error: Cannot open temporal probe image\n");
  // TearDown does not reset these three.
  isolated_committed_scene_sequence = isolated_previous_scene_cycles = isolated_current_scene_cycles = 0;
}

}  // namespace
}  // namespace velt
