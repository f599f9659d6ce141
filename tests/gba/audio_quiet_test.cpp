// A unit that falls silent and wakes again in every way it can (master off,
// channels never triggered, a length that runs out, FIFOs starved and reset,
// a new resolution) writes the same samples, tags and capture entries as
// the reference build did: the digest below was taken from it. Writes land
// inside events as well as between them, so catch-up mixing is covered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_test_util.h"
#include "debug/snapshot.h"
#include "gba/sha1.h"

namespace {

using audio_test::Unit;

struct Recorder {
  std::vector<uint8_t> bytes;
  void add(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  // Everything the ring holds now, block by block with its full scale.
  void drain(gba::GbaAudio& a) {
    int16_t buf[4096];
    uint32_t full_scale = 0;
    while (const size_t n = a.drain_sample_block(buf, 4096, full_scale)) {
      add(&full_scale, sizeof full_scale);
      add(buf, n * sizeof buf[0]);
    }
  }
};

// Cycles in uneven steps, draining as a frame loop would.
void run(Unit& u, Recorder& r, uint32_t cycles) {
  static const uint32_t kSteps[] = {300, 1024, 77, 4096, 513, 2048};
  for (size_t i = 0; cycles > 0; ++i) {
    const uint32_t step = std::min(cycles, kSteps[i % 6]);
    u.a.tick(step);
    cycles -= step;
  }
  r.drain(u.a);
}

// FIFO A fed and clocked by timer 0 every 512 cycles for `cycles`.
void feed_fifo_a(Unit& u, Recorder& r, uint32_t cycles, uint32_t seed) {
  for (uint32_t t = 0; t < cycles; t += 512) {
    if (u.a.fifo_needs_dma(0))
      for (int i = 0; i < 4; ++i) u.a.write_io32(0xA0, seed += 0x1F2E3D4Cu);
    u.a.tick(512);
    u.a.timer_overflow(0);
  }
  r.drain(u.a);
}

TEST(GbaAudioQuiet, SilenceAndWakingLeaveTheReferenceSamples) {
  Unit u;
  Recorder r;
  run(u, r, 200000);  // master off
  u.master(0x0F);
  run(u, r, 300000);  // on, nothing triggered
  u.a.tick(333);
  u.w8(0x62, 0x80 | 60);  // a short length
  u.w8(0x63, 0xF0);
  u.w8(0x64, 0x00);
  u.w8(0x65, 0xC6);  // trigger with the length on
  run(u, r, 400000);  // plays, then runs out
  u.w16(0x82, 0x0B06);  // FIFO A on both sides, timer 0
  feed_fifo_a(u, r, 200000, 7);
  run(u, r, 100000);  // starved: the last sample is held
  u.a.tick(700);
  u.w16(0x82, 0x0306);  // the queue reset, the held sample stays
  run(u, r, 100000);
  u.w16(0x82, 0x0002);  // FIFO A off
  run(u, r, 150000);
  u.a.tick(900);
  u.w8(0x89, 0x42);  // a new resolution: new tags
  run(u, r, 150000);
  u.w8(0x70, 0x80);  // wave DAC on, volume 0
  u.w8(0x75, 0x87);
  run(u, r, 100000);
  u.w8(0x70, 0x00);
  u.w8(0x78, 0x00);
  u.w8(0x79, 0xF7);  // noise with a falling envelope
  u.w8(0x7D, 0x80);
  run(u, r, 500000);
  u.a.tick(123);
  u.w8(0x84, 0x00);  // master off inside an event
  run(u, r, 100000);

  std::vector<gba::GbaAudio::CapSample> cap(u.a.samples_generated());
  uint64_t first = 0;
  const uint64_t n = u.a.query_capture(0, cap.size(), cap.data(), first);
  ASSERT_EQ(first, 0u);
  ASSERT_EQ(n, cap.size());
  size_t sounding = 0;
  for (const gba::GbaAudio::CapSample& c : cap) {
    sounding += c.mixed != 0 ? 1 : 0;
    const int16_t fields[] = {c.mixed, c.tap.ch1, c.tap.ch2, c.tap.ch3, c.tap.ch4, c.tap.fifo_a, c.tap.fifo_b};
    r.add(fields, sizeof fields);
  }
  // Both kinds of stretch are long.
  EXPECT_GT(sounding, 2000u);
  EXPECT_GT(cap.size() - sounding, 4000u);
  EXPECT_EQ(cap.size(), 8996u);
  EXPECT_EQ(gba::sha1(r.bytes.data(), r.bytes.size()).hex(), "ac15251bd90b9a8bb6f4a32db4abface09ae8730");
}

// Silent events written straight to the rings against the same events
// mixed slot by slot (a register write inside each event makes its earlier
// slots a catch-up's, so the event mixes the rest): after a tone, once round
// the whole capture ring, so that silence overwrites the tone's entries,
// and past a full output ring; silenced by the master, by a channel that
// stops, and by the master with a FIFO sample held.
TEST(GbaAudioQuiet, SilentEventsLeaveWhatMixedOnesLeave) {
  const uint32_t kToneEvents = 6000;
  const uint32_t kSilentEvents = gba::GbaAudio::kCaptureSize / gba::GbaAudio::kSamplesPerEvent;
  for (int silence = 0; silence < 3; ++silence) {
    SCOPED_TRACE(silence);
    Unit straight, mixed;
    for (Unit* u : {&straight, &mixed}) {
      u->master(0x1);
      u->square1(1500);
      u->a.tick(kToneEvents * gba::GbaAudio::kEventCycles);
      if (silence == 1) {
        u->w8(0x63, 0x00);  // volume 0, no envelope: the trigger leaves it off
        u->w8(0x65, 0x80 | (1500 >> 8));
      } else {
        u->w8(0x84, 0x00);
      }
      if (silence == 2) {
        u->w8(0x82, 0x04);
        u->w8(0x83, 0x03);
        u->a.write_io32(0xA0, 0x40404040);
        u->a.timer_overflow(0);
      }
    }
    for (uint32_t e = 0; e < kSilentEvents; ++e) {
      straight.a.tick(gba::GbaAudio::kEventCycles);
      mixed.a.tick(gba::GbaAudio::kEventCycles / 2 + 7);
      mixed.w8(0x74, 0x00);  // channel 3's pitch, channel 3 silent
      mixed.a.tick(gba::GbaAudio::kEventCycles / 2 - 7);
    }
    ASSERT_EQ(straight.a.samples_generated(), mixed.a.samples_generated());
    // The newest entries sit where the tone's were.
    const uint64_t n = 5000;
    std::vector<gba::GbaAudio::CapSample> a(n), b(n);
    uint64_t first_a = 0, first_b = 0;
    const uint64_t from = straight.a.samples_generated() - n;
    ASSERT_EQ(straight.a.query_capture(from, n, a.data(), first_a), n);
    ASSERT_EQ(mixed.a.query_capture(from, n, b.data(), first_b), n);
    for (uint64_t k = 0; k < n; ++k) {
      ASSERT_EQ(a[k].mixed, b[k].mixed) << k;
      ASSERT_EQ(std::memcmp(&a[k].tap, &b[k].tap, sizeof a[k].tap), 0) << k;
    }
    korvane::debug::SnapshotWriter wa, wb;
    straight.a.serialize(wa);
    mixed.a.serialize(wb);
    EXPECT_EQ(wa.take(), wb.take());
    Recorder ra, rb;
    ra.drain(straight.a);
    rb.drain(mixed.a);
    EXPECT_EQ(ra.bytes, rb.bytes);
    EXPECT_GT(ra.bytes.size(), 2 * (gba::GbaAudio::kRingSize - 16));
  }
}

}  // namespace
