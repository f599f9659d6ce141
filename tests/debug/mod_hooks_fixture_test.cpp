// A mod hook taking over a translated function that begins with the emitted
// entry check: the runtime's hand-written fixture program, linked with the
// program's own mods in place of the runtime tests' stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "debug/mods.h"
#include "fixtures/translated_fixture.h"
#include "guest_machine.h"
#include "runtime/dispatch.h"

namespace {

using korvane::test::GuestMachine;

// 08000400: bl 08000100; add r3, #1; bx r8   08000100: add r0..r2, #1; bx lr
constexpr uint32_t kCaller = 0x08000400u;
constexpr uint32_t kHookable = 0x08000100u;
// Where bx r8 leaves the fixture: run-time translation answers that compiled code ran there.
constexpr uint32_t kExit = 0x08FF0000u;

int exit_dispatch(uint32_t pc, uint32_t) { return pc == kExit ? 1 : 0; }
int answer_no() { return 0; }
int answer_no_pc(uint32_t) { return 0; }

int g_calls = 0;

bool take(uint32_t address, uint32_t thumb, ArmCpuState* cpu) {
  ++g_calls;
  if (address != kHookable || thumb != 0) return false;
  cpu->R[0] = 42;
  cpu->R[15] = cpu->R[14];
  return true;
}

bool decline(uint32_t, uint32_t, ArmCpuState* cpu) {
  ++g_calls;
  std::memset(cpu, 0x5A, sizeof *cpu);
  return false;
}

class ModHookFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = gba_mod_register_function_entry_plugin("fixture-take", kHookable, 0, take) == 1 &&
                                   gba_mod_register_function_entry_plugin("fixture-decline", kHookable, 0, decline) == 1;
    ASSERT_TRUE(registered);
    m = std::make_unique<GuestMachine>();
    g_runtime_overlay_hooks = {exit_dispatch, answer_no, answer_no_pc, nullptr};
    g_calls = 0;
    g_cpu.R[8] = kExit;
  }
  void TearDown() override {
    gba_mod_disable_all_function_hooks();
    g_runtime_overlay_hooks = {};
    m.reset();
  }
  std::unique_ptr<GuestMachine> m;
};

TEST_F(ModHookFixture, DisabledTheTranslatedFunctionRuns) {
  runtime_dispatch(kCaller);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[2], 1u);
  EXPECT_EQ(g_cpu.R[3], 1u);
  EXPECT_EQ(g_cpu.R[15], kExit);
}

TEST_F(ModHookFixture, TakenTheFunctionIsReplacedAndTheCallerGoesOnAtLr) {
  ASSERT_EQ(gba_mod_set_function_hook_enabled("fixture-take", 1), 1);
  const uint64_t hits = gba_mod_function_hook_hits();
  runtime_dispatch(kCaller);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(gba_mod_function_hook_hits(), hits + 1);
  EXPECT_EQ(g_cpu.R[0], 42u);
  EXPECT_EQ(g_cpu.R[1], 0u);
  EXPECT_EQ(g_cpu.R[2], 0u);
  EXPECT_EQ(g_cpu.R[3], 1u);
  EXPECT_EQ(g_cpu.R[15], kExit);

  // Entered directly, as the dispatcher enters it.
  g_cpu.R[14] = 0x08000C00u;
  gf_afunc_08000100();
  EXPECT_EQ(g_cpu.R[0], 42u);
  EXPECT_EQ(g_cpu.R[1], 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000C00u);
}

TEST_F(ModHookFixture, DeclinedEveryRegisterIsBackAndTheFunctionRuns) {
  ASSERT_EQ(gba_mod_set_function_hook_enabled("fixture-decline", 1), 1);
  for (uint32_t i = 4; i < 8; ++i) g_cpu.R[i] = 0x700u + i;
  g_cpu.spsr[2] = 0x1234u;
  const ArmCpuState start = g_cpu;
  runtime_dispatch(kCaller);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[2], 1u);
  EXPECT_EQ(g_cpu.R[3], 1u);
  for (uint32_t i = 4; i < 8; ++i) EXPECT_EQ(g_cpu.R[i], start.R[i]);
  EXPECT_EQ(g_cpu.cpsr, start.cpsr);
  EXPECT_EQ(std::memcmp(g_cpu.spsr, start.spsr, sizeof start.spsr), 0);
  EXPECT_EQ(g_cpu.R[15], kExit);
}

}  // namespace
