// The mods' function-entry hooks on their own: registration, enabling by
// name and the entry check. The table only grows, so every test uses names of
// its own, and what needs an empty table runs in a fresh copy of this binary
// (a "threadsafe" death test re-runs it) or was seen before main.
#include "debug/mods.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/miss_bridge.h"

extern "C" int mods_from_c(void);

namespace {

// Taken before any test registers a hook.
const bool s_hook_null_at_start = g_runtime_mod_function_entry == nullptr;
// Also runs before main, and after the line above, because variables of one file are initialized
// in the order they are written. The pointer is therefore read before the first call into the
// table.
const int s_enable_on_empty_table = gba_mod_set_function_hook_enabled("anything", 1);

// One hook call as the hook saw it. r0_seen is R[0] before the hook's own writes, which shows
// whether an earlier hook's changes were undone.
struct Call {
  int hook;
  uint32_t address;
  uint32_t thumb;
  uint32_t r0_seen;
};
// Shared by the hook instances below, in call order. SetUp empties it.
std::vector<Call> g_calls;

// Each hook scribbles over the registers, then answers.
template <int Id, bool Answer>
bool hook(uint32_t address, uint32_t thumb, ArmCpuState* cpu) {
  // Recorded before the registers are overwritten, or r0_seen would hold the hook's own value.
  g_calls.push_back({Id, address, thumb, cpu->R[0]});
  // The value names the writer: after hook 1 the registers hold 0xDEAD0001, after hook 3
  // 0xDEAD0003.
  for (uint32_t& r : cpu->R) r = 0xDEAD0000u + Id;
  // Status and banked registers are changed as well, so an undo that covered just R[0] to R[15]
  // would be noticed.
  cpu->cpsr ^= 0xF00000FFu;
  cpu->spsr[3] = 0x1234u;
  cpu->fiq_r8_r12[4] = 0x5678u;
  return Answer;
}
// The ids 1, 2 and 3 are what the called lists in EntryCheckEdges refer to. Returning true takes
// the entry; returning false passes it on.
constexpr GbaModFunctionEntryHook kTakes = hook<1, true>;
constexpr GbaModFunctionEntryHook kDeclines = hook<2, false>;
constexpr GbaModFunctionEntryHook kTakesToo = hook<3, true>;

// Gives the general registers different values, R[0] = 0x100 up to R[15] = 0x10F, and sets one
// banked register, so that a lost or swapped value shows in a comparison.
ArmCpuState sample_cpu() {
  ArmCpuState cpu{};
  for (uint32_t i = 0; i < 16; ++i) cpu.R[i] = 0x100u + i;
  cpu.cpsr = 0x6000001Fu;
  cpu.r13_bank[2] = 0x03007FA0u;
  return cpu;
}

// Entries stay registered for the life of the process, so isolation between tests comes from
// emptying the call list before and switching the hooks off after.
class ModHooks : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  void TearDown() override { gba_mod_disable_all_function_hooks(); }
};

// Fills a fresh table in a fresh process: 32 entries fit, the 33rd does
// not, a repeat of a registered one still answers 1.
[[noreturn]] void fill_fresh_table() {
  // Gives each name a buffer of its own that lasts until the process exits.
  static char names[33][16];
  // Collects the result of the steps. Because of the &&, the first failure also skips the table
  // calls after it.
  bool ok = g_runtime_mod_function_entry == nullptr;
  for (int i = 0; i < 32; ++i) {
    std::snprintf(names[i], sizeof names[i], "fill-%d", i);
    // Entries lie four bytes apart, so fill-5 is at 0x08100000 + 4 * 5 = 0x08100014, the address
    // the repeat below uses.
    ok = ok && gba_mod_register_function_entry_plugin(names[i], 0x08100000u + 4u * i, 0, kTakes) == 1;
  }
  ok = ok && g_runtime_mod_function_entry == gba_mod_function_entry;
  std::snprintf(names[32], sizeof names[32], "fill-32");
  ok = ok && gba_mod_register_function_entry_plugin(names[32], 0x08200000u, 0, kTakes) == 0;
  // The table is full here, but an exact repeat needs no new entry and is still answered with 1.
  ok = ok && gba_mod_register_function_entry_plugin(names[5], 0x08100014u, 0, kTakes) == 1;
  // The refused 33rd must not be found by its name either.
  ok = ok && gba_mod_set_function_hook_enabled(names[32], 1) == 0;
  // The parent process reads this text and the exit code; both have to match for the test to pass.
  std::fputs(ok ? "table ok\n" : "table wrong\n", stderr);
  std::exit(ok ? 0 : 1);
}

// Holds whichever test runs first, since both start values were taken before main and the pointer
// stays set after a registration.
TEST_F(ModHooks, TheFirstRegistrationInstallsTheBridgesHook) {
  EXPECT_TRUE(s_hook_null_at_start);
  EXPECT_EQ(s_enable_on_empty_table, 0);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("install", 0x08000000u, 0, kTakes), 1);
  EXPECT_EQ(g_runtime_mod_function_entry, gba_mod_function_entry);
}

TEST_F(ModHooks, ThirtyTwoEntriesFitTheThirtyThirdIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Filling happens in the child process, so the parent's table keeps its room for the names of
  // the other tests.
  EXPECT_EXIT(fill_fresh_table(), ::testing::ExitedWithCode(0), "table ok");
}

// An ARM hook needs an address divisible by 4 and a Thumb hook an even one: 0x08000102 is refused
// for ARM and accepted for Thumb. The two accepted rows have names of their own, so a lookup of
// "refusal" has to fail.
TEST_F(ModHooks, RegistrationRefusals) {
  struct Case {
    const char* what;
    const char* name;
    uint32_t address;
    uint32_t thumb;
    GbaModFunctionEntryHook callback;
    int expect;
  } cases[] = {
      {"null name", nullptr, 0x08000100u, 0, kTakes, 0},
      {"empty name", "", 0x08000100u, 0, kTakes, 0},
      {"thumb 2", "refusal", 0x08000100u, 2, kTakes, 0},
      {"null callback", "refusal", 0x08000100u, 0, nullptr, 0},
      {"ARM at 2 past a word", "refusal", 0x08000102u, 0, kTakes, 0},
      {"ARM at 1 past a word", "refusal", 0x08000101u, 0, kTakes, 0},
      {"Thumb at an odd address", "refusal", 0x08000101u, 1, kTakes, 0},
      {"Thumb at a halfword", "refusal-thumb", 0x08000102u, 1, kTakes, 1},
      {"ARM at a word", "refusal-arm", 0x08000104u, 0, kTakes, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gba_mod_register_function_entry_plugin(c.name, c.address, c.thumb, c.callback), c.expect) << c.what;
  }
  // Nothing of the refused ones went in under their name.
  EXPECT_EQ(gba_mod_set_function_hook_enabled("refusal", 1), 0);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("no-such-hook", 1), 0);
  EXPECT_EQ(gba_mod_set_function_hook_enabled(nullptr, 1), 0);
  EXPECT_EQ(gba_mod_function_hook_enabled(nullptr), 0);
}

TEST_F(ModHooks, EntryCheckEdges) {
  // One table row per behaviour: hooks registered (name, address, thumb,
  // callback), the names enabled, then one entry check.
  struct Reg {
    const char* name;
    uint32_t address;
    uint32_t thumb;
    GbaModFunctionEntryHook callback;
  };
  struct Case {
    const char* what;
    std::vector<Reg> regs;
    std::vector<const char*> enable;
    uint32_t pc, thumb;
    bool took;
    // Hook ids in the order they are expected to be called; empty when no callback may run.
    std::vector<int> called;
  } cases[] = {
      {"not called until enabled", {{"e-off", 0x08010000u, 0, kTakes}}, {}, 0x08010000u, 0, false, {}},
      {"enabled and taken", {{"e-on", 0x08010100u, 0, kTakes}}, {"e-on"}, 0x08010100u, 0, true, {1}},
      {"Thumb pc one above its hook", {{"e-t", 0x08010200u, 1, kTakes}}, {"e-t"}, 0x08010201u, 1, true, {1}},
      {"ARM check at a Thumb hook", {{"e-t2", 0x08010300u, 1, kTakes}}, {"e-t2"}, 0x08010300u, 0, false, {}},
      {"Thumb check at an ARM hook", {{"e-a", 0x08010400u, 0, kTakes}}, {"e-a"}, 0x08010400u, 1, false, {}},
      {"thumb flag as any non-zero", {{"e-t3", 0x08010500u, 1, kTakes}}, {"e-t3"}, 0x08010500u, 0x20, true, {1}},
      {"other address", {{"e-o", 0x08010600u, 0, kTakes}}, {"e-o"}, 0x08010604u, 0, false, {}},
      {"registered twice, one entry",
       {{"e-twice", 0x08010700u, 0, kDeclines}, {"e-twice", 0x08010700u, 0, kDeclines}},
       {"e-twice"},
       0x08010700u,
       0,
       false,
       {2}},
      {"first declines, second takes",
       {{"e-first", 0x08010800u, 0, kDeclines}, {"e-second", 0x08010800u, 0, kTakesToo}},
       {"e-first", "e-second"},
       0x08010800u,
       0,
       true,
       {2, 3}},
      {"first takes, second never asked",
       {{"e-take", 0x08010900u, 0, kTakes}, {"e-after", 0x08010900u, 0, kTakesToo}},
       {"e-take", "e-after"},
       0x08010900u,
       0,
       true,
       {1}},
      {"one name, two addresses",
       {{"e-pair", 0x08010A00u, 0, kTakes}, {"e-pair", 0x08010B00u, 1, kTakes}},
       {"e-pair"},
       0x08010B00u,
       1,
       true,
       {1}},
  };
  for (const Case& c : cases) {
    // The framework runs SetUp once per test, not per row, so the call list is emptied by hand.
    SetUp();
    // The rows use different addresses because hooks of earlier rows are still in the table,
    // switched off.
    for (const Reg& r : c.regs) ASSERT_EQ(gba_mod_register_function_entry_plugin(r.name, r.address, r.thumb, r.callback), 1);
    for (const char* n : c.enable) ASSERT_EQ(gba_mod_set_function_hook_enabled(n, 1), 1) << c.what;
    const ArmCpuState before = sample_cpu();
    ArmCpuState cpu = before;
    // The counter runs on through the whole process, so the difference is compared and not the
    // value.
    const uint64_t hits = gba_mod_function_hook_hits();
    EXPECT_EQ(gba_mod_function_entry(c.pc, c.thumb, &cpu), c.took) << c.what;
    EXPECT_EQ(gba_mod_function_hook_hits(), hits + (c.took ? 1 : 0)) << c.what;
    std::vector<int> called;
    for (const Call& k : g_calls) {
      called.push_back(k.hook);
      // Hooks are given the address with bit 0 cleared: a pc of 0x08010201 arrives as 0x08010200.
      // The thumb argument likewise arrives as 0 or 1, even when the caller passed 0x20.
      EXPECT_EQ(k.address, c.pc & ~1u) << c.what;
      EXPECT_EQ(k.thumb, c.thumb != 0 ? 1u : 0u) << c.what;
      // A declining hook's scribbles are gone before the next one looks.
      EXPECT_EQ(k.r0_seen, before.R[0]) << c.what;
    }
    EXPECT_EQ(called, c.called) << c.what;
    if (c.took) {
      // The changes of the hook that took the entry stay. With hook 2 declining and hook 3 taking,
      // R[0] is 0xDEAD0003.
      EXPECT_EQ(cpu.R[0], 0xDEAD0000u + static_cast<uint32_t>(c.called.back())) << c.what;
    } else {
      // When no hook takes the entry the whole structure must be byte for byte as before, banked
      // registers included.
      EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0) << c.what;
    }
    gba_mod_disable_all_function_hooks();
  }
}

TEST_F(ModHooks, EnablingByNameCountsEachChangeOnce) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("count-a", 0x08020000u, 0, kTakes), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("count-b", 0x08020100u, 0, kTakes), 1);
  ArmCpuState cpu = sample_cpu();
  EXPECT_EQ(gba_mod_set_function_hook_enabled("count-a", 1), 1);
  // Switching on a hook that is already on still answers 1, meaning the name was found, not that
  // something changed.
  EXPECT_EQ(gba_mod_set_function_hook_enabled("count-a", 1), 1);
  EXPECT_EQ(gba_mod_function_hook_enabled("count-a"), 1);
  EXPECT_EQ(gba_mod_function_hook_enabled("count-b"), 0);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("count-b", 1), 1);
  // Disabling a disabled hook changes nothing: b stays counted and reachable.
  EXPECT_EQ(gba_mod_set_function_hook_enabled("count-a", 0), 1);
  // One hook is left on at this point. A second subtraction for a would bring the count from 1 to
  // 0 with b still enabled.
  EXPECT_EQ(gba_mod_set_function_hook_enabled("count-a", 0), 1);
  EXPECT_EQ(gba_mod_function_hook_enabled("count-a"), 0);
  EXPECT_FALSE(gba_mod_function_entry(0x08020000u, 0, &cpu));
  EXPECT_TRUE(gba_mod_function_entry(0x08020100u, 0, &cpu));
  // The address belongs to the enabled b, so the null CPU state is what makes this answer false.
  EXPECT_FALSE(gba_mod_function_entry(0x08020100u, 0, nullptr));
}

TEST_F(ModHooks, DisableAllSwitchesEveryHookOff) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("all-a", 0x08030000u, 0, kTakes), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("all-b", 0x08030100u, 1, kTakes), 1);
  gba_mod_set_function_hook_enabled("all-a", 1);
  gba_mod_set_function_hook_enabled("all-b", 1);
  gba_mod_disable_all_function_hooks();
  EXPECT_EQ(gba_mod_function_hook_enabled("all-a"), 0);
  EXPECT_EQ(gba_mod_function_hook_enabled("all-b"), 0);
  ArmCpuState cpu = sample_cpu();
  EXPECT_FALSE(gba_mod_function_entry(0x08030000u, 0, &cpu));
  EXPECT_FALSE(gba_mod_function_entry(0x08030100u, 1, &cpu));
  // Shows that the callbacks were not run at all, which a false answer alone does not, since a
  // declining hook gives the same.
  EXPECT_TRUE(g_calls.empty());
  // Enabling again after the count was zeroed brings a hook back.
  gba_mod_set_function_hook_enabled("all-b", 1);
  EXPECT_TRUE(gba_mod_function_entry(0x08030100u, 1, &cpu));
}

// A non-zero result is the number of the step that failed, from 1 to 5. The C side expects its
// audio stream to be refused and the mix to leave the samples as they were.
TEST_F(ModHooks, UsableFromC) { EXPECT_EQ(mods_from_c(), 0); }

TEST_F(ModHooks, HitsCountOnlyTakenEntries) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("hits-no", 0x08040000u, 0, kDeclines), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("hits-yes", 0x08040100u, 0, kTakes), 1);
  gba_mod_set_function_hook_enabled("hits-no", 1);
  gba_mod_set_function_hook_enabled("hits-yes", 1);
  const uint64_t before = gba_mod_function_hook_hits();
  ArmCpuState cpu = sample_cpu();
  // Three declined entries and two taken ones: five calls are recorded, but the hit counter rises
  // by 2.
  for (int i = 0; i < 3; ++i) gba_mod_function_entry(0x08040000u, 0, &cpu);
  for (int i = 0; i < 2; ++i) gba_mod_function_entry(0x08040100u, 0, &cpu);
  EXPECT_EQ(g_calls.size(), 5u);
  EXPECT_EQ(gba_mod_function_hook_hits(), before + 2);
}

}  // namespace
