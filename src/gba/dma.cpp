// The four DMA channels. Whole transfers run at once through the owning
// bus, unit by unit; their bus cycles go to `dma_steal` for the scheduler to
// charge.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "armv4t/bus.h"
#include "gba/io.h"

namespace gba {
namespace {

// KORVANE_DMA_WATCH_ADDR, parsed in base 0; off when unset or when bit 63 is
// set.
struct Watch {
  bool on = false;
  uint32_t address = 0;
};

Watch parse_watch() {
  Watch w;
  const char* s = std::getenv("KORVANE_DMA_WATCH_ADDR");
  if (!s) return w;
  unsigned long long v = std::strtoull(s, nullptr, 0);
  // Text without a number parses as 0 and watches address 0. A number too large saturates with bit
  // 63 set, and "-1" wraps to the same, so both turn the watch off.
  if (v & (1ull << 63)) return w;
  w.on = true;
  w.address = static_cast<uint32_t>(v);
  return w;
}

const Watch& immediate_watch() {
  static const Watch w = parse_watch();
  return w;
}

const Watch& timed_watch() {
  static const Watch w = parse_watch();
  return w;
}

// Each channel has 12 register bytes from 0xB0: source at +0, destination at +4, count at +8,
// control at +10; channel 3 starts at 0xD4. A count of 0 means the maximum, so the result is at
// least 1.
inline uint32_t unit_count(const uint8_t* regs, int x) {
  uint32_t base = 0xB0 + 12u * static_cast<uint32_t>(x);
  uint32_t n = regs[base + 8] | regs[base + 9] << 8;
  if (n == 0) n = x == 3 ? 0x10000u : 0x4000u;
  return n;
}

inline uint16_t control_of(const uint8_t* regs, int x) {
  uint32_t base = 0xB0 + 12u * static_cast<uint32_t>(x);
  return static_cast<uint16_t>(regs[base + 10] | regs[base + 11] << 8);
}

inline uint32_t reg32_of(const uint8_t* regs, uint32_t off) {
  return uint32_t(regs[off]) | uint32_t(regs[off + 1]) << 8 | uint32_t(regs[off + 2]) << 16 |
         uint32_t(regs[off + 3]) << 24;
}

inline void store_control(uint8_t* regs, int x, uint16_t value) {
  uint32_t base = 0xB0 + 12u * static_cast<uint32_t>(x);
  regs[base + 10] = static_cast<uint8_t>(value);
  regs[base + 11] = static_cast<uint8_t>(value >> 8);
}

// Address step per unit for a 2-bit address control: increment, decrement,
// fixed, and the fourth value as the runner decides.
inline int32_t step_for(uint32_t control, int32_t size, int32_t fourth) {
  switch (control & 3) {
    case 0:
      return size;
    case 1:
      return -size;
    case 2:
      return 0;
    default:
      return fourth;
  }
}

// The first unit is priced as non-sequential, the rest as sequential, plus 2 cycles. Four units at
// 3 cycles first and 2 after on both sides cost 6 + 3 * 4 + 2 = 20. `count` must not be 0, or
// count - 1 wraps.
uint32_t cost(const armv4t::Bus& bus, uint32_t source, uint32_t destination, uint8_t size, uint32_t count) {
  return bus.access_cycles(source, size, false) + bus.access_cycles(destination, size, false) +
         (count - 1) * (bus.access_cycles(source, size, true) + bus.access_cycles(destination, size, true)) + 2;
}

// Moves `count` units; -1 as `timing` marks an immediate transfer for the
// watch report.
void copy_units(armv4t::Bus& bus, int channel, int timing, uint16_t control, uint32_t& source, uint32_t& destination,
                uint32_t count, uint8_t size, int32_t source_step, int32_t destination_step, const Watch& watch) {
  const uint32_t start_destination = destination;
  for (uint32_t k = 0; k < count; ++k) {
    if (size == 4) {
      bus.write32(destination, bus.read32(source));
    } else {
      bus.write16(destination, bus.read16(source));
    }
    // Compares the unit's start address only: a word written to 0x02000000 does not hit a watch on
    // 0x02000002.
    if (watch.on && destination == watch.address) [[unlikely]] {
      // Reads the destination again through the bus, so the report shows what it returns after the
      // write, not the value sent.
      uint32_t back = size == 4 ? bus.read32(destination) : bus.read16(destination);
      if (timing < 0) {
        std::fprintf(stderr,
                     "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X size=%u word=%u/%u "
                     "cnt_h=0x%04X\n",
                     channel, start_destination, destination, source, back, unsigned(size), k, count,
                     unsigned(control));
      } else {
        std::fprintf(stderr,
                     "[dma-watch:timed] mode=%d ch=%d dad=0x%08X src=0x%08X val=0x%08X size=%u word=%u/%u "
                     "cnt_h=0x%04X\n",
                     timing, channel, destination, source, back, unsigned(size), k, count, unsigned(control));
      }
    }
    // Unsigned wraparound makes negative steps work: adding 0xFFFFFFFE moves back by 2. Both
    // addresses are references, so the caller ends up with the ones after the last unit.
    source += static_cast<uint32_t>(source_step);
    destination += static_cast<uint32_t>(destination_step);
  }
}

}  // namespace

const char* dma_ram_implementation() { return "LLE (per-unit DMA bus service)"; }

uint32_t GbaIo::dma_transfer_cost(uint32_t source, uint32_t destination, bool word32, uint32_t count) const {
  if (count == 0 || !bus) return 0;
  return cost(*bus, source, destination, word32 ? 4 : 2, count);
}

// Takes its addresses straight from the registers, not from dma_source and dma_destination, and
// does not write the final ones back.
void GbaIo::run_immediate_dma(int x) {
  if (!bus) return;
  const uint16_t control = control_of(regs, x);
  const uint32_t base = 0xB0 + 12u * static_cast<uint32_t>(x);
  const uint32_t n = unit_count(regs, x);
  const uint8_t size = (control & 0x400) ? 4 : 2;
  // Keeps 28 address bits and aligns to the unit size.
  const uint32_t mask = size == 4 ? 0x0FFFFFFCu : 0x0FFFFFFEu;
  uint32_t source = reg32_of(regs, base) & mask;
  uint32_t destination = reg32_of(regs, base + 4) & mask;
  // copy_units moves both addresses on, while the cost needs where they began.
  const uint32_t start_source = source;
  const uint32_t start_destination = destination;
  dma_runs[x] += 1;
  dma_units[x] += n;
  copy_units(*bus, x, -1, control, source, destination, n, size, step_for(control >> 7, size, size),
             step_for(control >> 5, size, size), immediate_watch());
  dma_steal += cost(*bus, start_source, start_destination, size, n);
  // An immediate transfer runs once; only the enable bit is cleared, so a
  // later enable starts it again whatever the repeat bit says.
  store_control(regs, x, control_of(regs, x) & 0x7FFF);
  if (control & 0x4000) request_irq(static_cast<uint16_t>(kIrqDma0 << x));
}

// Channels with this start timing (bits 12-13) run in order from 0 to 3, each to its end before
// the next one's control is read.
void GbaIo::run_timed_dma(int timing) {
  if (!bus) return;
  for (int x = 0; x < 4; ++x) {
    const uint16_t control = control_of(regs, x);
    if (!(control & 0x8000) || ((control >> 12) & 3) != static_cast<uint32_t>(timing)) continue;
    const uint32_t base = 0xB0 + 12u * static_cast<uint32_t>(x);
    const uint32_t n = unit_count(regs, x);
    const uint8_t size = (control & 0x400) ? 4 : 2;
    // Resumes from the stored addresses, which carry the progress of earlier runs.
    uint32_t source = dma_source[x] & ~uint32_t(size - 1);
    uint32_t destination = dma_destination[x] & ~uint32_t(size - 1);
    dma_steal += cost(*bus, source, destination, size, n);
    copy_units(*bus, x, timing, control, source, destination, n, size, step_for(control >> 7, size, 0),
               step_for(control >> 5, size, size), timed_watch());
    dma_runs[x] += 1;
    dma_units[x] += n;
    dma_source[x] = source;
    if (control & 0x200) {
      // With repeat set, destination mode 3 counts up during the run and then reloads from the
      // register, so each run fills the same area. The other modes carry on from where this run
      // stopped.
      dma_destination[x] = ((control >> 5) & 3) == 3 ? reg32_of(regs, base + 4) & 0x0FFFFFFF : destination;
    } else {
      dma_destination[x] = destination;
      // 0x7DFF clears enable (bit 15) and repeat (bit 9), so the channel does not run at the next
      // event.
      store_control(regs, x, control_of(regs, x) & 0x7DFF);
    }
    if (control & 0x4000) request_irq(static_cast<uint16_t>(kIrqDma0 << x));
  }
}

// Ignores the count register and the destination control: each call moves four words, 16 bytes, to
// one fixed address. The enable bit stays set, so the next call continues from the stored source.
void GbaIo::run_sound_fifo_dma(int x) {
  if (!bus || (x != 1 && x != 2)) return;
  const uint16_t control = control_of(regs, x);
  // 0x3400 is timing 3 together with the word-size bit; both timing bits and the size bit must be
  // set.
  if (!(control & 0x8000) || (control & 0x3400) != 0x3400) return;
  const uint32_t base = 0xB0 + 12u * static_cast<uint32_t>(x);
  // A stored address of 0 counts as not set, and the register is used instead.
  uint32_t source = dma_source[x] ? dma_source[x] : reg32_of(regs, base) & 0x0FFFFFFF;
  uint32_t destination = dma_destination[x] ? dma_destination[x] : reg32_of(regs, base + 4);
  source &= ~3u;
  destination &= ~3u;
  dma_runs[x] += 1;
  dma_units[x] += 4;
  dma_steal += cost(*bus, source, destination, 4, 4);
  // A default Watch is off, so these transfers are not reported.
  static const Watch kNoWatch;
  copy_units(*bus, x, 3, control, source, destination, 4, 4, step_for(control >> 7, 4, 4), 0, kNoWatch);
  dma_source[x] = source;
  dma_destination[x] = destination;
  if (control & 0x4000) request_irq(static_cast<uint16_t>(kIrqDma0 << x));
}

}  // namespace gba
