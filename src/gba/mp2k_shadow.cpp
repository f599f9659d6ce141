// The shadow mixer: reads the engine's channels once per frame of samples,
// renders its voices with interpolation and a volume ramp, and checks itself
// against the FIFO output it would replace.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gba/mp2k.h"

namespace gba {

namespace {

constexpr int8_t kDpcmLut[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};
constexpr uint32_t kEngineFrame = 1097;  // output samples per engine frame at 65,536 Hz
constexpr uint32_t kMaxLength = 0x1000000;

bool in_ram(uint32_t address) { return address >= 0x02000000u && address <= 0x03FFFFFFu; }

// Needs from < to, since the divisor is the length of the range. Summing in double keeps rounding
// small over a whole window.
float mean(const std::vector<float>& v, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += v[i];
  return static_cast<float>(sum / static_cast<double>(to - from));
}

double squared_deviation(const std::vector<float>& v) {
  const double m = mean(v, 0, v.size());
  double sum = 0.0;
  for (float x : v) sum += (x - m) * (x - m);
  return sum;
}

// Pearson correlation of a[i - lag] with b[i] over i = first .. n-1; false
// when either side hardly varies.
bool pearson(const std::vector<float>& a, const std::vector<float>& b, size_t lag, size_t first, double& out) {
  // Needs lag <= first < n, or a[i - lag] would start before the vector. Keeping first fixed
  // across lags makes each lag use the same number of pairs, 1024 - 56 = 968.
  const size_t n = b.size();
  double ma = 0.0, mb = 0.0;
  for (size_t i = first; i < n; ++i) {
    ma += a[i - lag];
    mb += b[i];
  }
  const double count = static_cast<double>(n - first);
  ma /= count;
  mb /= count;
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (size_t i = first; i < n; ++i) {
    const double da = a[i - lag] - ma;
    const double db = b[i] - mb;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  // Written as a negation so that NaN sums are refused as well.
  if (!(saa > 1e-12 && sbb > 1e-12)) return false;
  out = sab / std::sqrt(saa * sbb);
  return true;
}

}  // namespace

// --- self-check ---------------------------------------------------------------

ShadowSelfCheck::ShadowSelfCheck() {
  for (auto& s : series_) s.reserve(kWindow);
}

bool ShadowSelfCheck::push(float fifo_a, float fifo_b, float shadow_right, float shadow_left, float& correlation,
                           float& ratio) {
  const float in[4] = {fifo_a, fifo_b, shadow_right, shadow_left};
  // Smooths the absolute value of each signal: a steady input of 1.0 raises a level from 0 to
  // 0.0075, then to about 0.0149.
  for (int i = 0; i < 4; ++i) levels_[i] += (std::fabs(in[i]) - levels_[i]) * 0.0075f;
  // One level in 64 is kept, so a window of 1024 spans 65,536 pushes, one second at 65,536 Hz.
  if (++push_counter_ < kDecimation) return false;
  push_counter_ = 0;
  for (int i = 0; i < 4; ++i) series_[i].push_back(levels_[i]);
  if (series_[0].size() < kWindow) return false;
  const bool judged = judge_window(correlation, ratio);
  // Cleared even when the window was too quiet to judge, so windows do not overlap and the series
  // stay at their reserved size.
  for (auto& s : series_) s.clear();
  return judged;
}

bool ShadowSelfCheck::judge_window(float& correlation, float& ratio) const {
  const float c = (mean(series_[0], 0, kWindow) + mean(series_[1], 0, kWindow)) / 2.0f;
  if (c < 0.002f) return false;  // silence says nothing about the shadow
  // Shadow level over FIFO level, so above 1 means the shadow is louder. The silence test above
  // keeps the divisor away from zero.
  ratio = ((mean(series_[2], 0, kWindow) + mean(series_[3], 0, kWindow)) / 2.0f) / c;

  // A nearly constant level has no shape to correlate, so full correlation is reported and the
  // ratio alone decides the verdict.
  if ((squared_deviation(series_[0]) + squared_deviation(series_[1])) / 1024.0 <= 1e-10) {
    correlation = 1.0f;
    return true;
  }
  // The shadow may run a little ahead of the FIFO output: take the best lag.
  constexpr size_t kMaxLag = 56;
  double best = 0.0;
  bool any = false;
  for (size_t lag = 0; lag <= kMaxLag; lag += 2) {
    double sum = 0.0;
    int pairs = 0;
    double r = 0.0;
    // Shadow right is compared with FIFO A here and shadow left with FIFO B below; a side that
    // hardly varies is left out of the average.
    if (pearson(series_[2], series_[0], lag, kMaxLag, r)) {
      sum += r;
      ++pairs;
    }
    if (pearson(series_[3], series_[1], lag, kMaxLag, r)) {
      sum += r;
      ++pairs;
    }
    if (!pairs) continue;
    const double value = sum / pairs;
    // The flag lets a first negative value stand; against the initial 0 alone, a best of -0.3
    // would be lost.
    if (!any || value > best) best = value;
    any = true;
  }
  correlation = any ? static_cast<float>(best) : 0.0f;
  return true;
}

// --- verdicts -----------------------------------------------------------------

int ShadowVerifier::judge(float fifo_a, float fifo_b, float shadow_right, float shadow_left) {
  float k = 0.0f;
  float q = 0.0f;
  if (!check_.push(fifo_a, fifo_b, shadow_right, shadow_left, k, q)) return 0;
  last_correlation_ = k;
  last_ratio_ = q;

  // A window that correlates well but is more than 15% off in level feeds the gain calibration and
  // returns no verdict, leaving the streaks alone. After six samples such windows are judged like
  // the others.
  if (!calibrated_ && k >= 0.7f && q >= 0.2f && q <= 5.0f && (q < 0.85f || q > 1.15f) && calibration_count_ < 6) {
    // Holds the latest three ratios; from the third sample on, each new one triggers another test
    // of their steadiness.
    ratio_samples_[calibration_count_ % 3] = q;
    ++calibration_count_;
    if (calibration_count_ >= 3) {
      const float m = (ratio_samples_[0] + ratio_samples_[1] + ratio_samples_[2]) / 3.0f;
      const bool steady = std::all_of(std::begin(ratio_samples_), std::end(ratio_samples_),
                                      [m](float s) { return std::fabs(s - m) <= 0.1f * m; });
      if (steady) {
        // Dividing by the mean cancels the level error: ratios 2.0, 2.1 and 1.9 have mean 2.0, lie
        // within its 0.2 tolerance, and turn a gain of 1.0 into 0.5.
        gain_ = std::clamp(gain_ / m, 0.25f, 4.0f);
        calibrated_ = 1;
      }
    }
    return 0;
  }

  const bool level_ok = q >= 0.55f && q <= 1.6f;
  const bool good = k >= 0.5f && level_ok;
  if (trusted_) {
    if (good) {
      // A good window cancels one bad one instead of clearing the streak, so frequent bad windows
      // can still add up to a revocation.
      if (bad_streak_ > 0) --bad_streak_;
    } else if (bad_streak_++ >= 2) {
      // Reached when two bad windows were already outstanding, that is on the third.
      char text[160];
      std::snprintf(text, sizeof text,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                    static_cast<double>(k), static_cast<double>(q));
      message_ = text;
      revoke_trust();
    }
  } else if (good) {
    if (++good_streak_ >= required_good_) {
      trusted_ = 1;
      bad_streak_ = 0;
    }
  } else {
    good_streak_ = 0;
  }
  // Set when the level fits but the shape does not, which render takes as a hint that voices start
  // at the wrong position.
  low_correlation_ = (k < 0.5f && level_ok) ? 1 : 0;
  return good ? 1 : 2;
}

// Required good windows go 1, 2, 4, 8, 16 and stay there. Gain and calibration survive, so
// regained trust starts from the level already found.
void ShadowVerifier::revoke_trust() {
  trusted_ = 0;
  good_streak_ = 0;
  bad_streak_ = 0;
  required_good_ = std::min<uint32_t>(required_good_ * 2, 16);
  ++degradations_;
}

void ShadowVerifier::pause(const std::string& message) {
  message_ = message;
  revoke_trust();
}

void ShadowVerifier::take_message(std::string& out) {
  out.swap(message_);
  // The swap left the caller's old text here; without clearing, it would show up as a new message.
  message_.clear();
}

// --- the shadow ---------------------------------------------------------------

Mp2kShadow::Mp2kShadow() : reverb_ring_(2 * kReverbFrames, 0.0f) {}

void Mp2kShadow::init(const std::vector<Mp2kSig>& signatures) {
  engine_count_ = static_cast<uint8_t>(std::min<size_t>(signatures.size(), engines_.size()));
  for (size_t i = 0; i < engine_count_; ++i) engines_[i] = signatures[i].ram_address;
  // Set even for an empty list; frame_hook then returns early because the engine count is 0.
  ready_ = 1;
}

// Checks the header and the whole sample range before changing the voice, so a false return leaves
// the voice as it was.
bool Mp2kShadow::note_on(Voice& voice, const MemView& view, uint8_t type, uint32_t count, uint32_t wave) {
  const uint8_t* header = view.slice(wave, 16);
  if (!header) return false;
  uint32_t loop_start = 0;
  uint32_t length = 0;
  view.u32(wave + 8, loop_start);
  view.u32(wave + 12, length);
  if (length < 1 || length > kMaxLength || length < loop_start) return false;
  const bool compressed = (type & 0x20) != 0;
  // Compressed data packs 64 samples into 33 bytes, rounded up: 65 samples need 34 bytes.
  const uint64_t bytes = compressed ? (static_cast<uint64_t>(length) * 33 + 63) >> 6 : length;
  if (!view.slice(wave + 16, bytes)) return false;
  voice.data = wave + 16;
  voice.length = length;
  voice.loop_start = loop_start;
  voice.looping = header[3] >= 0x40 ? 1 : 0;
  voice.compressed = compressed ? 1 : 0;
  // The engine's count serves as the start position only while start alignment is on; the limit
  // keeps it from passing the end of the sample.
  voice.position = start_alignment_ ? std::min(length, count) : 0.0;
  // The cached block belongs to the previous wave and must not be reused under the same block
  // number.
  voice.decoded_block = -1;
  return true;
}

// Returns one signed sample, or 0 where memory cannot be read. Compressed waves are decoded a
// block at a time into the voice's cache: index 130 lies in block 2, 66 bytes into the data, as
// its sample 2.
int8_t Mp2kShadow::fetch(Voice& voice, const MemView& view, uint32_t index) {
  if (!voice.compressed) {
    uint8_t b = 0;
    view.u8(voice.data + index, b);
    return static_cast<int8_t>(b);
  }
  const int32_t block = static_cast<int32_t>(index >> 6);
  if (block != voice.decoded_block) {
    voice.decoded_block = block;
    const uint8_t* p = view.slice(voice.data + static_cast<uint32_t>(block) * 33u, 33);
    if (!p) {
      std::fill(std::begin(voice.decoded), std::end(voice.decoded), int8_t{0});
    } else {
      // Each block opens with a full sample, so it can be decoded without the blocks before it.
      int8_t s = static_cast<int8_t>(p[0]);
      voice.decoded[0] = s;
      for (int k = 1; k < 64; ++k) {
        // Byte 1 gives only its low nibble; bytes 2-32 give high, then low.
        const uint8_t byte = p[k / 2 + 1];
        const uint8_t nibble = (k & 1) ? (byte & 0x0F) : (byte >> 4);
        // The sum wraps modulo 256 when narrowed: 120 plus 16 becomes -120.
        s = static_cast<int8_t>(static_cast<uint8_t>(s) + static_cast<uint8_t>(kDpcmLut[nibble]));
        voice.decoded[k] = s;
      }
    }
  }
  return voice.decoded[index & 63];
}

float Mp2kShadow::sample_voice(Voice& voice, const MemView& view) {
  const double length = voice.length;
  if (voice.position >= length) {
    // A finished voice gives silence without advancing; it stays marked active until frame_hook
    // next looks at its channel.
    if (!voice.looping || voice.loop_start >= voice.length) return 0.0f;
    const double loop = voice.loop_start;
    // The remainder copes with a step longer than the loop and keeps the fraction: with length 100
    // and loop start 40, position 101.5 becomes 41.5.
    voice.position = loop + std::fmod(voice.position - loop, length - loop);
  }
  const uint32_t i0 = static_cast<uint32_t>(voice.position);
  uint32_t i1 = i0 + 1;
  // Interpolating from the last sample leads into the loop start, or holds that sample when the
  // wave does not loop.
  if (i1 >= voice.length) i1 = voice.looping ? voice.loop_start : i0;
  const double frac = voice.position - static_cast<double>(i0);
  const int s0 = fetch(voice, view, i0);
  const int s1 = fetch(voice, view, i1);
  const float value = static_cast<float>((s0 + (s1 - s0) * frac) / 128.0);
  voice.position += voice.step;
  return value;
}

// Takes a snapshot of the engine's channels for render to play until the next call. For each voice
// it works out the volumes now and one engine frame ahead, which are the two ends of the ramp.
void Mp2kShadow::frame_hook(const MemView& view, uint64_t sample_count, uint32_t /*engine*/) {
  if (!ready_ || engine_count_ == 0) return;
  ++frame_hooks_;
  engine_count_ = 1;

  // Calls less than 64 samples after the last ramp start do not restart the ramp. Otherwise the
  // measured gap becomes its length, within 256 to 8192 samples.
  if (sample_count - ramp_base_ >= 64) {
    ramp_window_ = static_cast<uint32_t>(std::clamp<uint64_t>(sample_count - ramp_base_, 256, 8192));
    ramp_counter_ = 0;
    ramp_base_ = sample_count;
  }

  uint32_t info = 0;
  const uint8_t* si = nullptr;
  if (view.u32(kSoundInfoPointer, info) && in_ram(info)) si = view.slice(info, 80);
  uint32_t pcm_rate = 0;
  uint32_t samples_per_frame = 0;
  if (si) {
    uint32_t ident = 0;
    view.u32(info, ident);
    view.u32(info + 16, samples_per_frame);
    view.u32(info + 20, pcm_rate);
    if (ident != kSoundInfoIdent) si = nullptr;
  }
  if (!si || pcm_rate == 0 || samples_per_frame == 0) {
    // A miss returns before any voice is touched, so render goes on with the previous settings.
    ++misses_;
    return;
  }

  reverb_ = si[5] & 0x7F;
  dma_period_ = static_cast<uint8_t>(std::clamp<int>(si[11], 1, 16));
  // Output samples per engine sample: a rate of 13,379 Hz gives about 4.9.
  hold_period_ = 65536.0 / pcm_rate;
  engine_seen_ = 1;

  const int channels = std::min(std::max<int>(si[6], 1), kVoices);
  const uint32_t master = (si[7] & 15u) + 1;
  for (int n = 0; n < kVoices; ++n) {
    Voice& v = voices_[static_cast<size_t>(n)];
    // Forty bytes reach just past the wave pointer at bytes 36-39, so the fixed indexes below stay
    // inside the slice.
    const uint8_t* c = n < channels ? view.slice(info + 80 + 64 * static_cast<uint32_t>(n), 40) : nullptr;
    if (!c || (c[0] & 0xC7) == 0 || (c[1] & 7) != 0) {
      v.active = 0;
      continue;
    }
    const uint8_t status = c[0];
    const uint8_t type = c[1];
    if (type & 0x10) {
      v.active = 0;
      ++dropped_voices_;
      continue;
    }
    const uint32_t env = c[9];
    const uint32_t a = c[4], d = c[5], s = c[6], r = c[7];
    const uint32_t echo = c[12];
    const uint32_t echo_length = c[13];
    uint32_t now = env;
    uint32_t next = env;
    bool attack = false;
    if (status & 0x80) {
      // Start and stop set together means the note ends before it sounds.
      if (status & 0x40) {
        v.active = 0;
        continue;
      }
      const uint32_t count = c[24] | (c[25] << 8) | (c[26] << 16) | (static_cast<uint32_t>(c[27]) << 24);
      const uint32_t wave = c[36] | (c[37] << 8) | (c[38] << 16) | (static_cast<uint32_t>(c[39]) << 24);
      if (!note_on(v, view, type, count, wave)) {
        v.active = 0;
        ++dropped_voices_;
        continue;
      }
      now = a;
      attack = true;
    } else if (status & 0x04) {
      if (echo_length < 2) {
        v.active = 0;
        continue;
      }
    } else if (status & 0x40) {
      // Release scales the envelope by r / 256 each frame: env 200 with r 128 gives 100 now and 50
      // next, unless the echo level is higher and takes over.
      now = env * r >> 8;
      if (echo < now) {
        next = std::max(r * now >> 8, echo);
      } else if (echo == 0) {
        v.active = 0;
        continue;
      } else {
        now = next = echo;
      }
    } else if ((status & 3) == 2) {
      now = env * d >> 8;
      if (s < now) {
        next = std::max(d * now >> 8, s);
      } else if (echo == 0 && s == 0) {
        v.active = 0;
        continue;
      } else {
        // Once decay has reached the sustain level the volume holds there, or at the echo level
        // when sustain is 0.
        now = next = s ? s : echo;
      }
    } else if ((status & 3) == 3) {
      now = env + a;
      attack = true;
    }
    if (attack) {
      if (now < 255) {
        // Attack adds a per frame up to 255: env 50 with a = 100 gives 150 now and 250 next. At
        // the peak, the next value is already one decay step down, but not below sustain.
        next = std::min(a + now, 255u);
      } else {
        now = 255;
        next = std::max(d * 255 >> 8, s);
      }
    }
    const uint32_t right = c[2];
    const uint32_t left = c[3];
    auto volume = [master](uint32_t x, uint32_t side) {
      // Integer steps drop fractions before the final scaling: master 16, envelope 255 and side
      // 128 give 255, then 127, then about 0.496.
      return static_cast<float>((side * (master * x / 16)) >> 8) / 256.0f;
    };
    v.volumes[0] = volume(now, right);
    v.volumes[1] = volume(now, left);
    v.volumes[2] = volume(next, right);
    v.volumes[3] = volume(next, left);
    const uint32_t freq = c[32] | (c[33] << 8) | (c[34] << 16) | (static_cast<uint32_t>(c[35]) << 24);
    // Source samples advanced per output sample; type bit 0x08 plays at the engine's own rate, so
    // 13,379 Hz gives about 0.204.
    v.step = static_cast<double>((type & 0x08) ? pcm_rate : freq) / 65536.0;
    v.active = 1;
  }
}

// Produces one output sample and mixes the voices twice: a held version at the engine's rate, for
// the reverb and the self-check, and an interpolated, ramped version that is returned.
void Mp2kShadow::render(const MemView& view, int8_t fifo_a, int8_t fifo_b, float& out_left, float& out_right,
                        std::string& message) {
  message.clear();
  const float f = std::min(1.0f, static_cast<float>(ramp_counter_) / static_cast<float>(ramp_window_));
  // Stops at the maximum, because wrapping to 0 would replay the volume ramp.
  if (ramp_counter_ != UINT32_MAX) ++ramp_counter_;

  float r = 0.0f;
  if (reverb_) {
    const uint64_t d = static_cast<uint64_t>(dma_period_) * kEngineFrame;
    // Adding the ring length first keeps the unsigned subtraction from going below zero. A period
    // of 16 is a full ring, so i0 is the slot about to be overwritten; hence the read must come
    // before the write below.
    const size_t i0 = static_cast<size_t>((reverb_write_ + kReverbFrames - d % kReverbFrames) % kReverbFrames);
    const size_t i1 = (i0 + 1) % kReverbFrames;
    const float sum = reverb_ring_[2 * i0] + reverb_ring_[2 * i0 + 1] + reverb_ring_[2 * i1] + reverb_ring_[2 * i1 + 1];
    r = static_cast<float>(reverb_) / 512.0f * sum;
  }
  float hold_r = r, hold_l = r, fine_r = r, fine_l = r;
  const float gain = verifier_.gain();
  for (Voice& v : voices_) {
    if (!v.active) continue;
    const float s = sample_voice(v, view);
    v.hold_countdown -= 1.0;
    if (v.hold_countdown <= 0.0) {
      v.held = s;
      // Adding the period instead of setting it carries the fraction over, so holds of 4 and 5
      // samples average out to 4.9.
      v.hold_countdown += hold_period_;
    }
    hold_r += v.held * v.volumes[0] * gain;
    hold_l += v.held * v.volumes[1] * gain;
    fine_r += s * (v.volumes[0] + (v.volumes[2] - v.volumes[0]) * f) * gain;
    fine_l += s * (v.volumes[1] + (v.volumes[3] - v.volumes[1]) * f) * gain;
  }
  // The limits are -128/128 and 127/128, the range of the signed FIFO bytes this mix is compared
  // with.
  hold_r = std::clamp(hold_r, -1.0f, 0.9921875f);
  hold_l = std::clamp(hold_l, -1.0f, 0.9921875f);
  const size_t w = static_cast<size_t>(reverb_write_);
  reverb_ring_[2 * w] = hold_r;
  reverb_ring_[2 * w + 1] = hold_l;
  reverb_write_ = (reverb_write_ + 1) % kReverbFrames;

  const int verdict = verifier_.judge(fifo_a / 128.0f, fifo_b / 128.0f, hold_r, hold_l);
  if (verdict == 1) {
    divergence_count_ = 0;
  } else if (verdict == 2 && !verifier_.trusted() && verifier_.low_correlation()) {
    if (++divergence_count_ >= 2) {
      // After two bad windows of this kind without a good one between them, the other way of
      // starting notes is tried. It affects notes started from now on, not voices already playing.
      start_alignment_ ^= 1;
      divergence_count_ = 0;
    }
  }
  if (verifier_.has_message()) verifier_.take_message(message);

  out_left = fine_l / 4.0f;
  out_right = fine_r / 4.0f;
}

}  // namespace gba
