#include "gba/cart_switches.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gba {

namespace {

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

// A number at the start of the text; accepted when at least one character was
// consumed. Out-of-range values saturate, as strtoll does.
std::optional<int64_t> leading_number(const char* text, int base) {
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, base);
  if (end == text) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

bool rtc_off_switch() {
  static const bool value = is_set("OSTRIK_RTC_OFF");
  return value;
}

std::optional<int64_t> rtc_epoch_switch() {
  static const std::optional<int64_t> value = leading_number(std::getenv("OSTRIK_RTC_EPOCH"), 10);
  return value;
}

bool rtc_trace_switch() {
  static const bool value = is_set("OSTRIK_TRACE_RTC");
  return value;
}

const GyroTestSwitch& gyro_test_switch() {
  static const GyroTestSwitch value = [] {
    GyroTestSwitch s;
    const char* text = std::getenv("KORVANE_GYRO_TEST");
    if (!text || !*text) return s;
    if (std::strcmp(text, "sweep") == 0) {
      s.sweep = true;
      return s;
    }
    // Text that is no number reads as 0, the resting offset.
    s.offset = leading_number(text, 0).value_or(0);
    return s;
  }();
  return value;
}

bool solar_off_switch() {
  static const bool value = is_set("OSTRIK_SOLAR_OFF");
  return value;
}

std::optional<uint8_t> solar_fixed_switch() {
  static const std::optional<uint8_t> value = []() -> std::optional<uint8_t> {
    const auto n = leading_number(std::getenv("OSTRIK_SOLAR_FIXED"), 0);
    if (!n || *n < 0 || *n > 255) return std::nullopt;
    return static_cast<uint8_t>(*n);
  }();
  return value;
}

}  // namespace gba
