// A mod hook taking over a guest function that has no translation: on the
// dispatch-miss bridge's interpreter path and on the single-step path of the
// force-interpret mode, with the program's empty generated tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "debug/mods.h"
#include "guest_machine.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"

namespace {

using korvane::test::GuestMachine;

constexpr uint32_t kArmCaller = 0x08001000u;
constexpr uint32_t kArmFunction = 0x08001100u;
constexpr uint32_t kThumbCaller = 0x08002000u;
constexpr uint32_t kThumbFunction = 0x08002100u;

int g_taken = 0;
int g_declined = 0;

// Runs the function for the guest: r0 = 42, back to lr.
bool take(uint32_t, uint32_t, ArmCpuState* cpu) {
  ++g_taken;
  cpu->R[0] = 42;
  cpu->R[15] = cpu->R[14] & ~1u;
  return true;
}

// Scribbles over every register, then lets the guest function run.
bool decline(uint32_t, uint32_t, ArmCpuState* cpu) {
  ++g_declined;
  std::memset(cpu, 0xA5, sizeof *cpu);
  return false;
}

enum class Path { Bridge, ForceStep };
enum class Hook { Off, Take, Decline };

struct Case {
  const char* what;
  Path path;
  bool thumb;
  Hook hook;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ModHookRun : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    g_taken = 0;
    g_declined = 0;
    static const bool registered = [] {
      return gba_mod_register_function_entry_plugin("run-arm-take", kArmFunction, 0, take) == 1 &&
             gba_mod_register_function_entry_plugin("run-arm-decline", kArmFunction, 0, decline) == 1 &&
             gba_mod_register_function_entry_plugin("run-thumb-take", kThumbFunction, 1, take) == 1 &&
             gba_mod_register_function_entry_plugin("run-thumb-decline", kThumbFunction, 1, decline) == 1;
    }();
    ASSERT_TRUE(registered);
    m = std::make_unique<GuestMachine>();
    // caller: bl function; mov r5, r0; (done)   function: mov r0, #1; mov r1, #2; bx lr
    m->put_arm(kArmCaller, {0xEB00003Eu, 0xE1A05000u});
    m->put_arm(kArmFunction, {0xE3A00001u, 0xE3A01002u, 0xE12FFF1Eu});
    m->put_thumb(kThumbCaller, {0xF000u, 0xF87Eu, 0x1C05u});
    m->put_thumb(kThumbFunction, {0x2001u, 0x2102u, 0x4770u});
  }
  void TearDown() override {
    gba_mod_disable_all_function_hooks();
    g_force_interp = 0;
    m.reset();
  }
  std::unique_ptr<GuestMachine> m;
};

TEST_P(ModHookRun, HookReplacesTheFunctionAndTheGuestGoesOnAtLr) {
  const Case& c = GetParam();
  const uint32_t caller = c.thumb ? kThumbCaller : kArmCaller;
  const uint32_t done = caller + (c.thumb ? 6u : 8u);
  const char* suffix = c.hook == Hook::Take ? "-take" : "-decline";
  if (c.hook != Hook::Off) {
    ASSERT_EQ(gba_mod_set_function_hook_enabled((std::string(c.thumb ? "run-thumb" : "run-arm") + suffix).c_str(), 1),
              1);
  }
  ASSERT_EQ(g_runtime_mod_function_entry, gba_mod_function_entry);

  for (uint32_t i = 6; i < 13; ++i) g_cpu.R[i] = 0x600u + i;
  g_cpu.R[15] = caller;
  if (c.thumb) g_cpu.cpsr |= CPSR_T_BIT;
  const ArmCpuState start = g_cpu;
  const uint64_t hits = gba_mod_function_hook_hits();

  // As the run driver goes on: another slice from r15 until the guest is done.
  if (c.path == Path::ForceStep) g_force_interp = 1;
  for (int slice = 0; slice < 16 && g_cpu.R[15] != done; ++slice) {
    if (c.path == Path::Bridge) {
      runtime_bridge_interpret(g_cpu.R[15], c.thumb ? 1u : 0u, done, 0);
    } else {
      runtime_force_interp_step();
    }
  }

  ASSERT_EQ(g_cpu.R[15], done) << c.what;
  const bool took = c.hook == Hook::Take;
  EXPECT_EQ(g_taken, took ? 1 : 0) << c.what;
  EXPECT_EQ(g_declined, c.hook == Hook::Decline ? 1 : 0) << c.what;
  EXPECT_EQ(gba_mod_function_hook_hits(), hits + (took ? 1 : 0)) << c.what;
  EXPECT_EQ(g_cpu.R[0], took ? 42u : 1u) << c.what;
  EXPECT_EQ(g_cpu.R[1], took ? 0u : 2u) << c.what;
  EXPECT_EQ(g_cpu.R[5], took ? 42u : 1u) << c.what;
  EXPECT_EQ(g_cpu.R[14] & ~1u, caller + 4u) << c.what;
  // Everything the function does not touch is as it was, also after a
  // declining hook wrote over the whole register file.
  for (uint32_t i : {2u, 3u, 4u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) EXPECT_EQ(g_cpu.R[i], start.R[i]) << c.what << " r" << i;
  EXPECT_EQ(g_cpu.cpsr & 0xFFu, start.cpsr & 0xFFu) << c.what;
  EXPECT_EQ(std::memcmp(g_cpu.r13_bank, start.r13_bank, sizeof start.r13_bank), 0) << c.what;
  EXPECT_EQ(std::memcmp(g_cpu.spsr, start.spsr, sizeof start.spsr), 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ModHookRun,
    ::testing::Values(Case{"bridge ARM taken", Path::Bridge, false, Hook::Take},
                      Case{"bridge ARM off", Path::Bridge, false, Hook::Off},
                      Case{"bridge ARM declined", Path::Bridge, false, Hook::Decline},
                      Case{"bridge Thumb taken", Path::Bridge, true, Hook::Take},
                      Case{"bridge Thumb off", Path::Bridge, true, Hook::Off},
                      Case{"bridge Thumb declined", Path::Bridge, true, Hook::Decline},
                      Case{"force step ARM taken", Path::ForceStep, false, Hook::Take},
                      Case{"force step ARM off", Path::ForceStep, false, Hook::Off},
                      Case{"force step ARM declined", Path::ForceStep, false, Hook::Decline},
                      Case{"force step Thumb taken", Path::ForceStep, true, Hook::Take},
                      Case{"force step Thumb declined", Path::ForceStep, true, Hook::Decline}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

}  // namespace
