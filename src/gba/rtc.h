// The cartridge's real-time clock: a serial chip on the GPIO pins that keeps
// date and time in BCD. Time comes from the host's local clock (or a fixed
// start) plus an offset that the game sets by writing the time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gba/gpio.h"

namespace gba {

class GbaRtc : public GpioDevice {
 public:
  static constexpr uint64_t kCyclesPerSecond = 16777216;
  // enabled, SCK, CS, output, state, command, bit index (1 byte each), byte
  // index and data length (8 each), 7 data bytes, register, bit order,
  // control (1 each), seconds (8), seeded (1).
  static constexpr size_t kSnapshotSize = 42;

  struct Civil {
    int32_t year = 1970;
    uint8_t month = 1;
    uint8_t day = 1;
    uint8_t weekday = 0;  // 0 = Sunday
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
  };

  enum State : uint32_t { kIdle = 0, kCommand = 1, kSending = 2, kReceiving = 3 };

  GbaRtc();

  void configure(const uint8_t* rom, size_t size);
  // The same with the image's search already made: `marker` is whether it
  // holds the clock's marker.
  void configure_found(bool marker);
  void seed_boot_time();

  bool gpio_active() const override { return enabled_ != 0; }
  void gpio_write(uint8_t pins) override;
  int gpio_drive(int pin) const override { return pin == 1 ? output_bit_ : -1; }

  int64_t current_seconds() const;
  Civil host_now() const;
  Civil now() const { return civil_from_seconds(current_seconds()); }
  static int64_t linear_seconds(const Civil& civil);
  static Civil civil_from_seconds(int64_t seconds);
  void set_offset_from(const Civil& civil);

  // Time derived from emulated cycles instead of the host.
  void set_emulated_clock(int64_t base, uint64_t cycles);
  void advance_emulated_clock(uint64_t cycles);

  void reset_clock();
  void load_time();
  void load_datetime();

  void clock_bit(uint8_t bit);
  void decode_command();
  uint32_t bit_pos() const { return first_bit_low_ ? bit_index_ : 7u - bit_index_; }
  // Steps to the next bit; true when that completed a byte.
  bool advance_byte();
  void commit_write();

  bool enabled() const { return enabled_ != 0; }
  bool seeded() const { return seeded_ != 0; }
  uint8_t control() const { return control_; }
  uint32_t state() const { return state_; }
  uint8_t selected_register() const { return register_; }
  bool first_bit_low() const { return first_bit_low_ != 0; }
  int64_t offset() const { return offset_; }

  void serialize(korvane::debug::SnapshotWriter& writer) const;
  // All or nothing: a block shorter than kSnapshotSize, or one whose
  // transfer state is none of the four, clears the reader's ok flag and
  // leaves the clock as it was.
  bool deserialize(korvane::debug::SnapshotReader& reader);
  // Whether `size` bytes at `block` hold a clock block deserialize takes.
  static bool snapshot_acceptable(const uint8_t* block, size_t size);

 private:
  uint8_t hour_byte(unsigned hour) const;
  void decode_time(const uint8_t* bytes, Civil& civil) const;
  static int64_t host_local_seconds();
  static int64_t steady_seconds();

  uint8_t emulated_clock_ = 0;
  uint64_t emulated_cycles_ = 0;
  uint8_t enabled_ = 0;
  uint8_t prev_sck_ = 0;
  uint8_t prev_cs_ = 0;
  uint8_t output_bit_ = 0;
  uint32_t state_ = kIdle;
  uint8_t command_ = 0;
  uint8_t bit_index_ = 0;
  uint64_t byte_index_ = 0;
  uint64_t data_length_ = 0;
  uint8_t data_[7] = {};
  uint8_t register_ = 0;
  uint8_t first_bit_low_ = 0;
  uint8_t control_ = 0;
  int64_t offset_ = 0;
  uint8_t seeded_ = 0;
  int64_t base_ = 0;
  int64_t boot_time_ = 0;
  uint8_t fixed_start_ = 0;
  int64_t fixed_start_seconds_ = 0;
  uint8_t trace_ = 0;
};

}  // namespace gba
