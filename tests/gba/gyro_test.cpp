/*
 * Checks a gyro sensor that is read serially over three GPIO pins. GyroLink builds a ROM with a
 * game code, configures the gyro from it and puts it on a port; read_sample then raises pin 0 to
 * take a sample and pulses pin 1 to bring the bits out on pin 2. Readings are 1792 plus an offset,
 * or follow a sweep, and an environment variable can select either.
 */
#include "gba/gyro.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gba/gpio.h"

namespace {

using gba::GbaGyro;
using gba::GpioPort;

std::vector<uint8_t> rom_with_code(const char* code, size_t size = 192) {
  std::vector<uint8_t> rom(size, 0);
  // The four-letter code ends at 0xB0 (176), so a smaller image gets none, which also keeps the
  // copy inside the vector.
  if (size >= 0xB0) std::memcpy(rom.data() + 0xAC, code, 4);
  return rom;
}

class GyroLink {
 public:
  explicit GyroLink(const char* code = "RZWE") : rom(rom_with_code(code)) {
    gyro.configure(rom.data(), rom.size());
    port.attach(&gyro);
    port.write(GpioPort::kControl, 1);
    port.write(GpioPort::kDirection, 0xB);  // pin 2 is the gyro's
  }
  unsigned pin2() const { return (port.read(GpioPort::kData) >> 2) & 1; }
  // Strobe a sample, then clock the reading out on falling edges of pin 1.
  uint16_t read_sample() {
    // Raising pin 0 puts the top bit on pin 2 at once, so only 15 clock pulses follow. Dropping
    // pin 0 shifts nothing, since pin 1 is already low.
    port.write(GpioPort::kData, 0x1);
    uint16_t v = static_cast<uint16_t>(pin2());
    port.write(GpioPort::kData, 0x0);
    for (int i = 1; i < 16; ++i) {
      port.write(GpioPort::kData, 0x2);
      port.write(GpioPort::kData, 0x0);
      v = static_cast<uint16_t>(v << 1 | pin2());
    }
    return v;
  }

  std::vector<uint8_t> rom;
  // Declared before port, which works through a pointer to it, so the port is destroyed first.
  GbaGyro gyro;
  GpioPort port;
};

TEST(Gyro, EnabledByGameCodeOnly) {
  const struct {
    const char* code;
    size_t size;
    bool enabled;
  } cases[] = {{"RZWE", 192, true},  {"RZWJ", 176, true},  {"RZWP", 4096, true},
               {"RZWX", 192, false}, {"AZWE", 192, false}, {"RZWE", 175, false}};
  for (const auto& c : cases) {
    const auto rom = rom_with_code(c.code, c.size);
    GbaGyro g;
    g.configure(rom.data(), rom.size());
    EXPECT_EQ(g.enabled(), c.enabled) << c.code << " " << c.size;
    EXPECT_EQ(g.gpio_active(), c.enabled);
  }
  GbaGyro none;
  none.configure(nullptr, 0);
  EXPECT_FALSE(none.enabled());
}

TEST(Gyro, ReadingShiftsOutMostSignificantBitFirst) {
  if (std::getenv("KORVANE_GYRO_TEST")) GTEST_SKIP() << "test switch in force";
  const struct {
    int32_t offset;
    uint16_t reading;
  } cases[] = {{0, 1792}, {100, 1892}, {-1792, 0}, {2303, 4095}, {-5000, 0}, {5000, 4095}, {1536, 3328}};
  for (const auto& c : cases) {
    GyroLink link;
    link.gyro.set_sample_offset(c.offset);
    EXPECT_EQ(link.read_sample(), c.reading) << c.offset;
    EXPECT_EQ(link.read_sample(), c.reading) << "second sample, " << c.offset;
  }
}

TEST(Gyro, DrivesNothingBeforeTheFirstStrobe) {
  GyroLink link;
  EXPECT_EQ(link.gyro.gpio_drive(2), -1);
  link.port.write(GpioPort::kData, 0x1);
  EXPECT_NE(link.gyro.gpio_drive(2), -1);
  EXPECT_EQ(link.gyro.gpio_drive(1), -1);
}

// Each setting of the switch runs in its own process (see CMakeLists.txt).
TEST(GyroTestSwitch, SetsTheReading) {
  const char* value = std::getenv("KORVANE_GYRO_TEST");
  if (!value) GTEST_SKIP() << "KORVANE_GYRO_TEST unset";
  // Another game never reads the switch.
  GyroLink other("BXXE");
  EXPECT_EQ(other.gyro.sample_offset(), 0);
  EXPECT_FALSE(other.gyro.sweep());

  GyroLink link;
  const std::string v = value;
  if (v == "sweep") {
    EXPECT_TRUE(link.gyro.sweep());
    EXPECT_EQ(link.read_sample(), 512);
    EXPECT_EQ(link.read_sample(), 533);
    EXPECT_EQ(link.read_sample(), 555);
    // The link has already used three sweep samples, so counting from the start takes a fresh
    // gyro.
    GbaGyro g;
    g.configure(link.rom.data(), link.rom.size());
    uint16_t highest = 0, at = 0;
    for (uint16_t i = 0; i < 240; ++i) {
      const uint16_t r = g.capture_sample();
      // The strict comparison keeps the first index of the peak.
      if (r > highest) highest = r, at = i;
    }
    EXPECT_EQ(at, 119);
    EXPECT_EQ(highest, 3072);
    EXPECT_EQ(g.capture_sample(), 512);  // the triangle repeats every 240 samples
  } else if (v == "-5000") {
    // The offset itself is limited, not just the reading.
    EXPECT_EQ(link.gyro.sample_offset(), -1792);
    EXPECT_EQ(link.read_sample(), 0);
  } else if (v == "0x100") {
    EXPECT_EQ(link.gyro.sample_offset(), 256);
    EXPECT_EQ(link.read_sample(), 2048);
  } else if (v == "010") {
    // A leading 0 means octal, so 010 is 8 and not 10.
    EXPECT_EQ(link.gyro.sample_offset(), 8);
  } else {
    // A setting added without expectations fails here instead of passing unchecked.
    FAIL() << "no expectation for KORVANE_GYRO_TEST=" << v;
  }
}

}  // namespace
