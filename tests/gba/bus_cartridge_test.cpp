// The cartridge devices as the game sees them through the bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "gba/bus.h"
#include "gba/cart_switches.h"

namespace {

using gba::GbaBus;
using gba::GbaRtc;

constexpr uint32_t kGpioData = 0x080000C4, kGpioDirection = 0x080000C6, kGpioControl = 0x080000C8;
constexpr uint16_t kSck = 1, kSio = 2, kCs = 4;

std::vector<uint8_t> make_rom(const char* game_code, bool rtc_marker) {
  std::vector<uint8_t> rom(0x10000);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 5 + 1);
  std::memcpy(rom.data() + 0xAC, game_code, 4);
  if (rtc_marker) std::memcpy(rom.data() + 0x8000, "SIIRTC_V", 8);
  return rom;
}

std::vector<uint8_t> save_bus(const GbaBus& bus) {
  korvane::debug::SnapshotWriter w;
  bus.serialize(w);
  return w.take();
}

// What a game's clock driver does: 16-bit writes to the data register,
// data bits least significant first after a 0110rrr1 command.
std::vector<uint8_t> game_reads_clock(GbaBus& bus, unsigned reg, size_t length) {
  bus.write16(kGpioDirection, kSck | kSio | kCs);
  bus.write16(kGpioData, 0);
  bus.write16(kGpioData, kCs);
  const uint8_t command = static_cast<uint8_t>(0x60 | reg << 1 | 1);
  for (int i = 7; i >= 0; --i) {
    const uint16_t sio = ((command >> i) & 1) ? kSio : 0;
    bus.write16(kGpioData, kCs | sio);
    bus.write16(kGpioData, kCs | sio | kSck);
  }
  bus.write16(kGpioDirection, kSck | kCs);
  std::vector<uint8_t> out;
  for (size_t n = 0; n < length; ++n) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      bus.write16(kGpioData, kCs);
      bus.write16(kGpioData, kCs | kSck);
      v = static_cast<uint8_t>(v | ((bus.read16(kGpioData) >> 1) & 1) << i);
    }
    out.push_back(v);
  }
  bus.write16(kGpioData, 0);
  return out;
}

TEST(BusCartridge, SetRomConfiguresAndAttachesTheDevices) {
  const auto rom = make_rom("RZWE", true);
  GbaBus bus;
  bus.solar_enabled = true;
  testing::internal::CaptureStdout();
  bus.set_rom(rom.data(), rom.size());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bus.gpio.device_count(), 3u);
  EXPECT_TRUE(bus.rtc.enabled());
  EXPECT_TRUE(bus.gyro.enabled());
  EXPECT_EQ(bus.solar.enabled(), !std::getenv("OSTRIK_SOLAR_OFF"));
  // A second attachment of the same ROM attaches nothing twice.
  bus.set_rom(rom.data(), rom.size());
  EXPECT_EQ(bus.gpio.device_count(), 3u);
}

// A second bus over the same image is configured as set_rom configures it,
// from what the first bus's attachment found; a first bus whose image was
// never scanned through set_rom leaves the second to scan it.
TEST(BusCartridge, SetRomAsConfiguresAsSetRomDoes) {
  struct Case {
    const char* name;
    const char* game_code;
    bool clock;
    bool engine;
    bool first_scanned;
  } cases[] = {
      {"plain image", "BXXE", false, false, true},
      {"clock", "BXXE", true, false, true},
      {"sound engine", "BXXE", false, true, true},
      {"clock, engine and gyro", "RZWE", true, true, true},
      {"first bus never scanned", "BXXE", true, true, false},
  };
  for (const Case& c : cases) {
    auto rom = make_rom(c.game_code, c.clock);
    if (c.engine) {
      const uint32_t pool[5] = {0x03007FF0, 0x68736D53, 0x03001235, 0x04000006, 0x350};
      std::memcpy(rom.data() + 0x400, pool, sizeof pool);
    }
    auto first = std::make_unique<GbaBus>(), second = std::make_unique<GbaBus>(), plain = std::make_unique<GbaBus>();
    testing::internal::CaptureStderr();
    if (c.first_scanned) {
      first->set_rom(rom.data(), rom.size());
    } else {
      first->rom = rom.data();
      first->rom_size = rom.size();
    }
    second->set_rom_as(*first);
    plain->set_rom(rom.data(), rom.size());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(second->rom, rom.data()) << c.name;
    EXPECT_EQ(second->rom_size, rom.size()) << c.name;
    EXPECT_EQ(second->rtc.enabled(), plain->rtc.enabled()) << c.name;
    EXPECT_EQ(second->rtc.enabled(), c.clock && !gba::rtc_off_switch()) << c.name;
    EXPECT_EQ(second->gyro.enabled(), plain->gyro.enabled()) << c.name;
    EXPECT_EQ(second->gpio.device_count(), plain->gpio.device_count()) << c.name;
    EXPECT_EQ(second->gpio.active(), plain->gpio.active()) << c.name;
    EXPECT_EQ(second->mapper.enabled, plain->mapper.enabled) << c.name;
    EXPECT_EQ(second->plain_rom_span().first, plain->plain_rom_span().first) << c.name;
    EXPECT_EQ(second->plain_rom_span().end, plain->plain_rom_span().end) << c.name;
    EXPECT_EQ(second->audio.shadow_armed(), plain->audio.shadow_armed()) << c.name;
    EXPECT_EQ(second->audio.shadow().ready(), plain->audio.shadow().ready()) << c.name;
    ASSERT_EQ(second->audio.shadow().engine_count(), c.engine ? 1 : 0) << c.name;
    if (c.engine) EXPECT_EQ(second->audio.shadow().engine_address(0), 0x03001235u) << c.name;
  }
}

// The findings come from the first bus, not from a new pass: an image
// changed under the same pointer after the first attachment still counts as
// the first bus found it.
TEST(BusCartridge, SetRomAsTakesTheFirstBusFindings) {
  auto rom = make_rom("BXXE", true);
  const uint32_t pool[5] = {0x03007FF0, 0x68736D53, 0x03001235, 0x04000006, 0x350};
  std::memcpy(rom.data() + 0x400, pool, sizeof pool);
  GbaBus first, second;
  testing::internal::CaptureStderr();
  first.set_rom(rom.data(), rom.size());
  std::memset(rom.data() + 0x400, 0, sizeof pool);
  std::memset(rom.data() + 0x8000, 0, 8);
  second.set_rom_as(first);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.rtc.enabled(), first.rtc.enabled());
  EXPECT_EQ(second.audio.shadow().engine_count(), 1);
}

TEST(BusCartridge, WithoutDevicesTheWindowReadsRom) {
  const auto rom = make_rom("BXXE", false);
  GbaBus bus;
  bus.set_rom(rom.data(), rom.size());
  EXPECT_FALSE(bus.gpio.active());
  bus.write16(kGpioControl, 1);
  EXPECT_EQ(bus.read16(kGpioData), rom[0xC4] | rom[0xC5] << 8);
  EXPECT_EQ(bus.read8(kGpioControl), rom[0xC8]);
  EXPECT_EQ(bus.unmapped_count, 1u);  // the write went nowhere
}

TEST(BusCartridge, GpioWindowWidths) {
  const auto rom = make_rom("BXXE", true);
  GbaBus bus;
  bus.set_rom(rom.data(), rom.size());
  ASSERT_TRUE(bus.gpio.active());
  // Reads see ROM bytes until the game enables reading.
  EXPECT_EQ(bus.read8(kGpioControl), rom[0xC8]);
  bus.write16(kGpioControl, 1);
  bus.write16(kGpioDirection, 0x5);
  EXPECT_EQ(bus.read16(kGpioDirection), 0x0005);
  EXPECT_EQ(bus.read16(kGpioControl), 0x0001);
  EXPECT_EQ(bus.read32(kGpioData), 0x00050000u | bus.gpio.read_data());
  EXPECT_EQ(bus.read8(0x080000C9), 0);
  EXPECT_EQ(bus.read16(0x080000CA), rom[0xCA] | rom[0xCB] << 8);
  // The other ROM windows reach the same registers.
  EXPECT_EQ(bus.read16(0x0A0000C6), 0x0005);
}

TEST(BusCartridge, GpioRegistersAndClockSurviveALoadIntoAFreshBus) {
  const auto rom = make_rom("BXXE", true);
  const GbaRtc::Civil when = GbaRtc::civil_from_seconds(GbaRtc::linear_seconds({2012, 8, 17, 5, 9, 41, 10}));
  auto running = std::make_unique<GbaBus>();
  running->set_rom(rom.data(), rom.size());
  running->rtc.set_emulated_clock(GbaRtc::linear_seconds(when), 0);
  running->write16(kGpioControl, 1);  // a game enables reading once, at boot
  const auto before = game_reads_clock(*running, 2, 7);
  EXPECT_EQ(before, (std::vector<uint8_t>{0x12, 0x08, 0x17, when.weekday, 0x09, 0x41, 0x10}));
  const auto state = save_bus(*running);

  auto fresh = std::make_unique<GbaBus>();
  fresh->set_rom(rom.data(), rom.size());
  korvane::debug::SnapshotReader r(state);
  ASSERT_TRUE(fresh->deserialize(r));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(fresh->gpio.read_enabled());
  EXPECT_EQ(fresh->gpio.direction(), running->gpio.direction());
  EXPECT_EQ(fresh->read16(kGpioControl), 1);
  // The fresh run's clock goes on from the saved time (well inside the minute).
  EXPECT_EQ(game_reads_clock(*fresh, 2, 6), std::vector<uint8_t>(before.begin(), before.begin() + 6));
  EXPECT_EQ(save_bus(*fresh).size(), state.size());

  // A body from before the registers were saved leaves the fresh port as it is.
  auto older = std::make_unique<GbaBus>();
  older->set_rom(rom.data(), rom.size());
  std::vector<uint8_t> old_body(state.begin(), state.end() - 4);
  korvane::debug::SnapshotReader r_old(old_body);
  ASSERT_TRUE(older->deserialize(r_old));
  EXPECT_FALSE(older->gpio.read_enabled());
  EXPECT_EQ(older->read16(kGpioData), rom[0xC4] | rom[0xC5] << 8);
}

TEST(BusCartridge, ShortClockBlockKeepsTheClockAndMapper) {
  const auto rom = make_rom("BXXE", true);
  GbaBus source;
  source.set_rom(rom.data(), rom.size());
  const auto state = save_bus(source);
  const size_t clock_at = 0x60800 + 4 + 1 + 8;
  GbaBus target;
  target.set_rom(rom.data(), rom.size());
  target.rtc.set_emulated_clock(777, 0);
  target.mapper.command = 0x55;
  std::vector<uint8_t> body(state.begin(), state.begin() + static_cast<long>(clock_at + 20));
  korvane::debug::SnapshotReader r(body);
  EXPECT_FALSE(target.deserialize(r));
  EXPECT_EQ(target.rtc.current_seconds(), 777);
  EXPECT_EQ(target.mapper.command, 0x55u);
}

TEST(BusCartridge, SaveRegionRouting) {
  GbaBus sram;
  sram.save.configure_sram(32768);
  sram.write8(0x0E000010, 0x3C);
  sram.write16(0x0E008011, 0xAB77);  // low byte only; wraps to 0x11
  EXPECT_EQ(sram.read8(0x0E000010), 0x3C);
  EXPECT_EQ(sram.read16(0x0E000010), 0x3C3C);
  EXPECT_EQ(sram.read32(0x0E000011), 0x77777777u);
  EXPECT_EQ(sram.read8(0x0F000010), 0x3C);
  EXPECT_EQ(sram.unmapped_count, 0u);

  GbaBus flash;
  flash.save.configure_flash(131072);
  flash.write8(0x0E005555, 0xAA);
  flash.write8(0x0E002AAA, 0x55);
  flash.write8(0x0E005555, 0x90);
  EXPECT_EQ(flash.read8(0x0E000000), 0xC2);
  EXPECT_EQ(flash.read16(0x0E000001), 0x0909);
  flash.write8(0x0E000000, 0xF0);
  EXPECT_EQ(flash.read8(0x0E000000), 0xFF);

  GbaBus none;
  EXPECT_EQ(none.read8(0x0E000000), 0);
  none.write8(0x0E000000, 1);
  EXPECT_EQ(none.unmapped_count, 2u);
}

// EEPROM requests as a game sends them: one halfword per bit.
void send(GbaBus& bus, uint64_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) bus.write16(0x0D000000, static_cast<uint16_t>((value >> i) & 1));
}

TEST(BusCartridge, EepromFramingThroughTheBus) {
  const struct {
    size_t size;
    int address_bits;  // requests of 9 or 17 bits, writes of 73 or 81
  } cases[] = {{512, 6}, {8192, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto rom = make_rom("BXXE", false);
    GbaBus bus;
    bus.set_rom(rom.data(), rom.size());
    bus.save.configure_eeprom(c.size);
    const uint32_t block = static_cast<uint32_t>(c.size / 8 - 1);
    send(bus, 2, 2);
    send(bus, block, c.address_bits);
    send(bus, 0xFEDCBA9876543210ull, 64);
    send(bus, 0, 1);
    EXPECT_EQ(bus.read16(0x0DFFFF00), 1);
    EXPECT_EQ(bus.save.eeprom_bytes()[c.size - 8], 0xFE);

    send(bus, 3, 2);
    send(bus, block, c.address_bits);
    send(bus, 0, 1);
    uint64_t v = 0;
    for (int i = 0; i < 68; ++i) v = (v << 1) | bus.read16(0x0D000000);
    EXPECT_EQ(v, 0xFEDCBA9876543210ull);  // the 4 leading zeros shift out of the top
    EXPECT_EQ(bus.read32(0x0D000000), 1u);
  }
  // Without EEPROM the top ROM window is plain ROM space (open bus past this ROM).
  const auto rom = make_rom("BXXE", false);
  GbaBus plain;
  plain.set_rom(rom.data(), rom.size());
  EXPECT_EQ(plain.read16(0x0D000010), (0x1000010 >> 1) & 0xFFFF);
}

// What a game's save library does: the bit stream as one halfword per bit in
// EWRAM, moved to and from the EEPROM window by DMA 3 (16-bit, immediate).
void dma3(GbaBus& bus, uint32_t source, uint32_t destination, uint16_t count) {
  bus.write32(0x040000D4, source);
  bus.write32(0x040000D8, destination);
  bus.write16(0x040000DC, count);
  bus.write16(0x040000DE, 0x8000);
}

size_t put_bits(std::vector<uint16_t>& stream, uint64_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) stream.push_back(static_cast<uint16_t>((value >> i) & 1));
  return stream.size();
}

TEST(BusCartridge, EepromThroughDma3) {
  const struct {
    size_t size;
    int address_bits;  // requests of 9 or 17 bits, writes of 73 or 81
  } cases[] = {{512, 6}, {8192, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto rom = make_rom("BXXE", false);
    auto bus = std::make_unique<GbaBus>();
    bus->io.bus = bus.get();
    bus->set_rom(rom.data(), rom.size());
    bus->save.configure_eeprom(c.size);
    const uint32_t block = 3;
    const uint32_t staging = 0x02000000;

    std::vector<uint16_t> write;
    put_bits(write, 2, 2);
    put_bits(write, block, c.address_bits);
    put_bits(write, 0x0123456789ABCDEFull, 64);
    put_bits(write, 0, 1);
    ASSERT_EQ(write.size(), static_cast<size_t>(c.address_bits + 67));
    std::memcpy(bus->ewram, write.data(), write.size() * 2);
    dma3(*bus, staging, 0x0D000000, static_cast<uint16_t>(write.size()));
    EXPECT_EQ(bus->read16(0x040000DE) & 0x8000, 0);
    EXPECT_EQ(bus->save.eeprom_bytes()[block * 8], 0x01);
    EXPECT_EQ(bus->save.eeprom_bytes()[block * 8 + 7], 0xEF);

    std::vector<uint16_t> request;
    put_bits(request, 3, 2);
    put_bits(request, block, c.address_bits);
    put_bits(request, 0, 1);
    ASSERT_EQ(request.size(), static_cast<size_t>(c.address_bits + 3));
    std::memcpy(bus->ewram, request.data(), request.size() * 2);
    dma3(*bus, staging, 0x0D000000, static_cast<uint16_t>(request.size()));
    dma3(*bus, 0x0D000000, staging + 0x1000, 68);
    uint64_t v = 0;
    for (int i = 0; i < 68; ++i) {
      uint16_t h;
      std::memcpy(&h, bus->ewram + 0x1000 + 2 * i, 2);
      v = (v << 1) | (h & 1);
    }
    EXPECT_EQ(v, 0x0123456789ABCDEFull);
  }
}

}  // namespace
