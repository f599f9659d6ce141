// Our self-checking cartridges, run on the interpreter over the flat bus.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.h"

namespace armv4t_test {
namespace {

struct Cartridge {
  const char* name;
  uint64_t irqs, swis;  // how many the cartridge raises: proves those paths ran
};

class InterpreterCartridge : public ::testing::TestWithParam<Cartridge> {};

TEST_P(InterpreterCartridge, RunsToPass) {
  const std::string dir = KORVANE_CARTRIDGE_DIR;
  TestBus bus;
  ASSERT_TRUE(bus.load_bios(dir + "/interp_vectors.bin"));
  const Cartridge& cart = GetParam();
  ASSERT_TRUE(bus.load_rom(dir + "/" + cart.name + ".gba")) << cart.name;
  armv4t::CPUState s = reset_state();
  const RunResult r = run_cartridge(s, bus);
  EXPECT_TRUE(r.fault.empty()) << r.fault << "\n" << r.recent;
  EXPECT_TRUE(r.parked);
  EXPECT_EQ(r.verdict, kPass) << "failed check " << r.detail << " (progress " << r.progress << ") after "
                              << r.steps << " steps\n" << r.recent;
  EXPECT_EQ(r.detail, 0u);
  EXPECT_EQ(r.irqs, cart.irqs);
  EXPECT_EQ(r.swis, cart.swis);
}

// Through the decode cache and the bus's own type the run is the same, step
// for step and cycle for cycle.
TEST_P(InterpreterCartridge, CachedRunMatches) {
  const std::string dir = KORVANE_CARTRIDGE_DIR;
  const Cartridge& cart = GetParam();
  RunResult runs[2];
  for (int cached = 0; cached < 2; ++cached) {
    TestBus bus;
    ASSERT_TRUE(bus.load_bios(dir + "/interp_vectors.bin"));
    ASSERT_TRUE(bus.load_rom(dir + "/" + cart.name + ".gba")) << cart.name;
    auto cache = std::make_unique<armv4t::DecodeCache>();
    armv4t::CPUState s = reset_state();
    runs[cached] = run_cartridge(s, bus, 5'000'000, cached ? cache.get() : nullptr);
  }
  EXPECT_TRUE(runs[1].fault.empty()) << runs[1].fault << "\n" << runs[1].recent;
  EXPECT_EQ(runs[1].verdict, kPass);
  EXPECT_EQ(runs[1].steps, runs[0].steps);
  EXPECT_EQ(runs[1].cycles, runs[0].cycles);
  EXPECT_EQ(runs[1].irqs, runs[0].irqs);
  EXPECT_EQ(runs[1].swis, runs[0].swis);
}

INSTANTIATE_TEST_SUITE_P(Ours, InterpreterCartridge,
                         ::testing::Values(Cartridge{"interp_arm", 2, 6}, Cartridge{"interp_thumb", 1, 3},
                                           Cartridge{"spread", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace armv4t_test
