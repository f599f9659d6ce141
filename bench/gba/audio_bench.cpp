// One emulated second of the sound unit: all four PSG channels playing, both
// Direct Sound FIFOs clocked by timer 0 at 32,768 Hz and refilled four words
// at a time as the sound DMA would, and the output drained once per frame.
// The second case adds the shadow mixer re-rendering twelve engine voices;
// the third is a unit with nothing playing, as between a game's sounds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gba/audio.h"
#include "gba/mp2k.h"

namespace {

constexpr uint32_t kSecond = 16777216;
constexpr uint32_t kFrame = 280896;
constexpr uint32_t kTimerPeriod = 512;

void program_channels(gba::GbaAudio& a) {
  a.write_io8(0x84, 0x80);
  a.write_io8(0x80, 0x77);
  a.write_io8(0x81, 0xFF);
  a.write_io16(0x82, 0x330E);  // PSG full, A and B full volume on both sides, timer 0
  // Square 1 with a slow downward sweep and a falling envelope.
  a.write_io8(0x60, 0x7F);
  a.write_io16(0x62, 0xF780);
  a.write_io16(0x64, 0x8600);
  // Square 2.
  a.write_io16(0x68, 0xA040);
  a.write_io16(0x6C, 0x8700);
  // Wave: a triangle in two banks.
  a.write_io8(0x70, 0xC0);
  for (uint32_t i = 0; i < 16; ++i) a.write_io8(0x90 + i, static_cast<uint8_t>(i * 0x11));
  a.write_io8(0x70, 0xA0);
  a.write_io8(0x73, 0x20);
  a.write_io16(0x74, 0x8680);
  // Noise, 15-bit, fast.
  a.write_io16(0x78, 0xF000);
  a.write_io16(0x7C, 0x8010);
}

void run_second(gba::GbaAudio& a, int16_t* out, uint32_t& word) {
  uint32_t to_frame = kFrame;
  for (uint32_t t = 0; t < kSecond; t += kTimerPeriod) {
    a.tick(kTimerPeriod);
    const bool need_a = a.fifo_needs_dma(0);
    const bool need_b = a.fifo_needs_dma(1);
    a.timer_overflow(0);
    for (int i = 0; i < 4; ++i) {
      if (need_a) a.write_io32(0xA0, word += 0x01030507);
      if (need_b) a.write_io32(0xA4, word ^ 0x5A5A5A5A);
    }
    if (to_frame <= kTimerPeriod) {
      to_frame += kFrame;
      benchmark::DoNotOptimize(a.drain_samples(out, 2048));
    }
    to_frame -= kTimerPeriod;
  }
}

void BM_AudioOneSecond(benchmark::State& state) {
  gba::GbaAudio a;
  program_channels(a);
  std::vector<int16_t> out(2048);
  uint32_t word = 0;
  for (auto _ : state) run_second(a, out.data(), word);
  state.counters["emulated_seconds_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioOneSecond)->Unit(benchmark::kMillisecond);

// Sound on, every channel silent, no FIFO fed: samples are still written.
void BM_AudioOneSecondSilent(benchmark::State& state) {
  gba::GbaAudio a;
  a.write_io8(0x84, 0x80);
  a.write_io8(0x80, 0x77);
  a.write_io8(0x81, 0xFF);
  a.write_io16(0x82, 0x330E);
  std::vector<int16_t> out(2048);
  for (auto _ : state) {
    for (uint32_t t = 0; t < kSecond; t += kFrame) {
      a.tick(kFrame);
      benchmark::DoNotOptimize(a.drain_samples(out.data(), 2048));
    }
  }
  state.counters["emulated_seconds_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioOneSecondSilent)->Unit(benchmark::kMillisecond);

// A live engine in guest memory with twelve looping voices, read once per
// frame of samples and rendered per output sample.
struct EngineMemory {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x20000, 0);
  std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000, 0);
  std::vector<uint8_t> iwram = std::vector<uint8_t>(0x8000, 0);

  void w32(std::vector<uint8_t>& m, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[off + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }

  EngineMemory() {
    const uint32_t info = 0x1000;  // EWRAM offset of the SoundInfo
    w32(iwram, 0x7FF0, 0x02000000 + info);
    w32(ewram, info, 0x68736D54);
    ewram[info + 5] = 0x20;  // some reverb
    ewram[info + 6] = 12;
    ewram[info + 7] = 15;
    ewram[info + 11] = 2;
    w32(ewram, info + 16, 224);
    w32(ewram, info + 20, 13379);
    for (uint32_t n = 0; n < 12; ++n) {
      const uint32_t wave = 0x1000 * n;  // ROM offset of voice n's sound
      rom[wave + 3] = 0x40;
      w32(rom, wave + 8, 100);
      w32(rom, wave + 12, 3000);
      for (uint32_t i = 0; i < 3000; ++i) rom[wave + 16 + i] = static_cast<uint8_t>((i * (n + 3)) & 0x7F);
      const uint32_t c = info + 80 + 64 * n;
      ewram[c] = 0x80;
      ewram[c + 1] = (n & 1) ? 0x20 : 0x00;  // every other voice compressed
      ewram[c + 2] = 200;
      ewram[c + 3] = 180;
      ewram[c + 4] = 255;
      ewram[c + 5] = 250;
      ewram[c + 6] = 200;
      w32(ewram, c + 32, 8000 + 997 * n);
      w32(ewram, c + 36, 0x08000000 + wave);
    }
  }
};

void BM_AudioOneSecondWithShadow(benchmark::State& state) {
  static EngineMemory mem;
  gba::GbaAudio a;
  a.configure_shadow({{0x100, 0x03001001}}, mem.rom.data(), mem.rom.size(), mem.ewram.data(), mem.ewram.size(),
                     mem.iwram.data(), mem.iwram.size(), true);
  program_channels(a);
  std::vector<int16_t> out(2048);
  uint32_t word = 0;
  for (auto _ : state) run_second(a, out.data(), word);
  state.counters["emulated_seconds_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioOneSecondWithShadow)->Unit(benchmark::kMillisecond);

}  // namespace
