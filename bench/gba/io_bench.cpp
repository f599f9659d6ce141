// The I/O unit's per-event work: timer steps, I/O register accesses through
// the bus, and a DMA transfer.
#include <benchmark/benchmark.h>

#include <memory>

#include "gba/bus.h"

namespace {

void BM_TickTimers(benchmark::State& state) {
  gba::GbaIo io;
  io.write16(0x100, 0xFF00);
  io.write16(0x102, 0x00C1);  // prescaler 64, IRQ
  io.write16(0x106, 0x0084);  // timer 1 counts timer 0's overflows
  io.write16(0x10A, 0x0080);
  for (auto _ : state) {
    io.tick_timers(static_cast<uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(io.timer_counter[1]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickTimers)->Arg(16)->Arg(1232)->Arg(280896);

void BM_IoRegisterAccess(benchmark::State& state) {
  auto bus = std::make_unique<gba::GbaBus>();
  uint32_t sum = 0;
  for (auto _ : state) {
    sum += bus->read16(0x04000004);  // DISPSTAT
    sum += bus->read16(0x04000100);  // a timer counter
    bus->write16(0x04000202, 0x0001);  // acknowledge
    bus->write16(0x04000050, static_cast<uint16_t>(sum));  // BLDCNT, a plain register
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_IoRegisterAccess);

void BM_DmaWordsEwramToVram(benchmark::State& state) {
  auto bus = std::make_unique<gba::GbaBus>();
  bus->io.bus = bus.get();
  const auto words = static_cast<uint16_t>(state.range(0));
  for (auto _ : state) {
    bus->write32(0x040000D4, 0x02000000);
    bus->write32(0x040000D8, 0x06000000);
    bus->write16(0x040000DC, words);
    bus->write16(0x040000DE, 0x8400);
    benchmark::DoNotOptimize(bus->vram[0]);
  }
  state.SetItemsProcessed(state.iterations() * words);
}
BENCHMARK(BM_DmaWordsEwramToVram)->Arg(64)->Arg(4096);

}  // namespace
