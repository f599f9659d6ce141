/*
 * Recognises the games that carry the sensor and turns an angular offset, or a test sweep, into
 * serial readings. configure() has to run first: it resets the pin state and sets enabled_, which
 * gpio_active() reports to the port.
 */
#include "gba/gyro.h"

#include <algorithm>
#include <cstring>

#include "gba/cart_switches.h"

namespace gba {

namespace {

bool is_gyro_game(const uint8_t* rom, size_t size) {
  // The four code bytes at 0xAC end at 0xB0, which is 176.
  if (!rom || size < 176) return false;
  static const char* const kCodes[] = {"RZWE", "RZWJ", "RZWP"};
  for (const char* code : kCodes) {
    if (std::memcmp(rom + 0xAC, code, 4) == 0) return true;
  }
  return false;
}

}  // namespace

void GbaGyro::configure(const uint8_t* rom, size_t size) {
  enabled_ = is_gyro_game(rom, size) ? 1 : 0;
  sample_offset_ = 0;
  shift_ = 0;
  sweep_counter_ = 0;
  prev_pin1_ = 0;
  driving_ = 0;
  output_bit_ = 0;
  pin3_ = 0;
  sweep_ = 0;
  if (!enabled_) return;
  const GyroTestSwitch& test = gyro_test_switch();
  if (test.sweep) {
    sweep_ = 1;
  } else if (test.offset) {
    sample_offset_ = static_cast<int32_t>(std::clamp<int64_t>(*test.offset, kMinOffset, kMaxOffset));
  }
}

void GbaGyro::set_sample_offset(int32_t offset) { sample_offset_ = std::clamp(offset, kMinOffset, kMaxOffset); }

uint16_t GbaGyro::capture_sample() {
  uint16_t reading;
  if (sweep_) {
    // A triangle from 512 up to about 3072 and back over 240 samples:
    // 512 + t * 2560 / 119 in fixed point (180,460,815 / 2^32 ~ 5 / 119).
    const uint32_t n = sweep_counter_ % 240;
    // n = 119 and n = 120 both give the peak, t = 119; n = 239 is back at 0.
    const uint64_t t = n < 120 ? n : 239 - n;
    reading = static_cast<uint16_t>(512 + ((t * 512 * 180460815ull) >> 32));
    ++sweep_counter_;
  } else {
    // The clamped offset keeps this within 0 (-1792 + 1792) to 4095 (2303 + 1792).
    reading = static_cast<uint16_t>(sample_offset_ + kRest);
  }
  shift_ = reading;
  return reading;
}

void GbaGyro::gpio_write(uint8_t pins) {
  const uint8_t pin1 = (pins >> 1) & 1;
  if (pins & 1) {
    const uint16_t v = capture_sample();
    // Bit 15 goes out with the strobe itself, so fifteen falling edges bring out the rest.
    output_bit_ = (v >> 15) & 1;
    driving_ = 1;
    shift_ = static_cast<uint16_t>(v << 1);
  } else if (!pin1 && prev_pin1_) {
    output_bit_ = (shift_ >> 15) & 1;
    driving_ = 1;
    shift_ = static_cast<uint16_t>(shift_ << 1);
  }
  prev_pin1_ = pin1;
  pin3_ = (pins >> 3) & 1;
}

}  // namespace gba
