// The console's sound unit: two square channels (the first with a sweep), the
// wave channel, the noise channel, the two Direct Sound FIFOs, the mono mixer
// and the output ring the run driver drains, plus the capture ring and FIFO
// trace the debug server reads.
//
// Output is always 65,536 samples per second, four 256-cycle slots per
// 1,024-cycle sample event: every consumer (host ring, mod mixer, shadow
// mixer) assumes that rate. SOUNDBIAS is kept as written; its resolution only
// tags the ring samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gba/mp2k.h"

namespace korvane::debug {
class SnapshotReader;
class SnapshotWriter;
}  // namespace korvane::debug

namespace gba {

class GbaAudio {
 public:
  static constexpr uint32_t kEventCycles = 1024;
  static constexpr uint32_t kSamplePeriod = 256;
  static constexpr uint32_t kSamplesPerEvent = kEventCycles / kSamplePeriod;
  static constexpr uint32_t kOutputRate = 16777216 / kSamplePeriod;
  static constexpr int kMaxSlots = 16;
  static constexpr size_t kRingSize = 16384;
  static constexpr size_t kCaptureSize = 262144;
  static constexpr size_t kTraceSize = 1024;
  // "AUD0": the fields every body has, then the channel 3/4 block.
  static constexpr size_t kAud0CoreSize = 274 + 2 * kRingSize;
  static constexpr size_t kAud0ExtraSize = 80;

  struct ChannelTap {
    int16_t ch1 = 0;
    int16_t ch2 = 0;
    int16_t ch3 = 0;
    int16_t ch4 = 0;
    int16_t fifo_a = 0;
    int16_t fifo_b = 0;
  };

  struct CapSample {
    int16_t mixed = 0;
    ChannelTap tap;
  };

  struct FifoTrace {
    uint64_t base = 0;
    uint8_t fifo = 0;
    uint32_t until = 0;
    uint32_t start = 0;
    uint32_t slots = 0;
    uint8_t count = 0;
    uint8_t remaining = 0;
    int8_t sample = 0;
  };

  struct FifoDebugState {
    uint8_t write = 0;
    uint8_t read = 0;
    uint8_t count = 0;
    uint32_t shift_word = 0;
    uint8_t bytes_remaining = 0;
    int8_t samples[kMaxSlots] = {};
  };

  struct DirectFifo {
    uint32_t words[8] = {};
    uint8_t write = 0;
    uint8_t read = 0;
    uint8_t count = 0;
    uint32_t shift_word = 0;
    uint8_t bytes_remaining = 0;
    int8_t hold[kMaxSlots] = {};
  };

  // Channels 1 and 2; channel 2 leaves the sweep fields alone.
  struct Square {
    uint8_t enabled = 0;
    uint8_t duty = 2;
    uint8_t length = 64;
    uint8_t length_enable = 0;
    uint8_t initial_volume = 0;
    uint8_t envelope_up = 0;
    uint8_t envelope_step = 0;
    uint8_t volume = 0;
    uint16_t frequency = 0;
    uint32_t accumulator = 0;
    uint8_t duty_position = 0;
    uint32_t envelope_counter = 0;
    uint32_t length_counter = 0;
    uint8_t sweep_shift = 0;
    uint8_t sweep_decrease = 0;
    uint8_t sweep_time = 0;
    uint32_t sweep_counter = 0;
  };

  struct Wave {
    uint8_t enabled = 0;
    uint8_t dac = 0;
    uint8_t two_banks = 0;
    uint8_t bank = 0;
    uint16_t length = 256;
    uint8_t length_enable = 0;
    uint8_t volume_code = 0;
    uint8_t force75 = 0;
    uint16_t frequency = 0;
    uint32_t accumulator = 0;
    uint8_t position = 0;
    uint32_t length_counter = 0;
    uint8_t ram[32] = {};  // bytes 0-15 bank 0, 16-31 bank 1
  };

  struct Noise {
    uint8_t enabled = 0;
    uint8_t length = 64;
    uint8_t length_enable = 0;
    uint8_t initial_volume = 0;
    uint8_t envelope_up = 0;
    uint8_t envelope_step = 0;
    uint8_t volume = 0;
    uint8_t divisor = 0;
    uint8_t seven_bit = 0;
    uint8_t shift = 0;
    uint16_t lfsr = 0x7FFF;
    uint32_t accumulator = 0;
    uint32_t envelope_counter = 0;
    uint32_t length_counter = 0;
  };

  GbaAudio();

  // Back to the power-on state; the buffers stay allocated.
  void reset();

  void write_io8(uint32_t offset, uint8_t value);
  void write_io16(uint32_t offset, uint16_t value);
  void write_io32(uint32_t offset, uint32_t value);

  void tick(uint32_t cycles);
  uint32_t cycles_until_next_sample() const;
  // What the scheduler plans by: the next sample event, or, while every
  // event until a register write, a FIFO sample or a state load would write
  // silence and change nothing else, kIdleHorizon: those events then run in
  // a row at the next device step (a charge that reaches another device's
  // event, an I/O access, an observer's catch-up), with the same samples,
  // tags, ring positions and capture entries.
  uint32_t cycles_until_next_event() const;
  static constexpr uint32_t kIdleHorizon = 1u << 24;
  uint32_t cycles_until_next_sample_event() const { return cycles_until_next_sample(); }
  uint32_t samples_per_event() const;

  void timer_overflow(int timer);
  bool fifo_needs_dma(int fifo) const;

  size_t drain_samples(int16_t* dst, size_t max);
  size_t drain_sample_block(int16_t* dst, size_t max, uint32_t& full_scale);
  uint64_t query_capture(uint64_t first, uint64_t max, CapSample* out, uint64_t& actual_first) const;

  FifoDebugState debug_fifo_state(int fifo) const;
  static bool debug_fifo_trace_enabled();
  FifoTrace debug_trace_entry(uint32_t i) const;
  uint32_t fifo_trace_used() const { return trace_used_; }

  void configure_shadow(const std::vector<Mp2kSig>& signatures, const uint8_t* rom, size_t rom_size,
                        const uint8_t* ewram, size_t ewram_size, const uint8_t* iwram, size_t iwram_size,
                        bool enable_default);
  bool shadow_armed() const { return shadow_armed_ != 0; }
  uint32_t samples_per_frame_hook() const { return samples_per_hook_; }
  const Mp2kShadow& shadow() const { return shadow_; }

  void serialize(korvane::debug::SnapshotWriter& writer) const;
  // Checks the whole body first; a bad body changes nothing, clears the
  // reader's ok flag and returns false.
  bool deserialize(korvane::debug::SnapshotReader& reader);
  // The same check on its own, for the save-state container's validation
  // pass. On failure `error` (may be null) gets a text beginning "snapshot: ".
  bool validate_snapshot(const uint8_t* body, size_t size, std::string* error) const;

  // Read by the debug commands.
  uint32_t sample_period() const { return sample_period_; }
  uint64_t samples_generated() const { return sequence_; }
  uint16_t soundbias() const { return soundbias_; }
  uint32_t cycle_phase() const { return phase_; }
  size_t samples_available() const { return (ring_write_ + kRingSize - ring_read_) % kRingSize; }

  const Square& channel1() const { return ch1_; }
  const Square& channel2() const { return ch2_; }
  const Wave& channel3() const { return ch3_; }
  const Noise& channel4() const { return ch4_; }

 private:
  struct Aud0Image;

  void sample_until_current_time();
  void ch1_trigger();
  void ch2_trigger();
  void ch3_trigger();
  void ch4_trigger();
  void update_soundbias(uint16_t value);
  void fifo_push_word(DirectFifo& f, uint32_t word);
  static void fifo_reset(DirectFifo& f);
  static void fifo_clear_queue(DirectFifo& f);
  void fifo_timer_step(DirectFifo& f, int which);
  int16_t mix_one_sample(int slot, bool include_direct, ChannelTap* tap);
  bool quiet_from(uint32_t first, uint32_t slots) const;
  void run_sample_event();
  // A quiet event none of whose slots is mixed yet: every slot silence,
  // every tap 0. kSlots slots, or `slots` where kSlots is 0.
  template <uint32_t kSlots>
  void push_silent_slots(uint32_t slots, uint8_t tag);
  // Any other event.
  void mix_sample_event(uint32_t slots, uint8_t tag);
  void ring_push(int16_t sample, uint8_t tag);
  void cap_push(const CapSample& entry);
  uint8_t current_tag() const { return static_cast<uint8_t>((soundbias_ >> 14) + 1); }

  int step_square(Square& c, bool sweep);
  int step_wave();
  int step_noise();
  void power_on_registers();
  void apply(const Aud0Image& image, const uint8_t* ring);

  Square ch1_;
  Square ch2_;
  Wave ch3_;
  Noise ch4_;

  uint8_t master_enable_ = 0;
  uint8_t left_volume_ = 7;
  uint8_t right_volume_ = 7;
  // Channel 1 left, channel 1 right, ... channel 4 right.
  uint8_t route_[8] = {};
  uint8_t psg_ratio_ = 1;

  DirectFifo fifo_[2];
  uint8_t a_left_ = 0, a_right_ = 0, a_timer_ = 0, a_full_ = 0;
  uint8_t b_left_ = 0, b_right_ = 0, b_timer_ = 0, b_full_ = 0;

  uint16_t soundbias_ = 0x200;
  uint32_t sample_period_ = kSamplePeriod;
  uint32_t phase_ = kEventCycles;

  std::vector<int16_t> ring_;
  std::vector<uint8_t> tags_;
  uint64_t ring_write_ = 0;
  uint64_t ring_read_ = 0;
  uint64_t sequence_ = 0;

  std::vector<CapSample> capture_;

  int16_t pending_[kMaxSlots] = {};
  uint8_t pending_tag_[kMaxSlots] = {};
  uint32_t pending_count_ = 0;
  // Capture entries of this event's slots, also for slots a catch-up mixed.
  CapSample pending_cap_[kMaxSlots] = {};

  std::vector<FifoTrace> trace_;
  uint32_t trace_next_ = 0;
  uint32_t trace_used_ = 0;

  Mp2kShadow shadow_;
  MemView view_;
  uint8_t shadow_armed_ = 0;
  uint64_t shadow_samples_ = 0;
  uint32_t since_hook_ = 0;
  uint32_t samples_per_hook_ = 1097;
  std::string shadow_message_;
};

}  // namespace gba
