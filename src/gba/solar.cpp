/*
 * Models the light sensor as a 12-bit pulse counter compared with a threshold taken at reset; pin
 * writes advance the counter and pin 3 reads back the comparison.
 */
#include "gba/solar.h"

#include <cstdio>

#include "gba/cart_switches.h"

namespace gba {

void GbaSolarSensor::configure(bool enable) {
  enabled_ = enable && !solar_off_switch() ? 1 : 0;
  counter_ = 0;
  threshold_ = 255;
  clock_armed_ = 0;
  driving_ = 0;
  fixed_ = 0;
  if (const auto level = solar_fixed_switch()) {
    fixed_ = 1;
    fixed_level_ = *level;
  }
  if (enabled_) {
    std::printf("solar_sensor=ENABLED%s\n", fixed_ ? " (OSTRIK_SOLAR_FIXED pinned)" : "");
    std::fflush(stdout);
  }
}

uint8_t GbaSolarSensor::sample_threshold() const {
  uint8_t level = 0;
  if (fixed_) {
    level = fixed_level_;
  } else if (provider) {
    level = provider();
  }
  // Level 200 gives 55, so pin 3 goes high at the 55th pulse; level 255 gives 0 and it is high at
  // once.
  return static_cast<uint8_t>(255 - level);
}

void GbaSolarSensor::gpio_write(uint8_t pins) {
  driving_ = (pins & 4) ? 0 : 1;
  if (!driving_) return;
  if (pins & 2) {
    counter_ = 0;
    clock_armed_ = 1;
    threshold_ = sample_threshold();
  }
  // Holding pin 0 high counts once: another pulse needs a write with it low, or a reset.
  if ((pins & 1) && clock_armed_) counter_ = (counter_ + 1) & 0xFFF;
  clock_armed_ = (pins & 1) ? 0 : 1;
}

int GbaSolarSensor::gpio_drive(int pin) const {
  if (pin != 3 || !driving_) return -1;
  return counter_ >= threshold_ ? 1 : 0;
}

}  // namespace gba
