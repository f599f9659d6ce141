// A long run of the window's audio ring without SDL or real time: the guest
// pushes one burst per guest frame, the device pulls 1024 frames per buffer,
// interleaved by simulated time. Shared by the ring's tests and its bench.
#pragma once

#include <cmath>
#include <numbers>
#include <cstdint>
#include <vector>

#include "host/audio_ring.h"
#include "host/host_audio.h"

namespace ring_sim {

constexpr double kInRate = 65536.0;
constexpr double kConsoleFramePeriod = 280896.0 / 16777216.0;  // about 16.742706 ms
constexpr double kSamplesPerFrame = kInRate * kConsoleFramePeriod;  // 1097.25
constexpr int32_t kDeviceFrames = 1024;

// The ring as the game window configures it.
inline RabConfig window_config(double out_rate) { return korvane::window_ring_config(static_cast<int32_t>(out_rate)); }

struct Stall {
  double at_s;      // pushes due from here on come late...
  double length_s;  // ...by this much (the lost time is given up)
};

struct Setup {
  double out_rate = 48000.0;
  double seconds = 600.0;
  double push_period_s = kConsoleFramePeriod;
  double jitter_ms = 0.0;  // each push moved by a uniform offset in +-jitter
  std::vector<Stall> stalls;
  double tone_hz = 1000.0;
  double amplitude = 0.5;
  double keep_from_s = -1.0;  // keep the output pulled from here on (<0: none)
};

struct Result {
  double gate_open_s = -1.0;
  double gate_fill_ms = 0.0;         // fill at the pull that opened the gate
  double fill_before_gate_ms = 0.0;  // fill at the pull before it
  std::vector<double> fill_mean;        // one-second means of the fill at each pull
  std::vector<double> rate_adjust_max;  // per second, the largest rate adjustment
  std::vector<uint64_t> underruns;      // per second, under-run frames so far
  std::vector<uint64_t> concealed;      // per second, concealed frames so far
  RabStats stats{};
  std::vector<int16_t> output;
};

inline Result run(const Setup& s) {
  Result r;
  RabConfig cfg = window_config(s.out_rate);
  RabBuffer ring;
  if (rab_init(&ring, &cfg) != 0) return r;

  const double pull_period = kDeviceFrames / s.out_rate;
  const double two_pi_f = 2.0 * std::numbers::pi * s.tone_hz / kInRate;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto jitter = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const double u = static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
    return (2.0 * u - 1.0) * s.jitter_ms / 1000.0;
  };
  auto push_time = [&](uint64_t k) {
    double t = static_cast<double>(k) * s.push_period_s;
    double late = 0.0;
    for (const Stall& st : s.stalls)
      if (t >= st.at_s) late += st.length_s;
    return t + late;
  };

  std::vector<int16_t> block(2048);
  std::vector<int16_t> pulled(kDeviceFrames);
  uint64_t frames = 0, produced = 0, pulls = 0;
  double next_push = push_time(0) + jitter();
  size_t second = 0;
  double fill_sum = 0.0;
  int fill_n = 0;
  double ra_max = -1.0;
  auto close_second = [&] {
    r.fill_mean.push_back(fill_n > 0 ? fill_sum / fill_n : 0.0);
    r.rate_adjust_max.push_back(ra_max);
    r.underruns.push_back(ring.stats.underrun_frames);
    r.concealed.push_back(ring.stats.concealed_frames);
    fill_sum = 0.0;
    fill_n = 0;
    ra_max = -1.0;
    ++second;
  };

  for (;;) {
    const double next_pull = static_cast<double>(pulls) * pull_period;
    if (next_pull >= s.seconds && next_push >= s.seconds) break;
    if (next_push <= next_pull) {
      // One guest frame's samples: 1097 or 1098, 1097.25 on average.
      ++frames;
      const uint64_t due = static_cast<uint64_t>(std::floor(static_cast<double>(frames) * kSamplesPerFrame));
      const int32_t n = static_cast<int32_t>(due - produced);
      for (int32_t i = 0; i < n; ++i)
        block[i] = static_cast<int16_t>(
            std::lrint(s.amplitude * 32767.0 * std::sin(two_pi_f * static_cast<double>(produced + i))));
      produced = due;
      rab_push(&ring, block.data(), n);
      next_push = push_time(frames) + jitter();
      continue;
    }
    while (next_pull >= static_cast<double>(second + 1)) close_second();
    rab_pull(&ring, pulled.data(), kDeviceFrames);
    ++pulls;
    if (r.gate_open_s < 0.0) {
      if (ring.started) {
        r.gate_open_s = next_pull;
        r.gate_fill_ms = ring.stats.fill_ms;
      } else {
        r.fill_before_gate_ms = ring.stats.fill_ms;
      }
    }
    fill_sum += ring.stats.fill_ms;
    ++fill_n;
    if (ring.rate_adjust > ra_max) ra_max = ring.rate_adjust;
    if (s.keep_from_s >= 0.0 && next_pull >= s.keep_from_s)
      r.output.insert(r.output.end(), pulled.begin(), pulled.end());
  }
  if (fill_n > 0) close_second();
  rab_get_stats(&ring, &r.stats);
  rab_free(&ring);
  return r;
}

}  // namespace ring_sim
