/*
 * Checks the functions through which translated code reads and writes the active machine's bus and
 * is charged for cycles. The fixture makes a machine for each test; a test then drives it with bus
 * reads, bus writes or ticks and looks at both the machine's own state and the runtime's globals,
 * such as the pending cycles, the event budget, the last I/O read and the wait table. Those
 * globals connect the two sides, so a test often sets R15, an override or a flag before the access
 * that should pick it up.
 */
#include "runtime/bus_bridge.h"

#include <gtest/gtest.h>

#include "gba/waits.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::make_machine;
using korvane::test::Machine;
using korvane::test::RuntimeTest;

class Bridge : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    machine = make_machine();
  }
  std::unique_ptr<Machine> machine;
};

TEST_F(Bridge, AccessesReachTheActiveBus) {
  bus_write_u32(0x03000010u, 0x11223344u);
  EXPECT_EQ(bus_read_u32(0x03000010u), 0x11223344u);
  // Memory is little-endian: the word lies there as 44 33 22 11, so the halfword at offset 2 is
  // 0x1122 and the byte at offset 1 is 0x33.
  EXPECT_EQ(bus_read_u16(0x03000012u), 0x1122u);
  EXPECT_EQ(bus_read_u8(0x03000011u), 0x33u);
  bus_write_u8(0x02000001u, 0x1AB);  // the low byte only
  bus_write_u16(0x02000002u, 0x12345678u);
  // Offset 1 holds 0xAB and offsets 2 and 3 hold 0x5678, the low half of what was passed. Offset 0
  // was not written, so this also needs EWRAM to start at zero.
  EXPECT_EQ(bus_read_u32(0x02000000u), 0x56780000u | 0xAB00u);
  // The CPU context goes to the bus with every read.
  g_cpu.R[15] = 0x00000120u;
  g_cpu.cpsr |= CPSR_T_BIT;
  // The value is dropped; the read is made to carry R15 and the T bit over. 0x120 lies within the
  // 16 KB BIOS, hence in_bios.
  bus_read_u8(0x02000000u);
  EXPECT_TRUE(machine->bus.in_bios);
  EXPECT_EQ(machine->bus.cpu_pc, 0x120u);
  EXPECT_TRUE(machine->bus.cpu_thumb);
}

TEST_F(Bridge, VcountReadSeesTheDevicesAtTheCurrentCycle) {
  // Line timing: 1232 cycles a line.
  runtime_tick(1);  // the first charge steps at once and plans the budget
  EXPECT_EQ(g_pending_cycles, 0u);
  for (int i = 0; i < 1000; ++i) runtime_tick(1);
  EXPECT_EQ(machine->ppu.vcount(), 0u) << "no device step yet";
  EXPECT_GT(g_pending_cycles, 0u);
  for (int i = 0; i < 1000; ++i) runtime_tick(1);
  // 2001 cycles have been charged, past 1232 but short of 2464, so the line is 1. The read must
  // bring the devices up to date before it takes the value, which leaves nothing pending.
  EXPECT_EQ(bus_read_u16(0x04000006u), 1u);
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_EQ(g_last_mmio_read_addr, 0x04000006u);
}

TEST_F(Bridge, IdleDisturbanceCountsWhatAPollingLoopCouldSee) {
  struct Case {
    const char* what;
    uint32_t addr;
    bool write;
    bool disturbs;
  } cases[] = {
      {"IWRAM read", 0x03000100u, false, false},
      {"EWRAM read", 0x02000100u, false, false},
      {"BIOS read", 0x00000100u, false, false},
      {"ROM read", 0x08000100u, false, false},
      {"ROM mirror read", 0x0C000200u, false, false},
      {"GPIO data read", 0x080000C4u, false, true},
      {"GPIO register in a mirror", 0x0A0000C8u, false, true},
      {"ROM offset 0xCC read", 0x080000CCu, false, false},
      {"I/O read", 0x04000130u, false, true},
      {"palette read", 0x05000000u, false, true},
      {"VRAM read", 0x06000000u, false, true},
      {"save memory read", 0x0E000000u, false, true},
      {"unmapped read", 0x00004000u, false, true},
      {"IWRAM write", 0x03000100u, true, true},
      {"ROM write", 0x08000100u, true, true},
  };
  for (const Case& c : cases) {
    // The epoch is never reset between cases, so each one is judged by the difference: exactly 1
    // for an access that disturbs, 0 for a read of plain memory.
    const uint64_t before = g_idle_disturb_epoch;
    if (c.write)
      bus_write_u16(c.addr, 0);
    else
      bus_read_u16(c.addr);
    EXPECT_EQ(g_idle_disturb_epoch - before, c.disturbs ? 1u : 0u) << c.what;
  }
}

TEST_F(Bridge, OnlyTheLastIoReadIsRecorded) {
  g_cpu.R[15] = 0x08000100u;
  bus_read_u16(0x04000004u);
  g_cpu.R[15] = 0x08000200u;
  // Replaces the whole record: PC, address and width must all come from this read, with nothing
  // left of the halfword read before it.
  bus_read_u32(0x04000100u);
  bus_read_u32(0x03000000u);  // not I/O: the record stays
  EXPECT_EQ(g_last_mmio_read_pc, 0x08000200u);
  EXPECT_EQ(g_last_mmio_read_addr, 0x04000100u);
  EXPECT_EQ(g_last_mmio_read_width, 4u);
}

struct OverrideCall {
  uint32_t pc, addr, width, value;
} g_override_call;
// Returns 1 to have its value taken. On entry *out already holds the value read from the bus, so
// an override can also leave it as it is.
int override_all(uint32_t pc, uint32_t addr, uint32_t width, uint32_t value, uint32_t* out) {
  g_override_call = {pc, addr, width, value};
  EXPECT_EQ(*out, value);
  *out = 0x12345678u;
  return 1;
}
// Changes *out but returns 0: the bridge must go by the return value and still deliver what the
// bus read.
int override_none(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* out) {
  *out = 0xFFFFFFFFu;
  return 0;
}

TEST_F(Bridge, ReadOverrideIsCutToTheAccessWidth) {
  machine->set_iwram32(0x03000040u, 0xCAFEF00Du);
  g_runtime_bus_read_override = override_all;
  g_cpu.R[15] = 0x08000300u;
  // The cut applies on both sides: the override is offered 0xF00D, not the whole word, and its
  // 0x12345678 comes back as 0x5678.
  EXPECT_EQ(bus_read_u16(0x03000040u), 0x5678u);
  EXPECT_EQ(g_override_call.pc, 0x08000300u);
  EXPECT_EQ(g_override_call.width, 2u);
  EXPECT_EQ(g_override_call.value, 0xF00Du);
  EXPECT_EQ(bus_read_u8(0x03000040u), 0x78u);
  EXPECT_EQ(bus_read_u32(0x03000040u), 0x12345678u);
  g_runtime_bus_read_override = override_none;
  EXPECT_EQ(bus_read_u32(0x03000040u), 0xCAFEF00Du);
}

TEST_F(Bridge, HighReadsAreTracedWithTheFinalValue) {
  g_runtime_trace_enabled = 1;
  g_runtime_bus_read_override = override_all;
  g_cpu.R[15] = 0x08000400u;
  bus_read_u8(0x0E000010u);
  bus_read_u8(0x0DFFFFFFu);
  RuntimeTraceEntry e[4];
  // Two reads but one entry: 0x0DFFFFFF is just below the traced range. The buffer has room for
  // four, so an unwanted second entry would show.
  ASSERT_EQ(runtime_trace_copy_recent(e, 4), 1u);
  EXPECT_EQ(e[0].kind, RUNTIME_TRACE_MEM_READ);
  EXPECT_EQ(e[0].pc, 0x08000400u);
  EXPECT_EQ(e[0].addr, 0x0E000010u);
  EXPECT_EQ(e[0].value, 0x78u);
  EXPECT_EQ(e[0].aux, 1u);
}

TEST_F(Bridge, IoWriteReplansTheNextDeviceEvent) {
  runtime_tick(1);
  const int64_t before = g_event_budget;
  // Timer 0 at 0xFFF0 with prescaler 1: 16 cycles to its overflow.
  bus_write_u16(0x04000100u, 0xFFF0u);
  // This write starts the timer, so the budget must be planned again here: 0x10000 - 0xFFF0 = 16.
  // With the earlier, longer budget the devices would step only after the overflow.
  bus_write_u16(0x04000102u, 0x0080u);
  EXPECT_LT(g_event_budget, before);
  EXPECT_EQ(g_event_budget, 16);
}

TEST_F(Bridge, ImmediateDmaChargesItsStolenCycles) {
  machine->set_iwram32(0x03000000u, 0xAABBCCDDu);
  bus_write_u32(0x040000D4u, 0x03000000u);  // DMA 3 source
  bus_write_u32(0x040000D8u, 0x02000000u);  // destination
  bus_write_u16(0x040000DCu, 4);            // four halfwords
  const uint64_t before = g_runtime_cycles;
  bus_write_u16(0x040000DEu, 0x8000u);  // enable, immediate
  EXPECT_EQ(bus_read_u32(0x02000000u), 0xAABBCCDDu);
  // The stolen cycles must have moved from the bus into the runtime's clock; left in dma_steal
  // they could be charged again.
  EXPECT_EQ(machine->bus.io.dma_steal, 0u);
  EXPECT_GT(g_runtime_cycles, before);
}

TEST_F(Bridge, WaitCyclesComeFromTheBus) {
  EXPECT_EQ(runtime_mem_cycles(0x03000000u, 4, 0), 1u);
  EXPECT_EQ(runtime_mem_cycles(0x02000000u, 4, 0), machine->bus.access_cycles(0x02000000u, 4, false));
  EXPECT_EQ(runtime_mem_cycles(0x08000000u, 2, 1), machine->bus.access_cycles(0x08000000u, 2, true));
  EXPECT_EQ(runtime_mul_cycles(0xFF, 0, 1), 2u);
  EXPECT_EQ(runtime_mul_cycles(0xFFFFFF00u, 1, 0), 1u);
  runtime_shutdown();
  // With no active bus the bridge gives fixed answers: one cycle, a read of 0, a dropped write.
  // The machine object still exists, so its IWRAM can show that the write never arrived.
  EXPECT_EQ(runtime_mem_cycles(0x08000000u, 4, 0), 1u);
  EXPECT_EQ(bus_read_u32(0x03000000u), 0u);
  bus_write_u32(0x03000000u, 1);  // dropped
  EXPECT_EQ(machine->iwram32(0x03000000u), 0u);
}

TEST_F(Bridge, ActiveBusOwnsTheSharedWaitTable) {
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), &machine->bus);
  EXPECT_EQ(machine->bus.waits, &g_runtime_waits);
  bus_write_u16(0x04000204u, 0x4014);  // WAITCNT: ROM 2,1 waits and prefetch
  EXPECT_EQ(g_runtime_waits.prefetch, 1u);

  // Clearing the bus puts the table back to power-on values.
  korvane::set_active_bus(nullptr);
  RuntimeWaitTable power_on{};
  gba::waits_reset(power_on);
  EXPECT_EQ(g_runtime_waits.prefetch, power_on.prefetch);
  EXPECT_EQ(g_runtime_waits.n16[8], power_on.n16[8]);
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), nullptr);

  // With no bus owning it, clearing leaves the table alone.
  g_runtime_waits.n16[8] = 9;
  korvane::set_active_bus(nullptr);
  EXPECT_EQ(g_runtime_waits.n16[8], 9);
  // The table is global and outlives this test, so the marker 9 is removed.
  gba::waits_reset(g_runtime_waits);
}

TEST_F(Bridge, PrefetchDeltaLeavesTheLiveBufferAloneWhileShadowTicking) {
  bus_write_u16(0x04000204u, 0x4000);  // prefetch on
  g_runtime_shadow_tick = 1;
  const uint32_t head = g_runtime_waits.prefetch_head;
  // Two calls from the same buffer state must agree, which holds only if the first did not advance
  // the buffer. They come before the live call below because that one moves the head.
  const int32_t a = runtime_prefetch_stall_delta(6, 0x08000100u, 1);
  const int32_t b = runtime_prefetch_stall_delta(6, 0x08000100u, 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_runtime_waits.prefetch_head, head);
  g_runtime_shadow_tick = 0;
  EXPECT_EQ(runtime_prefetch_stall_delta(6, 0x08000100u, 1), a);
  EXPECT_NE(g_runtime_waits.prefetch_head, head) << "live runs advance the buffer";
}

TEST_F(Bridge, SyncBiosAccessHandsTheBusTheCpuContext) {
  g_cpu.R[15] = 0x08000010u;
  g_cpu.cpsr &= ~CPSR_T_BIT;
  EXPECT_EQ(korvane::sync_bios_access(), &machine->bus);
  EXPECT_FALSE(machine->bus.in_bios);
  EXPECT_EQ(machine->bus.cpu_pc, 0x08000010u);
  runtime_shutdown();
  EXPECT_EQ(korvane::sync_bios_access(), nullptr);
  EXPECT_EQ(korvane::active_ppu(), nullptr);
}

}  // namespace

namespace {

struct OfferedReads {
  // Static because the hook is a plain function pointer with no object to carry state. It is
  // shared by every use, so it is cleared before each run of reads.
  static inline std::vector<uint32_t> seen;
  static int record(uint32_t, uint32_t addr, uint32_t, uint32_t, uint32_t* out) {
    seen.push_back(addr);
    *out = 0xABCD1234u;
    return 1;
  }
};

// The read override is offered the words its filter names only, and the
// ARM context carries both.
TEST_F(Bridge, ReadOverrideSeesOnlyTheFilteredWords) {
  bus_write_u32(0x0300001Cu, 0x00400000u);
  bus_write_u32(0x03000020u, 0x55u);
  OfferedReads::seen.clear();
  g_runtime_bus_read_override = OfferedReads::record;
  g_runtime_bus_read_filter = {{0x0300001Cu}, 1};
  EXPECT_TRUE(korvane::read_override_leaves_calm());
  EXPECT_EQ(bus_read_u32(0x03000020u), 0x55u);
  // 0x0300001E lies inside the filtered word 0x0300001C, so it is offered, under its own address.
  EXPECT_EQ(bus_read_u16(0x0300001Eu), 0x1234u);  // cut to the width
  EXPECT_EQ(bus_read_u32(0x0300001Cu), 0xABCD1234u);
  EXPECT_EQ(OfferedReads::seen, (std::vector<uint32_t>{0x0300001Eu, 0x0300001Cu}));
  korvane::RuntimeArmContext ctx;
  korvane::runtime_capture_arm_context(ctx);
  // Both are cleared first, so the checks after the restore pass only if the context brought them
  // back.
  g_runtime_bus_read_override = nullptr;
  g_runtime_bus_read_filter = {};
  korvane::runtime_restore_arm_context(ctx);
  EXPECT_EQ(g_runtime_bus_read_override, OfferedReads::record);
  EXPECT_EQ(g_runtime_bus_read_filter.count, 1u);
  // A second word takes the calm loop off its fast road; no word offers every read.
  g_runtime_bus_read_filter = {{0x0300001Cu, 0x04000130u}, 2};
  EXPECT_FALSE(korvane::read_override_leaves_calm());
  g_runtime_bus_read_filter = {};
  EXPECT_FALSE(korvane::read_override_leaves_calm());
  OfferedReads::seen.clear();
  // This word still holds 0x55 and was passed over under the filter above; with a count of 0 it is
  // offered and overridden.
  EXPECT_EQ(bus_read_u32(0x03000020u), 0xABCD1234u);
  EXPECT_EQ(OfferedReads::seen.size(), 1u);
  g_runtime_bus_read_override = nullptr;
  EXPECT_TRUE(korvane::read_override_leaves_calm());
  EXPECT_EQ(bus_read_u32(0x03000020u), 0x55u);
}

}  // namespace
