// The MP2K sound engine: finding it in a ROM, a live JSON picture of its
// state, and the shadow mixer that re-renders its voices at the sound unit's
// output rate and takes over from the FIFO output only while a running
// self-check agrees with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gba/memory_map.h"

namespace gba {

class GbaBus;

// One detected engine: where its literal pool (or signature block) sits in
// the ROM and the guest address of its RAM mixing routine.
struct Mp2kSig {
  uint64_t rom_offset = 0;
  uint32_t ram_address = 0;
};

std::vector<Mp2kSig> mp2k_detect(const uint8_t* rom, size_t size);

// Appends the JSON picture of the engine's SoundInfo and its twelve channels.
void mp2k_dump_live(const GbaBus& bus, std::string& text);
void mp2k_dump_live(const MemView& view, std::string& text);

// Level envelopes of the FIFO output and the shadow, decimated by 64 and
// judged in windows of 1024 entries.
class ShadowSelfCheck {
 public:
  static constexpr uint32_t kDecimation = 64;
  static constexpr size_t kWindow = 1024;

  ShadowSelfCheck();
  // True when this push closed a window that was judged; correlation and
  // ratio are then set.
  bool push(float fifo_a, float fifo_b, float shadow_right, float shadow_left, float& correlation, float& ratio);

 private:
  bool judge_window(float& correlation, float& ratio) const;

  float levels_[4] = {};
  std::vector<float> series_[4];
  uint32_t push_counter_ = 0;
};

// Trust in the shadow: earned by good windows, revoked after three bad ones,
// each revocation doubling the good windows needed next time (up to 16).
class ShadowVerifier {
 public:
  // 0 no judgement, 1 good window, 2 bad window.
  int judge(float fifo_a, float fifo_b, float shadow_right, float shadow_left);
  void pause(const std::string& message);

  bool trusted() const { return trusted_ != 0; }
  bool calibrated() const { return calibrated_ != 0; }
  float gain() const { return gain_; }
  uint32_t required_good_windows() const { return required_good_; }
  uint64_t degradations() const { return degradations_; }
  bool low_correlation() const { return low_correlation_ != 0; }
  float last_correlation() const { return last_correlation_; }
  float last_ratio() const { return last_ratio_; }
  bool has_message() const { return !message_.empty(); }
  // Moves the pending message into `out` (left empty when none).
  void take_message(std::string& out);

 private:
  void revoke_trust();

  ShadowSelfCheck check_;
  int32_t bad_streak_ = 0;
  float gain_ = 1.0f;
  uint8_t calibrated_ = 0;
  float ratio_samples_[3] = {};
  uint32_t calibration_count_ = 0;
  uint8_t trusted_ = 0;
  uint32_t required_good_ = 1;
  uint32_t good_streak_ = 0;
  uint64_t degradations_ = 0;
  std::string message_;
  float last_correlation_ = 0.0f;
  float last_ratio_ = 0.0f;
  uint8_t low_correlation_ = 0;
};

class Mp2kShadow {
 public:
  static constexpr int kVoices = 12;
  static constexpr size_t kReverbFrames = 17552;  // 16 engine frames of 1097 samples
  static constexpr uint32_t kSoundInfoPointer = 0x03007FF0;
  static constexpr uint32_t kSoundInfoIdent = 0x68736D54;

  struct Voice {
    uint8_t active = 0;
    uint32_t data = 0;
    uint32_t length = 0;
    uint32_t loop_start = 0;
    uint8_t looping = 0;
    uint8_t compressed = 0;
    double position = 0.0;
    double step = 0.0;
    float volumes[4] = {};  // right, left now; right, left at the next frame
    int32_t decoded_block = -1;
    int8_t decoded[64] = {};
    float held = 0.0f;
    double hold_countdown = 0.0;
  };

  Mp2kShadow();

  void init(const std::vector<Mp2kSig>& signatures);
  void frame_hook(const MemView& view, uint64_t sample_count, uint32_t engine);
  bool note_on(Voice& voice, const MemView& view, uint8_t type, uint32_t count, uint32_t wave);
  void render(const MemView& view, int8_t fifo_a, int8_t fifo_b, float& out_left, float& out_right,
              std::string& message);
  static float sample_voice(Voice& voice, const MemView& view);
  static int8_t fetch(Voice& voice, const MemView& view, uint32_t index);

  // The shadow stands in for Direct Sound only while all three hold.
  bool replacing() const { return ready_ && engine_seen_ && verifier_.trusted(); }

  bool ready() const { return ready_ != 0; }
  bool engine_seen() const { return engine_seen_ != 0; }
  uint8_t engine_count() const { return engine_count_; }
  uint32_t engine_address(int i) const { return engines_[static_cast<size_t>(i)]; }
  uint64_t frame_hooks() const { return frame_hooks_; }
  uint64_t misses() const { return misses_; }
  uint64_t dropped_voices() const { return dropped_voices_; }
  uint8_t reverb() const { return reverb_; }
  uint8_t dma_period() const { return dma_period_; }
  double hold_period() const { return hold_period_; }
  uint32_t ramp_window() const { return ramp_window_; }
  bool start_alignment() const { return start_alignment_ != 0; }
  const Voice& voice(int i) const { return voices_[static_cast<size_t>(i)]; }
  Voice& voice(int i) { return voices_[static_cast<size_t>(i)]; }
  const ShadowVerifier& verifier() const { return verifier_; }

 private:
  std::array<uint32_t, 4> engines_ = {};
  uint8_t engine_count_ = 0;
  uint8_t ready_ = 0;
  uint8_t engine_seen_ = 0;
  uint64_t frame_hooks_ = 0;
  uint64_t misses_ = 0;
  uint64_t dropped_voices_ = 0;
  std::array<Voice, kVoices> voices_;
  uint32_t ramp_counter_ = 0;
  uint32_t ramp_window_ = 1097;
  uint64_t ramp_base_ = 0;
  uint8_t reverb_ = 0;
  uint8_t dma_period_ = 7;
  std::vector<float> reverb_ring_;  // kReverbFrames frames of (right, left)
  uint64_t reverb_write_ = 0;
  ShadowVerifier verifier_;
  uint8_t start_alignment_ = 0;
  uint32_t divergence_count_ = 0;
  double hold_period_ = 65536.0 / 13379.0;
};

}  // namespace gba
