/*
 * Mixes the four PSG channels and two Direct Sound FIFOs of the Game Boy Advance into mono 16-bit
 * samples. tick() adds up CPU cycles, and each kEventCycles of them closes a sample event made of
 * slots of sample_period_ cycles. Most sound register writes first mix the slots already past,
 * using the old settings, into pending buffers; the end of the event mixes the rest and flushes
 * all of them to the output and capture rings. Timer overflows write FIFO samples ahead into the
 * hold slots that the mixer reads later. When armed, a shadow mixer can replace the FIFO part of
 * the mix.
 */
#include "gba/audio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/env.h"

namespace gba {

namespace {

// Indexed by duty, then by duty_position. An entry of 1 gives plus the volume and 0 gives minus
// the volume, so a square channel swings around zero.
constexpr uint8_t kDutyPatterns[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};
constexpr uint32_t kNoiseDiv[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// Frame-sequencer limits in output samples at the fixed output rate.
constexpr uint32_t kEnvelopeLimit = GbaAudio::kOutputRate >> 6;
// Shifting the output rate right by n leaves the samples between ticks of a 2^n Hz clock, so
// length runs at 256 Hz, sweep at 128 Hz and envelope at 64 Hz.
constexpr uint32_t kLengthLimit = GbaAudio::kOutputRate >> 8;
constexpr uint32_t kSweepLimit = GbaAudio::kOutputRate >> 7;

// The environment is read on the first call only; changing the variable later has no effect.
bool fifo_trace_switch() {
  static const bool on = env_flag_on("KORVANE_AUDIO_FIFO_TRACE");
  return on;
}

// -1 unset; otherwise on unless exactly "0" (an empty value turns it on).
int shadow_switch() {
  // The -1 is kept apart from 0 and 1 so that configure_shadow() can fall back to its caller's
  // default.
  static const int value = [] {
    const char* v = std::getenv("KORVANE_AUDIO_SHADOW");
    if (!v) return -1;
    return std::strcmp(v, "0") == 0 ? 0 : 1;
  }();
  return value;
}

// The range is symmetric, so -32768 is never produced here.
int16_t clamp_output(int v) { return static_cast<int16_t>(std::clamp(v, -32767, 32767)); }

// A step of 0 freezes the volume. Otherwise it moves by one every step/64 of a second: step 3
// changes it about every 47 ms, stopping at 0 or 15. The counter counts mixed samples, so the
// function must be called once per sample.
void step_envelope(uint8_t step, uint8_t up, uint8_t& volume, uint32_t& counter) {
  if (!step) return;
  if (++counter < step * kEnvelopeLimit) return;
  counter = 0;
  if (up) {
    if (volume < 15) ++volume;
  } else if (volume > 0) {
    --volume;
  }
}

// False when the length ran out in this sample and the channel turned off.
template <typename Length>
bool step_length(uint8_t length_enable, Length& length, uint32_t& counter, uint8_t& enabled) {
  // While length is disabled the counter keeps its partial count and resumes from there when it is
  // enabled again.
  if (!length_enable) return true;
  if (++counter < kLengthLimit) return true;
  counter = 0;
  // The test for 0 comes before the decrement, so a length that has already run out cannot wrap
  // round to its largest value.
  if (length != 0 && --length == 0) {
    enabled = 0;
    return false;
  }
  return true;
}

}  // namespace

GbaAudio::GbaAudio() : ring_(kRingSize, 0), tags_(kRingSize, 0), capture_(kCaptureSize) { power_on_registers(); }

void GbaAudio::power_on_registers() {
  ch1_ = Square{};
  ch2_ = Square{};
  ch3_ = Wave{};
  ch4_ = Noise{};
  master_enable_ = 0;
  left_volume_ = 7;
  right_volume_ = 7;
  std::fill(std::begin(route_), std::end(route_), uint8_t{0});
  psg_ratio_ = 1;
  fifo_reset(fifo_[0]);
  fifo_reset(fifo_[1]);
  a_left_ = a_right_ = a_timer_ = a_full_ = 0;
  b_left_ = b_right_ = b_timer_ = b_full_ = 0;
  soundbias_ = 0x200;
  sample_period_ = kSamplePeriod;
  // Starting with a full phase makes the first tick() close an event at once, even one of 0
  // cycles.
  phase_ = kEventCycles;
  ring_write_ = ring_read_ = 0;
  sequence_ = 0;
  std::fill(std::begin(pending_), std::end(pending_), int16_t{0});
  std::fill(std::begin(pending_tag_), std::end(pending_tag_), uint8_t{0});
  std::fill(std::begin(pending_cap_), std::end(pending_cap_), CapSample{});
  pending_count_ = 0;
  trace_next_ = 0;
  trace_used_ = 0;
}

// Tags and capture entries are left as they are. Equal read and write positions make the output
// ring empty, and query_capture() returns nothing at or above sequence_, which is back at 0.
void GbaAudio::reset() {
  power_on_registers();
  std::fill(ring_.begin(), ring_.end(), int16_t{0});
}

// --- registers ------------------------------------------------------------------

void GbaAudio::write_io8(uint32_t offset, uint8_t v) {
  // Where a case calls sample_until_current_time(), the call has to stay ahead of the assignments:
  // slots whose time has passed must be mixed with the old settings, and the new ones are heard
  // from the next slot on.
  switch (offset) {
    case 0x60:
      sample_until_current_time();
      ch1_.sweep_shift = v & 7;
      ch1_.sweep_decrease = (v >> 3) & 1;
      ch1_.sweep_time = (v >> 4) & 7;
      break;
    case 0x62:
    case 0x68: {
      sample_until_current_time();
      Square& c = offset == 0x62 ? ch1_ : ch2_;
      // The field counts up on the hardware, while the code stores the ticks that remain: 0 gives
      // 64 and 63 gives 1.
      c.length = static_cast<uint8_t>(64 - (v & 0x3F));
      c.duty = v >> 6;
      break;
    }
    case 0x63:
    case 0x69: {
      sample_until_current_time();
      Square& c = offset == 0x63 ? ch1_ : ch2_;
      c.envelope_step = v & 7;
      c.envelope_up = (v >> 3) & 1;
      // Only a trigger copies this to the running volume, whereas the step and direction above act
      // on a note already playing.
      c.initial_volume = v >> 4;
      break;
    }
    case 0x64:
    case 0x6C: {
      sample_until_current_time();
      Square& c = offset == 0x64 ? ch1_ : ch2_;
      c.frequency = static_cast<uint16_t>((c.frequency & 0x700) | v);
      break;
    }
    case 0x65:
    case 0x6D: {
      sample_until_current_time();
      Square& c = offset == 0x65 ? ch1_ : ch2_;
      c.frequency = static_cast<uint16_t>((c.frequency & 0xFF) | ((v & 7) << 8));
      c.length_enable = (v >> 6) & 1;
      if (v & 0x80) offset == 0x65 ? ch1_trigger() : ch2_trigger();
      break;
    }
    case 0x70:
      sample_until_current_time();
      ch3_.two_banks = (v >> 5) & 1;
      ch3_.bank = (v >> 6) & 1;
      ch3_.dac = (v >> 7) & 1;
      // Switching the DAC off stops the channel, but switching it on does not start it again; that
      // takes a trigger.
      if (!ch3_.dac) ch3_.enabled = 0;
      break;
    case 0x72:
      sample_until_current_time();
      ch3_.length = static_cast<uint16_t>(256 - v);
      break;
    case 0x73:
      sample_until_current_time();
      ch3_.volume_code = (v >> 5) & 3;
      ch3_.force75 = (v >> 7) & 1;
      break;
    case 0x74:
      sample_until_current_time();
      ch3_.frequency = static_cast<uint16_t>((ch3_.frequency & 0x700) | v);
      break;
    case 0x75:
      sample_until_current_time();
      ch3_.frequency = static_cast<uint16_t>((ch3_.frequency & 0xFF) | ((v & 7) << 8));
      ch3_.length_enable = (v >> 6) & 1;
      if (v & 0x80) ch3_trigger();
      break;
    case 0x78:
      sample_until_current_time();
      ch4_.length = static_cast<uint8_t>(64 - (v & 0x3F));
      break;
    case 0x79:
      sample_until_current_time();
      ch4_.envelope_step = v & 7;
      ch4_.envelope_up = (v >> 3) & 1;
      ch4_.initial_volume = v >> 4;
      break;
    case 0x7C:
      sample_until_current_time();
      ch4_.divisor = v & 7;
      ch4_.seven_bit = (v >> 3) & 1;
      ch4_.shift = v >> 4;
      break;
    case 0x7D:
      sample_until_current_time();
      ch4_.length_enable = (v >> 6) & 1;
      if (v & 0x80) ch4_trigger();
      break;
    case 0x80:
      sample_until_current_time();
      right_volume_ = v & 7;
      left_volume_ = (v >> 4) & 7;
      break;
    case 0x81:
      sample_until_current_time();
      for (int ch = 0; ch < 4; ++ch) {
        // Odd entries come from the low four bits and even ones from the high four. The mixer only
        // asks whether either entry of a channel's pair is set.
        route_[2 * ch + 1] = (v >> ch) & 1;
        route_[2 * ch] = (v >> (4 + ch)) & 1;
      }
      break;
    // SOUNDCNT_H takes effect for every slot of the event not yet mixed.
    case 0x82:
      psg_ratio_ = v & 3;
      a_full_ = (v >> 2) & 1;
      b_full_ = (v >> 3) & 1;
      break;
    case 0x83:
      a_right_ = v & 1;
      a_left_ = (v >> 1) & 1;
      a_timer_ = (v >> 2) & 1;
      if (v & 0x08) fifo_clear_queue(fifo_[0]);
      b_right_ = (v >> 4) & 1;
      b_left_ = (v >> 5) & 1;
      b_timer_ = (v >> 6) & 1;
      if (v & 0x80) fifo_clear_queue(fifo_[1]);
      break;
    case 0x84:
      sample_until_current_time();
      master_enable_ = (v >> 7) & 1;
      // Switching the master back on leaves the channels off until each is triggered again.
      if (!master_enable_) ch1_.enabled = ch2_.enabled = ch3_.enabled = ch4_.enabled = 0;
      break;
    case 0x88:
      sample_until_current_time();
      update_soundbias(static_cast<uint16_t>((soundbias_ & 0xFF00) | v));
      break;
    case 0x89:
      sample_until_current_time();
      update_soundbias(static_cast<uint16_t>((soundbias_ & 0x00FF) | (v << 8)));
      break;
    default:
      if (offset >= 0x90 && offset <= 0x9F) {
        sample_until_current_time();
        // Writes land in the bank that is not playing.
        const uint32_t i = offset - 0x90;
        ch3_.ram[ch3_.bank ? i : i + 16] = v;
      }
      break;
  }
}

void GbaAudio::write_io16(uint32_t offset, uint16_t value) {
  // phase_ does not move between the two byte writes, so no slot is mixed with only half of a new
  // value, such as a frequency split over two registers.
  write_io8(offset, static_cast<uint8_t>(value));
  write_io8(offset + 1, static_cast<uint8_t>(value >> 8));
}

void GbaAudio::write_io32(uint32_t offset, uint32_t value) {
  if (offset == 0xA0 || offset == 0xA4) {
    // No catch-up is needed here: a push changes only the queue, and the mixer reads the hold
    // slots, which change on a timer overflow.
    fifo_push_word(fifo_[offset == 0xA0 ? 0 : 1], value);
    return;
  }
  for (uint32_t i = 0; i < 4; ++i) write_io8(offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

void GbaAudio::update_soundbias(uint16_t value) {
  // The period stays at 256 cycles whatever the resolution bits say.
  soundbias_ = value;
}

namespace {

// What a trigger does to either square channel; channel 1 also restarts its
// sweep.
void trigger_square(GbaAudio::Square& c) {
  c.enabled = 1;
  // A length that has not run out carries on from where it was; only an expired one is reloaded in
  // full.
  if (c.length == 0) c.length = 64;
  c.volume = c.initial_volume;
  c.accumulator = 0;
  c.duty_position = 0;
  c.envelope_counter = 0;
  c.length_counter = 0;
  // A volume of 0 with a falling envelope can never become audible, so the channel is switched
  // off, which also lets the quiet paths skip it.
  if (c.initial_volume == 0 && !c.envelope_up) c.enabled = 0;
}

}  // namespace

void GbaAudio::ch1_trigger() {
  trigger_square(ch1_);
  ch1_.sweep_counter = 0;
}

void GbaAudio::ch2_trigger() { trigger_square(ch2_); }

void GbaAudio::ch3_trigger() {
  if (!ch3_.dac) {
    ch3_.enabled = 0;
    return;
  }
  ch3_.enabled = 1;
  if (ch3_.length == 0) ch3_.length = 256;
  ch3_.position = 0;
  ch3_.accumulator = 0;
  ch3_.length_counter = 0;
}

void GbaAudio::ch4_trigger() {
  ch4_.enabled = 1;
  if (ch4_.length == 0) ch4_.length = 64;
  ch4_.volume = ch4_.initial_volume;
  // The seed must not be 0: the feedback is the XOR of the two lowest bits, so an all-zero
  // register would stay at zero for good.
  ch4_.lfsr = 0x7FFF;
  ch4_.accumulator = 0;
  ch4_.envelope_counter = 0;
  ch4_.length_counter = 0;
  if (ch4_.initial_volume == 0 && !ch4_.envelope_up) ch4_.enabled = 0;
}

// --- clock ----------------------------------------------------------------------

void GbaAudio::tick(uint32_t cycles) {
  phase_ += cycles;
  // A long tick closes several events in a row. No timer overflow can come in between, so the
  // later events repeat the FIFO sample held from the first.
  while (phase_ >= kEventCycles) {
    phase_ -= kEventCycles;
    run_sample_event();
  }
}

// The answer is at least 1, even when phase_ already covers a whole event, as it does after
// power-on.
uint32_t GbaAudio::cycles_until_next_sample() const { return phase_ >= kEventCycles ? 1 : kEventCycles - phase_; }

// Quiet now stays quiet: a quiet event leaves the FIFO samples held at zero
// (or the master off) and steps no channel. The shadow mixer renders every
// slot, so it keeps its events.
uint32_t GbaAudio::cycles_until_next_event() const {
  // Asked at every device step: a playing channel or FIFO answers at once.
  if (shadow_armed_ != 0) return cycles_until_next_sample();
  if (master_enable_ != 0) {
    if (ch1_.enabled | ch2_.enabled | (ch3_.enabled & ch3_.dac) | ch4_.enabled) return cycles_until_next_sample();
    // Reading both hold arrays as four words is a cheap first test; the slot by slot check runs
    // only when some slot is non-zero.
    uint64_t held[4];
    static_assert(sizeof held == sizeof fifo_[0].hold + sizeof fifo_[1].hold);
    std::memcpy(held, fifo_[0].hold, sizeof fifo_[0].hold);
    std::memcpy(held + 2, fifo_[1].hold, sizeof fifo_[1].hold);
    if ((held[0] | held[1] | held[2] | held[3]) != 0) {
      // The last slot is held into the next event, so it is checked even
      // when a catch-up has mixed every slot of this one.
      const uint32_t slots = samples_per_event();
      const uint32_t first = pending_count_ < slots ? pending_count_ : slots - 1;
      if (!quiet_from(first, slots)) return cycles_until_next_sample();
    }
  }
  return kIdleHorizon;
}

uint32_t GbaAudio::samples_per_event() const {
  // The count must not be 0, because callers use slots - 1 as an index. A period longer than the
  // event would divide to 0, so it counts as one slot.
  if (sample_period_ > kEventCycles) return 1;
  return std::min<uint32_t>(kEventCycles / sample_period_, kMaxSlots);
}

void GbaAudio::sample_until_current_time() {
  // Only completed slots are mixed: at a 256-cycle period and phase 600 the target is 2, and the
  // third slot waits. A second call at the same phase finds nothing to do, so register writes may
  // call this freely.
  const uint32_t target = std::min(phase_ / sample_period_, samples_per_event());
  const uint8_t tag = current_tag();
  while (pending_count_ < target) {
    const int slot = static_cast<int>(pending_count_);
    CapSample& cap = pending_cap_[slot];
    cap = CapSample{};
    const int16_t out = mix_one_sample(slot, true, &cap.tap);
    cap.mixed = out;
    pending_[slot] = out;
    pending_tag_[slot] = tag;
    ++pending_count_;
  }
}

// --- channels and mixer -----------------------------------------------------------

int GbaAudio::step_square(Square& c, bool sweep) {
  if (!c.enabled) return 0;
  // Cycles per duty step, eight steps to a wave. Frequency 1750 gives 16 * 298 = 4768 cycles a
  // step and 38144 a wave, about 440 Hz. Register masks and the sweep's overflow check keep the
  // frequency below 2048, so the period is at least 16 and the division below is defined.
  const uint32_t period = 16u * (2048u - c.frequency);
  c.accumulator += kSamplePeriod;
  if (c.accumulator >= period) {
    // High notes pass several duty steps in one sample, so the position jumps by all of them and
    // the remainder stays in the accumulator to keep the pitch exact.
    const uint32_t steps = c.accumulator / period;
    c.accumulator -= steps * period;
    c.duty_position = static_cast<uint8_t>((c.duty_position + steps) & 7);
  }
  step_envelope(c.envelope_step, c.envelope_up, c.volume, c.envelope_counter);
  if (!step_length(c.length_enable, c.length, c.length_counter, c.enabled)) return 0;
  // The counter advances only while sweep_time is non-zero, and the sweep then acts every
  // sweep_time/128 of a second.
  if (sweep && c.sweep_time && ++c.sweep_counter >= c.sweep_time * kSweepLimit) {
    c.sweep_counter = 0;
    // The new frequency is always computed (and checked for overflow) but
    // written back only for a non-zero shift.
    const uint32_t delta = c.frequency >> c.sweep_shift;
    // Going down cannot wrap, as delta is never more than the frequency. Going up with shift 1,
    // 1024 becomes 1536, and the next step would reach 2304, which turns the channel off. With
    // shift 0 delta equals the frequency, so 1024 or more turns it off as well.
    if (c.sweep_decrease) {
      if (c.sweep_shift) c.frequency = static_cast<uint16_t>(c.frequency - delta);
    } else if (c.frequency + delta >= 2048) {
      c.enabled = 0;
      return 0;
    } else if (c.sweep_shift) {
      c.frequency = static_cast<uint16_t>(c.frequency + delta);
    }
  }
  return kDutyPatterns[c.duty][c.duty_position] ? c.volume : -c.volume;
}

int GbaAudio::step_wave() {
  Wave& c = ch3_;
  if (!c.enabled || !c.dac) return 0;
  const uint32_t period = 8u * (2048u - c.frequency);
  c.accumulator += kSamplePeriod;
  if (c.accumulator >= period) {
    const uint32_t steps = c.accumulator / period;
    c.accumulator -= steps * period;
    // The position counts 4-bit samples, 32 to a bank, and runs over 64 when both banks are
    // joined.
    c.position = static_cast<uint8_t>((c.position + steps) % (c.two_banks ? 64u : 32u));
  }
  if (!step_length(c.length_enable, c.length, c.length_counter, c.enabled)) return 0;
  // Two samples share a byte, high nibble first. Bank 1 at position 5 reads byte (32 + 5) >> 1 =
  // 18 and takes its low nibble. With both banks joined, the wrap at 32 bytes carries playback
  // from bank 1 on into bank 0.
  const uint8_t byte = c.ram[((c.bank * 32u + c.position) >> 1) % 32u];
  const uint8_t nibble = (c.position & 1) ? (byte & 0x0F) : (byte >> 4);
  // Maps 0..15 to the odd values -15..15, centred on zero.
  const int v = static_cast<int8_t>(2 * nibble - 15);
  // This overrides volume_code. The product is at most 45 in size, so it fits the cast, and 15
  // becomes 11.
  if (c.force75) return static_cast<int8_t>(v * 3) / 4;
  switch (c.volume_code) {
    case 1:
      return v;
    case 2:
      return v / 2;
    case 3:
      return v / 4;
    default:
      return 0;
  }
}

int GbaAudio::step_noise() {
  Noise& c = ch4_;
  if (!c.enabled) return 0;
  // Ranges from 8 << 2 = 32 cycles to (112 << 15) << 2 = 14680064, so it is never 0 and fits in 32
  // bits.
  const uint32_t period = (kNoiseDiv[c.divisor] << c.shift) << 2;
  c.accumulator += kSamplePeriod;
  // The register has to be clocked one step at a time, since each new bit depends on the last
  // state. At 256 cycles a sample this is at most 8 steps.
  while (c.accumulator >= period) {
    c.accumulator -= period;
    const uint16_t bit = (c.lfsr ^ (c.lfsr >> 1)) & 1;
    // The feedback bit enters at bit 14: the seed 0x7FFF has 1 ^ 1 = 0 and becomes 0x3FFF. In
    // seven-bit mode the same bit also overwrites bit 6, so the low seven bits repeat in a much
    // shorter cycle.
    c.lfsr = static_cast<uint16_t>((c.lfsr >> 1) | (bit << 14));
    if (c.seven_bit) c.lfsr = static_cast<uint16_t>((c.lfsr & ~0x40u) | (bit << 6));
  }
  step_envelope(c.envelope_step, c.envelope_up, c.volume, c.envelope_counter);
  if (!step_length(c.length_enable, c.length, c.length_counter, c.enabled)) return 0;
  return (c.lfsr & 1) ? -c.volume : c.volume;
}

int16_t GbaAudio::mix_one_sample(int slot, bool include_direct, ChannelTap* tap) {
  // With the master off no channel is stepped, so their envelopes, lengths and positions stand
  // still.
  if (!master_enable_) return 0;
  // Every channel is stepped before routing is looked at, so a channel routed nowhere still ages
  // and can run out.
  const int v1 = step_square(ch1_, true);
  const int v2 = step_square(ch2_, false);
  const int v3 = step_wave();
  const int v4 = step_noise();
  int sum = 0;
  if (route_[0] | route_[1]) sum += v1;
  if (route_[2] | route_[3]) sum += v2;
  if (route_[4] | route_[5]) sum += v3;
  if (route_[6] | route_[7]) sum += v4;
  // The output is mono, so the two side volumes are added and scaled, with 7 + 7 giving full
  // level. One channel at 15 stays 15, is halved to 7 at ratio 1 and adds 7 * 600 = 4200 below.
  int psg = static_cast<int16_t>(sum * (left_volume_ + right_volume_) / 14);
  switch (psg_ratio_) {
    case 0:
      psg /= 4;
      break;
    case 1:
      psg /= 2;
      break;
    case 2:
      break;
    default:
      psg = 0;
      break;
  }
  int out = psg * 600;
  int a = 0;
  int b = 0;
  if (include_direct) {
    a = fifo_[0].hold[slot];
    b = fifo_[1].hold[slot];
    const int sa = a * (2 << a_full_);
    const int sb = b * (2 << b_full_);
    // Each enabled side adds the sample once, so a FIFO on one side is half as loud as on both. A
    // sample of 100 at full volume becomes 400, 800 for both sides, and adds 400 * 48 = 19200.
    // Four terms of at most 512 in size fit the 16-bit cast.
    const int d = static_cast<int16_t>((a_left_ ? sa : 0) + (a_right_ ? sa : 0) + (b_left_ ? sb : 0) +
                                       (b_right_ ? sb : 0));
    out += (d >> 1) * 48;
  }
  // The tap gets channel levels from before routing, ratio and master volume, and raw FIFO
  // samples, which are 0 when the direct part is left out.
  if (tap) {
    tap->ch1 = static_cast<int16_t>(v1);
    tap->ch2 = static_cast<int16_t>(v2);
    tap->ch3 = static_cast<int16_t>(v3);
    tap->ch4 = static_cast<int16_t>(v4);
    tap->fifo_a = static_cast<int16_t>(a);
    tap->fifo_b = static_cast<int16_t>(b);
  }
  return clamp_output(out);
}

// Whether the slots [first, slots) of this event mix to silence without
// changing any channel: no PSG channel is on (a channel that is off steps
// nothing) and neither FIFO holds a sample there, or the master is off.
bool GbaAudio::quiet_from(uint32_t first, uint32_t slots) const {
  if (!master_enable_) return true;
  if (ch1_.enabled | ch2_.enabled | (ch3_.enabled & ch3_.dac) | ch4_.enabled) return false;
  int held = 0;
  for (uint32_t s = first; s < slots; ++s) held |= fifo_[0].hold[s] | fifo_[1].hold[s];
  return held == 0;
}

// A non-zero kSlots fixes the loop counts at compile time, while 0 uses the argument. Call it only
// with no slot pending and the shadow off: it overwrites all pending slots and leaves
// pending_count_ at 0.
template <uint32_t kSlots>
void GbaAudio::push_silent_slots(uint32_t slots, uint8_t tag) {
  const uint32_t n = kSlots != 0 ? kSlots : slots;
  // As ring_push and cap_push would, on locals: the byte stores could
  // otherwise alias every member.
  int16_t* ring = ring_.data();
  uint8_t* tags = tags_.data();
  CapSample* capture = capture_.data();
  uint64_t write = ring_write_, read = ring_read_;
  const uint64_t sequence = sequence_;
  for (uint32_t s = 0; s < n; ++s) {
    pending_cap_[s] = CapSample{};
    pending_[s] = 0;
    pending_tag_[s] = tag;
  }
  // In one piece where neither ring wraps and the output ring does not
  // run into its reader, or is full and pushes its reader along (as with
  // nobody draining it), else sample by sample.
  const uint64_t at = sequence % kCaptureSize;
  if (at + n <= kCaptureSize) {
    std::fill(capture + at, capture + at + n, CapSample{});
  } else {
    for (uint32_t s = 0; s < n; ++s) capture[(sequence + s) % kCaptureSize] = CapSample{};
  }
  // The strict comparison keeps the new write index inside the ring without a modulo. The second
  // test refuses when the reader lies in the stretch to be written: with write 10, read 12 and n
  // 4, the last branch has to move the reader along.
  if (write + n < kRingSize && !(read > write && read <= write + n)) {
    std::fill(ring + write, ring + write + n, int16_t{0});
    std::fill(tags + write, tags + write + n, tag);
    write += n;
  } else if (read == write + 1 && read + n < kRingSize) {
    std::fill(ring + write, ring + write + n, int16_t{0});
    std::fill(tags + write, tags + write + n, tag);
    write += n;
    read += n;
  } else {
    for (uint32_t s = 0; s < n; ++s) {
      ring[write] = 0;
      tags[write] = tag;
      write = (write + 1) % kRingSize;
      if (write == read) read = (read + 1) % kRingSize;
    }
  }
  ring_write_ = write;
  ring_read_ = read;
  sequence_ = sequence + n;
  // Needed even in silence: with the master off a FIFO may hold a non-zero sample, which must
  // still be there when the master comes back on.
  for (DirectFifo& f : fifo_) std::fill(std::begin(f.hold), std::end(f.hold), f.hold[n - 1]);
}

void GbaAudio::run_sample_event() {
  const uint32_t slots = samples_per_event();
  const uint8_t tag = current_tag();
  // Most events of a game without sound: no slot mixed yet and nothing to
  // mix, so what the mixer would write goes straight to the rings.
  if (pending_count_ == 0 && !shadow_armed_) {
    if (slots == kSamplesPerEvent) {
      // quiet_from(0, slots) for the usual four slots, their held FIFO
      // samples read as one word each.
      uint32_t held[2];
      std::memcpy(&held[0], fifo_[0].hold, sizeof held[0]);
      std::memcpy(&held[1], fifo_[1].hold, sizeof held[1]);
      const bool playing = (ch1_.enabled | ch2_.enabled | (ch3_.enabled & ch3_.dac) | ch4_.enabled) != 0;
      if (!master_enable_ || (!playing && (held[0] | held[1]) == 0))
        return push_silent_slots<kSamplesPerEvent>(slots, tag);
    } else if (quiet_from(0, slots)) {
      return push_silent_slots<0>(slots, tag);
    }
  }
  mix_sample_event(slots, tag);
}

void GbaAudio::mix_sample_event(uint32_t slots, uint8_t tag) {
  const bool quiet = quiet_from(pending_count_, slots);
  if (quiet && !shadow_armed_) {
    // What the mixer would write for each slot: silence, every tap 0.
    for (uint32_t s = pending_count_; s < slots; ++s) {
      pending_cap_[s] = CapSample{};
      pending_[s] = 0;
      pending_tag_[s] = tag;
    }
    // Marking every slot as mixed makes the loop below do nothing, and control goes straight to
    // the flush.
    pending_count_ = slots;
  }
  for (uint32_t s = pending_count_; s < slots; ++s) {
    const int slot = static_cast<int>(s);
    float left = 0.0f;
    float right = 0.0f;
    bool replacing = false;
    if (shadow_armed_) {
      shadow_.render(view_, fifo_[0].hold[slot], fifo_[1].hold[slot], left, right, shadow_message_);
      if (!shadow_message_.empty()) std::fprintf(stderr, "[audio] MP2K shadow DEGRADED: %s\n", shadow_message_.c_str());
      ++shadow_samples_;
      // Calls the hook once per samples_per_hook_ rendered slots, about 60 times a second.
      if (++since_hook_ >= samples_per_hook_) {
        shadow_.frame_hook(view_, shadow_samples_, shadow_.engine_count() ? shadow_.engine_address(0) : 0);
        since_hook_ = 0;
      }
      replacing = shadow_.replacing();
    }
    CapSample& cap = pending_cap_[slot];
    cap = CapSample{};
    // When the shadow replaces the FIFOs, only the direct part is left out; the PSG channels still
    // come from here and the shadow's output is added to them.
    int out = quiet ? 0 : mix_one_sample(slot, !replacing, &cap.tap);
    if (replacing) {
      // Averages the two sides to mono and limits the value before the cast, as converting a float
      // outside the range of int is undefined. The limit is wider than 16 bits, so clamp_output()
      // still decides the final level.
      const float shadow = std::clamp((left + right) * 0.5f * 24000.0f, -65536.0f, 65536.0f);
      out = clamp_output(out + static_cast<int>(shadow));
    }
    pending_[slot] = static_cast<int16_t>(out);
    pending_tag_[slot] = tag;
    cap.mixed = static_cast<int16_t>(out);
  }
  // Starts at 0, not at the first slot mixed here, because slots caught up earlier have only
  // reached the pending buffers.
  for (uint32_t s = 0; s < slots; ++s) {
    // cap_push() stores at sequence_, so the increment must come after it.
    cap_push(pending_cap_[s]);
    ring_push(pending_[s], pending_tag_[s]);
    ++sequence_;
  }
  pending_count_ = 0;
  // The last slot's FIFO samples are held into the next event.
  for (DirectFifo& f : fifo_) std::fill(std::begin(f.hold), std::end(f.hold), f.hold[slots - 1]);
}

// --- rings ----------------------------------------------------------------------

void GbaAudio::ring_push(int16_t sample, uint8_t tag) {
  // One place stays free, so equal positions always mean empty. When the writer catches up with
  // the reader, the oldest sample is dropped and the newest kept.
  ring_[ring_write_] = sample;
  tags_[ring_write_] = tag;
  ring_write_ = (ring_write_ + 1) % kRingSize;
  if (ring_write_ == ring_read_) ring_read_ = (ring_read_ + 1) % kRingSize;
}

void GbaAudio::cap_push(const CapSample& entry) { capture_[sequence_ % kCaptureSize] = entry; }

size_t GbaAudio::drain_samples(int16_t* dst, size_t max) {
  const size_t n = std::min(max, samples_available());
  for (size_t i = 0; i < n; ++i) {
    dst[i] = ring_[ring_read_];
    ring_read_ = (ring_read_ + 1) % kRingSize;
  }
  return n;
}

// Returns a run of samples with the same tag, so one full_scale fits the whole block; call again
// for the next run. Samples tagged 0 are skipped, which also keeps the shift from going negative:
// tag 1 gives 32768 and tag 2 gives 65536. If nothing else is queued, full_scale is left
// untouched.
size_t GbaAudio::drain_sample_block(int16_t* dst, size_t max, uint32_t& full_scale) {
  while (ring_read_ != ring_write_ && tags_[ring_read_] == 0) ring_read_ = (ring_read_ + 1) % kRingSize;
  if (ring_read_ == ring_write_) return 0;
  const uint8_t tag = tags_[ring_read_];
  full_scale = 32768u << (tag - 1);
  size_t n = 0;
  while (n < max && ring_read_ != ring_write_ && tags_[ring_read_] == tag) {
    dst[n++] = ring_[ring_read_];
    ring_read_ = (ring_read_ + 1) % kRingSize;
  }
  return n;
}

// Entries are addressed by running sample number. If first has already been overwritten, the copy
// starts at the oldest one kept, and actual_first tells the caller how many were lost.
uint64_t GbaAudio::query_capture(uint64_t first, uint64_t max, CapSample* out, uint64_t& actual_first) const {
  if (max == 0 || capture_.empty()) {
    actual_first = first;
    return 0;
  }
  const uint64_t oldest = sequence_ > kCaptureSize ? sequence_ - kCaptureSize : 0;
  const uint64_t start = std::max(first, oldest);
  actual_first = start;
  if (start >= sequence_) return 0;
  const uint64_t n = std::min(max, sequence_ - start);
  for (uint64_t i = 0; i < n; ++i) out[i] = capture_[(start + i) % kCaptureSize];
  return n;
}

// --- Direct Sound -----------------------------------------------------------------

void GbaAudio::fifo_reset(DirectFifo& f) { f = DirectFifo{}; }

// Empties the queue only: bytes already taken into shift_word go on playing, and the hold slots
// keep their sample.
void GbaAudio::fifo_clear_queue(DirectFifo& f) {
  f.write = 0;
  f.read = 0;
  f.count = 0;
}

void GbaAudio::fifo_push_word(DirectFifo& f, uint32_t word) {
  f.words[f.write] = word;
  f.write = (f.write + 1) & 7;
  if (f.count == 8) {
    f.read = (f.read + 1) & 7;  // the oldest queued word is lost
  } else {
    ++f.count;
  }
}

// True once fewer than four of the eight words are queued, which leaves room for a four-word
// refill.
bool GbaAudio::fifo_needs_dma(int fifo) const { return fifo_[fifo & 1].count < 4; }

void GbaAudio::timer_overflow(int timer) {
  // Both FIFOs may follow the same timer, so the two tests are independent and one overflow can
  // step both.
  if (a_timer_ == timer) fifo_timer_step(fifo_[0], 0);
  if (b_timer_ == timer) fifo_timer_step(fifo_[1], 1);
}

void GbaAudio::fifo_timer_step(DirectFifo& f, int which) {
  // A new word is taken only after all four bytes of the last one have been played, lowest byte
  // first: 0x04030201 plays 1, 2, 3, 4.
  if (f.bytes_remaining == 0 && f.count > 0) {
    f.shift_word = f.words[f.read];
    f.read = (f.read + 1) & 7;
    --f.count;
    f.bytes_remaining = 4;
  }
  const int8_t sample = static_cast<int8_t>(f.shift_word & 0xFF);
  const uint32_t slots = samples_per_event();
  const uint32_t until = cycles_until_next_sample();
  // Rounds up, so that the slot in which the overflow falls is included. With four slots of 256
  // cycles and 600 cycles left, needed is 3 and start is 1. Slots before that have ended and keep
  // the old sample; the rest of the event takes the new one until another overflow replaces it.
  const uint32_t needed = (until + sample_period_ - 1) / sample_period_;
  const uint32_t start = needed >= slots ? 0 : slots - needed;
  for (uint32_t s = start; s < slots; ++s) f.hold[s] = sample;

  if (fifo_trace_switch()) {
    // The buffer is allocated with the first entry, so it costs nothing while tracing is off. The
    // entry is made before the shift below, so remaining still counts the byte being played.
    if (trace_.empty()) trace_.resize(kTraceSize);
    FifoTrace& t = trace_[trace_next_];
    t.base = sequence_;
    t.fifo = static_cast<uint8_t>(which);
    t.until = until;
    t.start = start;
    t.slots = slots;
    t.count = f.count;
    t.remaining = f.bytes_remaining;
    t.sample = sample;
    trace_next_ = (trace_next_ + 1) % kTraceSize;
    if (trace_used_ < kTraceSize) ++trace_used_;
  }

  if (f.bytes_remaining) {
    f.shift_word >>= 8;
    --f.bytes_remaining;
  }
}

// --- debug ------------------------------------------------------------------------

GbaAudio::FifoDebugState GbaAudio::debug_fifo_state(int fifo) const {
  const DirectFifo& f = fifo_[fifo & 1];
  FifoDebugState s;
  s.write = f.write;
  s.read = f.read;
  s.count = f.count;
  s.shift_word = f.shift_word;
  s.bytes_remaining = f.bytes_remaining;
  std::copy(std::begin(f.hold), std::end(f.hold), s.samples);
  return s;
}

bool GbaAudio::debug_fifo_trace_enabled() { return fifo_trace_switch(); }

GbaAudio::FifoTrace GbaAudio::debug_trace_entry(uint32_t i) const {
  if (trace_.empty() || i >= trace_used_) return FifoTrace{};
  // Entry 0 is the oldest. Until the buffer fills that is index 0; afterwards it is trace_next_,
  // the place to be overwritten next.
  const uint32_t oldest = trace_used_ < kTraceSize ? 0 : trace_next_;
  return trace_[(oldest + i) % kTraceSize];
}

// --- shadow -----------------------------------------------------------------------

void GbaAudio::configure_shadow(const std::vector<Mp2kSig>& signatures, const uint8_t* rom, size_t rom_size,
                                const uint8_t* ewram, size_t ewram_size, const uint8_t* iwram, size_t iwram_size,
                                bool enable_default) {
  view_ = MemView{rom, rom_size, ewram, ewram_size, iwram, iwram_size};
  shadow_.init(signatures);
  shadow_samples_ = 0;
  since_hook_ = 0;
  // Samples in a sixtieth of a second at 16777216 cycles a second: a period of 256 gives 65536 /
  // 60 = 1092. Above 279620 the quotient would be 0, hence the fixed value.
  samples_per_hook_ = sample_period_ > 279620 ? 1097 : 16777216 / sample_period_ / 60;
  const int sw = shadow_switch();
  const bool on = sw < 0 ? enable_default : sw == 1;
  // Without signatures the shadow stays off, even if the environment asks for it.
  // power_on_registers() does not touch this flag, so it survives a reset.
  shadow_armed_ = (on && !signatures.empty()) ? 1 : 0;
  if (shadow_armed_) {
    std::fprintf(stderr, "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
  }
}

}  // namespace gba
