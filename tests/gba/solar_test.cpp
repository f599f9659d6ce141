/*
 * Drives the solar sensor through a GPIO port as a cartridge program would and checks when its
 * comparator pin rises. A light level goes from s_level through the provider into a threshold of
 * 255 - level; pulses on pin 0 advance a counter, and pin 3 reads 1 once the counter has reached
 * the threshold. Tests set s_level before link.reset(). Two environment variables override the
 * sensor, so tests that depend on the provider skip when either is set, and the SolarSwitch tests
 * run only when theirs is.
 */
#include "gba/solar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gba/gpio.h"

namespace {

using gba::GbaSolarSensor;
using gba::GpioPort;

// The provider takes no arguments, so tests hand it the level through this variable. It keeps its
// value from one test to the next.
uint8_t s_level = 0;
uint8_t level_provider() { return s_level; }

class SolarLink {
 public:
  explicit SolarLink(bool enable = true) {
    sensor.configure(enable);
    sensor.provider = level_provider;
    port.attach(&sensor);
    port.write(GpioPort::kControl, 1);
    // Bits 0 to 2 are outputs, so the writes in reset() and pulses() reach the sensor; bit 3 stays
    // an input for pin3() to read.
    port.write(GpioPort::kDirection, 0x7);  // pin 3 is the comparator
  }
  // Raises pin 1 and lowers it again, with the clock on pin 0 low throughout.
  void reset() {
    port.write(GpioPort::kData, 0x2);
    port.write(GpioPort::kData, 0x0);
  }
  void pulses(int n) {
    for (int i = 0; i < n; ++i) {
      port.write(GpioPort::kData, 0x1);
      port.write(GpioPort::kData, 0x0);
    }
  }
  unsigned pin3() const { return (port.read(GpioPort::kData) >> 3) & 1; }

  GbaSolarSensor sensor;
  // The port was handed the address of sensor, which is declared first and so is destroyed after
  // it. A copied SolarLink would not have its port attached to its own sensor.
  GpioPort port;
};

bool fixed_switch() { return std::getenv("OSTRIK_SOLAR_FIXED") || std::getenv("OSTRIK_SOLAR_OFF"); }

TEST(Solar, BrighterLightNeedsFewerPulses) {
  if (fixed_switch()) GTEST_SKIP() << "solar switch in force";
  const struct {
    uint8_t level;
    int pulses;  // count at which pin 3 first reads 1
  } cases[] = {{255, 0}, {254, 1}, {128, 127}, {0, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    s_level = c.level;
    SolarLink link;
    link.reset();
    EXPECT_EQ(link.sensor.threshold(), 255 - c.level);
    // Level 128 gives threshold 127: pin 3 reads 0 after 126 pulses and 1 after 127. Level 255
    // gives threshold 0, so the pin is up before any pulse and there is no earlier count to check.
    if (c.pulses > 0) {
      link.pulses(c.pulses - 1);
      EXPECT_EQ(link.pin3(), 0u);
      link.pulses(1);
    }
    EXPECT_EQ(link.pin3(), 1u);
  }
}

// The counter has 12 bits. At level 0 the threshold is 255, so the wrap from 4095 to 0 puts the
// count below it and pin 3 falls.
TEST(Solar, CounterWrapsAt4096) {
  if (fixed_switch()) GTEST_SKIP() << "solar switch in force";
  s_level = 0;
  SolarLink link;
  link.reset();
  link.pulses(4095);
  EXPECT_EQ(link.sensor.counter(), 4095);
  link.pulses(1);
  EXPECT_EQ(link.sensor.counter(), 0);
  EXPECT_EQ(link.pin3(), 0u);
}

TEST(Solar, HoldingPinTwoDrivesNothingAndCountsNothing) {
  if (fixed_switch()) GTEST_SKIP() << "solar switch in force";
  s_level = 255;
  SolarLink link;
  link.reset();
  EXPECT_EQ(link.pin3(), 1u);
  link.port.write(GpioPort::kData, 0x4);
  EXPECT_EQ(link.sensor.gpio_drive(3), -1);
  EXPECT_EQ(link.pin3(), 0u);
  link.port.write(GpioPort::kData, 0x5);
  link.port.write(GpioPort::kData, 0x6);  // reset held off too
  EXPECT_EQ(link.sensor.counter(), 0);
  EXPECT_EQ(link.sensor.threshold(), 0);
}

TEST(Solar, WithoutProviderItIsDark) {
  if (fixed_switch()) GTEST_SKIP() << "solar switch in force";
  GbaSolarSensor s;
  s.configure(true);
  // With no provider the threshold equals that of level 0.
  EXPECT_EQ(s.sample_threshold(), 255);
  s_level = 200;
  s.provider = level_provider;
  EXPECT_EQ(s.sample_threshold(), 55);
}

TEST(Solar, DisabledSensorIsLeftAlone) {
  SolarLink link(false);
  EXPECT_FALSE(link.port.active());
  link.reset();
  EXPECT_EQ(link.pin3(), 0u);
}

// The capture covers both sensors, so an exact match on one line also shows that the disabled one
// prints nothing. The fixed() branch asks the sensor, since a value it rejects leaves the variable
// set but the plain line printed.
TEST(Solar, EnablingPrintsTheStateLine) {
  testing::internal::CaptureStdout();
  GbaSolarSensor s;
  s.configure(true);
  GbaSolarSensor off;
  off.configure(false);
  const std::string out = testing::internal::GetCapturedStdout();
  if (std::getenv("OSTRIK_SOLAR_OFF")) {
    EXPECT_EQ(out, "");
  } else if (s.fixed()) {
    EXPECT_EQ(out, "solar_sensor=ENABLED (OSTRIK_SOLAR_FIXED pinned)\n");
  } else {
    EXPECT_EQ(out, "solar_sensor=ENABLED\n");
  }
}

// Each setting of a switch runs in its own process (see CMakeLists.txt).
TEST(SolarSwitch, OffKeepsTheSensorDisabled) {
  if (!std::getenv("OSTRIK_SOLAR_OFF")) GTEST_SKIP() << "OSTRIK_SOLAR_OFF unset";
  GbaSolarSensor s;
  s.configure(true);
  EXPECT_FALSE(s.enabled());
}

TEST(SolarSwitch, FixedLevel) {
  const char* value = std::getenv("OSTRIK_SOLAR_FIXED");
  if (!value) GTEST_SKIP() << "OSTRIK_SOLAR_FIXED unset";
  const struct {
    const char* value;
    bool pinned;
    // A number from 0 to 255, decimal or hexadecimal, pins the level: 0x80 is 128, giving 127.
    // Other text is ignored and the provider's 10 gives 245.
    uint8_t threshold;  // with the provider at 10
  } cases[] = {{"0x80", true, 127}, {"255", true, 0},   {"0", true, 255},
               {"256", false, 245}, {"-1", false, 245}, {"dim", false, 245}};
  const auto* c =
      std::find_if(std::begin(cases), std::end(cases), [&](const auto& k) { return std::string(k.value) == value; });
  // Rows are matched by exact spelling, so a value added to the test runs needs a row here.
  ASSERT_NE(c, std::end(cases)) << "no expectation for OSTRIK_SOLAR_FIXED=" << value;
  s_level = 10;
  SolarLink link;
  EXPECT_EQ(link.sensor.fixed(), c->pinned);
  link.reset();
  EXPECT_EQ(link.sensor.threshold(), c->threshold);
}

}  // namespace
