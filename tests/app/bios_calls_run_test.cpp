// The BIOS-call cartridge run on its own, without the harness that feeds it
// requests: it reads no list and keeps calling the soft reset, whose BIOS
// routine never returns to the call. The run must reach its frame count
// with either BIOS road.
#include <gtest/gtest.h>

#include "cartridge_run.h"

namespace {

TEST(BiosCallsRun, SoftResetsWithoutAHarnessRunEveryFrame) {
  for (const char* road : {"--bios-hle", "--no-bios-hle"}) {
    app_test::TempDir dir;
    app_test::TempDir scratch;
    const app_test::ProcessResult r = app_test::run_process(
        app_test::cartridge_command("bios_calls", dir.path(), {"--no-window", "--quiet", "--frames", "100", road}),
        scratch, {}, dir.path());
    ASSERT_EQ(r.status, 0) << road << "\n" << r.err;
    EXPECT_EQ(app_test::final_value(r.out, "ppu_frames"), 100u) << road << "\n" << r.out;
  }
}

}  // namespace
