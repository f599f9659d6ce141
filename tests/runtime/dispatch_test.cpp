/*
 * Checks how a guest address becomes a call of a translated function: by way of the dispatch
 * tables and their cache, the RAM rules, the hooks and filters, and finally the miss bridge. The
 * translated functions count their steps in guest registers, so a register value tells which
 * instructions ran and how often. Hooks and stubs log the addresses they are given, and those logs
 * have to be emptied before a run that reads them. The later tests stop a function part way and
 * dispatch R[15] again, or measure the host stack over a long jump loop.
 */
#include "runtime/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/call_return_stack.h"
#include "runtime/exceptions.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::kExit;
using korvane::test::RuntimeTest;
using korvane::test::stubs;

std::vector<uint32_t> g_entries;  // addresses the function-entry hook saw
void record_entry(uint32_t pc) { g_entries.push_back(pc); }

// Addresses the variant lookup was asked for; tests that expect the lookup to be bypassed check
// that this stays empty.
std::vector<uint32_t> g_variant_asked;
// The RAM-variant lookup of the fixture: the walking variant table, live
// RAM contents aside.
const DispatchEntry* fixture_variant_lookup(uint32_t pc, uint32_t thumb) {
  g_variant_asked.push_back(pc);
  for (uint32_t i = 0; i < walking_variantkDispatchTableLen; ++i) {
    const DispatchEntry& row = walking_variantkDispatchTable[i];
    // The mode is compared as a truth value, so any nonzero thumb matches. The first match is
    // returned, which is the entry row where an address also has resume rows, because of the order
    // FixtureTables checks.
    if (row.pc == pc && (row.thumb != 0) == (thumb != 0)) return &row;
  }
  return nullptr;
}

// Gives each test empty logs, the entry hook and a way out: R[14] and R[8] both hold kExit. R[8]
// matters to functions that make a call, since the call overwrites R[14]. Table-driven tests call
// SetUp again for each case, so that counters and logs do not carry over.
class Dispatch : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_entries.clear();
    g_variant_asked.clear();
    g_runtime_fn_entry_hook = record_entry;
    g_cpu.R[14] = kExit;
    g_cpu.R[8] = kExit;
  }
  void set_thumb(bool on) { g_cpu.cpsr = on ? (g_cpu.cpsr | CPSR_T_BIT) : (g_cpu.cpsr & ~CPSR_T_BIT); }
  std::vector<RuntimeTraceEntry> trace() {
    std::vector<RuntimeTraceEntry> out(kTraceRingSize);
    // The buffer starts at full ring size because the copy writes into it, then shrinks to the
    // number of entries copied. Index 0 is the oldest of them.
    out.resize(runtime_trace_copy_recent(out.data(), kTraceRingSize));
    return out;
  }
};

// Has to agree with the dispatcher's own cache index, or the collision test proves nothing. For
// 0x08000100 in ARM mode, pc >> 12 is 0x8000 and pc >> 1 is 0x04000080; the low 12 bits of their
// XOR give slot 0x080.
uint32_t cache_slot(uint32_t pc, uint32_t t) { return (((pc >> 12) ^ (pc >> 1)) & 0xFFFu) ^ t; }

// Rows must ascend by address, and by resume value among rows with the same address and mode,
// which puts an entry row ahead of resume rows. Rows that share an address but differ in mode have
// no resume order between them. Tables with fewer than two rows pass without a comparison.
TEST(FixtureTables, SortedWithEntryRowsFirst) {
  struct Table {
    const DispatchEntry* rows;
    uint32_t len;
  } tables[] = {{kDispatchTable, kDispatchTableLen},
                {kBiosDispatchTable, kBiosDispatchTableLen},
                {walking_variantkDispatchTable, walking_variantkDispatchTableLen},
                {texture5_kDispatchTable, texture5_kDispatchTableLen},
                {texture6_kDispatchTable, texture6_kDispatchTableLen}};
  for (const Table& t : tables) {
    for (uint32_t i = 1; i < t.len; ++i) {
      const DispatchEntry& a = t.rows[i - 1];
      const DispatchEntry& b = t.rows[i];
      ASSERT_LE(a.pc, b.pc) << "row " << i;
      if (a.pc == b.pc && a.thumb == b.thumb) {
        ASSERT_LE(a.resume, b.resume) << "row " << i;
      }
    }
  }
}

// The function adds one to R[0], R[1] and R[2] in turn and then returns, so three ones mean that
// it ran from start to end exactly once.
TEST_F(Dispatch, EntryRowRunsTheWholeFunctionWithEntryHooks) {
  runtime_dispatch(0x08000100);
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[2], 1u);
  EXPECT_EQ(g_entries, std::vector<uint32_t>{0x08000100});
  ASSERT_EQ(stubs().mod_calls.size(), 1u);
  EXPECT_EQ(stubs().mod_calls[0], std::make_pair(0x08000100u, 0u));
  // bx lr to an address that is not pending dispatches it.
  EXPECT_EQ(g_cpu.R[15], kExit);
  // No table has a row for kExit, so the return falls through to the run-time translation stub,
  // which logs the address and the mode.
  ASSERT_EQ(stubs().tried.size(), 1u);
  EXPECT_EQ(stubs().tried[0], std::make_pair(kExit, 0u));
  EXPECT_EQ(g_runtime_resume_pc, 0u);
}

// Each later start skips one more counter: 0x08000104 misses R[0], 0x08000108 misses R[0] and
// R[1], and 0x0800010C is the return itself. A resumed function has already been entered, so
// neither the entry hook nor the mod may see it again.
TEST_F(Dispatch, ResumeAtInnerInstructionSkipsEntryHooks) {
  struct Case {
    uint32_t pc;
    uint32_t r0, r1, r2;
  } cases[] = {{0x08000104, 0, 1, 1}, {0x08000108, 0, 0, 1}, {0x0800010C, 0, 0, 0}};
  for (const Case& c : cases) {
    SetUp();
    runtime_dispatch(c.pc);
    EXPECT_EQ(g_cpu.R[0], c.r0) << std::hex << c.pc;
    EXPECT_EQ(g_cpu.R[1], c.r1) << std::hex << c.pc;
    EXPECT_EQ(g_cpu.R[2], c.r2) << std::hex << c.pc;
    EXPECT_TRUE(g_entries.empty()) << std::hex << c.pc;
    EXPECT_TRUE(stubs().mod_calls.empty()) << std::hex << c.pc;
    EXPECT_EQ(g_runtime_resume_pc, 0u);
    EXPECT_EQ(g_cpu.R[15], kExit);
  }
}

TEST_F(Dispatch, StaleResumePcIsDroppedAndCleared) {
  // Not a resume point of the function: it starts at its entry.
  g_runtime_resume_pc = 0x08000204;
  // Called directly, so the function itself, not the dispatcher, has to reject the foreign resume
  // address and clear it. Left set, it could be taken up by a later call.
  gf_afunc_08000100();
  EXPECT_EQ(g_runtime_resume_pc, 0u);
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_entries, std::vector<uint32_t>{0x08000100});

  // An entry row clears it before the call, for functions that never read it.
  g_runtime_resume_pc = 0x08000C04;
  runtime_dispatch(0x08000C00);
  EXPECT_EQ(g_runtime_resume_pc, 0u);
  EXPECT_EQ(g_entries.back(), 0x08000C00u);
}

// The mod is asked before the entry hook and before the body. When it answers true, the dispatch
// ends with no counter moved and nothing in the entry log.
TEST_F(Dispatch, ModTakingTheEntryReturnsAtOnce) {
  stubs().mod_answer = true;
  runtime_dispatch(0x08000100);
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_TRUE(g_entries.empty());
  EXPECT_EQ(stubs().mod_calls.size(), 1u);
}

TEST_F(Dispatch, EntryRowPreferredOverResumeRows) {
  // 0x08000208 is the entry of one function and a resume point of the one
  // at 0x08000200 that overlaps it; the entry wins, from the cache too.
  for (int i = 0; i < 2; ++i) {
    runtime_dispatch(0x08000208);
    EXPECT_EQ(g_entries.back(), 0x08000208u);
  }
  // Two runs from 0x08000208 add 4 each, giving 8. The run from 0x08000200 goes through the whole
  // overlapping function and adds 7, giving 15.
  EXPECT_EQ(g_cpu.R[4], 8u);
  runtime_dispatch(0x08000200);
  EXPECT_EQ(g_entries.back(), 0x08000200u);
  EXPECT_EQ(g_cpu.R[4], 15u);
}

// The function at 0x08000300 exists in both modes and leaves 0xA in R[6] as ARM and 7 as Thumb. A
// plain dispatch to 0x08000301 from ARM drops bit 0 and stays ARM; the same target with exchange
// switches to Thumb, and an even target with exchange switches back.
TEST_F(Dispatch, ModeComesFromCpsrAndOnlyExchangeTakesBit0) {
  struct Case {
    uint32_t target;
    bool thumb_before;
    bool exchange;
    uint32_t r6;
    bool thumb_after;
  } cases[] = {
      {0x08000300, false, false, 0xA, false}, {0x08000301, false, false, 0xA, false},
      {0x08000300, true, false, 7, true},     {0x08000301, false, true, 7, true},
      {0x08000300, true, true, 0xA, false},
  };
  for (const Case& c : cases) {
    SetUp();
    set_thumb(c.thumb_before);
    if (c.exchange)
      runtime_dispatch_with_exchange(c.target);
    else
      runtime_dispatch(c.target);
    EXPECT_EQ(g_cpu.R[6], c.r6) << std::hex << c.target << " exchange=" << c.exchange;
    ASSERT_FALSE(stubs().tried.empty());
    // The return to kExit keeps the mode of the function that ran.
    EXPECT_EQ(stubs().tried.back().second, 0u);
    // The hook is given the address with bit 0 clear, whichever mode ran.
    EXPECT_EQ(g_entries, std::vector<uint32_t>{0x08000300});
  }
  // Resume rows of one mode are not found in the other.
  EXPECT_TRUE(runtime_has_static_entry(0x08000302, 1));
  EXPECT_FALSE(runtime_has_static_entry(0x08000302, 0));
  EXPECT_TRUE(runtime_has_static_entry(0x08000304, 0));
  EXPECT_FALSE(runtime_has_static_entry(0x08000304, 1));
}

// All three addresses share slot 0x080, and no two neighbours in the order are equal, so the slot
// was last used by another address each time. A cache that trusted the slot without comparing the
// full address would run the wrong function.
TEST_F(Dispatch, CacheCollidingAddressesEachRunTheirOwnFunction) {
  ASSERT_EQ(cache_slot(0x08000100, 0), cache_slot(0x08002104, 0));
  ASSERT_EQ(cache_slot(0x08000100, 0), cache_slot(0x00000100, 0));
  const uint32_t order[] = {0x08000100, 0x08002104, 0x00000100, 0x08000100, 0x00000100, 0x08002104};
  uint32_t r0 = 0, r10 = 0, r12 = 0;
  for (uint32_t pc : order) {
    runtime_dispatch(pc);
    r0 += pc == 0x08000100;
    r10 += pc == 0x00000100;
    r12 += pc == 0x08002104;
    EXPECT_EQ(g_entries.back(), pc);
    EXPECT_EQ(g_cpu.R[0], r0);
    EXPECT_EQ(g_cpu.R[10], r10);
    EXPECT_EQ(g_cpu.R[12], r12);
  }
}

TEST_F(Dispatch, BiosAddressesAreSearchedOnlyInTheBiosTable) {
  g_runtime_static_ram_variant_lookup = fixture_variant_lookup;
  runtime_dispatch(0x00000100);
  EXPECT_EQ(g_cpu.R[10], 1u);
  // The main table has a row at 0x200; a BIOS address never reaches it.
  runtime_dispatch(0x00000200);
  EXPECT_EQ(g_cpu.R[10], 1u);
  ASSERT_EQ(stubs().tried.size(), 2u);  // the return to kExit, then 0x200
  EXPECT_EQ(stubs().tried[1], std::make_pair(0x00000200u, 0u));
  // The lookup is installed above, so an empty log shows that BIOS addresses bypass it even when
  // they miss.
  EXPECT_TRUE(g_variant_asked.empty());
  EXPECT_TRUE(runtime_has_static_entry(0x00000100, 0));
  EXPECT_FALSE(runtime_has_static_entry(0x00000200, 0));
}

// With copies configured, the main table's translation may run only while RAM still equals the ROM
// it was made from. Otherwise the variant lookup is asked, and after that run-time translation.
// With none configured, the main table is used without asking about the copy.
TEST_F(Dispatch, RamCodeFollowsTheCopyRules) {
  struct Case {
    const char* name;
    int ram_dispatch_enabled;
    bool copy_matches_rom;
    bool variant_lookup;
    uint32_t r11;      // 2: main table, 8: RAM variant, 0: nothing translated
    bool compiled_asked;
  } cases[] = {
      {"no copies configured", 0, false, true, 2, false},
      {"copy still equals ROM", 1, true, true, 2, false},
      {"copy changed, variant found", 1, false, true, 8, false},
      {"copy changed, no variant lookup", 1, false, false, 0, true},
  };
  for (const Case& c : cases) {
    SetUp();
    stubs().ram_dispatch_enabled = c.ram_dispatch_enabled;
    if (c.copy_matches_rom) stubs().static_ram_allowed.insert(0x03000100);
    if (c.variant_lookup) g_runtime_static_ram_variant_lookup = fixture_variant_lookup;
    runtime_dispatch(0x03000100);
    EXPECT_EQ(g_cpu.R[11], c.r11) << c.name;
    // Only the first attempt counts. When a translated function runs, the first address offered to
    // the stub is its return to kExit; 0x03000100 comes first only when nothing was found for it.
    bool asked = !stubs().tried.empty() && stubs().tried.front().first == 0x03000100u;
    EXPECT_EQ(asked, c.compiled_asked) << c.name;
    EXPECT_EQ(stubs().static_ram_asked.empty(), c.ram_dispatch_enabled == 0) << c.name;
  }
}

TEST_F(Dispatch, RamVariantRowsResumeAndAreNeverCached) {
  stubs().ram_dispatch_enabled = 1;
  g_runtime_static_ram_variant_lookup = fixture_variant_lookup;
  runtime_dispatch(0x03000104);  // a resume row of the variant
  EXPECT_TRUE(g_entries.empty());
  EXPECT_EQ(g_cpu.R[15], kExit);
  runtime_dispatch(0x03000100);
  EXPECT_EQ(g_cpu.R[11], 8u);
  // Once RAM equals the ROM again the main table's translation runs.
  stubs().static_ram_allowed.insert(0x03000100);
  runtime_dispatch(0x03000100);
  // The variant added 8 and the main translation adds 2. Had the variant's row been cached, it
  // would have run again and left 16.
  EXPECT_EQ(g_cpu.R[11], 10u);
  EXPECT_TRUE(runtime_has_static_entry(0x03000100, 0));
  g_runtime_static_ram_variant_lookup = nullptr;
  stubs().static_ram_allowed.clear();
  EXPECT_FALSE(runtime_has_static_entry(0x03000100, 0));
}

// 0x03008100 has a row of its own that adds 4. It is not folded back onto 0x03000100, so neither
// the copy check nor the variant lookup is asked about it. The EWRAM function then adds 1, giving
// 5.
TEST_F(Dispatch, RamMirrorsUseTheMainTableAsOtherAddresses) {
  stubs().ram_dispatch_enabled = 1;
  g_runtime_static_ram_variant_lookup = fixture_variant_lookup;
  runtime_dispatch(0x03008100);
  EXPECT_EQ(g_cpu.R[11], 4u);
  EXPECT_TRUE(stubs().static_ram_asked.empty());
  EXPECT_TRUE(g_variant_asked.empty());
  EXPECT_TRUE(runtime_has_static_entry(0x03008100, 0));
  // EWRAM proper, with no copies configured, uses the main table.
  stubs().ram_dispatch_enabled = 0;
  runtime_dispatch(0x02000100);
  EXPECT_EQ(g_cpu.R[11], 5u);
}

std::vector<uint32_t> g_ram_hook_calls;
// Starts true so that the check for false also fails if the hook was never called.
bool g_ram_hook_saw_return_yield = true;
int g_ram_hook_answer = 0;
// A nonzero answer means that the hook has run the code itself, and the dispatch ends there.
int ram_hook(uint32_t pc, uint32_t) {
  g_ram_hook_calls.push_back(pc);
  g_ram_hook_saw_return_yield = korvane::runtime_return_yield();
  return g_ram_hook_answer;
}
int g_ram_filter_answer = 1;
int ram_filter(uint32_t, uint32_t) { return g_ram_filter_answer; }
std::vector<uint32_t> g_ram_notified;
void ram_notify(uint32_t pc) { g_ram_notified.push_back(pc); }
int dispatch_filter_all(uint32_t, uint32_t) { return 1; }

// Return-yield mode is switched off only around the hook and is back on afterwards, so the hook
// sees false while the test sees true.
TEST_F(Dispatch, RamDispatchHookRunsWithReturnYieldOff) {
  g_ram_hook_calls.clear();
  g_runtime_ram_dispatch_hook = ram_hook;
  korvane::runtime_set_return_yield(true);
  g_ram_hook_answer = 1;
  runtime_dispatch(0x03000100);
  EXPECT_EQ(g_ram_hook_calls, std::vector<uint32_t>{0x03000100});
  EXPECT_FALSE(g_ram_hook_saw_return_yield);
  EXPECT_TRUE(korvane::runtime_return_yield());
  EXPECT_EQ(g_cpu.R[11], 0u);  // the hook ran it
  // Mirrors are asked too; a hook answering 0 leaves the dispatch to go on.
  g_ram_hook_answer = 0;
  runtime_dispatch(0x03008100);
  EXPECT_EQ(g_ram_hook_calls.back(), 0x03008100u);
  EXPECT_EQ(g_cpu.R[11], 4u);
  // ROM is never offered to it.
  runtime_dispatch(0x08000C00);
  EXPECT_EQ(g_ram_hook_calls.size(), 2u);
}

// For RAM addresses the order is filter, notify, hook, and a filter answering 0 skips the other
// two. The legacy flag keeps this context from counting as a multiplayer one.
TEST_F(Dispatch, InstalledContextFiltersDispatch) {
  korvane::RuntimeArmContext ctx;
  g_resumable_context = &ctx;
  g_legacy_irq_context_active = true;
  g_runtime_ram_dispatch_hook = ram_hook;
  g_ram_hook_calls.clear();
  g_ram_notified.clear();
  g_ram_hook_answer = 1;

  ctx.ram_dispatch_filter = ram_filter;
  ctx.ram_dispatch_notify = ram_notify;
  g_ram_filter_answer = 0;  // the hook is skipped, the dispatch goes on
  runtime_dispatch(0x03000100);
  EXPECT_TRUE(g_ram_hook_calls.empty());
  EXPECT_TRUE(g_ram_notified.empty());
  EXPECT_EQ(g_cpu.R[11], 2u);

  g_ram_filter_answer = 1;  // passed: told, then the hook runs it
  runtime_dispatch(0x03000100);
  EXPECT_EQ(g_ram_notified, std::vector<uint32_t>{0x03000100});
  EXPECT_EQ(g_ram_hook_calls.size(), 1u);
  // Still 2 from the first dispatch: this time the hook answered 1, so the main table's function
  // did not run again.
  EXPECT_EQ(g_cpu.R[11], 2u);

  // A nonzero answer from this filter ends the dispatch before any table row is used, for ROM too.
  ctx.dispatch_filter = dispatch_filter_all;
  g_entries.clear();
  runtime_dispatch(0x08000100);
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_TRUE(g_entries.empty());
}

int force_all(uint32_t, uint32_t) { return 1; }

// The address has a translation, so reaching the bridge shows that the force hook outranks the
// tables. The death test runs the dispatch in a child process, which keeps the abort away from the
// other tests.
TEST_F(Dispatch, ForcedInterpretationGoesToTheBridge) {
  g_runtime_force_interp_hook = force_all;
  EXPECT_DEATH(runtime_dispatch(0x08000101), "bridge interpret for pc=0x08000100 with no active bus");
}

// With a multiplayer context installed, both ways into the interpreter, forced and missed, must
// throw instead.
TEST_F(Dispatch, MultiplayerContextNeedsNativeCoverage) {
  korvane::RuntimeArmContext ctx;
  g_resumable_context = &ctx;
  g_runtime_force_interp_hook = force_all;
  try {
    runtime_dispatch(0x08000100);
    FAIL() << "no throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "multiplayer requires native dispatch coverage");
  }
  g_runtime_force_interp_hook = nullptr;
  stubs().try_dispatch_answer = 0;
  struct Case {
    bool thumb;
    const char* text;
  } cases[] = {{false, "multiplayer native dispatch entry is missing: 08fe0000 (ARM)"},
               {true, "multiplayer native dispatch entry is missing: 08fe0000 (Thumb)"}};
  // The target is odd in both cases, yet the message names the mode from CPSR and prints the
  // address with bit 0 clear.
  for (const Case& c : cases) {
    set_thumb(c.thumb);
    try {
      runtime_dispatch(0x08FE0001);
      FAIL() << "no throw";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // The legacy interrupt context is not a multiplayer one.
  g_legacy_irq_context_active = true;
  stubs().try_dispatch_answer = 1;
  EXPECT_NO_THROW(runtime_dispatch(0x08FE0000));
}

TEST_F(Dispatch, MissGoesToTheMissBridgeAtTheTargetWithBitZeroClear) {
  // Other tests can return to kExit because the stub accepts it; answering 0 leaves the bridge as
  // the only way on.
  stubs().try_dispatch_answer = 0;
  EXPECT_DEATH(runtime_dispatch(0x08FF0001), "bridge interpret for pc=0x08FF0000 with no active bus");
}

// The exchange is logged first and then the dispatch it leads to. In both, pc is the address with
// bit 0 clear and addr the target as given. The T bit is already set in the second entry because
// the mode changes before the dispatch.
TEST_F(Dispatch, TracesDispatchAndExchange) {
  g_runtime_trace_enabled = 1;
  g_cpu.R[8] = 0;
  runtime_dispatch_with_exchange(0x08000301);
  std::vector<RuntimeTraceEntry> t = trace();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0].kind, RUNTIME_TRACE_EXCHANGE);
  EXPECT_EQ(t[0].pc, 0x08000300u);
  EXPECT_EQ(t[0].addr, 0x08000301u);
  EXPECT_EQ(t[1].kind, RUNTIME_TRACE_DISPATCH);
  EXPECT_EQ(t[1].pc, 0x08000300u);
  EXPECT_EQ(t[1].addr, 0x08000301u);
  EXPECT_EQ(t[1].cpsr & CPSR_T_BIT, CPSR_T_BIT);
}

// The call pushes a return entry, and the callee's return to 0x08000404 matches it and goes back
// to the host caller without a dispatch. R[3] counts a step after the call, so 1 shows that the
// caller went on.
TEST_F(Dispatch, ArmCallAndReturnArePlainHostCallAndReturn) {
  g_runtime_trace_enabled = 1;
  runtime_dispatch(0x08000400);
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[3], 1u);
  EXPECT_EQ(g_cpu.R[14], 0x08000404u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(g_cpu.R[15], kExit);
  std::vector<uint32_t> calls;  // (aux) of the call-return events
  for (const RuntimeTraceEntry& e : trace())
    if (e.kind == RUNTIME_TRACE_CALL) calls.push_back(e.aux);
  EXPECT_EQ(calls, (std::vector<uint32_t>{1, 2}));
  // Entries: the caller, then the callee it called directly.
  EXPECT_EQ(g_entries, (std::vector<uint32_t>{0x08000400, 0x08000100}));
}

// The return address is 0x08000504 with bit 0 set to mark Thumb. The return must still match its
// entry, and R[8] is odd so that the final exit stays in Thumb.
TEST_F(Dispatch, ThumbCallLeavesLrOddAndTheReturnClearsBit0) {
  set_thumb(true);
  g_cpu.R[8] = kExit | 1;
  runtime_dispatch(0x08000500);
  EXPECT_EQ(g_cpu.R[7], 1u);
  EXPECT_EQ(g_cpu.R[3], 1u);
  EXPECT_EQ(g_cpu.R[14], 0x08000505u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(stubs().tried.back(), std::make_pair(kExit, 1u));
}

std::vector<uint32_t> g_swi_numbers;
bool record_swi(uint32_t number) {
  g_swi_numbers.push_back(number);
  return false;
}

// R[15] ends at 0x08000708, not at the caller's return address, so the caller must drop its return
// entry and return too. Going on would run guest code that control never came back to.
TEST_F(Dispatch, CallEndingInSwiUnwindsTheWholeChain) {
  g_swi_numbers.clear();
  g_bios_hle_hook = record_swi;
  runtime_dispatch(0x08000800);
  EXPECT_EQ(g_swi_numbers, std::vector<uint32_t>{5});
  EXPECT_EQ(g_cpu.R[9], 1u);
  EXPECT_EQ(g_cpu.R[3], 0u);  // the caller returned instead of continuing
  EXPECT_EQ(g_cpu.R[15], 0x08000708u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_TRUE(stubs().tried.empty());
}

// ---- Yields and suspension ----

uint32_t g_yield_at = 0;
// Disarms itself before yielding. The resumed function asks again at the same address, and a
// lasting answer of 1 would stop it there forever.
int yield_once_at(uint32_t pc) {
  if (pc != g_yield_at) return 0;
  g_yield_at = 0;
  return 1;
}

class Suspension : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    g_runtime_native_instruction_override = yield_once_at;
  }
};

// Without return-yield mode a yield leaves by exception, with R[15] at the instruction that has
// not run yet. Dispatching R[15] then completes the function: each counter ends at 1 and the entry
// hook fires once.
TEST_F(Suspension, YieldOutsideReturnYieldThrowsAndTheInstructionRunsOnceLater) {
  g_yield_at = 0x08000108;
  EXPECT_THROW(runtime_dispatch(0x08000100), korvane::RuntimeDispatchYield);
  EXPECT_EQ(g_cpu.R[15], 0x08000108u);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[2], 0u);
  EXPECT_FALSE(g_dispatch_suspended);
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[2], 1u);
  EXPECT_EQ(g_entries, std::vector<uint32_t>{0x08000100});
}

TEST_F(Suspension, YieldInReturnYieldSuspendsUntilCleared) {
  korvane::runtime_set_return_yield(true);
  g_yield_at = 0x08000108;
  runtime_dispatch(0x08000100);
  EXPECT_TRUE(g_dispatch_suspended);
  EXPECT_EQ(g_suspended_pc, 0x08000108u);
  EXPECT_EQ(g_cpu.R[2], 0u);
  // While suspended a dispatch only puts R[15] back.
  g_cpu.R[15] = 0x12345678;
  // The function at 0x08000200 would change R[4], so 0 there shows that the suspended dispatch ran
  // nothing.
  runtime_dispatch(0x08000200);
  runtime_dispatch_tail();
  EXPECT_EQ(g_cpu.R[15], 0x08000108u);
  EXPECT_EQ(g_cpu.R[4], 0u);
  EXPECT_TRUE(korvane::runtime_dispatch_suspended());

  // Setting the mode also clears the suspension, even when the mode was already on. Each new slice
  // has to start this way, or its dispatches do nothing.
  korvane::runtime_set_return_yield(true);
  EXPECT_FALSE(korvane::runtime_dispatch_suspended());
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(g_cpu.R[2], 1u);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[15], kExit);
}

TEST_F(Suspension, SuspendedCallKeepsItsReturnEntryForTheLaterReturn) {
  korvane::runtime_set_return_yield(true);
  g_yield_at = 0x08000108;  // inside the callee of the BL at 0x08000400
  runtime_dispatch(0x08000400);
  EXPECT_EQ(g_cpu.R[15], 0x08000108u);
  ASSERT_EQ(runtime_call_stack_depth(), 1u);  // the cancel during suspension popped nothing
  EXPECT_EQ(runtime_call_stack_data()[0], 0x08000404u);

  // Next slice: the callee resumes; its return finds the entry and returns.
  korvane::runtime_set_return_yield(true);
  // The host frame of the caller is gone, so the callee's return ends this dispatch with R[15] at
  // 0x08000404. The caller is then entered through its resume row.
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(g_cpu.R[2], 1u);
  EXPECT_EQ(g_cpu.R[15], 0x08000404u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  // And the caller continues from its return address.
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(g_cpu.R[3], 1u);
  EXPECT_EQ(g_cpu.R[15], kExit);
}

TEST_F(Suspension, CancelWhileSuspendedPopsNothing) {
  runtime_call_push_return(0x08001000);
  runtime_call_push_return(0x08002000);
  korvane::runtime_set_return_yield(true);
  g_cpu.R[15] = 0x08005000;
  // Saves the current R[15] as the place to resume; the cancel below puts that value back over
  // 0x08009999.
  EXPECT_TRUE(korvane::runtime_suspend_dispatch());
  g_cpu.R[15] = 0x08009999;
  runtime_call_cancel_return(0x08002000);
  EXPECT_EQ(runtime_call_stack_depth(), 2u);
  EXPECT_EQ(g_cpu.R[15], 0x08005000u);
  korvane::runtime_set_return_yield(true);
  runtime_call_cancel_return(0x08002000);
  EXPECT_EQ(runtime_call_stack_depth(), 1u);
}

// A break ends the dispatch by a plain return, with neither an exception nor a suspension, and
// leaves R[15] at the instruction still to run.
TEST_F(Suspension, BreakAddressStopsBeforeTheInstruction) {
  g_runtime_break_pc = 0x08000104;
  runtime_dispatch(0x08000100);
  EXPECT_EQ(g_cpu.R[15], 0x08000104u);
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[1], 0u);
  EXPECT_FALSE(g_dispatch_suspended);
}

// ---- Tail transfers ----

uint64_t g_hops = 0;
// The lowest and highest frame address seen. They start at opposite extremes so that the first
// call sets both.
uintptr_t g_frame_low = UINTPTR_MAX;
uintptr_t g_frame_high = 0;
// Its own frame address stands for the depth of the host stack at each function entry, so the
// spread between lowest and highest shows any growth.
void count_hop(uint32_t) {
  ++g_hops;
  auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (frame < g_frame_low) g_frame_low = frame;
  if (frame > g_frame_high) g_frame_high = frame;
}

TEST_F(Dispatch, TenMillionHopJumpLoopRunsInConstantHostStack) {
  if (!KORVANE_HAS_MUSTTAIL) GTEST_SKIP() << "this compiler does not guarantee tail calls";
  // 08000900 tail-calls 08000A00, which jumps back through the dispatcher;
  // entries = 2 * r0 - 1, so r0 = 5000001 makes 10,000,000 hops.
  g_cpu.R[0] = 5000001;
  g_cpu.R[5] = 0x08000900;
  g_hops = 0;
  g_frame_low = UINTPTR_MAX;
  g_frame_high = 0;
  g_runtime_fn_entry_hook = count_hop;
  runtime_dispatch(0x08000900);
  // Entries are one more than hops, since the first entry is not a jump. On a small scale, r0 = 2
  // gives three entries: 08000900, 08000A00, 08000900.
  EXPECT_EQ(g_hops, 10000001u);
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_EQ(g_cpu.R[1], 5000000u);
  EXPECT_EQ(g_cpu.R[15], kExit);
  // The allowance covers small differences between the frames the hook is called from. One
  // leftover frame per jump would exceed it within a few dozen hops.
  EXPECT_LE(g_frame_high - g_frame_low, 256u) << "host stack grew with the guest jumps";
}

}  // namespace
