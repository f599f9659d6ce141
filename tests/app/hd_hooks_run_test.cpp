// The HD renderer's frame-start hooks in a real run of the demo: the camera
// read override is installed in every run, and with the extended ground,
// the native cache and the scene clock switched on but no camera zoom
// chosen, the game runs exactly as without them: the same picture, the same
// end state.
#include <gtest/gtest.h>

#include "cartridge_run.h"

namespace {

struct Outcome {
  std::string png;
  std::string stats;
};

Outcome run_demo(const std::vector<std::string>& env) {
  app_test::TempDir dir;
  app_test::TempDir scratch;
  const app_test::ProcessResult r = app_test::run_process(
      app_test::cartridge_command("demo", dir.path(),
                                  {"--no-window", "--frames", "240", "--dump-png", dir / "last.png"}),
      scratch, env, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The machine's end state: the closing lines but for the slice count, which
  // follows where the dispatch was cut, not what the guest did.
  std::string stats;
  for (const char* key : {"final_pc", "unmapped", "cycles", "ppu_vcount", "ppu_frames", "pal_nonzero", "vram_nonzero",
                          "oam_nonzero"}) {
    const size_t at = r.out.find(std::string(key) + "=");
    EXPECT_NE(at, std::string::npos) << key << "\n" << r.out;
    if (at != std::string::npos) stats += r.out.substr(at, r.out.find_first_of(" \n", at) - at) + " ";
  }
  return {app_test::read_text(dir / "last.png"), stats};
}

TEST(HdHooksRun, SwitchesWithoutZoomChangeNothing) {
  const Outcome plain = run_demo({"KORVANE_DEMO_INPUT=walk"});
  ASSERT_FALSE(plain.png.empty());
  const Outcome hooked = run_demo({"KORVANE_DEMO_INPUT=walk", "VELT_EXTENDED_GROUND=1", "VELT_NATIVE_GROUND_CACHE=1",
                                   "VELT_SCENE_DRAW_CLOCK=1", "KORVANE_RESUMABLE_CART_IRQ=1",
                                   "VELT_CAMERA_TIMING_TRACE=1"});
  EXPECT_TRUE(hooked.png == plain.png);
  EXPECT_EQ(hooked.stats, plain.stats);
}

}  // namespace
