/*
 * Drives the DMA channels through their I/O registers on a bare GbaBus, then checks the copied
 * memory, the run and unit counters, the internal addresses and the cost added to dma_steal.
 * Immediate transfers run inside the control register write. Timed ones wait for run_timed_dma,
 * where 1 stands for VBlank and 2 for HBlank, and sound requests come through run_sound_fifo_dma.
 * The fixture fills EWRAM with a pattern, so a copy is checked by comparing words with their
 * source.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gba/bus.h"
#include "gba/io.h"

namespace {

using gba::GbaBus;

// Register offsets of channel x.
uint32_t sad(int x) { return 0x040000B0u + 12u * x; }
uint32_t dad(int x) { return sad(x) + 4; }
uint32_t cnt_l(int x) { return sad(x) + 8; }
// Channel 3 gives 0x040000B0 + 36 + 10 = 0x040000DE.
uint32_t cnt_h(int x) { return sad(x) + 10; }

class Dma : public ::testing::Test {
 protected:
  // Also called by SoundFifoRequests for each of its cases, to get a new bus with its counters
  // back at zero.
  void SetUp() override {
    bus_ = std::make_unique<GbaBus>();
    bus_->io.bus = bus_.get();
    // i * 7 alone repeats every 256 bytes; the shifted term makes 512-byte blocks differ, so byte
    // 0 is 0 but byte 0x200 is 1.
    for (uint32_t i = 0; i < GbaBus::kEwramSize; ++i) bus_->ewram[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  }

  // The control register must come last: setting its enable bit latches the addresses, and with
  // immediate timing the transfer runs before this call returns.
  void program(int x, uint32_t source, uint32_t destination, uint16_t count, uint16_t control) {
    bus_->write32(sad(x), source);
    bus_->write32(dad(x), destination);
    bus_->write16(cnt_l(x), count);
    bus_->write16(cnt_h(x), control);
  }

  uint16_t control(int x) { return bus_->read16(cnt_h(x)); }
  // Reads the array directly rather than through the bus, so a check does not depend on the bus's
  // own read path.
  uint32_t ew32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, bus_->ewram + off, 4);
    return v;
  }
  uint32_t iw32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, bus_->iwram + off, 4);
    return v;
  }

  std::unique_ptr<GbaBus> bus_;
};

TEST_F(Dma, ImmediateWordTransferAndCost) {
  program(3, 0x02000000, 0x03000000, 4, 0x8400);  // runs inside the write
  EXPECT_EQ(std::memcmp(bus_->iwram, bus_->ewram, 16), 0);
  // Each word costs 6 to read from EWRAM and 1 to write to IWRAM, and the run adds 2: 4 * 7 + 2 =
  // 30.
  EXPECT_EQ(bus_->io.dma_steal, 30u);
  EXPECT_EQ(bus_->io.dma_runs[3], 1u);
  EXPECT_EQ(bus_->io.dma_units[3], 4u);
  EXPECT_EQ(control(3), 0x0400);
  EXPECT_EQ(bus_->io.dma_source[3], 0x02000000u);  // internal registers do not move
  EXPECT_EQ(bus_->io.dma_transfer_cost(0x02000000, 0x03000000, true, 4), 30u);
  // Here zero units really means none, unlike a zero in the count register.
  EXPECT_EQ(bus_->io.dma_transfer_cost(0x02000000, 0x03000000, true, 0), 0u);
  gba::GbaIo unwired;
  // Without its bus pointer the I/O block reports no cost, which is why SetUp wires it.
  EXPECT_EQ(unwired.dma_transfer_cost(0x02000000, 0x03000000, true, 4), 0u);
  EXPECT_STREQ(gba::dma_ram_implementation(), "LLE (per-unit DMA bus service)");
}

TEST_F(Dma, CountZeroMeansTheMaximum) {
  // 0x10000 halfwords are 128 KiB, so the lower half of EWRAM is copied over the upper half and
  // the last halfword lands at 0x3FFFE.
  program(3, 0x02000000, 0x02020000, 0, 0x8000);
  EXPECT_EQ(bus_->io.dma_units[3], 0x10000u);
  EXPECT_EQ(bus_->ewram[0x3FFFE], bus_->ewram[0x1FFFE]);
  program(0, 0x02000000, 0x03000000, 0, 0x8000);
  EXPECT_EQ(bus_->io.dma_units[0], 0x4000u);  // 32 KiB of halfwords, all of IWRAM
  EXPECT_EQ(iw32(0x7FFC), ew32(0x7FFC));
}

TEST_F(Dma, AlignmentAndAddressControls) {
  program(0, 0x02000001, 0x03000003, 1, 0x8000);  // 16-bit units drop bit 0
  EXPECT_EQ(bus_->iwram[2], bus_->ewram[0]);
  EXPECT_EQ(bus_->iwram[3], bus_->ewram[1]);

  program(1, 0x02000102, 0x03000100, 2, 0x8400);  // 32-bit units drop bits 0-1
  EXPECT_EQ(iw32(0x100), ew32(0x100));

  // The four words run from 0x10C down to 0x100 and land from 0x20C down to 0x200, so their order
  // in memory is kept.
  program(2, 0x0200010C, 0x0300020C, 4, 0x8400 | 0x0020 | 0x0080);  // both decrement
  EXPECT_EQ(iw32(0x200), ew32(0x100));
  EXPECT_EQ(iw32(0x20C), ew32(0x10C));

  program(3, 0x02000200, 0x03000300, 3, 0x8400 | 0x0040 | 0x0100);  // both fixed
  EXPECT_EQ(iw32(0x300), ew32(0x200));
  // The next word stays zero because all three units were written to 0x300.
  EXPECT_EQ(iw32(0x304), 0u);

  program(3, 0x02000400, 0x03000400, 2, 0x8400 | 0x0180);  // source control 3 advances here
  EXPECT_EQ(iw32(0x404), ew32(0x404));
}

TEST_F(Dma, ImmediateWithRepeatRunsOnceAndCanBeRestarted) {
  program(3, 0x02000000, 0x03000000, 2, 0x8600);  // repeat set
  EXPECT_EQ(bus_->io.dma_runs[3], 1u);
  EXPECT_EQ(control(3), 0x0600);  // enable cleared, repeat kept
  // The first run cleared the enable bit, so this write is a fresh 0-to-1 edge and starts a second
  // run.
  bus_->write16(cnt_h(3), 0x8600);
  EXPECT_EQ(bus_->io.dma_runs[3], 2u);
  // Repeat does not leave an immediate channel armed, so neither event may add a run.
  bus_->io.run_timed_dma(1);
  bus_->io.run_timed_dma(2);
  EXPECT_EQ(bus_->io.dma_runs[3], 2u);
}

TEST_F(Dma, EnableEdgeLatchesAndByteWritesNeverStart) {
  program(1, 0x0A000010, 0x03000000, 1, 0x9000);  // VBlank: waits for the event
  EXPECT_EQ(bus_->io.dma_runs[1], 0u);
  EXPECT_EQ(bus_->io.dma_source[1], 0x0A000010u);
  bus_->write32(sad(1), 0x02000000);
  bus_->write16(cnt_h(1), 0x9000);  // still enabled: no new latch
  EXPECT_EQ(bus_->io.dma_source[1], 0x0A000010u);

  bus_->write16(cnt_h(2), 0);
  bus_->write32(sad(2), 0x02000000);
  bus_->write32(dad(2), 0x03000000);
  bus_->write16(cnt_l(2), 1);
  // This sets the enable bit through the high byte alone, which must not count as a start.
  bus_->write8(cnt_h(2) + 1, 0x80);
  EXPECT_EQ(bus_->io.dma_runs[2], 0u);

  // A word write at DMA1DAD is two halfwords; the second is DMA1CNT_H.
  bus_->write16(cnt_h(1), 0);
  bus_->write32(sad(1), 0x02000000);
  bus_->write32(dad(1), 0x03000040);
  // The low halfword sets a count of 2 before the high one, 0x8000, enables the channel; two
  // 16-bit units then make up the word at 0x40.
  bus_->write32(cnt_l(1), 0x80000002);
  EXPECT_EQ(bus_->io.dma_runs[1], 1u);
  EXPECT_EQ(iw32(0x40), ew32(0x0));
}

TEST_F(Dma, TimedSourceControlThreeIsFixed) {
  // The same source control bits advance in the immediate transfer of AlignmentAndAddressControls;
  // with VBlank timing both words come from 0x10.
  program(0, 0x02000010, 0x03000000, 2, 0x9000 | 0x0400 | 0x0180);
  bus_->io.run_timed_dma(1);
  EXPECT_EQ(iw32(0x0), ew32(0x10));
  EXPECT_EQ(iw32(0x4), ew32(0x10));
  EXPECT_EQ(bus_->io.dma_source[0], 0x02000010u);
}

TEST_F(Dma, HBlankRepeatWithDestinationReload) {
  program(0, 0x02000000, 0x03000000, 2, 0xA000 | 0x0200 | 0x0400 | 0x0060);  // dest control 3
  program(1, 0x02000100, 0x03000100, 2, 0xA000 | 0x0200 | 0x0400);           // dest control 0
  for (int line = 0; line < 3; ++line) bus_->io.run_timed_dma(2);
  // Channel 0 restarts every line at its DAD with the source running on.
  EXPECT_EQ(iw32(0x0), ew32(0x10));
  // Three lines of two words read offsets 0x00 to 0x17, so the last line copies 0x10 and 0x14.
  EXPECT_EQ(iw32(0x4), ew32(0x14));
  EXPECT_EQ(iw32(0x8), 0u);
  EXPECT_EQ(bus_->io.dma_destination[0], 0x03000000u);
  // Channel 1 continues where the previous line stopped.
  EXPECT_EQ(iw32(0x114), ew32(0x114));
  // Three lines of 8 bytes move the destination from 0x100 to 0x118.
  EXPECT_EQ(bus_->io.dma_destination[1], 0x03000118u);
  EXPECT_EQ(bus_->io.dma_runs[0], 3u);
  EXPECT_EQ(control(0) & 0x8000, 0x8000);
  // Each run pays its own cost.
  EXPECT_EQ(bus_->io.dma_steal, 6u * (6 + 1 + 6 + 1 + 2));
}

TEST_F(Dma, VBlankWithoutRepeatRunsOnceAndRaisesItsInterrupt) {
  program(2, 0x02000000, 0x03000000, 1, 0x9000 | 0x4000);
  bus_->io.run_timed_dma(2);  // wrong timing
  EXPECT_EQ(bus_->io.dma_runs[2], 0u);
  bus_->io.run_timed_dma(1);
  // The first event cleared the enable bit, so this second one finds nothing to run.
  bus_->io.run_timed_dma(1);
  EXPECT_EQ(bus_->io.dma_runs[2], 1u);
  EXPECT_EQ(control(2), 0x5000);
  // Channel 2 raises bit 10 of the interrupt flags, 8 plus its channel number.
  EXPECT_EQ(bus_->io.if_reg(), 0x0400);
}

TEST_F(Dma, SoundFifoRequests) {
  const uint32_t fifo_a = 0x040000A0;
  struct Case {
    int channel;
    uint16_t control;
    bool runs;
  } cases[] = {
      {1, 0xB000, false},          // 16-bit units
      {1, 0x8400, false},          // immediate timing
      {1, 0x3400, false},          // not enabled
      {0, 0xB400, false},          // channel 0 has no FIFO
      {1, 0xB600, true},           // repeat and count do not matter
      {2, 0xB400 | 0x0020, true},  // destination control ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    SetUp();
    // Stored directly, so no enable edge starts anything.
    bus_->write32(sad(c.channel), 0x02000000);
    bus_->write32(dad(c.channel), fifo_a);
    bus_->io.regs[cnt_h(c.channel) - 0x04000000] = static_cast<uint8_t>(c.control);
    bus_->io.regs[cnt_h(c.channel) - 0x04000000 + 1] = static_cast<uint8_t>(c.control >> 8);
    uint64_t runs = bus_->io.dma_runs[c.channel];
    bus_->io.run_sound_fifo_dma(c.channel);
    bus_->io.run_sound_fifo_dma(c.channel);
    if (!c.runs) {
      EXPECT_EQ(bus_->io.dma_runs[c.channel], runs);
      continue;
    }
    EXPECT_EQ(bus_->io.dma_runs[c.channel], 2u);
    // A request moves four words whatever the count register holds, so two requests make 8 units
    // and advance the source by 0x20.
    EXPECT_EQ(bus_->io.dma_units[c.channel], 8u);
    EXPECT_EQ(bus_->io.dma_source[c.channel], 0x02000020u);
    // Stays put even in the case whose control bits ask for a decrement.
    EXPECT_EQ(bus_->io.dma_destination[c.channel], fifo_a);
    EXPECT_EQ(bus_->read32(fifo_a), ew32(0x1C));  // the last word written
    EXPECT_EQ(control(c.channel) & 0x8000, 0x8000);
  }
}

// Switch-dependent: one CTest entry per setting, the expectation given by
// KORVANE_TEST_EXPECT_ON.
TEST_F(Dma, WatchSwitch) {
  const char* expect = std::getenv("KORVANE_TEST_EXPECT_ON");
  // An unset variable means the watch is expected to be off.
  bool on = expect && expect[0] == '1';
  ::testing::internal::CaptureStderr();
  program(3, 0x02000000, 0x03000000, 4, 0x8400);  // the watch names 0x03000008
  // Only arms the channel; its line is printed when the VBlank event below runs it, after the
  // immediate one.
  program(0, 0x02000000, 0x03000008, 1, 0x9400);
  bus_->io.run_timed_dma(1);
  std::string out = ::testing::internal::GetCapturedStderr();
  if (!on) {
    EXPECT_EQ(out, "");
    return;
  }
  char line[256];
  // The first transfer reaches 0x03000008 with its third word, hence word=2/4 and a source 8 bytes
  // on; the second hits it with its only word, hence word=0/1.
  std::snprintf(line, sizeof line,
                "[dma-watch] ch=3 dad=0x03000000 (hit 0x03000008) src=0x02000008 val=0x%08X size=4 word=2/4 "
                "cnt_h=0x8400\n[dma-watch:timed] mode=1 ch=0 dad=0x03000008 src=0x02000000 val=0x%08X size=4 "
                "word=0/1 cnt_h=0x9400\n",
                ew32(8), ew32(0));
  EXPECT_EQ(out, line);
}

}  // namespace
