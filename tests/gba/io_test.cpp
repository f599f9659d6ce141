/*
 * Checks the GBA I/O register block: interrupts, keys, timers, the serial port, save states and
 * the access log. A test writes registers by offset, moves time on with tick_timers or tick_sio,
 * and then looks at register reads and public fields. Timers, keys and serial transfers meet in
 * the interrupt flags, from which the wake and interrupt lines follow. For save states,
 * busy_machine fills an instance and save turns it into a body to load elsewhere and compare. The
 * switch tests expect different results by environment, so their process must be started with
 * matching settings.
 */
#include "gba/io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "snapshot_cuts.h"

namespace {

using gba::GbaIo;

std::unique_ptr<GbaIo> make_io() { return std::make_unique<GbaIo>(); }

TEST(Io, PowerOnRegisters) {
  auto io = make_io();
  // Keys read active low, so 0x3FF means that none of the ten is held.
  EXPECT_EQ(io->read16(0x130), 0x3FF);
  EXPECT_EQ(io->read16(0x088), 0x0200);  // SOUNDBIAS
  EXPECT_EQ(io->read16(0x000), 0);
  EXPECT_FALSE(io->halted);
  EXPECT_FALSE(io->irq_pending());
}

TEST(Io, InterruptAcknowledge) {
  auto io = make_io();
  io->request_irq(0x0085);
  // Writing 1 to a flag clears it: 0x85 loses bit 2 and becomes 0x81, then the byte write of 0x80
  // leaves 0x01. The upper byte write below must not touch the lower flags.
  io->write16(0x202, 0x0004);
  EXPECT_EQ(io->if_reg(), 0x0081);
  io->write8(0x202, 0x80);
  EXPECT_EQ(io->if_reg(), 0x0001);
  io->write8(0x203, 0xFF);
  EXPECT_EQ(io->if_reg(), 0x0001);
}

TEST(Io, InterruptLinesFollowIeIfAndIme) {
  auto io = make_io();
  // The steps build on each other, so their order matters. The wake line needs a flag set in both
  // IE and IF; the interrupt line needs IME as well.
  struct Step {
    const char* what;
    void (*apply)(GbaIo&);
    bool wake, line, pending;
  } steps[] = {
      {"request without IE", [](GbaIo& u) { u.request_irq(0x1); }, false, false, false},
      {"IE by halfword", [](GbaIo& u) { u.write16(0x200, 0x1); }, true, false, false},
      {"IME", [](GbaIo& u) { u.write16(0x208, 1); }, true, true, true},
      {"acknowledge", [](GbaIo& u) { u.write16(0x202, 0x1); }, false, false, false},
      {"request again", [](GbaIo& u) { u.request_irq(0x3); }, true, true, true},
      {"IME off by byte", [](GbaIo& u) { u.write8(0x208, 0); }, true, false, false},
      {"IE low byte", [](GbaIo& u) { u.write8(0x200, 0); }, false, false, false},
      {"IE and IF in one word", [](GbaIo& u) { u.write32(0x200, 0x00010002); }, true, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.apply(*io);
    EXPECT_EQ(io->wake_line, s.wake);
    EXPECT_EQ(io->irq_line, s.line);
    EXPECT_EQ(io->irq_pending(), s.pending);
  }
  // The last step puts 0x0002 in IE and 0x0001 in IF. IF held 0x0003, so bit 1 survives and
  // matches the new IE, which raises the wake line while IME is still off.
  EXPECT_EQ(io->if_reg(), 0x0002);  // the word acknowledged bit 0 only
}

TEST(Io, RegisterWriteRules) {
  auto io = make_io();
  // A halfword write keeps bits 0 to 2, so 0xFF38 reads back as 0xFF3F. A byte write replaces the
  // whole lower byte, those bits included.
  io->regs[4] = 0x07;  // live bits as last stored
  io->write16(0x004, 0xFF38);
  EXPECT_EQ(io->dispstat(), 0xFF3F);
  io->write8(0x004, 0x00);
  EXPECT_EQ(io->dispstat(), 0xFF00);

  io->write16(0x006, 0x1234);  // VCOUNT: halfwords are ignored
  EXPECT_EQ(io->read8(0x006), 0);
  io->write8(0x006, 0x56);
  EXPECT_EQ(io->read8(0x006), 0x56);
  EXPECT_EQ(io->read16(0x006), 0);  // no picture unit

  // A halfword write drops bits 11 and 15, turning 0xFFFF into 0x77FF, but a byte write to the
  // upper half is stored unmasked.
  io->write16(0x082, 0xFFFF);
  EXPECT_EQ(io->read16(0x082), 0x77FF);
  io->write8(0x083, 0xFF);
  EXPECT_EQ(io->read8(0x083), 0xFF);

  // Byte reads of 0x300 show bit 0 alone, even when a halfword write has stored 3 there. Halting
  // takes a byte write to 0x301; the halfword that covers both bytes does not halt.
  io->write8(0x300, 0xFF);
  EXPECT_EQ(io->read8(0x300), 1);
  io->write16(0x300, 0x0003);
  EXPECT_FALSE(io->halted);
  EXPECT_EQ(io->read16(0x300), 0x0003);
  EXPECT_EQ(io->read8(0x300), 1);
  io->write8(0x301, 0);
  EXPECT_TRUE(io->halted);

  // The key register ignores writes of either width.
  io->write16(0x130, 0);
  io->write8(0x131, 0);
  EXPECT_EQ(io->read16(0x130), 0x3FF);
}

TEST(Io, OutOfRangeAccessesAreCounted) {
  auto io = make_io();
  EXPECT_EQ(io->read8(0x400), 0);
  // An access that starts in range but runs past 0x3FF is refused whole and counted once, however
  // wide it is. The word at 0x3FC is the last one that fits.
  EXPECT_EQ(io->read16(0x3FF), 0);
  EXPECT_EQ(io->read32(0x3FD), 0u);
  io->write16(0x3FF, 1);
  io->write32(0x500, 1);
  EXPECT_EQ(io->io_unhandled, 5u);
  io->write8(0x410, 1);  // taken silently
  EXPECT_EQ(io->io_unhandled, 5u);
  EXPECT_EQ(io->read32(0x3FC), 0u);
  EXPECT_EQ(io->io_unhandled, 5u);
}

TEST(Io, Keys) {
  auto io = make_io();
  io->set_keyinput(0xFFFE);           // A pressed; bits above 9 dropped
  io->set_synthesized_keyinput(0x3FD);  // B pressed
  // The two sources are ANDed because a pressed key is 0: 0x3FE & 0x3FD = 0x3FC. Releasing the
  // synthesized key brings the host's state back unchanged.
  EXPECT_EQ(io->read16(0x130), 0x3FC);
  EXPECT_EQ(io->host_keys, 0x3FE);
  EXPECT_EQ(io->synth_keys, 0x3FD);
  io->set_synthesized_keyinput(0x3FF);
  EXPECT_EQ(io->read16(0x130), 0x3FE);
}

TEST(Io, KeypadInterrupt) {
  constexpr uint16_t kA = 1, kB = 2;
  // Bit 14 of the control value enables the interrupt and bit 15 asks for all selected keys
  // instead of any one. An empty selection must raise nothing, even in "all" mode, where no
  // selected key is missing.
  struct Case {
    const char* what;
    uint16_t keycnt;
    uint16_t pressed;
    bool raised;
  } cases[] = {
      {"any: one selected key", 0x4000 | kA | kB, kA, true},
      {"any: unselected key", 0x4000 | kA, kB, false},
      {"all: one of two", 0xC000 | kA | kB, kA, false},
      {"all: both", 0xC000 | kA | kB, kA | kB, true},
      {"disabled", kA, kA, false},
      {"no keys selected, all", 0xC000, kA, false},
      {"no keys selected, any", 0x4000, 0x3FF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto io = make_io();
    io->write16(0x132, c.keycnt);
    // The table lists pressed keys as 1, so they are inverted here to the active-low form.
    io->set_keyinput(static_cast<uint16_t>(0x3FF & ~c.pressed));
    EXPECT_EQ((io->if_reg() & 0x1000) != 0, c.raised);
  }

  // The check also runs on a KEYCNT write while the keys are held.
  auto io = make_io();
  io->set_keyinput(0x3FF & ~kA);
  EXPECT_EQ(io->if_reg(), 0);
  // The first byte selects A but leaves the interrupt disabled; the second sets bit 14, and that
  // write raises the flag.
  io->write8(0x132, kA);
  io->write8(0x133, 0x40);
  EXPECT_EQ(io->if_reg(), 0x1000);
  // Unchanged keys raise nothing new once acknowledged.
  io->write16(0x202, 0x1000);
  io->set_keyinput(0x3FF & ~kA);
  EXPECT_EQ(io->if_reg(), 0);
}

// ---- Timers ----

void start_timer(GbaIo& io, int i, uint16_t reload, uint16_t control) {
  // The reload value goes in first, because setting the enable bit copies it into the counter.
  io.write16(0x100 + 4 * i, reload);
  io.write16(0x102 + 4 * i, control);
}

TEST(Timers, OverflowsAndReloads) {
  auto io = make_io();
  io->write16(0x200, 0x8);
  start_timer(*io, 0, 0xFFFE, 0xC0);  // prescaler 1, IRQ
  EXPECT_EQ(io->read16(0x100), 0xFFFE);
  // From 0xFFFE the counter goes to 0xFFFF, overflows back to 0xFFFE, and repeats; the fifth cycle
  // ends on 0xFFFF after two overflows.
  io->tick_timers(5);
  EXPECT_EQ(io->timer_counter[0], 0xFFFF);
  EXPECT_EQ(io->read16(0x100), 0xFFFF);
  EXPECT_EQ(io->read8(0x101), 0xFF);
  EXPECT_EQ(io->if_reg(), 0x8);
  // IME is still 0, and the wake line does not need it.
  EXPECT_TRUE(io->wake_line);
}

TEST(Timers, CountUpCascade) {
  auto io = make_io();
  // A reload of 0xFFFF makes timer 0 overflow on each cycle, so timer 1 counts three steps from
  // 0x10 to 0x13. Timer 1 does not overflow itself, which leaves timer 2 at its reload value and
  // its interrupt unraised.
  start_timer(*io, 0, 0xFFFF, 0x80);
  start_timer(*io, 1, 0x0010, 0x84);
  start_timer(*io, 2, 0xFFFE, 0x84 | 0x40);
  io->tick_timers(3);  // timer 0 overflows three times
  EXPECT_EQ(io->timer_counter[1], 0x13);
  EXPECT_EQ(io->timer_counter[2], 0xFFFE);
  EXPECT_EQ(io->if_reg(), 0);
  // Timer 1 disabled: timer 2 counts nothing.
  io->write16(0x106, 0x04);
  // Timer 0 goes on overflowing, but a stopped timer 1 must not pass those overflows through to
  // timer 2.
  io->tick_timers(100);
  EXPECT_EQ(io->timer_counter[2], 0xFFFE);
}

TEST(Timers, PrescalersAndLongRuns) {
  // The counter is the number of whole prescaler periods and the remainder is the cycles left
  // over: 64 * 5 + 7 gives 5 and 7. In the last case the first overflow takes 0x10000 cycles from
  // 0, ten more take 0x8000 each from the reload, and one cycle remains, giving 0x8001.
  struct Case {
    uint16_t control;
    uint16_t reload;
    uint32_t cycles;
    uint16_t counter;
    uint32_t remainder;
  } cases[] = {
      {0x81, 0x0000, 64 * 5 + 7, 5, 7},
      {0x82, 0x0000, 256 * 3, 3, 0},
      {0x83, 0xFF00, 1024 * 0x103 + 5, 0x0103, 5},
      {0x80, 0x8000, 0x10000 + 0x8000 * 10 + 1, 0x8001, 0},  // many overflows in one call
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    auto io = make_io();
    io->write16(0x200, 0x8);
    io->write16(0x100, c.reload);
    io->write16(0x102, c.control);
    io->timer_counter[0] = 0;  // start from 0 whatever the reload
    io->tick_timers(c.cycles);
    EXPECT_EQ(io->timer_counter[0], c.counter);
    EXPECT_EQ(io->timer_prescale[0], c.remainder);
  }
}

TEST(Timers, EnableEdgeAndByteWrites) {
  auto io = make_io();
  io->write16(0x100, 0x1234);
  io->write8(0x102, 0x80);  // bytes are stored only
  EXPECT_EQ(io->timer_control[0], 0);
  io->tick_timers(10);
  EXPECT_EQ(io->timer_counter[0], 0);
  // The stored byte already has bit 7 set, yet this halfword must still count as the enable edge,
  // because the byte write did not start the timer.
  io->write16(0x102, 0x80);
  EXPECT_EQ(io->timer_counter[0], 0x1234);
  io->tick_timers(4);
  io->write16(0x102, 0x81);  // already running: no reload
  EXPECT_EQ(io->timer_counter[0], 0x1238);
}

TEST(Timers, NextEvent) {
  auto io = make_io();
  // All ones stands for no event to wait for.
  EXPECT_EQ(io->cycles_until_next_timer_event(), 0xFFFFFFFFu);
  io->write16(0x102, 0x81);
  io->timer_counter[0] = 0xFFFF;
  io->timer_prescale[0] = 10;
  // One step is left before overflow, and 10 of its 64 cycles have passed: 64 - 10 = 54.
  EXPECT_EQ(io->cycles_until_next_timer_event(), 54u);
  io->write16(0x106, 0x84);  // counting up: not a source of events
  EXPECT_EQ(io->cycles_until_next_timer_event(), 54u);
  io->timer_counter[0] = 0;
  io->write16(0x102, 0x83);  // the longest wait there is
  io->timer_prescale[0] = 0;
  // A full count of 0x10000 steps at 1024 cycles each gives 0x4000000.
  EXPECT_EQ(io->cycles_until_next_timer_event(), 0x4000000u);
  io->write16(0x10A, 0x80);
  io->timer_counter[2] = 0xFFF0;
  // The nearest event of the running timers wins: timer 2 needs 0x10000 - 0xFFF0 = 16 cycles at
  // prescaler 1.
  EXPECT_EQ(io->cycles_until_next_timer_event(), 16u);
}

// ---- Serial port ----

TEST(Serial, BuiltInTransfer) {
  // Bit 12 selects 32 bits instead of 8, and bit 1 selects 8 cycles per bit instead of 64. So
  // 0x4081 takes 8 * 64 = 512 cycles and 0x5083 takes 32 * 8 = 256.
  struct Case {
    uint16_t siocnt;
    uint32_t cycles;
  } cases[] = {{0x4081, 512}, {0x4083, 64}, {0x5081, 2048}, {0x5083, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.siocnt);
    auto io = make_io();
    io->write16(0x128, c.siocnt);
    EXPECT_TRUE(io->sio_active);
    EXPECT_EQ(io->cycles_until_next_sio_event(), c.cycles);
    // Stopping one cycle early shows that the busy bit holds until the very end of the transfer.
    io->tick_sio(c.cycles - 1);
    EXPECT_TRUE(io->read16(0x128) & 0x80);
    io->write16(0x128, c.siocnt);  // while active: starts nothing
    EXPECT_EQ(io->sio_countdown, 1u);
    io->tick_sio(1);
    EXPECT_FALSE(io->read16(0x128) & 0x80);
    // With nothing connected, the received data is all ones.
    EXPECT_EQ(io->read32(0x120), 0xFFFFFFFFu);
    EXPECT_EQ(io->if_reg(), 0x80);
    EXPECT_EQ(io->cycles_until_next_sio_event(), 0xFFFFFFFFu);
  }
  auto io = make_io();
  io->write16(0x128, 0x0080);  // external clock: nothing to count
  EXPECT_FALSE(io->sio_active);
  io->write16(0x128, 0x0081);  // stored bit 7 was already set
  EXPECT_FALSE(io->sio_active);
}

class FakeLink : public gba::GbaSerialDevice {
 public:
  // The answer carries the offset, so a test can see which register the read was passed to.
  uint16_t sio_read16(uint32_t offset) override { return static_cast<uint16_t>(0xA000 | offset); }
  void sio_write16(uint32_t offset, uint16_t value, uint16_t mask) override {
    last_offset = offset, last_value = value, last_mask = mask;
  }
  void sio_tick(uint32_t cycles) override { ticked += cycles; }
  uint32_t sio_cycles_until_next_event() override { return 77; }
  void connection_changed() override { ++changes; }

  uint32_t last_offset = 0, last_value = 0, last_mask = 0, ticked = 0;
  int changes = 0;
};

TEST(Serial, AttachedDevice) {
  auto io = make_io();
  FakeLink link;
  // A built-in transfer is started first, so that attaching the device has something to cancel.
  io->write16(0x128, 0x4081);
  io->set_serial_device(&link);
  EXPECT_EQ(link.owner, io.get());
  EXPECT_EQ(link.changes, 1);
  EXPECT_FALSE(io->sio_active);  // the built-in transfer is dropped

  EXPECT_EQ(io->read16(0x12A), 0xA12A);
  // An odd byte is taken from the halfword below it: 0x134 answers 0xA134, whose upper half is
  // 0xA1.
  EXPECT_EQ(io->read8(0x135), 0xA1);
  // Byte writes arrive as a halfword with a mask: 0x5A at 0x129 becomes 0x5A00 at 0x128, and mask
  // 0xFF00 tells the device which half is real.
  io->write8(0x129, 0x5A);
  EXPECT_EQ(link.last_offset, 0x128u);
  EXPECT_EQ(link.last_value, 0x5A00u);
  EXPECT_EQ(link.last_mask, 0xFF00u);
  io->write16(0x134, 0x8000);
  EXPECT_EQ(link.last_mask, 0xFFFFu);
  EXPECT_EQ(io->read16(0x134), 0xA134);  // not stored in the register file
  io->tick_sio(12);
  EXPECT_EQ(link.ticked, 12u);
  EXPECT_EQ(io->cycles_until_next_sio_event(), 77u);
  link.request_irq();
  EXPECT_EQ(io->if_reg(), 0x80);

  auto other = make_io();
  // A device belongs to one machine at a time. The refused attach must leave both machines as they
  // were, and the device has to be released before another can take it.
  EXPECT_THROW(other->set_serial_device(&link), std::logic_error);
  EXPECT_EQ(other->serial, nullptr);
  EXPECT_EQ(link.owner, io.get());

  io->set_serial_device(nullptr);
  EXPECT_EQ(link.owner, nullptr);
  EXPECT_EQ(link.changes, 2);
  other->set_serial_device(&link);
  {
    auto temporary = std::make_unique<FakeLink>();
    io->set_serial_device(temporary.get());
  }  // a device going away detaches itself
  EXPECT_EQ(io->serial, nullptr);
}

// ---- Save state ----

std::vector<uint8_t> save(const GbaIo& io) {
  korvane::debug::SnapshotWriter w;
  io.serialize(w);
  return w.take();
}

void busy_machine(GbaIo& io) {
  // The raw fill comes first, so the register writes after it keep their effect. The product is
  // cut to a byte, for example 52 * 5 = 260 becomes 4.
  for (uint32_t i = 0; i < 0x60; ++i) io.regs[i] = static_cast<uint8_t>(i * 5);
  start_timer(io, 0, 0xF000, 0xC1);
  start_timer(io, 3, 0x1234, 0x82);
  // Leaves both timers inside a prescaler period: 1000 cycles are 15 * 64 + 40 for timer 0 and 3 *
  // 256 + 232 for timer 3. A lost remainder would then show.
  io.tick_timers(1000);
  io.write16(0x200, 0x3FFF);
  io.request_irq(0x0010);
  io.write8(0x301, 0);
  // Wider than 32 bits, so a counter cut short in the body would be noticed.
  io.io_unhandled = 0x100000003ull;
  io.dma_runs[2] = 9;
  io.dma_units[3] = 0xFFFFFFFF1ull;
  io.dma_source[1] = 0x08001234;
  io.dma_destination[2] = 0x040000A4;
  io.write16(0x128, 0x4081);
  io.tick_sio(100);
}

TEST(IoState, RoundTripIsByteIdentical) {
  auto io = make_io();
  busy_machine(*io);
  auto first = save(*io);
  // The final 1 + 4 bytes are the transfer flag and its countdown, which an older body lacks. A
  // change to this sum means the saved layout has changed.
  EXPECT_EQ(first.size(), 1024u + 1 + 9 * 8 + 12 * 2 + 12 * 4 + 1 + 4);
  auto loaded = make_io();
  korvane::debug::SnapshotReader r(first);
  EXPECT_TRUE(loaded->deserialize(r));
  EXPECT_EQ(save(*loaded), first);
  EXPECT_TRUE(loaded->halted);
  // The loaded IE of 0x3FFF and IF of 0x0010 overlap, so the wake line has to be up straight after
  // loading.
  EXPECT_TRUE(loaded->wake_line);
  EXPECT_EQ(loaded->cosim_hash(), io->cosim_hash());
}

TEST(IoState, TransferSavedMidwayCompletesAfterLoad) {
  auto io = make_io();
  io->write16(0x128, 0x4081);
  io->tick_sio(500);
  auto state = save(*io);
  auto loaded = make_io();
  korvane::debug::SnapshotReader r(state);
  ASSERT_TRUE(loaded->deserialize(r));
  EXPECT_TRUE(loaded->sio_active);
  // 500 of the 512 cycles were spent before saving.
  EXPECT_EQ(loaded->cycles_until_next_sio_event(), 12u);
  loaded->tick_sio(12);
  EXPECT_FALSE(loaded->read16(0x128) & 0x80);
  EXPECT_EQ(loaded->if_reg(), 0x80);
}

TEST(IoState, OlderBodyRestartsATransferInProgress) {
  auto io = make_io();
  io->write16(0x128, 0x4081);
  io->tick_sio(500);
  auto state = save(*io);
  state.resize(state.size() - 5);  // a body without the transfer fields
  auto loaded = make_io();
  korvane::debug::SnapshotReader r(state);
  EXPECT_TRUE(loaded->deserialize(r));
  EXPECT_TRUE(loaded->sio_active);
  // An older body does not say how far the transfer had come, so it starts over with the full 512
  // cycles instead of the 12 that were left.
  EXPECT_EQ(loaded->sio_countdown, 512u);
  loaded->tick_sio(512);
  EXPECT_FALSE(loaded->read16(0x128) & 0x80);

  // An idle port stays idle; so does one owned by a link device.
  auto idle = make_io();
  auto idle_state = save(*idle);
  idle_state.resize(idle_state.size() - 5);
  auto target = make_io();
  // Set by hand, so that the load has to clear a stale flag and cannot pass by leaving it alone.
  target->sio_active = true;
  korvane::debug::SnapshotReader r2(idle_state);
  target->deserialize(r2);
  EXPECT_FALSE(target->sio_active);

  FakeLink link;
  auto linked = make_io();
  linked->set_serial_device(&link);
  // This body has a transfer in progress, but the attached device owns the port, so the built-in
  // transfer must not restart.
  korvane::debug::SnapshotReader r3(state);
  linked->deserialize(r3);
  EXPECT_FALSE(linked->sio_active);
  linked->set_serial_device(nullptr);
}

TEST(IoState, RefusedBodiesChangeNothing) {
  auto io = make_io();
  busy_machine(*io);
  const auto full = save(*io);
  const size_t older = full.size() - 5;
  const size_t prescale_at = 1024 + 1 + 9 * 8 + 12 * 2;
  // Both listed lengths are complete bodies, the shorter one being the older layout, so neither
  // belongs among the bad cuts.
  std::vector<gba_test::BadBody> bad = gba_test::cut_bodies(full, {older, full.size()});
  bad.push_back({"cut inside the registers", std::vector<uint8_t>(full.begin(), full.begin() + 600)});
  bad.push_back({"cut inside the transfer fields", std::vector<uint8_t>(full.begin(), full.end() - 2)});
  // Prescale counts are four-byte words, which puts timer 2 at + 8. The largest prescaler is 1024,
  // so 1023 is the highest valid remainder.
  bad.push_back(gba_test::with_word("timer 2 prescale count out of range", full, prescale_at + 8, 1024));
  bad.push_back(gba_test::with_word("timer 0 prescale count out of range, older body",
                                    std::vector<uint8_t>(full.begin(), full.begin() + long(older)), prescale_at,
                                    0xFFFFFFFF));
  // The countdown follows the one-byte flag, and 2049 is one more than the longest transfer of
  // 2048 cycles.
  bad.push_back(gba_test::with_word("transfer countdown out of range", full, older + 1, 2049));
  bad.push_back(gba_test::with_word("transfer flag neither 0 nor 1", full, older, 2, 1));

  auto target = make_io();
  // The target starts away from its power-on state, with both lines up, a timer running and the
  // CPU halted, so that a partly applied body would show.
  target->write16(0x200, 0x0001);
  target->request_irq(0x0001);
  target->write16(0x208, 1);
  start_timer(*target, 1, 0x8000, 0x80);
  target->halted = true;
  // The two lines are added to the saved bytes so that a refused load which altered them would
  // also be caught.
  const auto state = [&target] {
    std::vector<uint8_t> bytes = save(*target);
    bytes.push_back(target->wake_line ? 1 : 0);
    bytes.push_back(target->irq_line ? 1 : 0);
    return bytes;
  };
  gba_test::expect_refused_unchanged(bad, state, [&target](korvane::debug::SnapshotReader& r) {
    EXPECT_FALSE(target->deserialize(r));
  });
}

TEST(IoFingerprint, HashAndDump) {
  auto io = make_io();
  uint64_t fresh = io->cosim_hash();
  // A difference as small as one prescaler cycle has to change the hash.
  io->timer_prescale[3] = 1;
  EXPECT_NE(io->cosim_hash(), fresh);

  char text[512];
  int n = io->cosim_dump(text, sizeof text);
  EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(std::string(text).rfind("ie 0000 if 0000 ime 0 dispstat 0000 waitcnt 0000 halted 0 t0_cnt 0000 "
                                    "t0_rld 0000 t0_ctl 0000 t0_acc 00000000 t1_cnt",
                                    0),
            0u);
  EXPECT_EQ(text[n - 1], '\n');
  EXPECT_NE(std::string(text).find(" t3_acc 00000001 d0_src"), std::string::npos);

  char small[70];
  // A short buffer ends after a whole field, without the newline. The result is the length
  // written, 57, not the length the full text would need as with snprintf.
  n = io->cosim_dump(small, sizeof small);
  EXPECT_EQ(std::string(small), "ie 0000 if 0000 ime 0 dispstat 0000 waitcnt 0000 halted 0");
  EXPECT_EQ(n, 57);
}

// ---- Switch-dependent behaviour: one CTest entry per setting, the
// expectation given by KORVANE_TEST_EXPECT_ON ----

bool expect_on() {
  const char* v = std::getenv("KORVANE_TEST_EXPECT_ON");
  // Unset counts as off, and only the first character is looked at.
  return v && v[0] == '1';
}

TEST(IoSwitches, UnhandledWarnings) {
  auto io = make_io();
  ::testing::internal::CaptureStderr();
  // 70 different addresses go past the limit of 64 printed warnings. The last one printed is 0x400
  // + 2 * 63 = 0x47E, and one notice follows it, making 65 lines.
  for (uint32_t i = 0; i < 70; ++i) io->read16(0x400 + 2 * i);
  io->read16(0x400);  // a repeat is never printed again
  io->write8(0x500, 7);
  std::string out = ::testing::internal::GetCapturedStderr();
  // Counting does not stop with the printing: 70 reads, the repeat and the byte write make 72.
  EXPECT_EQ(io->io_unhandled, 72u);
  if (!expect_on()) {
    EXPECT_EQ(out, "");
    return;
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 65u);
  // Compared as a prefix, since the program counter value at the end is not fixed here.
  EXPECT_EQ(lines[0].rfind("[gba:io] unhandled R2 @ 0x04000400 = 0x0 pc=0x", 0), 0u);
  EXPECT_EQ(lines[63].rfind("[gba:io] unhandled R2 @ 0x0400047e = 0x0 pc=0x", 0), 0u);
  EXPECT_EQ(lines[64],
            "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled counter remains "
            "available");
}

TEST(IoSwitches, CaptureRing) {
  auto io = make_io();
  EXPECT_EQ(gba::gba_mmio_cap_enabled(), expect_on());
  // The log is shared by the whole process and not kept per GbaIo, so positions are taken relative
  // to this total.
  const uint64_t base = gba::gba_mmio_cap_total();
  io->write32(0x010, 0xAABBCCDD);  // one entry for the word, none for its halves
  io->write16(0x010, 0x1234);
  io->write8(0x410, 0x01);
  gba::MmioCapEntry few[4];
  // A value the query should replace, which shows that it reports a position even when it returns
  // no entries.
  uint64_t first = 99;
  uint64_t got = gba::gba_mmio_cap_query(base, 4, few, first);
  if (!expect_on()) {
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(first, base);
    EXPECT_EQ(gba::gba_mmio_cap_oldest(), 0u);
    return;
  }
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(first, base);
  EXPECT_EQ(few[0].address, 0x04000010u);
  EXPECT_EQ(few[0].value, 0xAABBCCDDu);
  EXPECT_EQ(few[0].width, 4u);
  EXPECT_EQ(few[1].width, 2u);
  EXPECT_EQ(few[2].address, 0x04000410u);

  // Fill the ring past its size: the oldest entries are gone.
  const uint64_t start = gba::gba_mmio_cap_total();
  for (uint32_t i = 0; i < 0x40005; ++i) io->write16(0x010, static_cast<uint16_t>(i));
  const uint64_t total = gba::gba_mmio_cap_total();
  EXPECT_EQ(total, start + 0x40005);
  // The ring holds 0x40000 entries, so writing 0x40005 drops the first five. A query from start is
  // moved on to start + 5, where the stored values begin at 5.
  EXPECT_EQ(gba::gba_mmio_cap_oldest(), total - 0x40000);
  std::vector<gba::MmioCapEntry> out(10);
  got = gba::gba_mmio_cap_query(start, 10, out.data(), first);
  ASSERT_EQ(got, 10u);
  EXPECT_EQ(first, start + 5);
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(out[k].value, 5 + k);
  // Asking at the end gives nothing, asking two before it gives just those two, and a zero count
  // or a null buffer gives 0.
  EXPECT_EQ(gba::gba_mmio_cap_query(total, 10, out.data(), first), 0u);
  EXPECT_EQ(first, total);
  EXPECT_EQ(gba::gba_mmio_cap_query(total - 2, 10, out.data(), first), 2u);
  EXPECT_EQ(gba::gba_mmio_cap_query(0, 0, out.data(), first), 0u);
  EXPECT_EQ(gba::gba_mmio_cap_query(0, 10, nullptr, first), 0u);
}

}  // namespace
