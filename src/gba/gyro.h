// The cartridge rotation sensor: the game strobes a sample on pin 0 and clocks
// the 16-bit reading out on pin 2, most significant bit first, on the falling
// edges of pin 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gba/gpio.h"

namespace gba {

class GbaGyro : public GpioDevice {
 public:
  static constexpr int32_t kMinOffset = -1792;
  static constexpr int32_t kMaxOffset = 2303;
  static constexpr uint16_t kRest = 1792;

  void configure(const uint8_t* rom, size_t size);
  void set_sample_offset(int32_t offset);
  uint16_t capture_sample();

  bool gpio_active() const override { return enabled_ != 0; }
  void gpio_write(uint8_t pins) override;
  int gpio_drive(int pin) const override { return pin == 2 && driving_ ? output_bit_ : -1; }

  bool enabled() const { return enabled_ != 0; }
  bool sweep() const { return sweep_ != 0; }
  int32_t sample_offset() const { return sample_offset_; }

 private:
  uint8_t enabled_ = 0;
  uint8_t prev_pin1_ = 0;
  uint8_t driving_ = 0;
  uint8_t output_bit_ = 0;
  uint8_t pin3_ = 0;
  uint8_t sweep_ = 0;
  int32_t sample_offset_ = 0;
  uint16_t shift_ = 0;
  uint32_t sweep_counter_ = 0;
};

}  // namespace gba
