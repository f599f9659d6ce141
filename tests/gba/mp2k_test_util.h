// Guest memory for the sound-engine tests: our own ROM, EWRAM and IWRAM
// buffers with a synthetic SoundInfo written into them.
#pragma once

#include <cstdint>
#include <vector>

#include "gba/mp2k.h"

namespace mp2k_test {

// Views hold raw pointers into these vectors, so the Guest must outlive them and the vectors must
// not be resized. Later writes show through a view taken earlier.
struct Guest {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0);
  std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000, 0);
  std::vector<uint8_t> iwram = std::vector<uint8_t>(0x8000, 0);

  gba::MemView view() const {
    return gba::MemView{rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};
  }

  // RAM addresses wrap at the block size. Every other address lands in the ROM buffer without a
  // bounds check, so its low 25 bits must stay below 0x10000.
  uint8_t* at(uint32_t address) {
    switch (address >> 24) {
      case 0x02:
        return &ewram[address & 0x3FFFF];
      case 0x03:
        return &iwram[address & 0x7FFF];
      default:
        return &rom[address & 0x1FFFFFF];
    }
  }
  void w8(uint32_t a, uint8_t v) { *at(a) = v; }
  void w16(uint32_t a, uint16_t v) {
    w8(a, static_cast<uint8_t>(v));
    w8(a + 1, static_cast<uint8_t>(v >> 8));
  }
  void w32(uint32_t a, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) w8(a + i, static_cast<uint8_t>(v >> (8 * i)));
  }
};

constexpr uint32_t kInfo = 0x02001000;
constexpr uint32_t kChannel0 = kInfo + 80;

// Channels are 64 bytes apart, starting 80 bytes into SoundInfo: channel 2 is at 0x020010D0.
inline uint32_t channel(int n) { return kChannel0 + 64 * static_cast<uint32_t>(n); }

// A live SoundInfo with the given channel count, master volume 15, reverb 0.
inline void live_info(Guest& g, uint8_t channels = 1, uint32_t pcm_rate = 13379) {
  // The engine is found through this pointer, so without it neither the frame hook nor the dump
  // reaches SoundInfo.
  g.w32(0x03007FF0, kInfo);
  g.w32(kInfo, 0x68736D54);
  g.w8(kInfo + 6, channels);
  g.w8(kInfo + 7, 15);
  g.w8(kInfo + 11, 2);
  g.w32(kInfo + 16, 224);
  g.w32(kInfo + 20, pcm_rate);
}

// A wave header and `length` samples of `value`.
inline void wave(Guest& g, uint32_t address, uint32_t length, uint32_t loop_start, bool looping, int8_t value) {
  // Bit 14 of this halfword marks a looping sound; loop_start alone does not make it loop.
  g.w16(address + 2, looping ? 0x4000 : 0);
  g.w32(address + 8, loop_start);
  g.w32(address + 12, length);
  for (uint32_t i = 0; i < length; ++i) g.w8(address + 16 + i, static_cast<uint8_t>(value));
}

// The defaults describe a note that is just starting. Left and right differ so that swapped sides
// show up in a test.
struct Voice {
  uint8_t status = 0x80, type = 0, right = 255, left = 128;
  uint8_t attack = 255, decay = 255, sustain = 255, release = 0;
  uint8_t env = 0, echo = 0, echo_length = 0;
  uint32_t count = 0, freq = 65536, wav = 0;
};

// Writes only the listed fields. On a channel used before, the bytes in between, such as offset 8,
// keep their old contents.
inline void voice(Guest& g, int n, const Voice& v) {
  const uint32_t c = channel(n);
  g.w8(c + 0, v.status);
  g.w8(c + 1, v.type);
  g.w8(c + 2, v.right);
  g.w8(c + 3, v.left);
  g.w8(c + 4, v.attack);
  g.w8(c + 5, v.decay);
  g.w8(c + 6, v.sustain);
  g.w8(c + 7, v.release);
  g.w8(c + 9, v.env);
  g.w8(c + 12, v.echo);
  g.w8(c + 13, v.echo_length);
  g.w32(c + 24, v.count);
  g.w32(c + 32, v.freq);
  g.w32(c + 36, v.wav);
}

}  // namespace mp2k_test
