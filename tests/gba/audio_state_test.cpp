// The "AUD0" save-state body of the sound unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "debug/snapshot.h"
#include "gba/audio.h"
#include "snapshot_cuts.h"

namespace {

using audio_test::Unit;
using gba::GbaAudio;
using korvane::debug::SnapshotReader;
using korvane::debug::SnapshotWriter;

// A body of exactly this length still loads, and the channel 3/4 block, when present, starts at
// this offset.
constexpr size_t kCore = GbaAudio::kAud0CoreSize;

// The tests compare whole units through these bytes, so a difference shows up only in state that
// serialize writes.
std::vector<uint8_t> save(const GbaAudio& a) {
  SnapshotWriter w;
  a.serialize(w);
  return w.take();
}

// Every channel busy, both FIFOs holding words, stopped inside an event with
// slots already mixed by a catch-up.
void make_busy(Unit& u) {
  // The sweep at 0x60 is written before the trigger. It has shift 3, decreasing, time 2, so it
  // steps every 1,024 samples: 1500 - 187 = 1313, then 1313 - 164 = 1149 by the save. A falling
  // sweep cannot overflow, so channel 1 stays on.
  u.master(0xF);
  u.w8(0x60, 0x2B);
  u.square1(1500, 1, 12, 3, false);
  // Length value 8 leaves 64 - 8 = 56 steps of 256 samples, 14,336 in all. The counter enabled by
  // the trigger at 0x6D is therefore still running when the state is saved.
  u.w8(0x68, 0xC8);
  u.w8(0x69, 0x9D);
  u.w8(0x6C, 0x40);
  u.w8(0x6D, 0xC5);
  // With bank select 1 the first 16 bytes go to bank 0; 0x80 then sends the next 16 to bank 1, and
  // 0xA0 plays both. The two patterns differ, so a load that lost or swapped a bank would show.
  u.w8(0x70, 0xC0);
  for (int i = 0; i < 16; ++i) u.w8(0x90 + i, static_cast<uint8_t>(0x17 * i + 3));
  u.w8(0x70, 0x80);
  for (int i = 0; i < 16; ++i) u.w8(0x90 + i, static_cast<uint8_t>(0x29 * i + 1));
  u.w8(0x70, 0xA0);
  u.w8(0x73, 0x20);
  u.w8(0x74, 0x20);
  u.w8(0x75, 0x87);
  u.w8(0x79, 0xA3);
  u.w8(0x7C, 0x21);
  u.w8(0x7D, 0x80);
  u.w8(0x82, 0x0E);
  // FIFO A plays on both sides from timer 0, FIFO B on the left alone from timer 1, so mixed-up
  // routing or timer flags change the saved bytes.
  u.w8(0x83, 0x63);
  // Five words fit in the eight-word queue. The single overflow of each timer below takes one out,
  // leaving four queued and three bytes of the current word unplayed.
  for (uint32_t i = 0; i < 5; ++i) {
    u.a.write_io32(0xA0, 0x01020304u * (i + 1));
    u.a.write_io32(0xA4, 0xF0E0D0C0u - i);
  }
  u.run(3000);
  u.a.timer_overflow(0);
  u.a.timer_overflow(1);
  u.a.tick(700);
  // Cycle 700 lies in slot 2 (512 to 767), so this write first mixes slots 0 and 1 at the old
  // master volumes. Without it the save would hold no partly mixed event.
  u.w8(0x80, 0x65);
}

TEST(GbaAudioState, RoundTripIsByteIdentical) {
  Unit u;
  make_busy(u);
  const std::vector<uint8_t> body = save(u.a);
  ASSERT_EQ(body.size(), kCore + GbaAudio::kAud0ExtraSize);
  std::string error;
  EXPECT_TRUE(u.a.validate_snapshot(body.data(), body.size(), &error)) << error;

  GbaAudio fresh;
  SnapshotReader r(body);
  ASSERT_TRUE(fresh.deserialize(r));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.remaining(), 0u);
  // Saving again catches a field that was read but not stored, as long as make_busy moved it off
  // its power-on value.
  EXPECT_EQ(save(fresh), body);
}

// With the channel 3/4 block the wave and noise channels sound on after a
// load exactly as in the run that saved.
TEST(GbaAudioState, LoadKeepsEveryChannelSounding) {
  Unit u;
  make_busy(u);
  const std::vector<uint8_t> body = save(u.a);
  GbaAudio loaded;
  SnapshotReader r(body);
  ASSERT_TRUE(loaded.deserialize(r));

  ASSERT_TRUE(loaded.channel3().enabled);
  ASSERT_TRUE(loaded.channel4().enabled);
  EXPECT_EQ(std::memcmp(loaded.channel3().ram, u.a.channel3().ram, 32), 0);
  EXPECT_EQ(loaded.channel4().lfsr, u.a.channel4().lfsr);

  // The same stream from both, channel taps included.
  u.a.tick(1024 * 2000 - 700);
  // Taking off the 700 cycles already run ends both units on an event boundary: 2,000 events,
  // 8,000 samples, which fit in the ring without loss.
  loaded.tick(1024 * 2000 - 700);
  std::vector<int16_t> a(16384), b(16384);
  const size_t na = u.a.drain_samples(a.data(), a.size());
  ASSERT_EQ(loaded.drain_samples(b.data(), b.size()), na);
  EXPECT_EQ(a, b);
  GbaAudio::CapSample ca[64], cb[64];
  uint64_t fa = 0, fb = 0;
  const uint64_t head = u.a.samples_generated();
  ASSERT_EQ(u.a.query_capture(head - 64, 64, ca, fa), 64u);
  // The head comes from the saving unit, so this also needs the load to have restored the sample
  // count.
  ASSERT_EQ(loaded.query_capture(head - 64, 64, cb, fb), 64u);
  size_t wave_sounding = 0, noise_sounding = 0;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(ca[i].tap.ch3, cb[i].tap.ch3);
    EXPECT_EQ(ca[i].tap.ch4, cb[i].tap.ch4);
    // Two silent channels would match as well, so these counts prove that the taps compared above
    // carry sound.
    wave_sounding += cb[i].tap.ch3 != 0;
    noise_sounding += cb[i].tap.ch4 != 0;
  }
  EXPECT_GT(wave_sounding, 0u);
  EXPECT_GT(noise_sounding, 0u);
}

// A body that ends after the fixed fields comes from before the block:
// channels 3 and 4 restart from power-on and keep the routing they had.
TEST(GbaAudioState, BodyWithoutChannelBlock) {
  Unit saved;
  make_busy(saved);
  std::vector<uint8_t> body = save(saved.a);
  body.resize(kCore);

  Unit target;
  target.w8(0x81, 0xCC);  // channels 3 and 4 left and right; 1 and 2 off
  // Bank select 1 sends the 0xAB to bank 0, giving the load a nonzero byte to clear.
  target.w8(0x70, 0xC0);
  target.w8(0x90, 0xAB);
  std::string error;
  EXPECT_TRUE(target.a.validate_snapshot(body.data(), body.size(), &error)) << error;
  SnapshotReader r(body);
  ASSERT_TRUE(target.a.deserialize(r));
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(target.a.channel3().enabled);
  EXPECT_FALSE(target.a.channel4().enabled);
  EXPECT_EQ(target.a.channel3().ram[0], 0);
  EXPECT_EQ(target.a.channel4().lfsr, 0x7FFF);
  EXPECT_TRUE(target.a.channel1().enabled);

  // Channel 1 and 2 routing came from the body (on), 3 and 4 kept theirs:
  // re-saving shows them in the block.
  const std::vector<uint8_t> again = save(target.a);
  ASSERT_EQ(again.size(), kCore + GbaAudio::kAud0ExtraSize);
  EXPECT_EQ(std::vector<uint8_t>(again.end() - 4, again.end()), (std::vector<uint8_t>{1, 1, 1, 1}));
  // These four bytes are the channel 1 and 2 routing. The target had both channels off, so the
  // ones must come from the body.
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + 67, again.begin() + 71), (std::vector<uint8_t>{1, 1, 1, 1}));
}

// Writes the low bytes in little-endian order: 1025 at width 4 becomes 01 04 00 00. There is no
// bounds check, so offset + width must stay within the body.
void put(std::vector<uint8_t>& body, size_t offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) body[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Each field used as an index, shift, divisor or table row is checked before
// anything changes.
TEST(GbaAudioState, RefusesBadBodies) {
  struct Case {
    size_t offset;
    int width;
    uint32_t value;
    const char* error;
  };
  constexpr size_t x = kCore;  // the channel 3/4 block
  // Most values are the first illegal one, such as duty 4 where 0 to 3 are valid. The ring read
  // index case sets the upper half of an eight-byte field, which a check of the low 32 bits would
  // miss. The last limit is the longest noise period, (112 << 15) << 2 = 14,680,064 cycles.
  const Case cases[] = {
      {1, 1, 4, "channel 1 duty out of range"},
      {2, 1, 65, "channel 1 length out of range"},
      {4, 1, 16, "channel 1 initial volume out of range"},
      {6, 1, 8, "channel 1 envelope step out of range"},
      {7, 1, 16, "channel 1 volume out of range"},
      {8, 2, 2048, "channel 1 frequency out of range"},
      {12, 4, 32768, "channel 1 accumulator out of range"},
      {16, 1, 8, "channel 1 duty position out of range"},
      {28, 1, 8, "channel 1 sweep shift out of range"},
      {30, 1, 8, "channel 1 sweep time out of range"},
      {37, 1, 4, "channel 2 duty out of range"},
      {44, 2, 0xFFFF, "channel 2 frequency out of range"},
      {52, 1, 8, "channel 2 duty position out of range"},
      {65, 1, 8, "left master volume out of range"},
      {66, 1, 8, "right master volume out of range"},
      {71, 1, 4, "PSG volume ratio out of range"},
      {72 + 32, 1, 8, "FIFO A write index out of range"},
      {72 + 33, 1, 8, "FIFO A read index out of range"},
      {72 + 34, 1, 9, "FIFO A queued words out of range"},
      {72 + 40, 1, 5, "FIFO A bytes remaining out of range"},
      {132 + 34, 1, 9, "FIFO B queued words out of range"},
      {132 + 40, 1, 5, "FIFO B bytes remaining out of range"},
      {202, 4, 512, "sample period is not 256"},
      {202, 4, 0, "sample period is not 256"},
      {206, 4, 1025, "cycle phase out of range"},
      {210, 4, 16383, "ring length is not 16384"},
      {214 + 2 * 16384, 4, 16384, "ring write index out of range"},
      {222 + 2 * 16384 + 4, 4, 1, "ring read index out of range"},
      {270 + 2 * 16384, 4, 5, "pending count out of range"},
      {x + 3, 1, 2, "channel 3 bank out of range"},
      {x + 4, 2, 257, "channel 3 length out of range"},
      {x + 7, 1, 4, "channel 3 volume code out of range"},
      {x + 9, 2, 2048, "channel 3 frequency out of range"},
      {x + 11, 4, 16384, "channel 3 accumulator out of range"},
      {x + 15, 1, 64, "channel 3 wave position out of range"},
      {x + 53, 1, 65, "channel 4 length out of range"},
      {x + 55, 1, 16, "channel 4 initial volume out of range"},
      {x + 57, 1, 8, "channel 4 envelope step out of range"},
      {x + 58, 1, 16, "channel 4 volume out of range"},
      {x + 59, 1, 8, "channel 4 divisor code out of range"},
      {x + 61, 1, 16, "channel 4 shift out of range"},
      {x + 62, 2, 0x8000, "channel 4 shift register out of range"},
      {x + 64, 4, (112u << 15) << 2, "channel 4 accumulator out of range"},
  };

  Unit saved;
  make_busy(saved);
  const std::vector<uint8_t> good = save(saved.a);
  Unit target;
  // The target gets a state of its own, so a refused load that reset it or stored some fields
  // would differ from before.
  target.master(0x1);
  target.square1(1234);
  target.run(100);
  const std::vector<uint8_t> before = save(target.a);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Starting from a good copy leaves one bad field per case, and the exact message shows that
    // its own check refused it.
    std::vector<uint8_t> body = good;
    put(body, c.offset, c.value, c.width);
    std::string error;
    EXPECT_FALSE(target.a.validate_snapshot(body.data(), body.size(), &error));
    EXPECT_EQ(error, std::string("snapshot: AUD0 ") + c.error);
    SnapshotReader r(body);
    EXPECT_FALSE(target.a.deserialize(r));
    EXPECT_FALSE(r.ok);
    // A refused load must leave the reader where it was, with nothing consumed.
    EXPECT_EQ(r.remaining(), body.size());
    EXPECT_EQ(save(target.a), before);
  }

  // Cut and longer bodies: every length but the two forms, a cut inside the
  // channel 3/4 block included, and trailing bytes.
  std::vector<gba_test::BadBody> cuts = gba_test::cut_bodies(good, {kCore, good.size()});
  // Longer than the short form but not complete, this body must not be accepted as one without the
  // block.
  cuts.push_back({"cut inside the channel 3/4 block", std::vector<uint8_t>(good.begin(), good.begin() + long(x + 40))});
  gba_test::expect_refused_unchanged(cuts, [&target] { return save(target.a); }, [&target](SnapshotReader& r) {
    std::string error;
    EXPECT_FALSE(target.a.validate_snapshot(r.cur, r.remaining(), &error));
    const size_t n = r.remaining();
    // Only a body longer than the full form has trailing bytes; one byte past kCore counts as
    // truncated.
    EXPECT_EQ(error, n > kCore + GbaAudio::kAud0ExtraSize ? "snapshot: AUD0 body has trailing bytes"
                                                          : "snapshot: AUD0 body truncated");
    EXPECT_FALSE(target.a.deserialize(r));
  });
}

}  // namespace
