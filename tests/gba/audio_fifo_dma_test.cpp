// The sound unit on the bus: a guest sets up timer 0 and DMA 1 to stream
// samples from EWRAM into FIFO A, as a game's sound engine does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "gba/audio.h"
#include "gba/bus.h"

namespace {

constexpr uint32_t kTimerPeriod = 512;  // two output slots per FIFO sample

struct Streaming {
  std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x400, 0);

  Streaming() {
    bus->set_rom(rom.data(), rom.size());
    bus->io.bus = bus.get();  // as the run driver does before the first guest access
    for (uint32_t i = 0; i < 0x400; ++i) bus->ewram[i] = static_cast<uint8_t>(i * 7 + 3);
    bus->audio.tick(0);  // the power-on event; time starts at 0 for both clocks
    int16_t sink[4];
    bus->audio.drain_samples(sink, 4);

    bus->write16(0x04000084, 0x0080);      // master on
    bus->write16(0x04000082, 0x0B04);      // A full volume, both sides, timer 0, queue cleared
    bus->write32(0x040000BC, 0x02000000);  // DMA 1 source
    bus->write32(0x040000C0, 0x040000A0);  // DMA 1 destination: FIFO A
    bus->write16(0x040000C6, 0xB640);      // on, sound FIFO timing, 32-bit, repeat, destination fixed
    bus->write16(0x04000100, 0x10000 - kTimerPeriod);
    bus->write16(0x04000102, 0x0080);      // timer 0 on, no prescaler
  }

  // The sound clock first, so an overflow at the end of a step refills the
  // slots from its own time on.
  void step() {
    bus->audio.tick(kTimerPeriod);
    bus->io.tick_timers(kTimerPeriod);
  }
};

TEST(GbaAudioFifoDma, TimerZeroAndDmaOneKeepFifoAFed) {
  Streaming s;
  const int overflows = 400;
  uint64_t runs_before = 0;
  for (int j = 1; j <= overflows; ++j) {
    const int queued = s.bus->audio.debug_fifo_state(0).count;
    runs_before = s.bus->io.dma_runs[1];
    s.step();
    const uint64_t ran = s.bus->io.dma_runs[1] - runs_before;
    // A refill is asked for exactly while fewer than 4 words wait.
    EXPECT_EQ(ran, queued < 4 ? 1u : 0u) << "overflow " << j;
    EXPECT_LE(s.bus->audio.debug_fifo_state(0).count, 8) << "overflow " << j;
  }
  // Every refill moved 4 words, the source advancing 16 bytes each time.
  EXPECT_EQ(s.bus->io.dma_units[1], 4 * s.bus->io.dma_runs[1]);
  EXPECT_EQ(s.bus->io.dma_source[1], 0x02000000u + 16 * s.bus->io.dma_runs[1]);
  // A refill of 16 bytes lasts 16 overflows.
  EXPECT_NEAR(static_cast<double>(s.bus->io.dma_runs[1]), overflows / 16.0, 1.0);

  // Overflow j plays byte j - 2 of the stream (the first finds the FIFO
  // empty) in output slots 2j and 2j + 1.
  std::vector<int16_t> out(2 * overflows + 8);
  const size_t n = s.bus->audio.drain_samples(out.data(), out.size());
  ASSERT_EQ(n, static_cast<size_t>(2 * overflows));
  const int per_unit = 4 * 2 / 2 * 48;  // full volume, both sides
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  for (int j = 1; 2 * j + 1 < static_cast<int>(n); ++j) {
    const int expected = j == 1 ? 0 : static_cast<int8_t>(s.bus->ewram[j - 2]) * per_unit;
    ASSERT_EQ(out[2 * j], expected) << "overflow " << j;
    ASSERT_EQ(out[2 * j + 1], expected) << "overflow " << j;
  }
}

// Sound registers written through the bus reach the unit and read back from
// the register file as stored.
TEST(GbaAudioFifoDma, RegisterWritesThroughTheBus) {
  auto bus = std::make_unique<gba::GbaBus>();
  EXPECT_EQ(bus->read16(0x04000088), 0x0200);
  bus->write16(0x04000088, 0xC2F0);
  EXPECT_EQ(bus->audio.soundbias(), 0xC2F0);
  EXPECT_EQ(bus->read16(0x04000088), 0xC2F0);
  bus->write32(0x04000080, 0x8B0E0077);  // SOUNDCNT_L and _H in one word
  EXPECT_EQ(bus->read16(0x04000082), 0x8B0E & 0x77FF);
  bus->write8(0x04000084, 0x80);
  bus->write32(0x04000060, 0xF7800000 | 0x2B);  // sweep, then duty/length/envelope
  EXPECT_EQ(bus->audio.channel1().sweep_shift, 3);
  EXPECT_EQ(bus->audio.channel1().duty, 2);
  EXPECT_EQ(bus->audio.channel1().initial_volume, 15);
  bus->write32(0x040000A4, 0x01020304);
  EXPECT_EQ(bus->audio.debug_fifo_state(1).count, 1);
  bus->write16(0x040000A4, 0x0506);  // not a FIFO push
  EXPECT_EQ(bus->audio.debug_fifo_state(1).count, 1);
}

// A ROM carrying the engine's literal pool arms the shadow when the bus's
// shadow flag asks for it (and no switch says otherwise).
TEST(GbaAudioFifoDma, SetRomDetectsTheEngine) {
  if (std::getenv("KORVANE_AUDIO_SHADOW")) GTEST_SKIP() << "the switch decides";
  std::vector<uint8_t> rom(0x1000, 0);
  const uint32_t pool[5] = {0x03007FF0, 0x68736D53, 0x03001235, 0x04000006, 0x350};
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 4; ++b) rom[0x200 + 4 * i + b] = static_cast<uint8_t>(pool[i] >> (8 * b));
  }
  for (bool flag : {false, true}) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->shadow_flag = flag;
    ::testing::internal::CaptureStderr();
    bus->set_rom(rom.data(), rom.size());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus->audio.shadow_armed(), flag);
    EXPECT_EQ(bus->audio.shadow().engine_count(), 1);
    EXPECT_EQ(bus->audio.shadow().engine_address(0), 0x03001235u);
  }
}

}  // namespace
