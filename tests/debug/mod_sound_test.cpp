// A mod's clip in the sound the real program plays: windowed runs of the
// demo on SDL's dummy video driver and its disk audio driver, which writes
// what the device played to a file, with and without the test mods. Their
// clip is a 4096 Hz square wave (8 samples a half period at 65536 Hz),
// looping from start-up; the demo alone has next to nothing there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cartridge_run.h"
#include "host/tone_measure.h"

namespace {

namespace fs = std::filesystem;

constexpr double kClipHz = 65536.0 / 16;
constexpr double kDeviceRate = tone::kCaptureRate;

// The strongest component near the clip's frequency over the capture of a
// windowed demo run of `program`.
tone::Peak clip_peak(const std::string& program) {
  app_test::TempDir dir;
  app_test::TempDir scratch;
  const fs::path capture = fs::path(dir.path()) / "device.raw";
  std::vector<std::string> argv = app_test::cartridge_command("demo", dir.path(), {"--window", "--frames", "180"});
  argv[0] = program;
  const app_test::ProcessResult r = app_test::run_process(
      argv, scratch,
      {"SDL_VIDEODRIVER=dummy", "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=disk",
       "SDL_DISKAUDIOFILE=" + capture.string(), "KORVANE_NO_DIALOG=1"},
      dir.path());
  EXPECT_EQ(r.status, 0) << program << "\n" << r.err;
  const std::vector<int16_t> s = tone::read_capture(capture);
  EXPECT_GT(s.size(), static_cast<size_t>(kDeviceRate)) << program << ": the device played too little";
  const size_t n = 8192;
  tone::Peak best;
  for (size_t at = 0; at + n <= s.size(); at += n / 2) {
    const std::vector<double> p = tone::power_spectrum(&s[at], n);
    const tone::Peak k = tone::peak_between(p, n, kDeviceRate, 0.98 * kClipHz, 1.02 * kClipHz);
    if (k.power > best.power) best = k;
  }
  return best;
}

TEST(ModSound, AModsClipReachesTheDevice) {
  const tone::Peak with = clip_peak(KORVANE_TEST_MODS_PROGRAM_PATH);
  const tone::Peak without = clip_peak(KORVANE_PROGRAM_PATH);
  std::printf("clip: expected %.1f Hz, measured %.1f Hz; power %.3g with the mods, %.3g without\n", kClipHz, with.hz,
              with.power, without.power);
  EXPECT_NEAR(with.hz, kClipHz, 0.01 * kClipHz);
  EXPECT_GT(with.power, 100.0 * without.power);
}

}  // namespace
