/*
 * Checks a four-pin GPIO port through fake devices placed on it. A write to the port reaches the
 * active devices, and the port then latches the levels they drive; a read joins those levels on
 * input pins with the game's own bits on output pins. FakeDevice keeps what it was sent in writes
 * and takes its levels from drive_, which a test may change between port accesses. The port works
 * through pointers to the fakes, so they must stay alive while it is used.
 */
#include "gba/gpio.h"

#include <gtest/gtest.h>

#include <vector>

#include "debug/snapshot.h"

namespace {

using gba::GpioPort;

// A device that drives fixed levels and records what it was sent.
class FakeDevice : public gba::GpioDevice {
 public:
  FakeDevice(bool active, std::vector<int> drive) : active_(active), drive_(std::move(drive)) {}
  bool gpio_active() const override { return active_; }
  void gpio_write(uint8_t pins) override { writes.push_back(pins); }
  // A level of -1 means the pin is not driven. The index is not checked, so drive_ needs an entry
  // for each of the four pins.
  int gpio_drive(int pin) const override { return drive_[static_cast<size_t>(pin)]; }

  bool active_;
  std::vector<int> drive_;
  std::vector<uint8_t> writes;
};

TEST(GpioPort, AttachIgnoresNullRepeatsAndAFifthDevice) {
  GpioPort port;
  FakeDevice a(true, {-1, -1, -1, -1}), b(true, {-1, -1, -1, -1}), c(true, {-1, -1, -1, -1}), d(true, {-1, -1, -1, -1}),
      e(true, {1, 1, 1, 1});
  port.attach(nullptr);
  port.attach(&a);
  port.attach(&a);
  EXPECT_EQ(port.device_count(), 1u);
  port.attach(&b);
  port.attach(&c);
  port.attach(&d);
  port.attach(&e);
  EXPECT_EQ(port.device_count(), 4u);
  port.write(GpioPort::kData, 0x3);
  EXPECT_TRUE(e.writes.empty());
  EXPECT_EQ(port.read_data(), 0);  // e never drives
}

TEST(GpioPort, ActiveOnlyWithAnActiveDevice) {
  GpioPort port;
  FakeDevice off(false, {1, 1, 1, 1});
  EXPECT_FALSE(port.active());
  port.attach(&off);
  EXPECT_FALSE(port.active());
  FakeDevice on(true, {-1, -1, -1, -1});
  port.attach(&on);
  EXPECT_TRUE(port.active());
}

TEST(GpioPort, ReadsNeedReadEnable) {
  GpioPort port;
  FakeDevice dev(true, {1, 1, 1, 1});
  port.attach(&dev);
  port.write(GpioPort::kDirection, 0x15);  // high bits are dropped; pins 1 and 3 read the device
  // Output pins 0 and 2 show data bits that are still 0, while pins 1 and 3 add 2 and 8, hence 0xA
  // at 0xC4. The odd offsets read 0 in both states.
  const struct {
    uint32_t offset;
    uint8_t disabled;
    uint8_t enabled;
  } cases[] = {{0xC4, 0, 0xA}, {0xC5, 0, 0}, {0xC6, 0, 0x5}, {0xC7, 0, 0}, {0xC8, 0, 1}, {0xC9, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(port.read(c.offset), c.disabled) << std::hex << c.offset;
  // Bit 0 alone is kept: 3 is written, but 0xC8 reads back 1.
  port.write(GpioPort::kControl, 3);
  EXPECT_TRUE(port.read_enabled());
  for (const auto& c : cases) EXPECT_EQ(port.read(c.offset), c.enabled) << std::hex << c.offset;
}

TEST(GpioPort, PinsReadBack) {
  GpioPort port;
  FakeDevice dev(true, {1, 0, -1, 1});
  port.attach(&dev);
  port.write(GpioPort::kControl, 1);

  // Output pins read the game's own bit; input pins what a device drives,
  // and 0 when nothing drives them.
  port.write(GpioPort::kDirection, 0x8);
  port.write(GpioPort::kData, 0x0);
  EXPECT_EQ(port.read_data(), 0x1);
  port.write(GpioPort::kData, 0xF);
  EXPECT_EQ(port.read_data(), 0x9);
  EXPECT_EQ(port.driven(), 0x1);  // game-driven pin 3 latches 0
  EXPECT_EQ(dev.writes, (std::vector<uint8_t>{0x0, 0xF}));
}

TEST(GpioPort, FirstActiveDeviceInAttachOrderDrives) {
  GpioPort port;
  FakeDevice sleeping(false, {1, 1, 1, 1});
  FakeDevice first(true, {-1, 0, 1, -1});
  FakeDevice second(true, {1, 1, 0, -1});
  port.attach(&sleeping);
  port.attach(&first);
  port.attach(&second);
  port.write(GpioPort::kData, 0x2);
  // Pin 0 comes from second because first leaves it undriven, pins 1 and 2 are 0 and 1 from first,
  // and pin 3 has no driver: 0b0101. The written 0x2 does not show, as the pins are still inputs.
  EXPECT_EQ(port.read_data(), 0x5);
  EXPECT_TRUE(sleeping.writes.empty());
  EXPECT_EQ(first.writes.size(), 1u);
  EXPECT_EQ(second.writes.size(), 1u);
  // A direction change relatches without a data write.
  first.drive_ = {-1, 1, 1, -1};
  port.write(GpioPort::kDirection, 0x0);
  EXPECT_EQ(port.read_data(), 0x7);
}

TEST(GpioPort, RegistersRoundTripAndOlderBodiesKeepThem) {
  GpioPort port;
  FakeDevice dev(true, {-1, 1, -1, -1});
  port.attach(&dev);
  port.write(GpioPort::kDirection, 0x5);
  port.write(GpioPort::kData, 0x5);
  port.write(GpioPort::kControl, 1);
  korvane::debug::SnapshotWriter w;
  port.serialize(w);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w.data(), (std::vector<uint8_t>{0x5, 0x2, 0x5, 0x1}));

  GpioPort fresh;
  korvane::debug::SnapshotReader r(w.data());
  fresh.deserialize(r);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(fresh.read_enabled());
  EXPECT_EQ(fresh.direction(), 0x5);
  // No device is attached to fresh, so pin 1 can only come from the restored latch: 0x5 | 0x2 =
  // 0x7.
  EXPECT_EQ(fresh.read_data(), 0x7);

  korvane::debug::SnapshotReader empty(nullptr, 0);
  fresh.deserialize(empty);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(fresh.read_data(), 0x7);

  // Two of the four bytes make a broken body: the load fails, uses up the reader and changes no
  // register.
  const uint8_t torn[2] = {0, 0};
  korvane::debug::SnapshotReader part(torn, 2);
  fresh.deserialize(part);
  EXPECT_FALSE(part.ok);
  EXPECT_EQ(part.remaining(), 0u);
  EXPECT_TRUE(fresh.read_enabled());
  EXPECT_EQ(fresh.read_data(), 0x7);
}

}  // namespace
