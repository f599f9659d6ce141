// The demo's sound through the real program: a windowed run on SDL's dummy
// video driver and its disk audio driver, which writes what the device
// played to a file. The demo chimes on the square-wave channel every 128
// frames; the capture must hold that tone at its frequency.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cartridge_run.h"
#include "host/tone_measure.h"

namespace {

namespace fs = std::filesystem;

// The demo's chime: sound_tone(880) sets the channel's period to 131072 / 880
// (whole) steps of 1/131072 s.
constexpr double kChimeHz = 131072.0 / (131072 / 880);
constexpr double kDeviceRate = tone::kCaptureRate;

TEST(WindowedSound, TheDemosChimeReachesTheDevice) {
  app_test::TempDir dir;
  app_test::TempDir scratch;
  const fs::path capture = fs::path(dir.path()) / "device.raw";
  const app_test::ProcessResult r = app_test::run_process(
      app_test::cartridge_command("demo", dir.path(), {"--window", "--frames", "300"}), scratch,
      {"SDL_VIDEODRIVER=dummy", "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=disk",
       "SDL_DISKAUDIOFILE=" + capture.string(), "KORVANE_AUDIO_PROBE=1"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;

  // Probe lines every 120 presented frames; their under-run figure goes to
  // the log (a real-time run on a loaded machine: reported, not judged).
  const std::regex probe(R"(\[gba-audio-probe\] pushes=(\d+) audio=[0-9.]+s bridge_underrun=(\d+)\([0-9.]+/s\) )"
                         R"(stretch=\d+ms\(ev=\d+\) overflow_drops=(\d+) fill_ms=([0-9.]+) corr=[+-][0-9.]+% )"
                         R"(gt_compile=[0-9.]+ms\(\+[0-9.]+ms\))");
  int lines = 0;
  for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), probe); it != std::sregex_iterator(); ++it) {
    ++lines;
    std::printf("probe: %s\n", it->str().c_str());
  }
  EXPECT_EQ(lines, 2) << r.err;

  const std::vector<int16_t> s = tone::read_capture(capture);
  ASSERT_GT(s.size(), static_cast<size_t>(3 * kDeviceRate)) << "the device played too little";
  size_t start = 0;
  while (start < s.size() && s[start] == 0) ++start;
  ASSERT_LT(start, s.size()) << "the capture is silent";

  // The window of 125 ms with the strongest component near the chime.
  const size_t n = 8192;
  tone::Peak best;
  for (size_t at = start; at + n <= s.size(); at += n / 2) {
    const std::vector<double> p = tone::power_spectrum(&s[at], n);
    const tone::Peak k = tone::peak_between(p, n, kDeviceRate, 0.9 * kChimeHz, 1.1 * kChimeHz);
    if (k.power > best.power) best = k;
  }
  std::printf("chime: expected %.1f Hz, measured %.1f Hz\n", kChimeHz, best.hz);
  EXPECT_NEAR(best.hz, kChimeHz, 0.01 * kChimeHz);
}

}  // namespace
