// The game's renderer commands over "--tcp" on the scene cartridge, run by
// the program built with the cartridge's scene routine translated (the
// isolated render needs its static entry): settings chosen, frames run and
// pictures fetched by a client on 127.0.0.1, as a test tool would.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cartridge_run.h"
#include "debug/json_check.h"
#include "game/render/image_hash.h"
#include "tcp_child.h"

#ifdef KORVANE_SCENE_PROGRAM_PATH
namespace {

using app_test::value_of;

constexpr uint32_t kSceneEntry = 0x08009386;
constexpr const char* kIsolatedError =
    "{\"ok\":false,\"error\":\"isolated scene failed boundary, completion or state-preservation check\"}";

// The bytes of a reply's hexadecimal "data".
std::vector<uint8_t> data_bytes(const std::string& reply) {
  const std::string hex = value_of(reply, "data");
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

std::string hex64(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(v));
  return text;
}

// The synchronous renders' "scene_image_hash:" lines: n -> (native, hd).
std::map<uint64_t, std::pair<std::string, std::string>> render_hashes(const std::string& err) {
  std::map<uint64_t, std::pair<std::string, std::string>> out;
  const std::string prefix = "\nscene_image_hash: n=";
  for (size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1)) {
    const size_t native = err.find(" native=", at), hd = err.find(" hd=", at);
    out[std::stoull(err.substr(at + prefix.size()))] = {err.substr(native + 8, 16), err.substr(hd + 4, 16)};
  }
  return out;
}

class IsolatedSceneTcp : public testing::Test {
 public:
  ::testing::AssertionResult start(std::vector<std::string> env) {
    env.push_back("KORVANE_RESUMABLE_CART_IRQ=1");
    std::vector<std::string> argv = app_test::cartridge_command("scene", dir.path(), {});
    argv[0] = KORVANE_SCENE_PROGRAM_PATH;
    if (child.start(argv, "--tcp", env, dir.path())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << child.error();
  }
  // One request; every reply is one strict JSON object.
  std::string ask(const std::string& request) {
    const std::string r = child.ask(request);
    EXPECT_TRUE(json_check::Parser(r).document()) << request << " -> " << r.substr(0, 200);
    return r;
  }
  std::string registers() { return ask("{\"cmd\":\"registers\"}"); }
  // Slices until the guest stands at the scene entry; false if it never does.
  bool run_to_scene_entry() {
    const std::string at = "\"r15\":" + std::to_string(kSceneEntry) + ",";
    EXPECT_EQ(ask("{\"cmd\":\"set_break_pc\",\"value\":" + std::to_string(kSceneEntry) + "}"), "{\"ok\":true}");
    for (int i = 0; i < 400; ++i) {
      if (registers().find(at) != std::string::npos) return true;
      ask("{\"cmd\":\"step_inst\"}");
    }
    return false;
  }
  app_test::ProcessResult quit() {
    EXPECT_EQ(ask("{\"cmd\":\"quit\"}"), "{\"ok\":true,\"bye\":true}");
    return child.finish();
  }

  app_test::TempDir dir;
  app_test::TempDir scratch;
  app_test::TcpChild child{scratch};
};

// Resolution 1 and zoom 3 chosen, ten frames run: the HD status names the
// 1080x720 picture the renderer hands the window (the synchronous render
// committed last, by its own hash line), the camera status counts renders
// at four times the native height, and "screenshot" answers that render's
// native picture.
TEST_F(IsolatedSceneTcp, RunFramesThenHdStatusCameraStatusAndScreenshot) {
  ASSERT_TRUE(start({"VELT_ISOLATED_SCENE_RENDER=1", "VELT_SCENE_IMAGE_HASH=1"}));
  EXPECT_EQ(ask("{\"cmd\":\"velt_hd_resolution\",\"value\":1}"), "{\"ok\":true}");
  EXPECT_EQ(ask("{\"cmd\":\"velt_camera_zoom\",\"value\":3}"), "{\"ok\":true,\"velt_camera_zoom\":3}");
  EXPECT_EQ(value_of(ask("{\"cmd\":\"run_frames\",\"n\":10}"), "ok"), "true");
  const std::string hd = ask("{\"cmd\":\"velt_hd_status\"}");
  EXPECT_EQ(value_of(hd, "active"), "true") << hd;
  EXPECT_EQ(value_of(hd, "w"), "1080") << hd;
  EXPECT_EQ(value_of(hd, "h"), "720") << hd;
  const std::string camera = ask("{\"cmd\":\"velt_camera_status\"}");
  EXPECT_NE(value_of(camera, "isolated_draws"), "0") << camera;
  EXPECT_EQ(value_of(camera, "isolated_failures"), "0") << camera;
  // The camera moves on: the render's own native height, not the live one.
  const uint64_t native = std::stoull(value_of(camera, "render_native_height"));
  EXPECT_GT(native, 0u) << camera;
  EXPECT_EQ(std::stoull(value_of(camera, "render_height")), 4 * native) << camera;
  const std::string shot = ask("{\"cmd\":\"screenshot\"}");
  EXPECT_EQ(shot.rfind("{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"", 0), 0u) << shot.substr(0, 80);
  const std::vector<uint8_t> picture = data_bytes(shot);
  ASSERT_EQ(picture.size(), 240u * 160u * 3u);
  const app_test::ProcessResult r = quit();
  ASSERT_EQ(r.status, 0) << r.err;

  const auto renders = render_hashes(r.err);
  ASSERT_GE(renders.size(), 2u) << r.err;
  const std::string hash = value_of(hd, "hash");
  uint64_t shown = 0;
  for (const auto& [n, h] : renders) {
    if (h.second == hash) shown = n;
  }
  // The last render waits for the next frame's start to be committed.
  EXPECT_GE(shown + 1, renders.rbegin()->first) << hash << "\n" << r.err;
  ASSERT_NE(shown, 0u) << hash << "\n" << r.err;
  EXPECT_EQ(renders.at(shown).first, hex64(velt::fnv1a64(picture.data(), picture.size())));
}

// Isolated mode off: the guest walked to the scene entry, one render on
// request leaves it as it was. Then, with the guest running, the same
// request is answered between two slices (the fixed error away from the
// entry, a render at it) and never by a render under a running guest: no
// render reports a changed live machine, and the run goes on.
TEST_F(IsolatedSceneTcp, RenderOnRequestAtTheEntryAndWhileTheGuestRuns) {
  ASSERT_TRUE(start({}));
  ASSERT_TRUE(run_to_scene_entry()) << registers();
  const std::string before = registers();
  const std::string state = ask("{\"cmd\":\"state_hash\"}");
  const std::string r = ask("{\"cmd\":\"velt_isolated_scene\",\"zoom\":3}");
  EXPECT_EQ(r.rfind("{\"ok\":true,\"state_unchanged\":true,\"draw_cycles\":", 0), 0u) << r.substr(0, 200);
  EXPECT_EQ(value_of(r, "data").size(), 230400u);
  EXPECT_EQ(registers(), before);
  EXPECT_EQ(ask("{\"cmd\":\"state_hash\"}"), state);

  EXPECT_EQ(ask("{\"cmd\":\"set_break_pc\",\"value\":0}"), "{\"ok\":true}");
  EXPECT_EQ(ask("{\"cmd\":\"continue\"}"), "{\"ok\":true,\"run\":\"running\"}");
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string running = ask("{\"cmd\":\"velt_isolated_scene\"}");
    if (running == kIsolatedError) {
      ++answered;
    } else if (value_of(running, "ok") == "true") {
      EXPECT_EQ(value_of(running, "state_unchanged"), "true");
      EXPECT_EQ(value_of(running, "data").size(), 230400u);
      ++answered;
    } else {
      EXPECT_EQ(value_of(running, "ok"), "false") << running.substr(0, 200);  // the gate's own error
    }
  }
  EXPECT_GT(answered, 0);
  const std::string status = ask("{\"cmd\":\"run_status\"}");
  EXPECT_EQ(value_of(status, "run"), "running") << status;
  ask("{\"cmd\":\"pause\"}");
  EXPECT_EQ(value_of(ask("{\"cmd\":\"run_frames\",\"n\":3}"), "ok"), "true");
  const app_test::ProcessResult end = quit();
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(end.err.find("velt_isolated_scene:"), std::string::npos) << end.err;
  EXPECT_EQ(end.err.find("isolated diff"), std::string::npos) << end.err;
}

// The temporal scenes: not ready before two scenes are committed; after a
// few frames the probe answers with its five hashes, the last one that of
// the picture the window is handed once the workers have drawn it.
TEST_F(IsolatedSceneTcp, TemporalProbeAfterAFewFrames) {
  ASSERT_TRUE(start({"VELT_ISOLATED_SCENE_RENDER=1", "VELT_TEMPORAL_SCENES=1"}));
  EXPECT_EQ(ask("{\"cmd\":\"velt_temporal_probe\"}"), "{\"ok\":true,\"ready\":false}");
  EXPECT_EQ(ask("{\"cmd\":\"velt_hd_resolution\",\"value\":1}"), "{\"ok\":true}");
  EXPECT_EQ(ask("{\"cmd\":\"velt_camera_zoom\",\"value\":3}"), "{\"ok\":true,\"velt_camera_zoom\":3}");
  std::string probe, hd;
  for (int i = 0; i < 60 && value_of(probe, "ready") != "true"; ++i) {
    EXPECT_EQ(value_of(ask("{\"cmd\":\"run_frames\",\"n\":2}"), "ok"), "true");
    probe = ask("{\"cmd\":\"velt_temporal_probe\"}");
  }
  ASSERT_EQ(probe.rfind("{\"ok\":true,\"ready\":true,\"continuous\":", 0), 0u) << probe;
  EXPECT_EQ(value_of(probe, "w"), "1080");
  EXPECT_EQ(value_of(probe, "h"), "720");
  const size_t list = probe.find("\"hashes\":[");
  ASSERT_NE(list, std::string::npos);
  std::vector<std::string> hashes;
  for (size_t at = probe.find('"', list + 10); at != std::string::npos && at < probe.find(']', list);
       at = probe.find('"', at + 18)) {
    hashes.push_back(probe.substr(at + 1, 16));
  }
  ASSERT_EQ(hashes.size(), 5u) << probe;
  // The workers finish the committed scene's picture within a few polls.
  for (int i = 0; i < 200 && value_of(hd, "hash") != hashes[4]; ++i) hd = ask("{\"cmd\":\"velt_hd_status\"}");
  EXPECT_EQ(value_of(hd, "hash"), hashes[4]) << hd << "\n" << probe;
  const app_test::ProcessResult r = quit();
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
#endif
