/*
 * Emulates a cartridge real-time clock that a game drives over three GPIO pins. gpio_write finds
 * pin edges and hands bits to clock_bit, which collects a command, then sends register bytes from
 * data_ or receives them into it. Time is never stored as a date: current_seconds derives it from
 * a base, an offset and a running source, and a game setting the clock changes only the offset.
 * The source is emulated cycles, a fixed start or the host's steady clock. configure must find the
 * marker to enable the clock, and it seeds the base once.
 */
#include "gba/rtc.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "debug/snapshot.h"
#include "gba/cart_switches.h"

namespace gba {

namespace {

constexpr char kRtcMarker[] = "SIIRTC_V";
constexpr uint8_t kControl24Hour = 0x40;

// Seconds arithmetic wraps instead of overflowing: an absurd epoch switch or
// saved time must not be undefined behaviour.
int64_t add_wrap(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t sub_wrap(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Keeps two decimal digits: 59 becomes 0x59, and hundreds are dropped.
uint8_t to_bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
// Each step of the high digit is worth 16 in the byte but 10 in value, hence 6 off per step: 0x59
// is 89 - 30 = 59. Digits above 9 are not rejected, so callers clamp the result.
unsigned from_bcd(uint8_t b) { return b - (b >> 4) * 6u; }

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before. For 1970-01-01 this gives year 1969, era 4 and day 135080 of the era, and
  // 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

GbaRtc::Civil local_civil_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t t = ts.tv_sec;
  tm local{};
  localtime_r(&t, &local);
  GbaRtc::Civil c;
  c.year = local.tm_year + 1900;
  c.month = static_cast<uint8_t>(local.tm_mon + 1);
  c.day = static_cast<uint8_t>(local.tm_mday);
  c.weekday = static_cast<uint8_t>(local.tm_wday);
  c.hour = static_cast<uint8_t>(local.tm_hour);
  c.minute = static_cast<uint8_t>(local.tm_min);
  c.second = static_cast<uint8_t>(local.tm_sec);
  return c;
}

}  // namespace

GbaRtc::GbaRtc() {
  // An epoch switch freezes the clock at that second; it then moves only when the game sets it.
  if (const auto epoch = rtc_epoch_switch()) {
    fixed_start_ = 1;
    fixed_start_seconds_ = *epoch;
  }
  trace_ = rtc_trace_switch() ? 1 : 0;
}

void GbaRtc::configure(const uint8_t* rom, size_t size) {
  if (rtc_off_switch() || !rom) return configure_found(false);
  // The terminating zero is left out, because the marker in an image is followed by other
  // characters. The search tries every byte position.
  const size_t marker = sizeof(kRtcMarker) - 1;
  const uint8_t* end = rom + size;
  configure_found(std::search(rom, end, kRtcMarker, kRtcMarker + marker) != end);
}

void GbaRtc::configure_found(bool marker) {
  // Cleared first, so configuring again without a marker turns the clock off.
  enabled_ = 0;
  if (rtc_off_switch() || !marker) return;
  enabled_ = 1;
  seed_boot_time();
}

void GbaRtc::seed_boot_time() {
  // Seeding happens once: configuring again, after set_emulated_clock or a loaded snapshot, keeps
  // the running time.
  if (seeded_) return;
  base_ = fixed_start_ ? fixed_start_seconds_ : host_local_seconds();
  boot_time_ = steady_seconds();
  offset_ = 0;
  control_ &= static_cast<uint8_t>(~0x80);
  seeded_ = 1;
}

// Local wall-clock fields are counted as if they had no time zone, so converting them back yields
// the same local date and time.
int64_t GbaRtc::host_local_seconds() { return linear_seconds(local_civil_now()); }

// A monotonic source: changing the host's clock during a run does not move the emulated time.
int64_t GbaRtc::steady_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

GbaRtc::Civil GbaRtc::host_now() const {
  if (fixed_start_) return civil_from_seconds(fixed_start_seconds_);
  return local_civil_now();
}

int64_t GbaRtc::current_seconds() const {
  // The emulated clock takes precedence and counts whole seconds only.
  if (emulated_clock_) {
    return add_wrap(add_wrap(static_cast<int64_t>(emulated_cycles_ / kCyclesPerSecond), base_), offset_);
  }
  if (!seeded_) return add_wrap(host_local_seconds(), offset_);
  if (fixed_start_) return add_wrap(base_, offset_);
  // With base 1000, offset 5, boot at 50 and a steady clock of 80, the time is 1000 + 5 + 30 =
  // 1035.
  return add_wrap(add_wrap(base_, offset_), sub_wrap(steady_seconds(), boot_time_));
}

int64_t GbaRtc::linear_seconds(const Civil& c) {
  const int64_t days = days_from_civil(c.year, c.month, c.day);
  return days * 86400 + static_cast<int64_t>(c.hour) * 3600 + static_cast<int64_t>(c.minute) * 60 + c.second;
}

GbaRtc::Civil GbaRtc::civil_from_seconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t sod = seconds % 86400;
  // Division rounds towards zero, so times before 1970 are moved to the day below: -1 becomes day
  // -1 at 23:59:59.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  Civil c;
  // Day 0 was a Thursday, which is 4 when Sunday is 0.
  int64_t weekday = (days + 4) % 7;
  if (weekday < 0) weekday += 7;
  c.weekday = static_cast<uint8_t>(weekday);
  c.hour = static_cast<uint8_t>(sod / 3600);
  c.minute = static_cast<uint8_t>(sod / 60 % 60);
  c.second = static_cast<uint8_t>(sod % 60);

  // The inverse of days_from_civil, again with years that begin in March: mp 0 is March, and mp 10
  // and 11 are January and February of the next calendar year.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
  c.month = static_cast<uint8_t>(m);
  c.day = static_cast<uint8_t>(d);
  return c;
}

void GbaRtc::set_offset_from(const Civil& civil) {
  const int64_t target = linear_seconds(civil);
  // Each branch solves the matching branch of current_seconds for the offset, so the two must
  // change together. With base 1000, boot 50, steady 80 and target 2000 the offset is 970, and
  // reading back gives 1000 + 970 + 30 = 2000.
  if (emulated_clock_) {
    offset_ = sub_wrap(sub_wrap(target, static_cast<int64_t>(emulated_cycles_ / kCyclesPerSecond)), base_);
  } else if (seeded_ && fixed_start_) {
    offset_ = sub_wrap(target, base_);
  } else if (seeded_) {
    offset_ = sub_wrap(sub_wrap(add_wrap(target, boot_time_), steady_seconds()), base_);
  } else {
    offset_ = sub_wrap(target, host_local_seconds());
  }
  if (trace_) {
    std::fprintf(stderr, "rtc: clock set to %04d-%02u-%02u %02u:%02u:%02u (offset %lld s)\n", civil.year,
                 static_cast<unsigned>(civil.month), static_cast<unsigned>(civil.day),
                 static_cast<unsigned>(civil.hour), static_cast<unsigned>(civil.minute),
                 static_cast<unsigned>(civil.second), static_cast<long long>(offset_));
  }
}

void GbaRtc::set_emulated_clock(int64_t base, uint64_t cycles) {
  emulated_clock_ = 1;
  emulated_cycles_ = cycles;
  base_ = base;
  // Marked as seeded so that a later configure does not replace this base with host time.
  seeded_ = 1;
  offset_ = 0;
}

void GbaRtc::advance_emulated_clock(uint64_t cycles) {
  if (emulated_clock_) emulated_cycles_ += cycles;
}

void GbaRtc::reset_clock() {
  control_ = 0;
  // Only the offset goes, so the clock returns to the time it would show had the game never set
  // it.
  offset_ = 0;
}

uint8_t GbaRtc::hour_byte(unsigned hour) const {
  if (control_ & kControl24Hour) return to_bcd(hour);
  // In 12-hour mode midnight and noon both read 12, and bit 7 marks the afternoon: hour 0 gives
  // 0x12 and hour 15 gives 0x83.
  unsigned h12 = hour % 12;
  if (h12 == 0) h12 = 12;
  return static_cast<uint8_t>(to_bcd(h12) | (hour >= 12 ? 0x80 : 0));
}

void GbaRtc::load_time() {
  const Civil c = civil_from_seconds(current_seconds());
  data_[0] = hour_byte(c.hour);
  data_[1] = to_bcd(c.minute);
  data_[2] = to_bcd(c.second);
}

void GbaRtc::load_datetime() {
  const Civil c = civil_from_seconds(current_seconds());
  int32_t year = c.year % 100;
  // The remainder of a negative year is negative, and to_bcd needs 0..99.
  if (year < 0) year += 100;
  data_[0] = to_bcd(static_cast<unsigned>(year));
  data_[1] = to_bcd(c.month);
  data_[2] = to_bcd(c.day);
  data_[3] = c.weekday;
  data_[4] = hour_byte(c.hour);
  data_[5] = to_bcd(c.minute);
  data_[6] = to_bcd(c.second);
}

void GbaRtc::gpio_write(uint8_t pins) {
  const uint8_t sck = pins & 1;
  const uint8_t sio = (pins >> 1) & 1;
  const uint8_t cs = (pins >> 2) & 1;
  // A rising select line starts a fresh command and drops an unfinished one. It is handled before
  // the clock edge, so a write that raises both lines already delivers the first bit.
  if (cs && !prev_cs_) {
    state_ = kCommand;
    command_ = 0;
    bit_index_ = 0;
  } else if (!cs && prev_cs_) {
    state_ = kIdle;
  }
  // One bit moves per rising clock edge while selected; holding the clock high does nothing more.
  if (cs && sck && !prev_sck_) clock_bit(sio);
  prev_sck_ = sck;
  prev_cs_ = cs;
}

bool GbaRtc::advance_byte() {
  if (++bit_index_ < 8) return false;
  bit_index_ = 0;
  ++byte_index_;
  return true;
}

void GbaRtc::clock_bit(uint8_t bit) {
  switch (state_) {
    case kCommand:
      command_ = static_cast<uint8_t>((command_ << 1) | (bit & 1));
      if (++bit_index_ >= 8) decode_command();
      break;
    case kSending:
      // Once the bytes are used up, the output keeps its last bit.
      if (byte_index_ < data_length_) {
        output_bit_ = (data_[byte_index_] >> bit_pos()) & 1;
        advance_byte();
      }
      break;
    case kReceiving:
      if (byte_index_ < data_length_) {
        const uint8_t mask = static_cast<uint8_t>(1u << bit_pos());
        data_[byte_index_] =
            static_cast<uint8_t>((bit & 1) ? (data_[byte_index_] | mask) : (data_[byte_index_] & ~mask));
        // A write takes effect only with the last bit of its last byte, so a transfer cut short
        // leaves the clock alone. Later bits are ignored because byte_index_ has reached the
        // length.
        if (advance_byte() && byte_index_ == data_length_) commit_write();
      }
      break;
    default:
      break;
  }
}

void GbaRtc::decode_command() {
  // A command carries 6 in its high nibble when sent highest bit first; otherwise its bits are
  // reversed. 0x65 and the reversed 0xA6 both mean a read of register 2: (0x65 >> 1) & 7 = 2, with
  // bit 0 set.
  first_bit_low_ = (command_ >> 4) == 6 ? 1 : 0;
  uint8_t working = command_;
  if (!first_bit_low_) {
    working = 0;
    for (int i = 0; i < 8; ++i) working = static_cast<uint8_t>(working | (((command_ >> i) & 1) << (7 - i)));
  }
  register_ = (working >> 1) & 7;
  const bool read = working & 1;
  bit_index_ = 0;
  byte_index_ = 0;
  std::memset(data_, 0, sizeof(data_));
  switch (register_) {
    case 0:
      data_length_ = 0;
      // The reset acts as soon as the command is decoded, whatever its read bit says, and has no
      // data bytes.
      reset_clock();
      break;
    case 1:
      data_length_ = 1;
      break;
    case 2:
      data_length_ = 7;
      break;
    case 3:
      data_length_ = 3;
      break;
    default:
      data_length_ = 0;
      break;
  }
  // The time is copied into data_ once per command, so a second that passes during the transfer
  // cannot mix old and new digits.
  if (read) {
    if (register_ == 3) {
      load_time();
    } else if (register_ == 2) {
      load_datetime();
    } else if (register_ == 1) {
      data_[0] = control_;
    }
    state_ = kSending;
  } else {
    state_ = kReceiving;
  }
  if (trace_) {
    std::fprintf(stderr, "rtc: cmd reg=%u %s len=%zu %s\n", static_cast<unsigned>(register_), read ? "read" : "write",
                 static_cast<size_t>(data_length_), first_bit_low_ ? "msb" : "lsb");
  }
}

void GbaRtc::decode_time(const uint8_t* bytes, Civil& c) const {
  // Only the six digit bits count. A bad byte such as 0x3F gives 45, which the 24-hour branch
  // limits to 23.
  unsigned hour = from_bcd(bytes[0] & 0x3F);
  if (control_ & kControl24Hour) {
    hour = std::min(hour, 23u);
  } else {
    // 12-hour mode: 12 AM is midnight, so the hour is taken modulo 12 in
    // both halves of the day; a time read back and written again stays put.
    hour = hour % 12 + ((bytes[0] & 0x80) ? 12 : 0);
  }
  c.hour = static_cast<uint8_t>(hour);
  c.minute = static_cast<uint8_t>(std::min(from_bcd(bytes[1]), 59u));
  c.second = static_cast<uint8_t>(std::min(from_bcd(bytes[2]), 59u));
}

void GbaRtc::commit_write() {
  Civil c;
  switch (register_) {
    case 1:
      control_ = data_[0];
      return;
    case 2: {
      c.year = static_cast<int32_t>(from_bcd(data_[0])) + 2000;
      unsigned month = from_bcd(data_[1]);
      c.month = static_cast<uint8_t>(month == 0 ? 1 : std::min(month, 12u));
      unsigned day = from_bcd(data_[2]);
      // The day is limited to 31 and not to the month's length, so 31 February 2023 runs on into 3
      // March when it is turned into seconds.
      c.day = static_cast<uint8_t>(day == 0 ? 1 : std::min(day, 31u));
      // The weekday does not survive the conversion to seconds; later reads compute it from the
      // date.
      c.weekday = data_[3] & 7;
      decode_time(data_ + 4, c);
      break;
    }
    case 3: {
      // A time-only write keeps the date the clock shows at this moment.
      const Civil today = civil_from_seconds(current_seconds());
      c.year = today.year;
      c.month = today.month;
      c.day = today.day;
      c.weekday = today.weekday;
      decode_time(data_, c);
      break;
    }
    default:
      return;
  }
  set_offset_from(c);
}

// The field order is the snapshot format: deserialize reads it back in step, and
// snapshot_acceptable relies on state_ being at byte 4.
void GbaRtc::serialize(korvane::debug::SnapshotWriter& w) const {
  w.byte(enabled_);
  w.byte(prev_sck_);
  w.byte(prev_cs_);
  w.byte(output_bit_);
  w.byte(static_cast<uint8_t>(state_));
  w.byte(command_);
  w.byte(bit_index_);
  w.u64(byte_index_);
  w.u64(data_length_);
  w.raw(data_, sizeof(data_));
  w.byte(register_);
  w.byte(first_bit_low_);
  w.byte(control_);
  // Saves the resulting time instead of base, offset and boot time, since a steady-clock value
  // means nothing in another run.
  w.u64(enabled_ ? static_cast<uint64_t>(current_seconds()) : 0);
  w.byte(seeded_);
}

bool GbaRtc::snapshot_acceptable(const uint8_t* block, size_t size) {
  return block != nullptr && size >= kSnapshotSize && block[4] <= kReceiving;
}

bool GbaRtc::deserialize(korvane::debug::SnapshotReader& r) {
  // Checked before the first field is read, so a refused block leaves the clock unchanged.
  if (!snapshot_acceptable(r.cur, r.remaining())) {
    r.ok = false;
    return false;
  }
  enabled_ = r.byte() ? 1 : 0;
  prev_sck_ = r.byte() ? 1 : 0;
  prev_cs_ = r.byte() ? 1 : 0;
  output_bit_ = r.byte() ? 1 : 0;
  state_ = r.byte();
  command_ = r.byte();
  // The bit index selects a bit of a byte: keep it inside one.
  bit_index_ = std::min<uint8_t>(r.byte(), 7);
  // With both values at most 7 and access only while the index is below the length, the highest
  // byte touched is data_[6].
  byte_index_ = std::min<uint64_t>(r.u64(), 7);
  data_length_ = std::min<uint64_t>(r.u64(), 7);
  r.raw(data_, sizeof(data_));
  register_ = r.byte();
  first_bit_low_ = r.byte() ? 1 : 0;
  control_ = r.byte();
  // The saved time becomes the new base and counting restarts now, so the clock resumes where it
  // was saved and host time in between is not added.
  base_ = static_cast<int64_t>(r.u64());
  seeded_ = r.byte();
  boot_time_ = steady_seconds();
  offset_ = 0;
  // The saved time already includes the cycles counted so far.
  emulated_cycles_ = 0;
  return true;
}

}  // namespace gba
