// Shared set-up for the sound unit tests: a unit whose power-on event has
// already run, so registers written next take effect from the first slot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gba/audio.h"

namespace audio_test {

struct Unit {
  gba::GbaAudio a;

  Unit() {
    a.tick(0);
    int16_t sink[16];
    a.drain_samples(sink, 16);
  }

  void w8(uint32_t offset, uint8_t value) { a.write_io8(offset, value); }
  void w16(uint32_t offset, uint16_t value) { a.write_io16(offset, value); }

  // Master on, both master volumes 7, PSG at full ratio, the given channels
  // routed to both sides: each PSG step of 1 is then 600 in the output.
  void master(uint8_t channels) {
    w8(0x84, 0x80);
    w8(0x80, 0x77);
    w8(0x81, static_cast<uint8_t>(channels | (channels << 4)));
    w8(0x82, 0x02);
  }

  void square1(uint16_t freq, uint8_t duty = 2, uint8_t volume = 15, uint8_t env_step = 0, bool env_up = false) {
    w8(0x62, static_cast<uint8_t>(duty << 6));
    w8(0x63, static_cast<uint8_t>((volume << 4) | (env_up ? 8 : 0) | env_step));
    w8(0x64, static_cast<uint8_t>(freq));
    w8(0x65, static_cast<uint8_t>(0x80 | (freq >> 8)));
  }

  // Runs whole events from the current phase and returns what they produced.
  std::vector<int16_t> run(size_t samples) {
    std::vector<int16_t> out;
    out.reserve(samples);
    int16_t buf[2048];
    while (out.size() < samples) {
      const size_t n = std::min<size_t>(2048, samples - out.size());
      a.tick(static_cast<uint32_t>(n / gba::GbaAudio::kSamplesPerEvent * gba::GbaAudio::kEventCycles));
      const size_t got = a.drain_samples(buf, 2048);
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
};

// Rising zero crossings: negative (or zero) to positive.
inline size_t rising_edges(const std::vector<int16_t>& s) {
  size_t n = 0;
  for (size_t i = 1; i < s.size(); ++i) n += (s[i - 1] <= 0 && s[i] > 0) ? 1 : 0;
  return n;
}

}  // namespace audio_test
