// The demo's Direct Sound stream runs in the program: FIFO A is fed by DMA 1
// from timer 0, so the sound unit holds samples other than silence. Once in
// process, through the run's own set-up and frame loop, and once as a user
// runs it, through the run's I/O write capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/game_description.h"
#include "app/run_options.h"
#include "app/run_state.h"
#include "cartridge_run.h"
#include "gba/audio.h"
#include "gba/bus.h"
#include "runtime/ram_variants.h"
#include "runtime/runtime_arm.h"

namespace {

TEST(DemoSound, TheRealSetUpAndFrameLoopFeedFifoA) {
  app_test::TempDir dir;
  const std::string previous = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);  // the exit reports land here
  // What the program's entry prepares before it calls the run.
  generated_register_symbol_tables();
  korvane::RunOptions options{};
  korvane::fill_run_options(options);
  install_walking_ram_variant();
  korvane::apply_environment_defaults();
  std::vector<std::string> args =
      app_test::cartridge_command("demo", dir.path(), {"--no-window", "--frames", "120", "--quiet"});
  args[0] = dir / "VeltAdvanceOstrik";  // its remembered-path files stay in the scratch folder
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int code = 1;
  uint64_t samples = 0;
  uint64_t non_zero = 0;
  {
    korvane::RunState run(options);
    const korvane::RunHookGuard guard{run};
    ASSERT_EQ(korvane::set_up_run(run, static_cast<int>(args.size()), argv.data()), -1);
    korvane::run_frame_loop(run);
    EXPECT_EQ(run.frames_seen, 120u);
    std::vector<gba::GbaAudio::CapSample> held(gba::GbaAudio::kCaptureSize);
    uint64_t first = 0;
    samples = run.bus->audio.query_capture(0, held.size(), held.data(), first);
    for (uint64_t i = 0; i < samples; ++i) non_zero += held[i].tap.fifo_a != 0 ? 1 : 0;
    code = korvane::shut_down_run(run);
  }
  ASSERT_EQ(chdir(previous.c_str()), 0);
  EXPECT_EQ(code, 0);
  EXPECT_GT(samples, 100000u);
  EXPECT_GT(non_zero, samples / 4) << "FIFO A held silence: " << non_zero << " of " << samples;
}

TEST(DemoSound, TheProgramsDma1WritesTheStreamIntoFifoA) {
  app_test::TempDir dir;
  app_test::TempDir scratch;
  const app_test::ProcessResult r = app_test::run_process(
      app_test::cartridge_command("demo", dir.path(), {"--no-window", "--frames", "30", "--quiet"}), scratch,
      {"KORVANE_MMIO_DUMP=mmio.csv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dump = app_test::read_text(dir / "mmio.csv");
  size_t fifo_words = 0;
  size_t non_zero = 0;
  for (size_t at = dump.find(",0x040000a0,"); at != std::string::npos; at = dump.find(",0x040000a0,", at + 1)) {
    const size_t value_at = at + 12;
    const size_t comma = dump.find(',', value_at);
    const size_t eol = dump.find('\n', comma);
    if (dump.substr(comma + 1, eol - comma - 1) != "4") continue;
    ++fifo_words;
    if (dump.substr(value_at, comma - value_at) != "0x0") ++non_zero;
  }
  // 30 frames of a stream at 18157 Hz: about 9,000 samples, 2,270 words.
  EXPECT_GT(fifo_words, 2000u);
  EXPECT_GT(non_zero, fifo_words / 2);
}

}  // namespace
