// The cartridge's four general-purpose pins and the devices wired to them
// (clock, gyro, solar sensor). The game reaches the pins through three
// registers in the ROM window; the bus hands those accesses to the port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::debug {
class SnapshotReader;
class SnapshotWriter;
}  // namespace korvane::debug

namespace gba {

class GpioDevice {
 public:
  virtual ~GpioDevice();
  // Present and answering on the pins.
  virtual bool gpio_active() const = 0;
  // The 4-bit value the game wrote to the data register (bit n = pin n).
  virtual void gpio_write(uint8_t pins) = 0;
  // The level (0 or 1) the device drives on pin 0-3, or -1 when it does not drive it.
  virtual int gpio_drive(int pin) const = 0;
};

class GpioPort {
 public:
  static constexpr uint32_t kData = 0xC4;
  static constexpr uint32_t kDirection = 0xC6;
  static constexpr uint32_t kControl = 0xC8;
  static constexpr int kMaxDevices = 4;

  void attach(GpioDevice* device);
  bool active() const;
  // `offset` is the ROM offset of the byte (0xC4-0xC9).
  uint8_t read(uint32_t offset) const;
  uint8_t read_data() const;
  void write(uint32_t offset, uint8_t value);
  void latch_driven();

  bool read_enabled() const { return read_enable_ != 0; }
  uint8_t data() const { return data_; }
  uint8_t driven() const { return driven_; }
  uint8_t direction() const { return direction_; }
  uint32_t device_count() const { return device_count_; }

  // The four registers (data, driven levels, direction, read enable) as 4
  // bytes. Reading takes them only when the body still has bytes; an older
  // body without them leaves the registers as they are.
  static constexpr size_t kSnapshotSize = 4;
  void serialize(korvane::debug::SnapshotWriter& writer) const;
  void deserialize(korvane::debug::SnapshotReader& reader);

 private:
  uint8_t data_ = 0;
  uint8_t driven_ = 0;
  uint8_t direction_ = 0;
  uint8_t read_enable_ = 0;
  GpioDevice* devices_[kMaxDevices] = {};
  uint32_t device_count_ = 0;
};

}  // namespace gba
