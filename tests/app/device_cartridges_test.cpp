// The console's devices through the real program: our device cartridges run
// by VeltAdvanceOstrik as a child process, each checking its own results
// and ending at the pass marker. What the hardware unit tests wire by hand
// (the I/O unit's bus for DMA, the timers' sound hook, the save memory
// behind DMA 3, the replayed keys) must be wired here by the run set-up.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "cartridge_run.h"

namespace {

using app_test::ProcessResult;
using app_test::Verdict;

class DeviceCartridge : public testing::Test {
 public:
  ProcessResult run(const std::string& name, std::vector<std::string> extra, std::vector<std::string> env = {}) {
    env.push_back("KORVANE_IWRAM_DUMP=iwram.bin");
    return app_test::run_process(app_test::cartridge_command(name, dir_.path(), extra), scratch_, env, dir_.path());
  }
  Verdict verdict() const { return app_test::read_verdict(dir_ / "iwram.bin"); }

  // The run ended normally with the cartridge's pass marker.
  void expect_pass(const std::string& name, const ProcessResult& r) const {
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
    const Verdict v = verdict();
    ASSERT_TRUE(v.dumped) << name;
    EXPECT_TRUE(v.passed()) << name << ": verdict 0x" << std::hex << v.word << std::dec << ", failed check "
                            << v.detail << ", progress " << v.progress;
  }

  app_test::TempDir dir_;
  app_test::TempDir scratch_;
};

struct Rgb {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

Rgb decode_png(const std::string& path) {
  Rgb image;
  int channels = 0;
  stbi_uc* p = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
  if (p == nullptr) return image;
  image.pixels.assign(p, p + size_t(image.width) * size_t(image.height) * 3);
  stbi_image_free(p);
  return image;
}

TEST_F(DeviceCartridge, DmaRunsOnEveryChannelAndTiming) {
  const ProcessResult r = run("dma", {"--no-window", "--frames", "40", "--dump-png", "dma.png"});
  expect_pass("dma", r);
  // The HBlank DMA writes background 0's scroll once per line: the 8-pixel
  // white and red stripes shift by one pixel per line, so the
  // colour of (x, y) follows (x + y).
  const Rgb image = decode_png(dir_ / "dma.png");
  ASSERT_EQ(image.width, 240);
  ASSERT_EQ(image.height, 160);
  int wrong = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 240; ++x) {
      const bool white = ((x + y) >> 3 & 1) == 0;
      const uint8_t* p = image.at(x, y);
      const bool looks_white = p[0] > 128 && p[1] > 128 && p[2] > 128;
      const bool looks_red = p[0] > 128 && p[1] < 64 && p[2] < 64;
      if (white ? !looks_white : !looks_red) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels off the sheared stripes";
}

}  // namespace
