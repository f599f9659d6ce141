// The cartridge light sensor: after a reset pulse the game counts clock
// pulses on pin 0 until the comparator on pin 3 flips; the brighter the
// light, the fewer pulses it takes.
#pragma once

#include <cstdint>

#include "gba/gpio.h"

namespace gba {

class GbaSolarSensor : public GpioDevice {
 public:
  using Provider = uint8_t (*)();

  void configure(bool enable);
  uint8_t sample_threshold() const;

  bool gpio_active() const override { return enabled_ != 0; }
  void gpio_write(uint8_t pins) override;
  int gpio_drive(int pin) const override;

  bool enabled() const { return enabled_ != 0; }
  bool fixed() const { return fixed_ != 0; }
  uint16_t counter() const { return counter_; }
  uint8_t threshold() const { return threshold_; }

 private:
  uint8_t enabled_ = 0;

 public:
  // The light level 0-255 (brighter = higher), installed by the run driver
  // after configuration; null means darkness.
  Provider provider = nullptr;

 private:
  uint16_t counter_ = 0;
  uint8_t threshold_ = 255;
  uint8_t clock_armed_ = 0;
  uint8_t driving_ = 0;
  uint8_t fixed_ = 0;
  uint8_t fixed_level_ = 0;
};

}  // namespace gba
