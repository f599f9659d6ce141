#include "runtime/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::kExit;
using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;
using korvane::test::stubs;

constexpr uint32_t kUser = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13, kSystem = 0x1F;

// Every live and banked register gets a value naming where it lives, so a
// wrong move shows which one went where.
void fill_registers(uint32_t mode) {
  g_cpu = ArmCpuState{};
  for (uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = 0xA000 + i;
  for (uint32_t s = 0; s < 6; ++s) {
    g_cpu.r13_bank[s] = 0xD000 + s;
    g_cpu.r14_bank[s] = 0xE000 + s;
    g_cpu.spsr[s] = 0x50 + s;
  }
  for (uint32_t i = 0; i < 5; ++i) {
    g_cpu.usr_r8_r12[i] = 0xB008 + i;
    g_cpu.fiq_r8_r12[i] = 0xF008 + i;
  }
  g_cpu.cpsr = 0x60000000u | mode;
}

class Modes : public RuntimeTest {};

TEST_F(Modes, MsrBanksRegistersOnlyBetweenSlots) {
  struct Case {
    const char* name;
    uint32_t from, to;
    uint32_t r13, r14, r8;          // live after the switch
    uint32_t saved_r13, saved_r8;   // what the old mode's bank and r8 copy hold
  } cases[] = {
      // User and System share a slot: nothing moves.
      {"system->user", kSystem, kUser, 0xA00D, 0xA00E, 0xA008, 0xD000, 0xB008},
      {"system->irq", kSystem, kIrq, 0xD002, 0xE002, 0xA008, 0xA00D, 0xA008},
      {"irq->svc", kIrq, kSvc, 0xD003, 0xE003, 0xA008, 0xA00D, 0xA008},
      // FIQ has r8-r12 of its own.
      {"system->fiq", kSystem, kFiq, 0xD001, 0xE001, 0xF008, 0xA00D, 0xA008},
      {"fiq->irq", kFiq, kIrq, 0xD002, 0xE002, 0xB008, 0xA00D, 0xA008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill_registers(c.from);
    const uint32_t from_slot = korvane::runtime_mode_slot(c.from);
    runtime_msr_cpsr(0x60000000u | c.to, 0x9);
    EXPECT_EQ(g_cpu.cpsr & 0x1F, c.to);
    EXPECT_EQ(g_cpu.R[13], c.r13);
    EXPECT_EQ(g_cpu.R[14], c.r14);
    EXPECT_EQ(g_cpu.R[8], c.r8);
    EXPECT_EQ(g_cpu.r13_bank[from_slot], c.saved_r13);
    const uint32_t* old_copy = c.from == kFiq ? g_cpu.fiq_r8_r12 : g_cpu.usr_r8_r12;
    EXPECT_EQ(old_copy[0], c.saved_r8);
  }
}

TEST_F(Modes, MsrFieldsAndUserModeLimits) {
  // In User mode only the flags byte is written: no mode change, no I bit.
  fill_registers(kUser);
  runtime_msr_cpsr(0xF00000D3u, 0xF);
  EXPECT_EQ(g_cpu.cpsr, 0xF0000010u);
  EXPECT_EQ(g_cpu.R[13], 0xA00Du);
  // Elsewhere each field bit selects its byte.
  fill_registers(kSystem);
  runtime_msr_cpsr(0x000000DFu, 0x1);  // control only: I and F set
  EXPECT_EQ(g_cpu.cpsr, 0x600000DFu);
  runtime_msr_cpsr(0x12345600u, 0x6);  // extension and status bytes: the CPU has none of their bits
  EXPECT_EQ(g_cpu.cpsr, 0x600000DFu);
  // A T bit written by MSR takes effect with nothing else done.
  runtime_msr_cpsr(0x000000FFu, 0x1);
  EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, CPSR_T_BIT);
}

TEST_F(Modes, SpsrExistsOnlyInExceptionModes) {
  for (uint32_t mode : {kUser, kSystem}) {
    fill_registers(mode);
    runtime_msr_spsr(0xFFFFFFFFu, 0xF);
    EXPECT_EQ(g_cpu.spsr[0], 0x50u) << "mode " << mode;
    EXPECT_EQ(runtime_mrs_spsr(), 0x50u) << "mode " << mode;
  }
  fill_registers(kIrq);
  runtime_msr_spsr(0xF0000000u, 0x8);
  EXPECT_EQ(g_cpu.spsr[2], 0xF0000052u);
  EXPECT_EQ(runtime_mrs_spsr(), 0xF0000052u);
  EXPECT_EQ(runtime_mrs_cpsr(), g_cpu.cpsr);
  fill_registers(0x05);  // no mode of the CPU: the first slot
  EXPECT_EQ(runtime_mrs_spsr(), 0x50u);
}

TEST_F(Modes, UserRegistersFromPrivilegedModes) {
  fill_registers(kFiq);
  EXPECT_EQ(runtime_read_user_reg(9), 0xB009u);
  EXPECT_EQ(runtime_read_user_reg(13), 0xD000u);
  EXPECT_EQ(runtime_read_user_reg(14 + 16), 0xE000u);  // taken modulo 16
  EXPECT_EQ(runtime_read_user_reg(7), 0xA007u);
  runtime_write_user_reg(12, 1);
  runtime_write_user_reg(13, 2);
  EXPECT_EQ(g_cpu.usr_r8_r12[4], 1u);
  EXPECT_EQ(g_cpu.r13_bank[0], 2u);
  EXPECT_EQ(g_cpu.R[12], 0xA00Cu);

  fill_registers(kIrq);
  EXPECT_EQ(runtime_read_user_reg(9), 0xA009u);
  EXPECT_EQ(runtime_read_user_reg(14), 0xE000u);
  fill_registers(kSystem);
  EXPECT_EQ(runtime_read_user_reg(13), 0xA00Du);
  runtime_write_user_reg(14, 3);
  EXPECT_EQ(g_cpu.R[14], 3u);
}

TEST_F(Modes, ExceptionReturnRestoresModeAndBanks) {
  // From Supervisor back to System in Thumb state.
  fill_registers(kSvc);
  g_cpu.spsr[3] = 0x8000003Fu;
  runtime_exception_return(0x08000123u);
  EXPECT_EQ(g_cpu.cpsr, 0x8000003Fu);
  EXPECT_EQ(g_cpu.R[15], 0x08000123u);
  EXPECT_EQ(g_cpu.r13_bank[3], 0xA00Du);  // Supervisor's live pair stored
  EXPECT_EQ(g_cpu.R[13], 0xD000u);
  EXPECT_EQ(g_cpu.R[14], 0xE000u);

  // In User or System mode it only branches.
  fill_registers(kSystem);
  runtime_exception_return(0x08000200u);
  EXPECT_EQ(g_cpu.cpsr, 0x6000001Fu);
  EXPECT_EQ(g_cpu.R[13], 0xA00Du);
  EXPECT_EQ(g_cpu.R[15], 0x08000200u);

  // The restore without a branch.
  fill_registers(kIrq);
  g_cpu.spsr[2] = 0x1F;
  runtime_restore_cpsr_from_spsr();
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  EXPECT_EQ(g_cpu.R[15], 0xA00Fu);
  EXPECT_EQ(g_cpu.R[13], 0xD000u);
}

TEST_F(Modes, ExceptionReturnRefillIsTheTargetsFetchInTheRestoredWidth) {
  g_runtime_waits.n16[8] = 4;
  g_runtime_waits.s16[8] = 2;
  g_runtime_waits.n32[8] = 8;
  g_runtime_waits.s32[8] = 4;
  fill_registers(kIrq);
  g_cpu.spsr[2] = 0x3F;  // back to Thumb
  EXPECT_EQ(runtime_exception_return_refill(0x08000100u), 6u);
  g_cpu.spsr[2] = 0x1F;
  EXPECT_EQ(runtime_exception_return_refill(0x08000100u), 12u);
  EXPECT_EQ(runtime_exception_return_refill(0x10000000u), 0u);
  fill_registers(kSystem);  // no SPSR: the CPSR's own T bit
  g_cpu.cpsr |= CPSR_T_BIT;
  EXPECT_EQ(runtime_exception_return_refill(0x08000100u), 6u);
}

// ---- Software interrupts ----

std::vector<uint32_t> g_hle_numbers;
bool g_hle_answer = false;
bool record_hle(uint32_t number) {
  g_hle_numbers.push_back(number);
  return g_hle_answer;
}

struct SwiEntrySeen {
  uint32_t cpsr = 0, r13 = 0, r14 = 0, spsr = 0;
  int count = 0;
} g_swi_seen;
void watch_swi_vector(uint32_t pc) {
  if (pc != 0x08) return;
  ++g_swi_seen.count;
  g_swi_seen = {g_cpu.cpsr, g_cpu.R[13], g_cpu.R[14], g_cpu.spsr[3], g_swi_seen.count};
}

class Swi : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    machine = make_machine();
    g_hle_numbers.clear();
    g_hle_answer = false;
    g_swi_seen = {};
    g_runtime_fn_entry_hook = watch_swi_vector;
  }
  std::unique_ptr<Machine> machine;
};

TEST_F(Swi, HleHookGetsTheNumberOfEitherStateAndCostsTheFetchPlusOne) {
  g_bios_hle_hook = record_hle;
  g_hle_answer = true;
  const uint64_t s16 = g_runtime_waits.s16[8], s32 = g_runtime_waits.s32[8];
  const uint32_t cpsr = g_cpu.cpsr;

  g_cpu.cpsr = cpsr | CPSR_T_BIT;
  g_cpu.R[15] = 0x08000102u;  // after a Thumb SWI at 0x08000100
  uint64_t before = g_runtime_cycles;
  runtime_swi(0x05);
  EXPECT_EQ(g_runtime_cycles - before, s16 + 1);

  g_cpu.cpsr = cpsr;
  g_cpu.R[15] = 0x08000104u;
  before = g_runtime_cycles;
  runtime_swi(0x050000);
  EXPECT_EQ(g_runtime_cycles - before, s32 + 1);

  EXPECT_EQ(g_hle_numbers, (std::vector<uint32_t>{5, 5}));
  EXPECT_EQ(g_cpu.cpsr, cpsr);  // handled: no mode change
  EXPECT_EQ(g_cpu.R[15], 0x08000104u);
  EXPECT_EQ(g_swi_seen.count, 0);
}

TEST_F(Swi, EntersSupervisorModeRunsTheVectorAndReturns) {
  g_bios_hle_hook = record_hle;  // declines
  g_cpu.R[13] = 0x03007E00u;
  g_cpu.R[14] = 0x08000999u;
  g_cpu.R[8] = kExit;
  g_cpu.cpsr = 0x2000005Fu;  // System, F set, carry set
  const uint64_t before = g_runtime_cycles;
  // 08000800: bl 08000700, which ends in swi 0x050000
  runtime_dispatch(0x08000800u);

  EXPECT_EQ(g_hle_numbers, std::vector<uint32_t>{5});
  ASSERT_EQ(g_swi_seen.count, 1);
  EXPECT_EQ(g_swi_seen.cpsr, 0x200000D3u);  // Supervisor, I set, T clear, F kept
  EXPECT_EQ(g_swi_seen.r13, korvane::test::kSupervisorStack);
  EXPECT_EQ(g_swi_seen.r14, 0x08000708u);  // the instruction after the SWI
  EXPECT_EQ(g_swi_seen.spsr, 0x2000005Fu);
  // The vector ran in Supervisor mode and its MOVS pc, lr came back.
  EXPECT_EQ(g_cpu.R[10], 0x10000u);
  EXPECT_EQ(g_cpu.cpsr, 0x2000005Fu);
  EXPECT_EQ(g_cpu.R[13], 0x03007E00u);
  EXPECT_EQ(g_cpu.R[14], 0x08000804u);  // System's own lr, from the BL
  EXPECT_EQ(g_cpu.r13_bank[3], korvane::test::kSupervisorStack);
  EXPECT_EQ(g_cpu.R[15], 0x08000708u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_GT(g_runtime_cycles, before);
  EXPECT_TRUE(stubs().tried.empty());
}

TEST_F(Swi, EntryChargesTheFetchPlusThreeAndReadsTheWaitFlags) {
  machine->set_iwram32(0x03007FF8u, 0x0001u);
  g_runtime_trace_enabled = 1;
  g_cpu.R[15] = 0x08000104u;
  // The vector's own instructions charge too; stop before the first one.
  g_runtime_break_pc = 0x08;
  const uint64_t before = g_runtime_cycles;
  runtime_swi(0x0B0000);
  EXPECT_EQ(g_runtime_cycles - before, g_runtime_waits.s32[8] + 3u);
  EXPECT_EQ(g_cpu.R[15], 0x08u);
  EXPECT_EQ(g_cpu.cpsr & 0x1F, kSvc);
  RuntimeTraceEntry e[4];
  const uint32_t n = runtime_trace_copy_recent(e, 4);
  ASSERT_GE(n, 1u);
  bool found = false;
  for (uint32_t i = 0; i < n; ++i)
    if (e[i].kind == RUNTIME_TRACE_SWI) {
      found = true;
      EXPECT_EQ(e[i].pc, 0x08000104u);
      EXPECT_EQ(e[i].addr, 0x0B0000u);
    }
  EXPECT_TRUE(found);
}

// ---- Synchronous interrupt entry ----

class SyncIrq : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    machine = make_machine();
    machine->set_irq_handler(korvane::test::kSimpleHandler);
    machine->bus.io.write16(0x200, 0x0008);  // IE: timer 0; IME stays 0
    machine->bus.io.request_irq(0x0008);
  }
  std::unique_ptr<Machine> machine;
};

TEST_F(SyncIrq, HandlerRunsNestedAndTheInterruptedStateComesBack) {
  for (uint32_t i = 0; i < 13; ++i) g_cpu.R[i] = 0x100 + i;
  g_cpu.R[14] = 0x08000555u;
  g_cpu.cpsr = 0x8000003Fu;  // System, Thumb, N
  g_cpu.R[15] = 0x08000502u;
  runtime_irq(0x08000502u);

  EXPECT_EQ(machine->iwram32(korvane::test::kHandlerCount), 1u);
  EXPECT_EQ(machine->iwram32(korvane::test::kHandlerSources), 0x0008u);
  EXPECT_EQ(machine->bus.io.if_reg(), 0u);  // acknowledged
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(g_cpu.R[i], 0x100 + i) << "r" << i;
  EXPECT_EQ(g_cpu.R[13], korvane::test::kSystemStack);
  EXPECT_EQ(g_cpu.R[14], 0x08000555u);
  EXPECT_EQ(g_cpu.R[15], 0x08000502u);  // SUBS pc, lr, #4 of lr = return + 4
  EXPECT_EQ(g_cpu.cpsr, 0x8000003Fu);   // back in Thumb state
  EXPECT_EQ(g_cpu.spsr[2], 0x8000003Fu);
  EXPECT_EQ(g_cpu.r13_bank[2], korvane::test::kIrqStack);
  EXPECT_EQ(g_irq_nest_depth, 0u);
  EXPECT_EQ(g_call_return_floor, 0u);
  EXPECT_EQ(g_runtime_irq_entries, 1u);
  EXPECT_FALSE(korvane::runtime_has_resumable_context());

  RuntimeIrqLogEntry log[1];
  ASSERT_EQ(runtime_irq_log_copy_recent(log, 1), 1u);
  EXPECT_EQ(log[0].source, 0x0008u);
  EXPECT_EQ(log[0].return_pc, 0x08000502u);
  EXPECT_EQ(log[0].cpsr, 0x8000003Fu);
}

TEST_F(SyncIrq, EntryInIrqModeOverwritesItsLinkAndSpsrWithoutBanking) {
  // A handler in the BIOS range takes the resumable style: the entry only
  // switches modes, records its continuation and suspends.
  machine->set_irq_handler(0x00000100u);
  g_cpu.cpsr = 0x92;
  g_cpu.R[13] = korvane::test::kIrqStack;
  g_cpu.R[14] = 0x1234;
  g_cpu.spsr[2] = 0x1F;
  g_cpu.r13_bank[2] = 0xBAD;
  runtime_irq(0x08000100u);
  EXPECT_EQ(g_cpu.R[13], korvane::test::kIrqStack);
  EXPECT_EQ(g_cpu.r13_bank[2], 0xBADu);
  EXPECT_EQ(g_cpu.R[14], 0x08000104u);
  EXPECT_EQ(g_cpu.spsr[2], 0x92u);
  EXPECT_EQ(g_cpu.R[15], 0x18u);
}

TEST_F(SyncIrq, BiosRangeHandlerStartsTheResumableStyle) {
  machine->set_irq_handler(0x00000100u);
  g_cpu.R[15] = 0x08000104u;
  runtime_irq(0x08000104u);
  EXPECT_TRUE(korvane::runtime_legacy_irq_continuation_active());
  EXPECT_TRUE(korvane::runtime_return_yield());
  EXPECT_TRUE(g_dispatch_suspended);
  EXPECT_EQ(g_suspended_pc, 0x18u);
  ASSERT_EQ(g_legacy_irq_context.irq_continuations.size(), 1u);
  EXPECT_EQ(g_legacy_irq_context.irq_continuations[0].call_depth, 0u);
  EXPECT_EQ(g_irq_nest_depth, 1u);
  EXPECT_FALSE(korvane::runtime_finish_legacy_irq_continuation()) << "its list is not empty";

  // While the interpreter force-steps, the same handler runs synchronously.
  runtime_init(&machine->bus);
  g_cpu.cpsr = 0x1F;
  g_cpu.R[13] = korvane::test::kSystemStack;
  g_cpu.R[10] = 0;
  g_runtime_force_interp_step_active = 1;
  runtime_irq(0x08000104u);
  EXPECT_FALSE(korvane::runtime_has_resumable_context());
  EXPECT_EQ(g_cpu.R[10], 1u);  // 00000100 ran
  EXPECT_EQ(g_cpu.R[15], 0x08000104u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
}

int compiled_code_ran(uint32_t, uint32_t) { return 1; }

TEST_F(SyncIrq, HandlerThatNeverReturnsIsAbandonedInTheInterruptedMode) {
  // The handler leaves through r8 to an address compiled code "runs": it
  // never reaches the BIOS's exception return.
  machine->set_irq_handler(0x08000C00u);
  g_runtime_overlay_hooks.try_dispatch = compiled_code_ran;
  g_cpu.R[8] = kExit;
  g_cpu.cpsr = 0x6000001F;
  g_cpu.R[0] = 7;
  g_cpu.R[14] = 0x08000777u;
  g_cpu.R[15] = 0x08000104u;
  testing::internal::CaptureStderr();
  runtime_irq(0x08000104u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("runtime_irq: handler at depth 1 did not iret after 4000000 dispatches (iret_depth=0, "
                     "nest_depth=1, R15=0x08FF0000, cpsr=0x60000092) \xE2\x80\x94 abandoning\n"),
            std::string::npos)
      << err;
  // The CPU is back in the interrupted mode on its own banks, and the run goes on.
  EXPECT_EQ(g_cpu.cpsr, 0x6000001Fu);
  EXPECT_EQ(g_cpu.R[13], korvane::test::kSystemStack);
  EXPECT_EQ(g_cpu.R[14], 0x08000777u);
  EXPECT_EQ(g_cpu.R[15], 0x08000104u);
  EXPECT_EQ(g_cpu.R[0], 7u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
  EXPECT_EQ(g_call_return_floor, 0u);
}

// ---- HALT without an interrupt taken ----

class Halt : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    machine = make_machine();
    machine->set_irq_handler(korvane::test::kSimpleHandler);
    gba::GbaIo& io = machine->bus.io;
    io.write16(0x200, 0x0008);  // IE: timer 0
    io.write16(0x100, 0xFF00);  // overflows after 256 cycles
    io.write16(0x102, 0x00C0);  // on, with its interrupt
    g_cpu.R[14] = kExit;
    g_cpu.R[15] = 0x08001100u;
  }
  // Runs the halt routine up to the store, then the halted slices, and
  // returns the extra cycles of the tick that woke the CPU.
  uint64_t halt_and_wake() {
    machine->run_slice();
    EXPECT_TRUE(machine->bus.io.halted);
    EXPECT_EQ(g_cpu.R[15], 0x08001108u) << "stopped after the HALTCNT store";
    gba::GbaIo& io = machine->bus.io;
    for (int i = 0; i < 100 && io.halted; ++i) {
      const uint32_t step = std::min(machine->ppu.cycles_until_next_event(), io.cycles_until_next_timer_event());
      const uint64_t before = g_runtime_cycles;
      runtime_tick(step);
      if (!io.halted) return g_runtime_cycles - before - step;
      EXPECT_EQ(g_runtime_cycles - before, step);
    }
    ADD_FAILURE() << "never woke";
    return 0;
  }
  std::unique_ptr<Machine> machine;
};

TEST_F(Halt, WokenByIeAndIfWithImeOffOrIrqsMaskedWithoutTakingIt) {
  struct Case {
    const char* name;
    bool ime;
    uint32_t cpsr;
  } cases[] = {{"IME 0", false, 0x1F}, {"CPSR.I set", true, 0x9F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine->bus.io.write16(0x208, c.ime ? 1 : 0);
    g_cpu.cpsr = c.cpsr;
    g_cpu.R[5] = 0;
    g_cpu.R[15] = 0x08001100u;
    const uint32_t entries = runtime_irq_log_count();
    EXPECT_EQ(halt_and_wake(), 7u);
    EXPECT_EQ(runtime_irq_log_count(), entries);
    EXPECT_EQ(g_irq_nest_depth, 0u);
    // The guest goes on after its HALTCNT store.
    ASSERT_TRUE(machine->run_until(kExit, 4));
    EXPECT_EQ(g_cpu.R[5], 1u);
    EXPECT_EQ(machine->iwram32(korvane::test::kHandlerCount), 0u);
    machine->bus.io.write16(0x202, 0xFFFF);
  }
}

TEST_F(Halt, HaltWithTheWakeLineAlreadyUpEndsAtOnce) {
  machine->bus.io.write16(0x208, 0);
  machine->bus.io.request_irq(0x0008);
  machine->run_slice();
  EXPECT_FALSE(machine->bus.io.halted);
  EXPECT_EQ(g_cpu.R[15], kExit);
  EXPECT_EQ(g_cpu.R[5], 1u);
}

}  // namespace
