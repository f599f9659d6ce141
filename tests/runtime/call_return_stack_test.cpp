/*
 * Exercises the stack of return addresses that translated calls push and their returns look up. A
 * return that finds its address drops that entry and those above it, and a cancel drops only a
 * matching top entry. Two marks bound this: entries below g_call_return_floor are out of reach,
 * and entries under the hostless mark have no live host frame behind them. When all 1024 places
 * are taken, a push may evict hostless entries above the floor, and if there are none it aborts.
 * The tests compare depth, contents, trace events and the text on stderr.
 */
#include "runtime/call_return_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::RuntimeTest;

enum class Op { Push, Return, Cancel, Floor };

// The aux codes in the tables are 1 for a push, 2 for a return to the top entry, 3 for a return
// that finds nothing, 4 for a cancel and 5 for a return to a deeper entry. The event value is the
// depth after a push, but the depth before a return or cancel.
struct Step {
  Op op;
  uint32_t addr;         // address, or the floor for Op::Floor
  bool returns;          // result of Op::Return
  uint32_t depth_after;  // depth after the step
  uint32_t aux;          // aux of the call event the step traces, 0 = none
  // For a return that finds nothing this is the top entry, or 0xFFFFFFFF when the stack is empty.
  uint32_t event_addr;   // addr of that event
  uint32_t event_value;  // value of that event
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

class CallReturnStack : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_runtime_trace_enabled = 1;
  }
  // The newest trace event, if it is newer than `seen`.
  bool newest_event(uint32_t seen, RuntimeTraceEntry* out) {
    std::vector<RuntimeTraceEntry> all(kTraceRingSize);
    uint32_t n = runtime_trace_copy_recent(all.data(), kTraceRingSize);
    // The copy runs from oldest to newest, so the last entry is the one to look at. Comparing its
    // seq with the one seen before tells a step that traced nothing from one that did.
    if (n == 0 || all[n - 1].seq <= seen) return false;
    *out = all[n - 1];
    return true;
  }
};

TEST_F(CallReturnStack, PushReturnCancelSequences) {
  const uint32_t A = 0x08001000, B = 0x08002000, C = 0x08003000, X = 0x08009000;
  // The floor is an index. With floor 2, A and B at indexes 0 and 1 cannot be returned to or
  // cancelled, while C, pushed to index 2, can.
  const std::vector<Sequence> sequences = {
      {"call and return, bit 0 ignored",
       {{Op::Push, A, false, 1, 1, A, 1},
        {Op::Push, B | 1, false, 2, 1, B, 2},
        {Op::Return, B | 1, true, 1, 2, B, 2},
        {Op::Return, A, true, 0, 2, A, 1}}},
      {"return to a deeper entry drops the frames above it",
       {{Op::Push, A, false, 1, 1, A, 1},
        {Op::Push, B, false, 2, 1, B, 2},
        {Op::Push, C, false, 3, 1, C, 3},
        {Op::Return, A, true, 0, 5, A, 3}}},
      {"return not pending",
       {{Op::Return, X, false, 0, 3, 0xFFFFFFFF, 0},
        {Op::Push, A, false, 1, 1, A, 1},
        {Op::Return, X, false, 1, 3, A, 1}}},
      {"cancel pops only a matching top entry",
       {{Op::Push, A, false, 1, 1, A, 1},
        {Op::Push, B, false, 2, 1, B, 2},
        {Op::Cancel, A, false, 2, 0, 0, 0},
        {Op::Cancel, B | 1, false, 1, 4, B, 2},
        {Op::Cancel, A, false, 0, 4, A, 1},
        {Op::Cancel, A, false, 0, 0, 0, 0}}},
      {"nothing below the floor is returned to or cancelled",
       {{Op::Push, A, false, 1, 1, A, 1},
        {Op::Push, B, false, 2, 1, B, 2},
        {Op::Floor, 2, false, 2, 0, 0, 0},
        {Op::Return, A, false, 2, 3, B, 2},
        {Op::Cancel, B, false, 2, 0, 0, 0},
        {Op::Push, C, false, 3, 1, C, 3},
        {Op::Return, B, false, 3, 3, C, 3},
        {Op::Return, C, true, 2, 2, C, 3}}},
      {"the entry at the floor index is the interrupting code's own",
       {{Op::Push, A, false, 1, 1, A, 1},
        {Op::Floor, 1, false, 1, 0, 0, 0},
        {Op::Push, B, false, 2, 1, B, 2},
        {Op::Push, C, false, 3, 1, C, 3},
        {Op::Return, B, true, 1, 5, B, 3}}},
  };
  for (const Sequence& seq : sequences) {
    // Run again by hand for each sequence, since the framework calls it once per test and the
    // depth, floor and trace must not carry over.
    SetUp();
    uint32_t seen = 0;
    for (size_t i = 0; i < seq.steps.size(); ++i) {
      const Step& s = seq.steps[i];
      SCOPED_TRACE(std::string(seq.name) + ", step " + std::to_string(i));
      switch (s.op) {
        case Op::Push: runtime_call_push_return(s.addr); break;
        case Op::Return: EXPECT_EQ(runtime_call_should_return(s.addr), s.returns); break;
        case Op::Cancel: runtime_call_cancel_return(s.addr); break;
        case Op::Floor: g_call_return_floor = s.addr; break;
      }
      EXPECT_EQ(runtime_call_stack_depth(), s.depth_after);
      RuntimeTraceEntry e{};
      bool traced = newest_event(seen, &e);
      // Checked both ways: a step with aux 0 must not trace at all.
      ASSERT_EQ(traced, s.aux != 0);
      if (!traced) continue;
      seen = e.seq;
      EXPECT_EQ(e.kind, RUNTIME_TRACE_CALL);
      EXPECT_EQ(e.pc, s.addr & ~1u);
      EXPECT_EQ(e.aux, s.aux);
      EXPECT_EQ(e.addr, s.event_addr);
      EXPECT_EQ(e.value, s.event_value);
    }
  }
}

TEST_F(CallReturnStack, RestoreMarksEntriesHostlessAndReturnsLowerTheMark) {
  std::vector<uint32_t> values(1100);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = 0x08000000 + 4 * i;
  g_call_return_floor = 7;
  runtime_call_stack_restore(values.data(), 1100);
  // Of the 1100 values the first 1024 are kept and the rest are dropped.
  EXPECT_EQ(runtime_call_stack_depth(), 1024u);
  EXPECT_EQ(korvane::runtime_call_stack_hostless(), 1024u);
  EXPECT_EQ(g_call_return_floor, 7u);
  EXPECT_EQ(runtime_call_stack_data()[1023], values[1023]);

  runtime_call_stack_restore(values.data(), 3);
  EXPECT_EQ(runtime_call_stack_depth(), 3u);
  // A floor of 7 would put all three entries out of reach, so it is lowered before the return.
  g_call_return_floor = 0;
  // Finds index 1 and drops indexes 1 and 2. The hostless mark may not stand above the depth, so
  // it falls from 3 to 1 as well.
  EXPECT_TRUE(runtime_call_should_return(values[1]));
  EXPECT_EQ(runtime_call_stack_depth(), 1u);
  EXPECT_EQ(korvane::runtime_call_stack_hostless(), 1u);
  runtime_call_cancel_return(values[0]);
  EXPECT_EQ(korvane::runtime_call_stack_hostless(), 0u);
  runtime_call_stack_restore(nullptr, 0);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(CallReturnStack, FullStackEvictsHalfTheHostlessEntriesAboveTheFloor) {
  struct Case {
    uint32_t floor;
    uint32_t evicted;
  } cases[] = {{0, 512}, {100, 462}, {1023, 1}};
  for (const Case& c : cases) {
    SetUp();
    std::vector<uint32_t> values(1024);
    for (uint32_t i = 0; i < 1024; ++i) values[i] = 0x08000000 + 4 * i;
    runtime_call_stack_restore(values.data(), 1024);
    g_call_return_floor = c.floor;
    testing::internal::CaptureStderr();
    runtime_call_push_return(0x08F00001);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "runtime_arm: evicted " + std::to_string(c.evicted) +
                       " host-less call-return entries at return_pc=0x08F00000 (eviction #1)\n");
    const uint32_t depth = 1024 - c.evicted + 1;
    ASSERT_EQ(runtime_call_stack_depth(), depth);
    EXPECT_EQ(korvane::runtime_call_stack_hostless(), 1024 - c.evicted);
    const uint32_t* s = runtime_call_stack_data();
    for (uint32_t i = 0; i < c.floor; ++i) ASSERT_EQ(s[i], values[i]) << i;
    // Entries above the gap slide down in order: with floor 100, index 100 now holds what was at
    // 562.
    for (uint32_t i = c.floor; i + 1 < depth; ++i) ASSERT_EQ(s[i], values[i + c.evicted]) << i;
    EXPECT_EQ(s[depth - 1], 0x08F00000u);
    EXPECT_EQ(g_runtime_call_return_evictions, 1u);

    std::vector<RuntimeTraceEntry> t(kTraceRingSize);
    t.resize(runtime_trace_copy_recent(t.data(), kTraceRingSize));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].aux, 6u);
    EXPECT_EQ(t[0].pc, 0x08F00000u);
    EXPECT_EQ(t[0].addr, c.evicted);
    // The depth between the eviction and the push: 512 for floor 0. The eviction is therefore
    // traced before the push.
    EXPECT_EQ(t[0].value, depth - 1);
    EXPECT_EQ(t[1].aux, 1u);
  }
}

TEST_F(CallReturnStack, EvictionIsReportedAtPowersOfTwo) {
  g_runtime_trace_enabled = 0;
  testing::internal::CaptureStderr();
  for (int eviction = 1; eviction <= 4; ++eviction) {
    korvane::runtime_mark_call_stack_hostless();
    while (runtime_call_stack_depth() < kCallReturnStackSize) runtime_call_push_return(0x08000100);
    // Entries just pushed count as live. Without this mark the first round would have nothing to
    // evict, and the push below would abort.
    korvane::runtime_mark_call_stack_hostless();
    runtime_call_push_return(0x08000200);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(eviction #1)"), std::string::npos);
  EXPECT_NE(err.find("(eviction #2)"), std::string::npos);
  // The third eviction is silent, since 3 is not a power of two, but it still counts in the total
  // of 4.
  EXPECT_EQ(err.find("(eviction #3)"), std::string::npos);
  EXPECT_NE(err.find("(eviction #4)"), std::string::npos);
  EXPECT_EQ(g_runtime_call_return_evictions, 4u);
}

int g_yield_depth = 0;
// Asks for a yield once the stack holds exactly g_yield_depth entries; the argument plays no part.
int yield_at_depth(uint32_t) { return runtime_call_stack_depth() == static_cast<uint32_t>(g_yield_depth); }

// The fixture at 0x08000B00 calls itself with BL until something stops it.
TEST_F(CallReturnStack, EntriesOfAnUnwoundSliceAreEvictedOnceMarked) {
  g_runtime_trace_enabled = 0;
  korvane::runtime_set_return_yield(true);
  g_yield_depth = 1024;
  g_runtime_native_instruction_override = yield_at_depth;
  runtime_dispatch(0x08000B00);
  // Every frame returned; the suspension kept all their entries.
  ASSERT_EQ(runtime_call_stack_depth(), 1024u);
  EXPECT_EQ(g_cpu.R[15], 0x08000B00u);

  // Next slice: no translated frame is alive.
  g_runtime_native_instruction_override = nullptr;
  korvane::runtime_set_return_yield(true);
  // The unwound entries still count as live until this call. Without it the push would abort as in
  // the next test; with it, 1024 - 512 + 1 = 513 entries remain.
  korvane::runtime_mark_call_stack_hostless();
  testing::internal::CaptureStderr();
  runtime_call_push_return(0x08000B04);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(runtime_call_stack_depth(), 513u);
  EXPECT_EQ(g_runtime_call_return_evictions, 1u);
  EXPECT_NE(err.find("evicted 512 host-less call-return entries"), std::string::npos);
}

TEST_F(CallReturnStack, FullStackOfLiveFramesAborts) {
  // Nothing yields here, so the calls nest until the stack is full. The statement runs in a child
  // process, so the abort does not end the test program.
  EXPECT_DEATH(runtime_dispatch(0x08000B00),
               "runtime_arm: generated call-return stack overflow at return_pc=0x08000B04\n"
               "runtime_trace: last 96 event");
}

TEST_F(CallReturnStack, FullStackWithMarkAtTheFloorAborts) {
  std::vector<uint32_t> values(1024, 0x08000100);
  runtime_call_stack_restore(values.data(), 1024);
  // All entries are hostless, but a floor of 1024 leaves 1024 - 1024 = 0 that may be evicted. The
  // push must abort rather than drop entries of the interrupted code.
  g_call_return_floor = 1024;
  EXPECT_DEATH(runtime_call_push_return(0x08000300), "call-return stack overflow at return_pc=0x08000300");
}

}  // namespace
