/*
 * Saves the runtime's execution state, loads it back and checks what survives. A RuntimeArmContext
 * carries the registers, the call-return stack, the interrupt depths and the hooks; a
 * RuntimeIrqState carries the interrupt continuations with their return floor. Both act on the
 * runtime's globals, so a test sets these by hand, calls the capture or restore function and reads
 * them again. Continuations live in whichever context is installed as g_resumable_context, the
 * legacy one or a caller's own. Bad input must throw and leave the globals as they were.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::RuntimeArmContext;
using korvane::RuntimeIrqContinuation;
using korvane::RuntimeIrqState;
using korvane::test::make_machine;
using korvane::test::RuntimeTest;

class Contexts : public RuntimeTest {
 protected:
  static void push_stack(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) runtime_call_push_return(0x08000000u + 0x10 * i);
  }
};

uint32_t imm_hook(uint32_t, uint32_t imm) { return imm; }
int read_hook(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
int ram_hook(uint32_t, uint32_t) { return 0; }
int interp_hook(uint32_t, uint32_t) { return 0; }
void entry_hook(uint32_t) {}
bool hle_hook(uint32_t) { return false; }

TEST_F(Contexts, ArmContextRoundTrip) {
  for (uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = 0x1000 + i;
  g_cpu.cpsr = 0x6000003F;
  g_cpu.spsr[2] = 0x1F;
  push_stack(5);
  g_call_return_floor = 2;
  g_irq_nest_depth = 1;
  g_irq_iret_depth = 1;
  g_runtime_resume_pc = 0x08000104;
  g_runtime_irq_from_halt = 1;
  g_runtime_irq_entries = 42;
  g_runtime_thumb_alu_imm_override = imm_hook;
  g_runtime_bus_read_override = read_hook;
  g_runtime_ram_dispatch_hook = ram_hook;
  g_runtime_force_interp_hook = interp_hook;
  g_runtime_fn_entry_hook = entry_hook;
  g_bios_hle_hook = hle_hook;
  RuntimeArmContext saved;
  korvane::runtime_capture_arm_context(saved);
  EXPECT_EQ(saved.call_return_stack.size(), 5u);
  EXPECT_TRUE(saved.irq_continuations.empty()) << "not part of the capture";

  // Another machine runs in between.
  korvane::test::reset_runtime();
  push_stack(1);
  g_runtime_force_interp_step_active = 1;
  RuntimeArmContext restorable = saved;
  // A depth of 1 with no continuations would be refused, as the case of that name below shows, so
  // the copy drops to 0 before the restore.
  restorable.irq_nest_depth = 0;  // its own continuation list is empty
  korvane::runtime_restore_arm_context(restorable);

  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(g_cpu.R[i], 0x1000 + i);
  EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu);
  EXPECT_EQ(g_cpu.spsr[2], 0x1Fu);
  // The restore replaces the stack instead of adding to it: the entry pushed in between is gone
  // and the saved five are back, all counted as hostless. The fifth is 0x08000000 + 0x10 * 4.
  ASSERT_EQ(runtime_call_stack_depth(), 5u);
  EXPECT_EQ(runtime_call_stack_data()[4], 0x08000040u);
  EXPECT_EQ(korvane::runtime_call_stack_hostless(), 5u);
  EXPECT_EQ(g_call_return_floor, 2u);
  EXPECT_EQ(g_irq_iret_depth, 1u);
  EXPECT_EQ(g_runtime_resume_pc, 0x08000104u);
  EXPECT_EQ(g_runtime_irq_from_halt, 1u);
  EXPECT_EQ(g_runtime_irq_entries, 42u);
  EXPECT_EQ(g_runtime_thumb_alu_imm_override, imm_hook);
  EXPECT_EQ(g_runtime_bus_read_override, read_hook);
  EXPECT_EQ(g_runtime_ram_dispatch_hook, ram_hook);
  EXPECT_EQ(g_runtime_force_interp_hook, interp_hook);
  EXPECT_EQ(g_runtime_fn_entry_hook, entry_hook);
  EXPECT_EQ(g_bios_hle_hook, hle_hook);
  EXPECT_EQ(g_runtime_force_interp_step_active, 0);
  EXPECT_EQ(g_resumable_context, nullptr) << "the installed context is not changed";
}

TEST_F(Contexts, InvalidArmContextChangesNothing) {
  struct Case {
    const char* name;
    uint32_t entries, floor, nest;
    size_t continuations;
    // In these initialisers the last three values are the floor, the call depth and the saved iret
    // depth. Depth 4 exceeds a stack of 3 entries, and floor 3 exceeds its own depth of 2.
    RuntimeIrqContinuation c;
    const char* message;
  } cases[] = {
      {"too many entries", 1025, 0, 0, 0, {}, "invalid runtime execution context"},
      {"floor above the entries", 3, 4, 0, 0, {}, "invalid runtime execution context"},
      {"depth without continuations", 3, 0, 1, 0, {}, "invalid runtime execution context"},
      {"continuation above the stack", 3, 0, 1, 1, {0, 0, 0, 0, 0, 0, 4, 0}, "invalid IRQ continuation"},
      {"continuation floor above its depth", 3, 0, 1, 1, {0, 0, 0, 0, 0, 3, 2, 0}, "invalid IRQ continuation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korvane::test::reset_runtime();
    // Two entries, while the contexts bring 3 or 1025, so a stack that was already overwritten
    // would show in the depth.
    push_stack(2);
    g_cpu.R[0] = 77;
    RuntimeArmContext ctx;
    ctx.call_return_stack.assign(c.entries, 0x08000000u);
    ctx.call_return_floor = c.floor;
    ctx.irq_nest_depth = c.nest;
    ctx.irq_continuations.assign(c.continuations, c.c);
    try {
      korvane::runtime_restore_arm_context(ctx);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(g_cpu.R[0], 77u);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
  }
}

// The restore takes the nest depth from the number of continuations, here 2. The four stack
// entries must exist first: the second continuation has call depth 4 and the state's floor is 4,
// and neither may lie above the stack.
TEST_F(Contexts, IrqStateRoundTripInstallsTheLegacyContext) {
  push_stack(4);
  RuntimeIrqState state;
  state.continuations = {{1, 2, 3, 4, 12, 0, 2, 0}, {5, 6, 7, 8, 13, 2, 4, 1}};
  state.floor = 4;
  state.iret_depth = 1;
  korvane::runtime_restore_irq_state(state);
  EXPECT_TRUE(korvane::runtime_legacy_irq_continuation_active());
  EXPECT_TRUE(korvane::runtime_return_yield());
  EXPECT_EQ(g_irq_nest_depth, 2u);
  EXPECT_EQ(g_call_return_floor, 4u);

  // Capturing at nest depth 2 works here because the installed context holds the continuations;
  // IrqStateRefusals shows the same call throwing when there is none.
  const RuntimeIrqState back = korvane::runtime_capture_irq_state();
  ASSERT_EQ(back.continuations.size(), 2u);
  EXPECT_EQ(back.continuations[1].r12, 13u);
  EXPECT_EQ(back.continuations[1].saved_iret_depth, 1u);
  EXPECT_EQ(back.floor, 4u);
  EXPECT_EQ(back.iret_depth, 1u);

  // An empty state uninstalls it.
  korvane::runtime_restore_irq_state(RuntimeIrqState{});
  EXPECT_FALSE(korvane::runtime_has_resumable_context());
  EXPECT_EQ(g_irq_nest_depth, 0u);
}

TEST_F(Contexts, IrqStateRefusals) {
  push_stack(2);
  // A synchronous interrupt keeps its state on the host stack.
  g_irq_nest_depth = 1;
  try {
    korvane::runtime_capture_irq_state();
    ADD_FAILURE() << "captured";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "snapshot inside synchronous IRQ");
  }
  g_irq_nest_depth = 0;

  struct Case {
    RuntimeIrqState state;
    const char* message;
  } cases[] = {
      {{{}, 3, 0}, "invalid saved IRQ return floor"},
      {{{{0, 0, 0, 0, 0, 0, 3, 0}}, 0, 0}, "invalid saved IRQ continuation"},
      {{{{0, 0, 0, 0, 0, 2, 1, 0}}, 0, 0}, "invalid saved IRQ continuation"},
  };
  // With 2 entries on the stack, a floor of 3 and a call depth of 3 are both too high; in the last
  // case the floor of 2 lies above the continuation's own depth of 1.
  for (const Case& c : cases) {
    try {
      korvane::runtime_restore_irq_state(c.state);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(g_call_return_floor, 0u);
    EXPECT_FALSE(korvane::runtime_has_resumable_context());
  }
}

TEST_F(Contexts, IrqStateGoesToAnInstalledExternalContext) {
  RuntimeArmContext external;
  korvane::runtime_set_resumable_context(&external);
  push_stack(1);
  RuntimeIrqState state;
  state.continuations = {{9, 0, 0, 0, 0, 0, 1, 0}};
  korvane::runtime_restore_irq_state(state);
  EXPECT_EQ(g_resumable_context, &external);
  ASSERT_EQ(external.irq_continuations.size(), 1u);
  EXPECT_EQ(external.irq_continuations[0].r0, 9u);
  EXPECT_TRUE(g_legacy_irq_context.irq_continuations.empty());
  // The runtime holds a bare pointer to a local, so it must be taken out before external goes out
  // of scope.
  korvane::runtime_set_resumable_context(nullptr);
}

TEST_F(Contexts, ReturnFromIrqWithAContextButNoContinuationIsRefused) {
  RuntimeArmContext external;
  korvane::runtime_set_resumable_context(&external);
  g_cpu.cpsr = 0x92;
  g_cpu.spsr[2] = 0x1F;
  EXPECT_THROW(runtime_exception_return(0x08000100u), std::logic_error);
  korvane::runtime_set_resumable_context(nullptr);
}

TEST_F(Contexts, InitResetsTheRunAndLeavesHooksAlone) {
  auto machine = make_machine();
  g_bios_hle_hook = hle_hook;
  g_force_interp = 1;
  g_runtime_force_interp_hook = interp_hook;
  push_stack(3);
  g_call_return_floor = 2;
  g_irq_nest_depth = 2;
  g_irq_iret_depth = 1;
  // The state of two interrupts in progress, set by hand: list length and nest depth agree, and
  // pointer, flag and return yield are all on, so init has each of them to clear.
  g_legacy_irq_context.irq_continuations.resize(2);
  g_resumable_context = &g_legacy_irq_context;
  g_legacy_irq_context_active = true;
  korvane::runtime_set_return_yield(true);
  g_dispatch_suspended = true;
  g_frame_present_quit = true;
  g_runtime_yielded_vblank_start = 9;

  runtime_init(&machine->bus);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(g_call_return_floor, 0u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
  EXPECT_EQ(g_irq_iret_depth, 0u);
  EXPECT_TRUE(g_legacy_irq_context.irq_continuations.empty());
  EXPECT_FALSE(korvane::runtime_has_resumable_context());
  EXPECT_FALSE(korvane::runtime_return_yield());
  EXPECT_FALSE(g_dispatch_suspended);
  EXPECT_FALSE(g_frame_present_quit);
  EXPECT_EQ(g_runtime_yielded_vblank_start, 0u);
  EXPECT_EQ(g_bios_hle_hook, hle_hook);
  EXPECT_EQ(g_force_interp, 1);
  EXPECT_EQ(g_runtime_force_interp_hook, interp_hook);
  EXPECT_EQ(korvane::active_bus(), &machine->bus);
  g_force_interp = 0;

  // The active bus belongs to the machine, which is destroyed at the end of this test, so shutdown
  // must drop the runtime's pointers to it first.
  runtime_shutdown();
  EXPECT_EQ(korvane::active_bus(), nullptr);
  EXPECT_EQ(korvane::active_ppu(), nullptr);
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), nullptr);
}

// False has two causes: nothing is active, or a continuation is still listed. Once the list is
// empty the call uninstalls the context, turns the return yield off and returns true.
TEST_F(Contexts, FinishingTheLegacyContinuationWaitsForAnEmptyList) {
  EXPECT_FALSE(korvane::runtime_finish_legacy_irq_continuation());
  g_legacy_irq_context.irq_continuations.resize(1);
  g_resumable_context = &g_legacy_irq_context;
  g_legacy_irq_context_active = true;
  korvane::runtime_set_return_yield(true);
  EXPECT_FALSE(korvane::runtime_finish_legacy_irq_continuation());
  g_legacy_irq_context.irq_continuations.clear();
  EXPECT_TRUE(korvane::runtime_finish_legacy_irq_continuation());
  EXPECT_FALSE(korvane::runtime_has_resumable_context());
  EXPECT_FALSE(korvane::runtime_return_yield());
}

}  // namespace
