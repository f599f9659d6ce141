// The demo cartridge booted through the stand-in BIOS on the interpreter:
// it sets up its scene, sound and interrupts, waits for every frame in
// VBlankIntrWait, reacts to keys and keeps its state in SRAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gba/rom_header.h"
#include "standin_machine.h"

namespace {

using standin_test::Machine;

constexpr uint16_t kNoKeys = 0x3FF;
constexpr uint16_t kStart = 0x008, kRight = 0x010, kDown = 0x080;

class DemoCartridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m.bios_ok);
    ASSERT_TRUE(m.load_rom("demo"));
    m.bus.save.configure_sram(32768);
  }
  // Runs until `n` VBlanks have ended waits and the next wait has halted.
  void run_to_frame(uint64_t n) {
    m.stop_after_halts = n;
    ASSERT_TRUE(m.run()) << m.fault;
    ASSERT_EQ(m.halts, n);
  }
  uint16_t oam16(uint32_t a) { return m.bus.read16(0x07000000 + a); }

  Machine m;
};

TEST_F(DemoCartridge, CarriesTheSramSignatureAtAWordOffset) {
  const gba::RomHeader h = gba::parse_rom(m.rom.data(), m.rom.size());
  EXPECT_TRUE(h.valid) << h.error;
  EXPECT_EQ(h.title, "KORVANE DEMO");
  EXPECT_EQ(h.save_type, gba::SaveType::Sram);
  EXPECT_EQ(h.save_signature, "SRAM_V");
  EXPECT_EQ(h.save_signature_offset % 4, 0u);
}

TEST_F(DemoCartridge, SetsUpItsSceneAndWaitsEveryFrameInTheBios) {
  run_to_frame(30);
  EXPECT_EQ(m.fault, "");
  EXPECT_EQ(m.irqs, 30u);
  EXPECT_EQ(m.swis, 31u);  // VBlankIntrWait is the only call, once a frame
  // Mode 0 with three backgrounds and sprites, VBlank interrupts on.
  EXPECT_EQ(m.bus.read16(0x04000000), 0x1740u);
  EXPECT_EQ(m.bus.read16(0x04000004) & 0x8, 0x8);
  EXPECT_EQ(m.bus.io.ie(), 1u);
  // The stream: timer 0 running, DMA 1 feeding FIFO A on its requests.
  EXPECT_EQ(m.bus.read16(0x040000C6), 0xB640u);
  EXPECT_EQ(m.bus.read32(0x040000C0), 0x040000A0u);
  EXPECT_EQ(m.bus.read16(0x04000102) & 0x80, 0x80);
  EXPECT_EQ(m.bus.read16(0x04000084) & 0x80, 0x80);
  // Tiles drawn, the ball and its orbiters shown, the rest hidden.
  uint32_t tile_bits = 0;
  for (uint32_t a = 0; a < 0x800; a += 4) tile_bits |= m.bus.read32(0x06000000 + a);
  EXPECT_NE(tile_bits, 0u);
  EXPECT_NE(m.bus.read32(0x06010000 + 4 * 8 + 12), 0u);
  for (uint32_t n = 0; n < 7; ++n) EXPECT_EQ(oam16(n * 8) & 0x0200, 0) << "sprite " << n;
  EXPECT_EQ(oam16(7 * 8) & 0x0200, 0x0200);
  EXPECT_EQ(oam16(2) & 0x1FF, 120u - 8);
  EXPECT_EQ(oam16(0) & 0xFF, 80u - 8);
  // The scene moves: the hills scroll one pixel a frame.
  const uint16_t scroll = m.bus.read16(0x04000014);
  run_to_frame(31);
  EXPECT_EQ(uint16_t(m.bus.read16(0x04000014) - scroll), 1u);
}

TEST_F(DemoCartridge, KeysMoveTheBallAndStartSavesItToSram) {
  run_to_frame(5);
  m.bus.io.set_keyinput(kNoKeys & ~(kRight | kDown));
  run_to_frame(15);
  m.bus.io.set_keyinput(kNoKeys & ~kStart);
  run_to_frame(17);
  m.bus.io.set_keyinput(kNoKeys);
  run_to_frame(20);
  const uint32_t x = oam16(2) & 0x1FF, y = oam16(0) & 0xFF;
  EXPECT_EQ(x, 120u - 8 + 20);
  EXPECT_EQ(y, 80u - 8 + 20);
  const char magic[4] = {'K', 'D', 'M', '1'};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m.bus.read8(0x0E000000 + i), uint8_t(magic[i]));
  EXPECT_EQ(m.bus.read8(0x0E000004), 140u);
  EXPECT_EQ(m.bus.read8(0x0E000006), 100u);
  EXPECT_EQ(m.bus.read8(0x0E000008), 1u);  // saved once for a held START

  // The next boot finds the save and puts the ball back.
  Machine again;
  ASSERT_TRUE(again.load_rom("demo"));
  again.bus.save.configure_sram(32768);
  for (uint32_t i = 0; i < 12; ++i) again.bus.write8(0x0E000000 + i, m.bus.read8(0x0E000000 + i));
  again.stop_after_halts = 3;
  ASSERT_TRUE(again.run()) << again.fault;
  EXPECT_EQ(again.bus.read16(0x07000002) & 0x1FF, 140u - 8);
  EXPECT_EQ(again.bus.read16(0x07000000) & 0xFF, 100u - 8);
}

TEST_F(DemoCartridge, IgnoresADamagedSave) {
  const uint8_t damaged[12] = {'K', 'D', 'M', '1', 200, 0, 100, 0, 1, 0, 0, 0};  // bad checksum
  for (uint32_t i = 0; i < 12; ++i) m.bus.write8(0x0E000000 + i, damaged[i]);
  run_to_frame(3);
  EXPECT_EQ(oam16(2) & 0x1FF, 120u - 8);
}

}  // namespace
