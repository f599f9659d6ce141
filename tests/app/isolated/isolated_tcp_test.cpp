// The game's renderer commands over "--tcp" with isolated rendering on: the
// program's test build (scene entry translated) on our scene cartridge and
// its state, settings chosen and frames run by a client on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_util.h"
#include "app/tcp_child.h"
#include "cartridge_run.h"
#include "debug/json_check.h"
#include "scene_cartridge.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_test::value_of;

class IsolatedTcp : public testing::Test {
 public:
  // "--tcp" by default; `observe` starts a windowed run with the observing
  // server instead.
  void start(const velt::test::SceneCartridge& cart, const std::vector<std::string>& env, bool observe = false) {
    const std::string bios = app_test::cartridge_dir() + "/standin_bios.bin";
    const std::vector<std::string> argv = {KORVANE_SCENE_PROGRAM_PATH, "--rom", cart.rom, "--rom-sha1",
                                           app_test::file_sha1(cart.rom), "--bios", bios, "--bios-sha1",
                                           app_test::file_sha1(bios), "--load-state", cart.state};
    std::vector<std::string> after;
    if (observe) after = {"--window", "--frames", "3000"};
    ASSERT_TRUE(child_.start(argv, observe ? "--tcp-observe" : "--tcp", env, dir.path(), after)) << child_.error();
  }
  std::string ask(const std::string& request) {
    const std::string r = child_.ask(request);
    EXPECT_TRUE(json_check::Parser(r).document()) << r.substr(0, 200);
    return r;
  }
  app_test::ProcessResult finish() { return child_.finish(); }

  app_test::TempDir dir;
  app_test::TempDir scratch;
  app_test::TcpChild child_{scratch};
};

// The status commands after "run_frames" and a render on request at the
// entry are tested on the scene cartridge itself (isolated_scene_tcp_test).

// A windowed run (SDL's dummy drivers) with the observing server: the
// settings chosen at the observer step, the window is offered the HD picture.
TEST_F(IsolatedTcp, TheWindowIsOfferedTheHdPicture) {
  const velt::test::SceneCartridge cart(dir.path());
  start(cart, {"VELT_ISOLATED_SCENE_RENDER=1", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
               "SDL_RENDER_DRIVER=software"},
        true);
  EXPECT_EQ(ask("{\"cmd\":\"velt_hd_resolution\",\"value\":1}"), "{\"ok\":true}");
  EXPECT_EQ(ask("{\"cmd\":\"velt_camera_zoom\",\"value\":3}"), "{\"ok\":true,\"velt_camera_zoom\":3}");
  std::string hd;
  for (int i = 0; i < 200 && value_of(hd, "active") != "true"; ++i) {
    std::this_thread::sleep_for(50ms);
    hd = ask("{\"cmd\":\"velt_hd_status\"}");
  }
  EXPECT_EQ(value_of(hd, "active"), "true") << hd;
  EXPECT_EQ(value_of(hd, "w"), "1080") << hd;
  EXPECT_EQ(value_of(hd, "h"), "720") << hd;
  const std::string camera = ask("{\"cmd\":\"velt_camera_status\"}");
  EXPECT_EQ(value_of(camera, "isolated_failures"), "0") << camera;
}

}  // namespace

namespace {

// "hd=" of each line starting with `prefix`, by its "n=" (the render's
// number; the asynchronous job's sequence counts the same renders).
std::map<uint64_t, std::string> hd_hashes(const std::string& err, const std::string& prefix) {
  std::map<uint64_t, std::string> out;
  for (size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1)) {
    const size_t n = err.find(" n=", at), hd = err.find(" hd=", at);
    if (n != std::string::npos && hd != std::string::npos) out[std::stoull(err.substr(n + 3))] = err.substr(hd + 4, 16);
  }
  return out;
}

// The synchronous composition of each frame and the asynchronous road's
// render of the same frame's frozen scene give the same 1080x720 picture.
TEST_F(IsolatedTcp, SynchronousPicturesEqualTheFrozenScenesRenders) {
  const velt::test::SceneCartridge cart(dir.path());
  std::string runs[2];
  for (int async = 0; async < 2; ++async) {
    std::vector<std::string> env = {"VELT_ISOLATED_SCENE_RENDER=1", "VELT_SCENE_IMAGE_HASH=1"};
    // Each submission waits for its picture, so every frame's render is hashed.
    if (async) env.insert(env.end(), {"VELT_ASYNC_SCENES=1", "VELT_ASYNC_VERIFY_ALL=1"});
    start(cart, env);
    EXPECT_EQ(ask("{\"cmd\":\"velt_hd_resolution\",\"value\":1}"), "{\"ok\":true}");
    EXPECT_EQ(ask("{\"cmd\":\"velt_camera_zoom\",\"value\":3}"), "{\"ok\":true,\"velt_camera_zoom\":3}");
    EXPECT_EQ(value_of(ask("{\"cmd\":\"run_frames\",\"n\":6}"), "ok"), "true");
    EXPECT_EQ(ask("{\"cmd\":\"quit\"}"), "{\"ok\":true,\"bye\":true}");
    const app_test::ProcessResult r = finish();
    EXPECT_EQ(r.status, 0) << r.err;
    runs[async] = r.err;
  }
  const auto composed = hd_hashes(runs[0], "scene_image_hash: ");
  const auto frozen = hd_hashes(runs[1], "async_scene_image_hash: ");
  int compared = 0;
  for (const auto& [n, hash] : frozen) {
    const auto c = composed.find(n);
    if (c == composed.end()) continue;
    EXPECT_EQ(c->second, hash) << "render " << n;
    ++compared;
  }
  EXPECT_GE(compared, 5) << runs[0] << runs[1];
}

}  // namespace
