// Our self-checking cartridges, run on the interpreter over the flat bus.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace armv4t_test {
namespace {

class InterpreterCartridge : public ::testing::TestWithParam<const char*> {};

TEST_P(InterpreterCartridge, RunsToPass) {
  const std::string dir = KORVANE_CARTRIDGE_DIR;
  TestBus bus;
  ASSERT_TRUE(bus.load_bios(dir + "/interp_vectors.bin"));
  ASSERT_TRUE(bus.load_rom(dir + "/" + GetParam() + ".gba")) << GetParam();
  armv4t::CPUState s = reset_state();
  const RunResult r = run_cartridge(s, bus);
  EXPECT_TRUE(r.fault.empty()) << r.fault << "\n" << r.recent;
  EXPECT_TRUE(r.parked);
  EXPECT_EQ(r.verdict, kPass) << "failed check " << r.detail << " (progress " << r.progress << ") after "
                              << r.steps << " steps\n" << r.recent;
  EXPECT_EQ(r.detail, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ours, InterpreterCartridge, ::testing::Values("interp_arm", "interp_thumb"));

}  // namespace
}  // namespace armv4t_test
