// Code in RAM through the real program: the smc cartridge copies routines to
// IWRAM, EWRAM and VRAM, runs them, rewrites an instruction they have run
// (by a CPU store and by DMA) and runs them again, and runs routines that
// rewrite their own next instruction and the one after it; each pass must
// run the code as memory then holds it: on the bridge, on the bridge with
// RAM code in straight runs, and with everything interpreted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartridge_run.h"

namespace {

struct Road {
  const char* name;
  const char* env;  // "NAME=value", or ""
};

class CodeInRam : public testing::TestWithParam<Road> {};

TEST_P(CodeInRam, RewrittenAndCopiedCodeRunsAsMemoryHoldsIt) {
  app_test::TempDir dir;
  app_test::TempDir scratch;
  std::vector<std::string> env = {"KORVANE_IWRAM_DUMP=iwram.bin"};
  if (GetParam().env[0] != '\0') env.push_back(GetParam().env);
  const app_test::ProcessResult r = app_test::run_process(
      app_test::cartridge_command("smc", dir.path(), {"--no-window", "--frames", "30"}), scratch, env, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const app_test::Verdict v = app_test::read_verdict(dir / "iwram.bin");
  ASSERT_TRUE(v.dumped);
  EXPECT_TRUE(v.passed()) << "verdict 0x" << std::hex << v.word << std::dec << ", failed check " << v.detail
                          << ", progress " << v.progress;
}

INSTANTIATE_TEST_SUITE_P(Roads, CodeInRam,
                         testing::Values(Road{"bridge", ""},
                                         // No RAM variants to look up: RAM code runs in straight runs too.
                                         Road{"bridge_without_ram_variants", "VELT_NATIVE_WALKING_VARIANT=0"},
                                         Road{"interpreted", "KORVANE_FORCE_INTERP=1"}),
                         [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
