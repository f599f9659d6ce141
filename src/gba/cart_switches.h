// Environment switches of the cartridge devices, each read once per process
// on first use and cached.
#pragma once

#include <cstdint>
#include <optional>

namespace gba {

// OSTRIK_RTC_OFF: set (any value, also empty) keeps the clock disabled.
bool rtc_off_switch();
// OSTRIK_RTC_EPOCH: a signed decimal number of Unix seconds; the clock starts
// there and does not advance.
std::optional<int64_t> rtc_epoch_switch();
// OSTRIK_TRACE_RTC: set prints each decoded command and each clock setting.
bool rtc_trace_switch();

struct GyroTestSwitch {
  bool sweep = false;             // exactly "sweep"
  std::optional<int64_t> offset;  // any other non-empty text, as a number
};
// KORVANE_GYRO_TEST; read only once a gyro cartridge is attached.
const GyroTestSwitch& gyro_test_switch();

// OSTRIK_SOLAR_OFF: set (any value) keeps the solar sensor disabled.
bool solar_off_switch();
// OSTRIK_SOLAR_FIXED: a number (automatic base) from 0 to 255 pins the light level.
std::optional<uint8_t> solar_fixed_switch();

}  // namespace gba
