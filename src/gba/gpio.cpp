/*
 * Connects the four pins to the attached devices. A data write stores the game's levels, passes
 * them to the active devices and then latches what they drive back; a read mixes the game's output
 * pins with that latch and does not ask a device again. The port borrows the device pointers and
 * keeps them in order of attachment, which also ranks them when two drive one pin.
 */
#include "gba/gpio.h"

#include "debug/snapshot.h"

namespace gba {

GpioDevice::~GpioDevice() = default;

void GpioPort::attach(GpioDevice* device) {
  if (!device || device_count_ >= kMaxDevices) return;
  for (uint32_t i = 0; i < device_count_; ++i) {
    if (devices_[i] == device) return;
  }
  devices_[device_count_++] = device;
}

bool GpioPort::active() const {
  for (uint32_t i = 0; i < device_count_; ++i) {
    if (devices_[i]->gpio_active()) return true;
  }
  return false;
}

uint8_t GpioPort::read(uint32_t offset) const {
  if (!read_enable_) return 0;
  switch (offset) {
    case kData:
      return read_data();
    case kDirection:
      return direction_;
    case kControl:
      return 1;
    default:
      return 0;
  }
}

uint8_t GpioPort::read_data() const {
  // With direction 0b0011, data 0b0101 and driven 0b0100, pin 0 comes from data and pin 2 from a
  // device: 0b0101.
  return static_cast<uint8_t>(((data_ & direction_) | (driven_ & ~direction_)) & 0xF);
}

void GpioPort::write(uint32_t offset, uint8_t value) {
  switch (offset) {
    case kControl:
      read_enable_ = value & 1;
      break;
    case kDirection:
      direction_ = value & 0xF;
      latch_driven();
      break;
    case kData:
      data_ = value & 0xF;
      for (uint32_t i = 0; i < device_count_; ++i) {
        if (devices_[i]->gpio_active()) devices_[i]->gpio_write(data_);
      }
      // Latched after the loop, as a device may change its output in response to the write.
      latch_driven();
      break;
    default:
      break;
  }
}

void GpioPort::latch_driven() {
  uint8_t levels = 0;
  for (int pin = 0; pin < 4; ++pin) {
    if (direction_ & (1u << pin)) continue;
    for (uint32_t i = 0; i < device_count_; ++i) {
      if (!devices_[i]->gpio_active()) continue;
      const int level = devices_[i]->gpio_drive(pin);
      if (level == -1) continue;
      if (level) levels = static_cast<uint8_t>(levels | (1u << pin));
      // The first active device to drive the pin settles it, even with 0.
      break;
    }
  }
  driven_ = levels;
}

void GpioPort::serialize(korvane::debug::SnapshotWriter& w) const {
  w.byte(data_);
  w.byte(driven_);
  w.byte(direction_);
  w.byte(read_enable_);
}

void GpioPort::deserialize(korvane::debug::SnapshotReader& r) {
  const size_t left = r.remaining();
  if (left == 0) return;
  if (left < 4) {
    // A torn tail: keep the registers rather than take a partial set.
    r.ok = false;
    r.cur = r.end;
    return;
  }
  data_ = r.byte() & 0xF;
  driven_ = r.byte() & 0xF;
  direction_ = r.byte() & 0xF;
  read_enable_ = r.byte() & 1;
}

}  // namespace gba
