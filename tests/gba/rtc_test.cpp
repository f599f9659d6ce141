/*
 * Drives the emulated real-time clock the way a game does, by toggling three pins through the GPIO
 * port registers, and checks the bytes that come back. A link object owns the image, the clock and
 * the port, and builds whole register transfers out of single clock pulses. Most time tests first
 * put the clock on an emulated base so that host time cannot disturb them, then compare register
 * bytes or linear seconds. Further tests cover calendar conversion, saving in the middle of a
 * transfer, and environment switches, which skip themselves unless their variable is set.
 */
#include "gba/rtc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "debug/snapshot.h"
#include "gba/gpio.h"

namespace {

using gba::GbaRtc;
using gba::GpioPort;

// Bit positions in the port's data and direction registers. Reads of SIO therefore shift the data
// value right by one.
constexpr uint8_t kSck = 1, kSio = 2, kCs = 4;

std::vector<uint8_t> rom_with_marker(bool marker) {
  std::vector<uint8_t> rom(0x400, 0);
  if (marker) std::memcpy(rom.data() + 0x2F3, "SIIRTC_V", 8);  // any byte position
  return rom;
}

// Leaves the weekday at its default; linear_seconds gives the right result without it, as
// CivilConversions shows.
GbaRtc::Civil civil(int year, int month, int day, int hour, int minute, int second) {
  GbaRtc::Civil c;
  c.year = year;
  c.month = static_cast<uint8_t>(month);
  c.day = static_cast<uint8_t>(day);
  c.hour = static_cast<uint8_t>(hour);
  c.minute = static_cast<uint8_t>(minute);
  c.second = static_cast<uint8_t>(second);
  return c;
}

// The game's side of the serial link, bit-banged through the port registers.
class RtcLink {
 public:
  // The marker must be in the image before configure looks for it. Writing 1 to the control
  // register makes the port readable, which read_byte depends on.
  explicit RtcLink(bool marker = true) : rom(rom_with_marker(marker)) {
    rtc.configure(rom.data(), rom.size());
    port.attach(&rtc);
    port.write(GpioPort::kControl, 1);
  }

  // Makes the three pins outputs and takes CS from low to high, since the rising edge is what
  // opens a transfer. Dropping CS in deselect ends it.
  void select() {
    port.write(GpioPort::kDirection, kSck | kSio | kCs);
    port.write(GpioPort::kData, 0);
    port.write(GpioPort::kData, kCs);
  }
  void deselect() { port.write(GpioPort::kData, 0); }

  // SIO is set while SCK is low and held as SCK rises, because the clock takes the bit on the
  // rising edge.
  void send_bit(unsigned bit) {
    const uint8_t sio = bit ? kSio : 0;
    port.write(GpioPort::kData, kCs | sio);
    port.write(GpioPort::kData, kCs | sio | kSck);
  }
  // The bits in the order given: msb_first sends bit 7 first.
  void send_byte(uint8_t value, bool msb_first) {
    for (int i = 0; i < 8; ++i) send_bit((value >> (msb_first ? 7 - i : i)) & 1);
  }
  // SIO is turned into an input so that the clock can drive it, and is sampled after SCK rises.
  // The direction is put back to all outputs at the end, so code that clocks further bits by hand
  // must switch it again.
  uint8_t read_byte(bool msb_first) {
    port.write(GpioPort::kDirection, kSck | kCs);
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      port.write(GpioPort::kData, kCs);
      port.write(GpioPort::kData, kCs | kSck);
      const unsigned bit = (port.read(GpioPort::kData) >> 1) & 1;
      v = static_cast<uint8_t>(v | bit << (msb_first ? 7 - i : i));
    }
    port.write(GpioPort::kDirection, kSck | kSio | kCs);
    return v;
  }

  // Commands in the usual form 0110 rrr w, data least significant bit first.
  std::vector<uint8_t> read_register(unsigned reg, size_t length) {
    select();
    // Register 2 gives 0x60 | 2 << 1 | 1 = 0x65: the pattern 0110, register 010 and read bit 1.
    send_byte(static_cast<uint8_t>(0x60 | reg << 1 | 1), true);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < length; ++i) out.push_back(read_byte(false));
    deselect();
    return out;
  }
  // A stop_after below the data size drops CS before the register is complete, which imitates an
  // interrupted write.
  void write_register(unsigned reg, const std::vector<uint8_t>& data, size_t stop_after = SIZE_MAX) {
    select();
    send_byte(static_cast<uint8_t>(0x60 | reg << 1), true);
    for (size_t i = 0; i < data.size() && i < stop_after; ++i) send_byte(data[i], false);
    deselect();
  }

  std::vector<uint8_t> rom;
  GbaRtc rtc;
  GpioPort port;
};

TEST(Rtc, MarkerEnablesTheClock) {
  RtcLink with;
  EXPECT_TRUE(with.rtc.enabled());
  EXPECT_TRUE(with.rtc.seeded());
  EXPECT_TRUE(with.port.active());

  RtcLink without(false);
  EXPECT_FALSE(without.rtc.enabled());
  EXPECT_FALSE(without.port.active());

  GbaRtc none;
  none.configure(nullptr, 0);
  EXPECT_FALSE(none.enabled());
}

// The clock recognises a command by the 0110 pattern at either end of the byte. 0x65 sent from bit
// 7 arrives as 0x65, while sent from bit 0 it arrives as 0xA6, with the pattern in the low half.
// Data then runs in the opposite order to the command: least significant bit first in the usual
// form, most significant first in the other.
TEST(Rtc, CommandBitOrderPicksTheDataBitOrder) {
  const struct {
    const char* name;
    bool command_msb_first;
    bool data_msb_first;
  } cases[] = {{"0x65 accumulated first bit highest", true, false}, {"0x65 sent in reverse", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtcLink link;
    // Replaces host time with a base that moves only when advanced, so the seven bytes are exact.
    link.rtc.set_emulated_clock(GbaRtc::linear_seconds(civil(2024, 3, 15, 13, 45, 30)), 0);
    link.select();
    link.send_byte(0x65, c.command_msb_first);
    EXPECT_EQ(link.rtc.selected_register(), 2);
    EXPECT_EQ(link.rtc.first_bit_low(), !c.data_msb_first);
    std::vector<uint8_t> got;
    for (int i = 0; i < 7; ++i) got.push_back(link.read_byte(c.data_msb_first));
    link.deselect();
    // 12-hour mode after power-on: 13:45 reads as 1 PM.
    EXPECT_EQ(got, (std::vector<uint8_t>{0x24, 0x03, 0x15, 5, 0x81, 0x45, 0x30}));
  }
}

// 2024 is a leap year, so two seconds after 23:59:59 on 28 February it is 00:00:01 on the 29th,
// and the weekday moves from 3 to 4. Register 3 returns just the last three of the seven date
// bytes.
TEST(Rtc, WrittenTimeRunsOnAcrossMidnight) {
  RtcLink link;
  link.rtc.set_emulated_clock(0, 0);
  link.write_register(1, {0x40});  // 24-hour mode
  EXPECT_EQ(link.rtc.control(), 0x40);
  EXPECT_EQ(link.read_register(1, 1), std::vector<uint8_t>{0x40});
  link.write_register(2, {0x24, 0x02, 0x28, 3, 0x23, 0x59, 0x59});
  EXPECT_EQ(link.read_register(2, 7), (std::vector<uint8_t>{0x24, 0x02, 0x28, 3, 0x23, 0x59, 0x59}));
  link.rtc.advance_emulated_clock(2 * GbaRtc::kCyclesPerSecond);
  EXPECT_EQ(link.read_register(2, 7), (std::vector<uint8_t>{0x24, 0x02, 0x29, 4, 0x00, 0x00, 0x01}));
  EXPECT_EQ(link.read_register(3, 3), (std::vector<uint8_t>{0x00, 0x00, 0x01}));
}

// Bit 7 marks PM and the rest is the BCD hour from 1 to 12. Hour 0 is therefore 0x12, noon is 0x80
// | 0x12 = 0x92 and 23 is 0x80 | 0x11 = 0x91.
TEST(Rtc, TwelveHourHourByte) {
  const struct {
    int hour;
    uint8_t byte;
  } cases[] = {{0, 0x12}, {1, 0x01}, {11, 0x11}, {12, 0x92}, {13, 0x81}, {23, 0x91}};
  for (const auto& c : cases) {
    RtcLink link;
    link.rtc.set_emulated_clock(GbaRtc::linear_seconds(civil(2001, 1, 1, c.hour, 7, 9)), 0);
    EXPECT_EQ(link.read_register(3, 3), (std::vector<uint8_t>{c.byte, 0x07, 0x09})) << c.hour;
  }
}

// Hours 0 and 12 are the delicate ones: 12 AM must decode to 0 and 12 PM to 12, otherwise writing
// back an unchanged time would shift it by half a day.
TEST(Rtc, TwelveHourTimeWrittenBackStaysPut) {
  for (int hour : {0, 11, 12, 23}) {
    RtcLink link;
    link.rtc.set_emulated_clock(GbaRtc::linear_seconds(civil(2010, 6, 1, hour, 30, 0)), 0);
    const auto read = link.read_register(3, 3);
    link.write_register(3, read);
    const auto now = link.rtc.now();
    EXPECT_EQ(now.hour, hour) << "hour byte " << std::hex << int(read[0]);
    EXPECT_EQ(now.minute, 30);
    EXPECT_EQ(now.day, 1);
  }
}

// Each bad field is limited by itself and does not carry into the next, so minute 75 becomes 59
// and leaves the hour at 8.
TEST(Rtc, OutOfRangeFieldsAreClamped) {
  const struct {
    const char* name;
    std::vector<uint8_t> written;
    GbaRtc::Civil expect;
  } cases[] = {
      {"month 0 is January", {0x05, 0x00, 0x10, 0, 0x08, 0x00, 0x00}, civil(2005, 1, 10, 8, 0, 0)},
      {"month 13 is December", {0x05, 0x13, 0x10, 0, 0x08, 0x00, 0x00}, civil(2005, 12, 10, 8, 0, 0)},
      {"day BCD 32 is 31", {0x05, 0x01, 0x32, 0, 0x08, 0x00, 0x00}, civil(2005, 1, 31, 8, 0, 0)},
      {"day 0 is 1", {0x05, 0x01, 0x00, 0, 0x08, 0x00, 0x00}, civil(2005, 1, 1, 8, 0, 0)},
      {"hour 30 is 23", {0x05, 0x01, 0x02, 0, 0x30, 0x00, 0x00}, civil(2005, 1, 2, 23, 0, 0)},
      {"minute and second 75 are 59", {0x05, 0x01, 0x02, 0, 0x08, 0x75, 0x75}, civil(2005, 1, 2, 8, 59, 59)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtcLink link;
    link.rtc.set_emulated_clock(0, 0);
    // In 24-hour mode the hour byte is plain BCD, so 0x30 really means hour 30 and reaches the
    // clamp.
    link.write_register(1, {0x40});
    link.write_register(2, c.written);
    EXPECT_EQ(link.rtc.current_seconds(), GbaRtc::linear_seconds(c.expect));
  }
}

TEST(Rtc, TimeWriteKeepsTheDate) {
  RtcLink link;
  link.rtc.set_emulated_clock(GbaRtc::linear_seconds(civil(2030, 7, 4, 9, 0, 0)), 0);
  link.write_register(1, {0x40});
  link.write_register(3, {0x17, 0x05, 0x00});
  EXPECT_EQ(link.rtc.current_seconds(), GbaRtc::linear_seconds(civil(2030, 7, 4, 17, 5, 0)));
}

// The clock keeps a written time as an offset from its base: setting 10:00 over a base of midnight
// gives 36000 seconds. Clearing the offset therefore brings the base time back.
TEST(Rtc, ResetCommandClearsControlAndOffset) {
  RtcLink link;
  const int64_t base = GbaRtc::linear_seconds(civil(2020, 1, 1, 0, 0, 0));
  link.rtc.set_emulated_clock(base, 0);
  link.write_register(1, {0x40});
  link.write_register(3, {0x10, 0x00, 0x00});
  EXPECT_NE(link.rtc.offset(), 0);
  // Register 0 carries no data; the command byte alone performs the reset.
  link.write_register(0, {});
  EXPECT_EQ(link.rtc.control(), 0);
  EXPECT_EQ(link.rtc.offset(), 0);
  EXPECT_EQ(link.rtc.current_seconds(), base);
}

TEST(Rtc, TransferCutShortChangesNothing) {
  RtcLink link;
  const int64_t base = GbaRtc::linear_seconds(civil(2020, 5, 5, 5, 5, 5));
  link.rtc.set_emulated_clock(base, 0);
  // Only four of the seven bytes are sent. The new time may take effect only once the last byte
  // has arrived, or a half-written date would be stored.
  link.write_register(2, {0x99, 0x12, 0x31, 0, 0x11, 0x11, 0x11}, 4);
  EXPECT_EQ(link.rtc.current_seconds(), base);
  EXPECT_EQ(link.rtc.state(), GbaRtc::kIdle);
  // Registers without data transfer nothing.
  link.write_register(5, {0xFF});
  EXPECT_EQ(link.rtc.current_seconds(), base);
}

// The edge cases are a negative count, which must round down to the previous day, 29 February
// 2000, which exists, and the last second of February 2100, which has only 28 days. Weekdays count
// from Sunday as 0, so 1 January 1970 is 4, a Thursday.
TEST(Rtc, CivilConversions) {
  const struct {
    int64_t seconds;
    GbaRtc::Civil civil;
    int weekday;
  } cases[] = {
      {0, civil(1970, 1, 1, 0, 0, 0), 4},          {-1, civil(1969, 12, 31, 23, 59, 59), 3},
      {951782400, civil(2000, 2, 29, 0, 0, 0), 2}, {4107542399, civil(2100, 2, 28, 23, 59, 59), 0},
      {-62135596800, civil(1, 1, 1, 0, 0, 0), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto got = GbaRtc::civil_from_seconds(c.seconds);
    EXPECT_EQ(got.year, c.civil.year);
    EXPECT_EQ(got.month, c.civil.month);
    EXPECT_EQ(got.day, c.civil.day);
    EXPECT_EQ(got.hour, c.civil.hour);
    EXPECT_EQ(got.minute, c.civil.minute);
    EXPECT_EQ(got.second, c.civil.second);
    EXPECT_EQ(got.weekday, c.weekday);
    EXPECT_EQ(GbaRtc::linear_seconds(c.civil), c.seconds);
  }
}

TEST(Rtc, HostClockSeedsNearLocalTime) {
  // With a fixed start the clock does not follow the host, so nothing here would apply.
  if (std::getenv("OSTRIK_RTC_EPOCH")) GTEST_SKIP() << "fixed start";
  RtcLink link;
  const auto host = link.rtc.host_now();
  // Two separate readings of the host clock may fall on either side of a second change, hence the
  // tolerance.
  EXPECT_LE(std::llabs(link.rtc.current_seconds() - GbaRtc::linear_seconds(host)), 2);
  EXPECT_GE(host.year, 2020);
}

TEST(RtcSnapshot, BlockIs42BytesAndResumesFromTheSavedTime) {
  RtcLink link;
  const int64_t saved_time = GbaRtc::linear_seconds(civil(2015, 10, 21, 16, 29, 0));
  link.rtc.set_emulated_clock(saved_time, 0);
  link.write_register(1, {0x40});
  // Stop in the middle of the second data byte of a date read.
  link.select();
  link.send_byte(0x65, true);
  // Takes the year byte, so the pulses that follow belong to the month, BCD 0x10.
  link.read_byte(false);
  // read_byte has just made SIO an output again, so it must become an input before more bits are
  // clocked out.
  link.port.write(GpioPort::kDirection, kSck | kCs);
  for (int i = 0; i < 3; ++i) {
    link.port.write(GpioPort::kData, kCs);
    link.port.write(GpioPort::kData, kCs | kSck);
  }
  korvane::debug::SnapshotWriter w;
  link.rtc.serialize(w);
  ASSERT_EQ(w.size(), GbaRtc::kSnapshotSize);
  EXPECT_EQ(w.data()[4], GbaRtc::kSending);
  EXPECT_EQ(w.data()[6], 3);  // bit index
  EXPECT_EQ(w.data()[7], 1);  // byte index

  // A fresh run of the same cartridge picks the transfer up where it was.
  RtcLink fresh;
  korvane::debug::SnapshotReader r(w.data());
  ASSERT_TRUE(fresh.rtc.deserialize(r));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(fresh.rtc.control(), 0x40);
  // The fresh clock was never given an emulated base, so a second of host time may pass between
  // restoring and reading.
  EXPECT_LE(std::llabs(fresh.rtc.current_seconds() - saved_time), 1);
  uint8_t rest = 0;
  fresh.port.write(GpioPort::kDirection, kSck | kCs);
  // Matches the pin levels at the time of saving, so this write must not count as a new clock edge
  // and skip a bit.
  fresh.port.write(GpioPort::kData, kCs | kSck);  // SCK and CS as they were saved
  for (int i = 3; i < 8; ++i) {
    fresh.port.write(GpioPort::kData, kCs);
    fresh.port.write(GpioPort::kData, kCs | kSck);
    rest = static_cast<uint8_t>(rest | ((fresh.port.read(GpioPort::kData) >> 1) & 1) << i);
  }
  // Bits 0 to 2 were consumed before the save. Of 0x10 only bit 4 is set, so a transfer resumed
  // one bit off would give a different value.
  EXPECT_EQ(rest & 0xF8, 0x10);  // month 0x10, bits 3-7
}

// The block is one byte short. The two clocks hold different times, so a partial load would show
// up as a change from 5000.
TEST(RtcSnapshot, ShortBlockLeavesTheClock) {
  RtcLink link;
  link.rtc.set_emulated_clock(1000, 0);
  korvane::debug::SnapshotWriter w;
  link.rtc.serialize(w);
  auto bytes = w.take();
  bytes.resize(GbaRtc::kSnapshotSize - 1);
  RtcLink other;
  other.rtc.set_emulated_clock(5000, 0);
  korvane::debug::SnapshotReader r(bytes);
  EXPECT_FALSE(other.rtc.deserialize(r));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(other.rtc.current_seconds(), 5000);
}

// Patches a saved block with a bit index of 200 and a data length of all ones. Restoring must
// accept the block but limit these values, since they steer access to the data buffer.
TEST(RtcSnapshot, OutOfRangeIndicesAreCapped) {
  RtcLink link;
  link.rtc.set_emulated_clock(0, 0);
  korvane::debug::SnapshotWriter w;
  link.rtc.serialize(w);
  auto bytes = w.take();
  bytes[4] = GbaRtc::kSending;
  bytes[6] = 200;                           // bit index
  std::memset(bytes.data() + 7, 0, 8);      // byte index
  std::memset(bytes.data() + 15, 0xFF, 8);  // data length
  GbaRtc rtc;
  korvane::debug::SnapshotReader r(bytes);
  ASSERT_TRUE(rtc.deserialize(r));
  // 80 pulses are more than the 56 bits that seven bytes hold, so clocking runs on past the end of
  // the data. The pulses go straight to the clock, without the port.
  for (int i = 0; i < 80; ++i) rtc.clock_bit(1);  // stays inside the 7 data bytes
  EXPECT_EQ(rtc.state(), GbaRtc::kSending);
}

// --- Switches read once per process (each setting in its own CTest entry) ---

TEST(RtcEpochSwitch, FixedStartReadsTheSameTimeAllRun) {
  const char* epoch = std::getenv("OSTRIK_RTC_EPOCH");
  if (!epoch) GTEST_SKIP() << "OSTRIK_RTC_EPOCH unset";
  // The keys are compared as text with the variable, so another spelling of the same number finds
  // no match. The dates are in 12-hour form: 951825600 is noon on 29 February 2000, giving hour
  // byte 0x92, and -1 is 23:59:59 on the last day of 1969.
  const struct {
    const char* value;
    std::vector<uint8_t> date;
  } cases[] = {
      {"0", {0x70, 0x01, 0x01, 4, 0x12, 0x00, 0x00}},
      {"951825600", {0x00, 0x02, 0x29, 2, 0x92, 0x00, 0x00}},
      {"-1", {0x69, 0x12, 0x31, 3, 0x91, 0x59, 0x59}},
  };
  const auto* c =
      std::find_if(std::begin(cases), std::end(cases), [&](const auto& k) { return std::strcmp(k.value, epoch) == 0; });
  ASSERT_NE(c, std::end(cases)) << "no expectation for OSTRIK_RTC_EPOCH=" << epoch;
  RtcLink link;
  EXPECT_EQ(link.read_register(2, 7), c->date);
  // Longer than one second, so a clock that was still running would return a different seconds
  // byte.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(link.read_register(2, 7), c->date);
  const auto host = link.rtc.host_now();
  EXPECT_EQ(GbaRtc::linear_seconds(host), std::strtoll(epoch, nullptr, 10));
}

// The link is built with the marker present, so it is the switch that keeps both the clock and the
// port inactive.
TEST(RtcOffSwitch, MarkerIsIgnored) {
  if (!std::getenv("OSTRIK_RTC_OFF")) GTEST_SKIP() << "OSTRIK_RTC_OFF unset";
  RtcLink link;
  EXPECT_FALSE(link.rtc.enabled());
  EXPECT_FALSE(link.port.active());
}

TEST(RtcTraceSwitch, PrintsCommandsAndClockSettings) {
  if (!std::getenv("OSTRIK_TRACE_RTC")) GTEST_SKIP() << "OSTRIK_TRACE_RTC unset";
  RtcLink link;
  // With a base of 0 the offset equals the linear seconds of the written date, which is how the
  // expected text is computed below.
  link.rtc.set_emulated_clock(0, 0);
  testing::internal::CaptureStderr();
  link.write_register(1, {0x40});
  link.write_register(2, {0x24, 0x02, 0x28, 3, 0x23, 0x59, 0x59});
  link.select();
  // Sent from bit 0, so the trace must say "lsb". No data byte is read before CS drops, which
  // shows that the line is printed on the command alone.
  link.send_byte(0x65, false);
  link.deselect();
  const std::string err = testing::internal::GetCapturedStderr();
  const int64_t offset = GbaRtc::linear_seconds(civil(2024, 2, 28, 23, 59, 59));
  EXPECT_EQ(err,
            "rtc: cmd reg=1 write len=1 msb\n"
            "rtc: cmd reg=2 write len=7 msb\n"
            "rtc: clock set to 2024-02-28 23:59:59 (offset " +
                std::to_string(offset) + " s)\n" + "rtc: cmd reg=2 read len=7 lsb\n");
}

}  // namespace
