// The sound unit's "AUD0" save-state body. The fixed fields come first; the
// block after them carries channels 3 and 4 (with wave RAM and the noise
// register) and their routing, so a load keeps every channel sounding. A body
// that ends before the block is an older one: channels 3 and 4 then restart
// from power-on and keep their routing.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "debug/snapshot.h"
#include "gba/audio.h"

namespace gba {

namespace {

// Accumulators never reach the channel's longest period: each sample takes
// whole periods off. A larger stored value could only come from a damaged
// body, and the noise channel would then spin through it one step at a time.
constexpr uint32_t kSquareMaxPeriod = 16u * 2048u;
constexpr uint32_t kWaveMaxPeriod = 8u * 2048u;
// The widest noise period works out as 112 << 15 = 3,670,016, times 4 = 14,680,064, which still
// fits in 32 bits. The check on load uses it as an exclusive bound, so the largest accepted
// accumulator is 14,680,063.
constexpr uint32_t kNoiseMaxPeriod = (112u << 15) << 2;

// Returns false in every case, so a check can report and leave in one statement. With a null error
// the text is dropped but the result is the same.
bool fail(std::string* error, const char* field) {
  if (error) *error = std::string("snapshot: AUD0 ") + field;
  return false;
}

// Zero bytes that hold the following fields at fixed offsets. Each count here needs the same count
// in the matching skip() call, or every later field is read from the wrong place.
void pad(korvane::debug::SnapshotWriter& w, int n) {
  for (int i = 0; i < n; ++i) w.byte(0);
}

// Steps over padding without looking at it, so nonzero padding bytes do not reject a body.
void skip(korvane::debug::SnapshotReader& r, int n) {
  for (int i = 0; i < n; ++i) r.byte();
}

// Writes 28 bytes, or 36 with the sweep block. Channel 2 omits the block rather than writing
// zeros, so the reader must pass the same sweep flag for the same channel.
void write_square(korvane::debug::SnapshotWriter& w, const GbaAudio::Square& c, bool sweep) {
  w.byte(c.enabled);
  w.byte(c.duty);
  w.byte(c.length);
  w.byte(c.length_enable);
  w.byte(c.initial_volume);
  w.byte(c.envelope_up);
  w.byte(c.envelope_step);
  w.byte(c.volume);
  w.u16(c.frequency);
  pad(w, 2);
  w.u32(c.accumulator);
  w.byte(c.duty_position);
  pad(w, 3);
  w.u32(c.envelope_counter);
  w.u32(c.length_counter);
  if (!sweep) return;
  w.byte(c.sweep_shift);
  w.byte(c.sweep_decrease);
  w.byte(c.sweep_time);
  pad(w, 1);
  w.u32(c.sweep_counter);
}

void read_square(korvane::debug::SnapshotReader& r, GbaAudio::Square& c, bool sweep) {
  c.enabled = r.byte();
  c.duty = r.byte();
  c.length = r.byte();
  c.length_enable = r.byte();
  c.initial_volume = r.byte();
  c.envelope_up = r.byte();
  c.envelope_step = r.byte();
  c.volume = r.byte();
  c.frequency = r.u16();
  skip(r, 2);
  c.accumulator = r.u32();
  c.duty_position = r.byte();
  skip(r, 3);
  c.envelope_counter = r.u32();
  c.length_counter = r.u32();
  if (!sweep) return;
  c.sweep_shift = r.byte();
  c.sweep_decrease = r.byte();
  c.sweep_time = r.byte();
  skip(r, 1);
  c.sweep_counter = r.u32();
}

// Takes 60 bytes: 32 of queued words, 4 of indices and padding, 4 of shift word, 1 of remaining
// bytes, 16 of held samples and 3 of padding. The held samples follow bytes_remaining directly,
// with no alignment in between.
void write_fifo(korvane::debug::SnapshotWriter& w, const GbaAudio::DirectFifo& f) {
  for (uint32_t word : f.words) w.u32(word);
  w.byte(f.write);
  w.byte(f.read);
  w.byte(f.count);
  pad(w, 1);
  w.u32(f.shift_word);
  w.byte(f.bytes_remaining);
  for (int8_t h : f.hold) w.byte(static_cast<uint8_t>(h));
  pad(w, 3);
}

void read_fifo(korvane::debug::SnapshotReader& r, GbaAudio::DirectFifo& f) {
  for (uint32_t& word : f.words) word = r.u32();
  f.write = r.byte();
  f.read = r.byte();
  f.count = r.byte();
  skip(r, 1);
  f.shift_word = r.u32();
  f.bytes_remaining = r.byte();
  for (int8_t& h : f.hold) h = static_cast<int8_t>(r.byte());
  skip(r, 3);
}

// Bounds values to the widths the registers and counters can have. A length of 64 is legal because
// it is the full count a fresh channel starts with, while the accumulator limit is exclusive. The
// channel name goes into the message, for example "channel 1 duty out of range".
bool check_square(const GbaAudio::Square& c, bool sweep, const char* channel, std::string* error) {
  auto bad = [&](const char* field) { return fail(error, (std::string(channel) + " " + field + " out of range").c_str()); };
  if (c.duty > 3) return bad("duty");
  if (c.length > 64) return bad("length");
  if (c.initial_volume > 15) return bad("initial volume");
  if (c.envelope_step > 7) return bad("envelope step");
  if (c.volume > 15) return bad("volume");
  if (c.frequency > 2047) return bad("frequency");
  if (c.accumulator >= kSquareMaxPeriod) return bad("accumulator");
  if (c.duty_position > 7) return bad("duty position");
  if (sweep && c.sweep_shift > 7) return bad("sweep shift");
  if (sweep && c.sweep_time > 7) return bad("sweep time");
  return true;
}

// The two indices address words[8], so 7 is their highest value. The count may be 8, a full queue,
// and one shift word holds at most 4 bytes.
bool check_fifo(const GbaAudio::DirectFifo& f, bool a, std::string* error) {
  if (f.write > 7) return fail(error, a ? "FIFO A write index out of range" : "FIFO B write index out of range");
  if (f.read > 7) return fail(error, a ? "FIFO A read index out of range" : "FIFO B read index out of range");
  if (f.count > 8) return fail(error, a ? "FIFO A queued words out of range" : "FIFO B queued words out of range");
  if (f.bytes_remaining > 4) {
    return fail(error, a ? "FIFO A bytes remaining out of range" : "FIFO B bytes remaining out of range");
  }
  return true;
}

}  // namespace

// Staging copy of a decoded body. parse() fills and checks it completely before apply() touches
// the unit, which is what lets a bad body change nothing. The ring is not copied here: ring_offset
// says where its samples start, so the body must outlive the image's use.
struct GbaAudio::Aud0Image {
  Square ch1;
  Square ch2;
  uint8_t master_enable = 0;
  uint8_t left_volume = 0;
  uint8_t right_volume = 0;
  uint8_t route12[4] = {};
  uint8_t psg_ratio = 0;
  DirectFifo fifo[2];
  uint8_t direct[8] = {};  // A left, A right, A timer, A full, then B
  uint16_t soundbias = 0;
  uint32_t period = 0;
  uint32_t phase = 0;
  uint32_t ring_length = 0;
  size_t ring_offset = 0;
  uint64_t ring_write = 0;
  uint64_t ring_read = 0;
  uint64_t sequence = 0;
  int16_t pending[kMaxSlots] = {};
  uint32_t pending_count = 0;
  bool has_extra = false;
  Wave ch3;
  Noise ch4;
  uint8_t route34[4] = {};
  size_t consumed = 0;

  // Structure and field ranges; nothing of the unit is touched.
  bool parse(const uint8_t* body, size_t size, std::string* error);
};

bool GbaAudio::Aud0Image::parse(const uint8_t* body, size_t size, std::string* error) {
  // Two sizes are accepted: 33,042 bytes for the core alone (274 + 32,768) and 33,122 with the
  // 80-byte block. A size between them is a cut-off block, not an older body, and is refused as
  // truncated.
  if (!body || size < kAud0CoreSize || (size > kAud0CoreSize && size < kAud0CoreSize + kAud0ExtraSize)) {
    return fail(error, "body truncated");
  }
  if (size > kAud0CoreSize + kAud0ExtraSize) return fail(error, "body has trailing bytes");
  korvane::debug::SnapshotReader r(body, size);
  // The reads follow serialize() field by field. There are no tags or names in the body, so a
  // change of order or width has to be made in both functions and in the size constants.
  read_square(r, ch1, true);
  read_square(r, ch2, false);
  master_enable = r.byte();
  left_volume = r.byte();
  right_volume = r.byte();
  for (uint8_t& f : route12) f = r.byte();
  psg_ratio = r.byte();
  read_fifo(r, fifo[0]);
  read_fifo(r, fifo[1]);
  for (uint8_t& f : direct) f = r.byte();
  soundbias = r.u16();
  period = r.u32();
  phase = r.u32();
  ring_length = r.u32();
  // Checked before the jump over the samples, because the jump has a fixed length and everything
  // behind it depends on that length being right.
  if (ring_length != kRingSize) return fail(error, "ring length is not 16384");
  ring_offset = static_cast<size_t>(r.cur - body);
  // Moves the cursor by hand, past the reader's own accounting. The size check at the top covers
  // it: the ring starts at byte 214 and ends at 32,982, inside the smallest accepted body.
  r.cur += 2 * kRingSize;
  ring_write = r.u64();
  ring_read = r.u64();
  sequence = r.u64();
  for (int16_t& p : pending) p = static_cast<int16_t>(r.u16());
  pending_count = r.u32();

  // After the core either 0 or 80 bytes are left, so the remaining size alone tells the two body
  // forms apart.
  has_extra = r.remaining() >= kAud0ExtraSize;
  if (has_extra) {
    ch3.enabled = r.byte();
    ch3.dac = r.byte();
    ch3.two_banks = r.byte();
    ch3.bank = r.byte();
    ch3.length = r.u16();
    ch3.length_enable = r.byte();
    ch3.volume_code = r.byte();
    ch3.force75 = r.byte();
    ch3.frequency = r.u16();
    ch3.accumulator = r.u32();
    ch3.position = r.byte();
    ch3.length_counter = r.u32();
    r.raw(ch3.ram, sizeof ch3.ram);
    ch4.enabled = r.byte();
    ch4.length = r.byte();
    ch4.length_enable = r.byte();
    ch4.initial_volume = r.byte();
    ch4.envelope_up = r.byte();
    ch4.envelope_step = r.byte();
    ch4.volume = r.byte();
    ch4.divisor = r.byte();
    ch4.seven_bit = r.byte();
    ch4.shift = r.byte();
    ch4.lfsr = r.u16();
    ch4.accumulator = r.u32();
    ch4.envelope_counter = r.u32();
    ch4.length_counter = r.u32();
    for (uint8_t& f : route34) f = r.byte();
  }
  // Failed reads are collected in the reader's flag and tested once here, before a decoded value
  // is trusted by the range checks.
  if (!r.ok) return fail(error, "body truncated");
  consumed = static_cast<size_t>(r.cur - body);

  if (!check_square(ch1, true, "channel 1", error) || !check_square(ch2, false, "channel 2", error)) return false;
  if (left_volume > 7) return fail(error, "left master volume out of range");
  if (right_volume > 7) return fail(error, "right master volume out of range");
  if (psg_ratio > 3) return fail(error, "PSG volume ratio out of range");
  if (!check_fifo(fifo[0], true, error) || !check_fifo(fifo[1], false, error)) return false;
  // The stored period is a compatibility check rather than a setting, since the rest of the unit
  // works with kSamplePeriod.
  if (period != kSamplePeriod) return fail(error, "sample period is not 256");
  // 1024 itself is allowed: it is the phase of a freshly constructed unit, with a whole event
  // still to run.
  if (phase > kEventCycles) return fail(error, "cycle phase out of range");
  if (ring_write >= kRingSize) return fail(error, "ring write index out of range");
  if (ring_read >= kRingSize) return fail(error, "ring read index out of range");
  // All 16 pending slots are stored, but an event has 1024 / 256 = 4 samples, so a count above 4
  // cannot belong to a running event.
  if (pending_count > kSamplesPerEvent) return fail(error, "pending count out of range");
  // Without the block, ch3 and ch4 hold their defaults and there is nothing more to check.
  if (!has_extra) return true;

  if (ch3.bank > 1) return fail(error, "channel 3 bank out of range");
  if (ch3.length > 256) return fail(error, "channel 3 length out of range");
  if (ch3.volume_code > 3) return fail(error, "channel 3 volume code out of range");
  if (ch3.frequency > 2047) return fail(error, "channel 3 frequency out of range");
  if (ch3.accumulator >= kWaveMaxPeriod) return fail(error, "channel 3 accumulator out of range");
  // Wave RAM is 32 bytes of two 4-bit samples, so with both banks in play a position runs from 0
  // to 63.
  if (ch3.position > 63) return fail(error, "channel 3 wave position out of range");
  if (ch4.length > 64) return fail(error, "channel 4 length out of range");
  if (ch4.initial_volume > 15) return fail(error, "channel 4 initial volume out of range");
  if (ch4.envelope_step > 7) return fail(error, "channel 4 envelope step out of range");
  if (ch4.volume > 15) return fail(error, "channel 4 volume out of range");
  if (ch4.divisor > 7) return fail(error, "channel 4 divisor code out of range");
  if (ch4.shift > 15) return fail(error, "channel 4 shift out of range");
  // The noise register is 15 bits wide, so bit 15 must be clear.
  if (ch4.lfsr > 0x7FFF) return fail(error, "channel 4 shift register out of range");
  if (ch4.accumulator >= kNoiseMaxPeriod) return fail(error, "channel 4 accumulator out of range");
  return true;
}

// Writes the core and then always the channel 3/4 block, so new bodies have the longer form.
// Silence tags, capture entries, the FIFO trace and the shadow mixer are not part of the body.
void GbaAudio::serialize(korvane::debug::SnapshotWriter& w) const {
  write_square(w, ch1_, true);
  write_square(w, ch2_, false);
  w.byte(master_enable_);
  w.byte(left_volume_);
  w.byte(right_volume_);
  for (int i = 0; i < 4; ++i) w.byte(route_[i]);
  w.byte(psg_ratio_);
  write_fifo(w, fifo_[0]);
  write_fifo(w, fifo_[1]);
  for (uint8_t f : {a_left_, a_right_, a_timer_, a_full_, b_left_, b_right_, b_timer_, b_full_}) w.byte(f);
  w.u16(soundbias_);
  w.u32(sample_period_);
  w.u32(phase_);
  w.u32(static_cast<uint32_t>(ring_.size()));
  // Both branches produce the same bytes; the choice only decides whether the samples can be
  // copied in one piece.
  if constexpr (std::endian::native == std::endian::little) {
    // The ring is most of the section and goes with every save: its samples'
    // bytes in memory are already the little-endian image.
    w.raw(ring_.data(), ring_.size() * sizeof(int16_t));
  } else {
    for (int16_t s : ring_) w.u16(static_cast<uint16_t>(s));
  }
  w.u64(ring_write_);
  w.u64(ring_read_);
  w.u64(sequence_);
  for (int16_t p : pending_) w.u16(static_cast<uint16_t>(p));
  w.u32(pending_count_);

  w.byte(ch3_.enabled);
  w.byte(ch3_.dac);
  w.byte(ch3_.two_banks);
  w.byte(ch3_.bank);
  w.u16(ch3_.length);
  w.byte(ch3_.length_enable);
  w.byte(ch3_.volume_code);
  w.byte(ch3_.force75);
  w.u16(ch3_.frequency);
  w.u32(ch3_.accumulator);
  w.byte(ch3_.position);
  w.u32(ch3_.length_counter);
  w.raw(ch3_.ram, sizeof ch3_.ram);
  w.byte(ch4_.enabled);
  w.byte(ch4_.length);
  w.byte(ch4_.length_enable);
  w.byte(ch4_.initial_volume);
  w.byte(ch4_.envelope_up);
  w.byte(ch4_.envelope_step);
  w.byte(ch4_.volume);
  w.byte(ch4_.divisor);
  w.byte(ch4_.seven_bit);
  w.byte(ch4_.shift);
  w.u16(ch4_.lfsr);
  w.u32(ch4_.accumulator);
  w.u32(ch4_.envelope_counter);
  w.u32(ch4_.length_counter);
  // The routing is split: entries 0 to 3 sit in the core and 4 to 7 close the block, which leaves
  // the core layout the same for both body forms.
  for (int i = 4; i < 8; ++i) w.byte(route_[i]);
}

// Decodes into a temporary image and throws it away, so it accepts exactly what deserialize()
// accepts.
bool GbaAudio::validate_snapshot(const uint8_t* body, size_t size, std::string* error) const {
  Aud0Image image;
  return image.parse(body, size, error);
}

bool GbaAudio::deserialize(korvane::debug::SnapshotReader& reader) {
  Aud0Image image;
  // Hands over everything the reader has left, so the reader must be limited to this one body.
  // Data of another section behind it would count as trailing bytes and fail the load.
  if (!image.parse(reader.cur, reader.remaining(), nullptr)) {
    reader.ok = false;
    return false;
  }
  // Must run before the cursor moves, since ring_offset counts from the start of the body. On
  // failure the cursor stays where it was.
  apply(image, reader.cur + image.ring_offset);
  reader.cur += image.consumed;
  return true;
}

// Cannot fail and checks nothing, so it needs an image for which parse() returned true; the ring
// indices and FIFO positions are taken over as they are.
void GbaAudio::apply(const Aud0Image& m, const uint8_t* ring) {
  ch1_ = m.ch1;
  ch2_ = m.ch2;
  // Any nonzero byte counts as on. The same folding to 0 or 1 is applied to the routing and Direct
  // Sound flags below.
  master_enable_ = m.master_enable ? 1 : 0;
  left_volume_ = m.left_volume;
  right_volume_ = m.right_volume;
  for (int i = 0; i < 4; ++i) route_[i] = m.route12[i] ? 1 : 0;
  psg_ratio_ = m.psg_ratio;
  fifo_[0] = m.fifo[0];
  fifo_[1] = m.fifo[1];
  // The order of this table must match the flag list in serialize(); the body holds the eight
  // flags without names.
  uint8_t* const direct[8] = {&a_left_, &a_right_, &a_timer_, &a_full_, &b_left_, &b_right_, &b_timer_, &b_full_};
  for (int i = 0; i < 8; ++i) *direct[i] = m.direct[i] ? 1 : 0;
  soundbias_ = m.soundbias;
  sample_period_ = m.period;
  phase_ = m.phase;
  for (size_t i = 0; i < kRingSize; ++i) {
    // Joins low and high byte explicitly, so it works on any host and alignment: the bytes FF FF
    // give 0xFFFF, which becomes -1.
    ring_[i] = static_cast<int16_t>(ring[2 * i] | (ring[2 * i + 1] << 8));
  }
  // Tags are not saved. Live samples get 1 to 4 from current_tag(), so 0 marks samples restored
  // from a body.
  std::fill(tags_.begin(), tags_.end(), uint8_t{0});
  ring_write_ = m.ring_write;
  ring_read_ = m.ring_read;
  sequence_ = m.sequence;
  std::copy(std::begin(m.pending), std::end(m.pending), pending_);
  std::fill(std::begin(pending_tag_), std::end(pending_tag_), uint8_t{0});
  std::fill(std::begin(pending_cap_), std::end(pending_cap_), CapSample{});
  pending_count_ = m.pending_count;
  if (m.has_extra) {
    ch3_ = m.ch3;
    ch4_ = m.ch4;
    for (int i = 0; i < 4; ++i) route_[4 + i] = m.route34[i] ? 1 : 0;
  } else {
    ch3_ = Wave{};
    ch4_ = Noise{};
  }
}

}  // namespace gba
