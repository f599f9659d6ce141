/*
 * Holds the register file of the console's I/O space and carries out the side effects of accessing
 * it. Reads overlay live picture, timer and serial state on the stored bytes; writes go by offset
 * to the code that starts timers, DMA or transfers. The tick functions advance timers and the
 * serial port by elapsed cycles, and the cycles_until functions tell how far a caller may run
 * before the next event. Interrupt sources here end in request_irq(), and code that changes IE, IF
 * or IME has to call update_irq_lines() so that wake_line and irq_line stay true to the registers.
 */
#include "gba/io.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "debug/snapshot.h"
#include "gba/audio.h"
#include "gba/env.h"
#include "gba/ppu.h"

#include "runtime/scheduler.h"  // g_runtime_cycles
#include "runtime/trace.h"      // runtime_current_pc

namespace gba {

// ---- Calls into the picture unit and the sound unit ----
//
// The I/O unit reaches both through pointers; a null one answers as an
// absent unit would.

// The picture unit's current line, dot and VCOUNT; false without one.
bool GbaIo::ppu_timing(uint32_t* line, uint32_t* dot, uint16_t* vcount) const {
  // The three outputs stay unset on false, so callers test the result before using them.
  if (!ppu) return false;
  *line = ppu->line();
  *dot = ppu->dot();
  *vcount = ppu->vcount();
  return true;
}

// A write to BG2's or BG3's reference point (X, or Y when `y`).
void GbaIo::ppu_affine_reference_written(int background, bool y) {
  if (ppu) ppu->note_affine_reference_write(static_cast<uint32_t>(background), y);
}

// A sound register write at 0x60-0xAF, before the register file stores it.
void GbaIo::audio_register_write(uint32_t offset, uint32_t value, int width) {
  // The write paths test audio before calling, so it is used here without a check.
  if (width == 1) {
    audio->write_io8(offset, static_cast<uint8_t>(value));
  } else if (width == 2) {
    audio->write_io16(offset, static_cast<uint16_t>(value));
  } else {
    audio->write_io32(offset, value);
  }
}

// Whether Direct Sound FIFO 0 (A) or 1 (B) wants a refill.
bool GbaIo::audio_fifo_needs_dma(int fifo) { return audio && audio->fifo_needs_dma(fifo); }

// Timer 0 or 1 overflowed: the FIFOs clocked by it take their next sample.
void GbaIo::audio_timer_overflow(int timer) {
  if (audio) audio->timer_overflow(timer);
}

namespace {

// Transfer lengths in cycles, indexed by SIOCNT bit 1 plus twice bit 12. Entry 2 is the longest
// and serves as the limit when a saved countdown is checked.
constexpr uint32_t kSioCycles[4] = {512, 64, 2048, 256};
constexpr uint32_t kPrescale[4] = {1, 64, 256, 1024};
// The same as shifts: the timers divide by them at every device step.
constexpr uint32_t kPrescaleShift[4] = {0, 6, 8, 10};
static_assert(kPrescale[1] == 1u << kPrescaleShift[1] && kPrescale[2] == 1u << kPrescaleShift[2] &&
              kPrescale[3] == 1u << kPrescaleShift[3]);

inline bool is_sio_offset(uint32_t off) { return (off >= 0x120 && off <= 0x12B) || off == 0x134 || off == 0x135; }
inline bool in_sound_range(uint32_t off) { return off >= 0x60 && off <= 0xAF; }

// ---- Capture ring ----

constexpr uint64_t kRingSize = 0x40000;
MmioCapEntry* g_mmio_ring = nullptr;  // allocated on the first capture, kept for the process
// Counts the captures made so far and is not itself a slot. Masking it with kRingSize - 1 gives
// the slot, which works only while the ring size is a power of two.
uint64_t g_mmio_write = 0;

void capture_write(uint32_t offset, uint32_t value, uint32_t width) {
  if (!gba_mmio_cap_enabled()) return;
  if (!g_mmio_ring) {
    g_mmio_ring = new (std::nothrow) MmioCapEntry[kRingSize]();
    // A failed allocation drops this write without counting it, and the next write tries again.
    if (!g_mmio_ring) return;
  }
  g_mmio_ring[g_mmio_write & (kRingSize - 1)] = {g_runtime_cycles, 0x04000000u + offset, value, width,
                                                  runtime_current_pc()};
  ++g_mmio_write;
}

bool verbose_io_warnings() {
  static const bool on = env_flag_on("KORVANE_VERBOSE_IO_WARNINGS");
  return on;
}

// Distinct unhandled accesses already reported, for the whole process.
struct WarningState {
  // Packed by warn_unhandled() from offset, width and direction.
  uint64_t keys[64];
  int count = 0;
  bool suppressed = false;
};
WarningState g_warnings;

}  // namespace

bool gba_mmio_cap_enabled() {
  static const bool on = env_flag_on("KORVANE_MMIO_CAP") || env_non_empty("KORVANE_MMIO_DUMP");
  return on;
}

uint64_t gba_mmio_cap_total() { return g_mmio_write; }

uint64_t gba_mmio_cap_oldest() {
  if (!gba_mmio_cap_enabled()) return 0;
  // After 0x40005 captures the oldest one left is number 5, as 0 to 4 have been overwritten.
  return g_mmio_write < kRingSize ? 0 : g_mmio_write - kRingSize;
}

// Copies up to max_count captures, numbered from the first one ever made. `first` receives the
// number of the first entry copied, which is above `from` when the ring has already dropped the
// entries between; a caller continues at first plus the returned count.
uint64_t gba_mmio_cap_query(uint64_t from, uint64_t max_count, MmioCapEntry* out, uint64_t& first) {
  first = from;
  if (!out || max_count == 0 || !gba_mmio_cap_enabled() || !g_mmio_ring) return 0;
  uint64_t oldest = gba_mmio_cap_oldest();
  uint64_t start = from > oldest ? from : oldest;
  first = start;
  uint64_t total = g_mmio_write;
  if (start >= total) return 0;
  uint64_t n = total - start < max_count ? total - start : max_count;
  for (uint64_t i = 0; i < n; ++i) out[i] = g_mmio_ring[(start + i) & (kRingSize - 1)];
  return n;
}

// ---- Serial device ----

GbaSerialDevice::~GbaSerialDevice() {
  // Goes through the owner so that it drops its pointer to this object.
  if (owner) owner->set_serial_device(nullptr);
}

void GbaSerialDevice::request_irq() {
  if (owner) owner->request_irq(GbaIo::kIrqSerial);
}

// ---- Construction ----

GbaIo::GbaIo() {
  std::memset(regs, 0, sizeof regs);
  // Keys are active low: ten set bits mean that none is pressed.
  store16(0x130, 0x3FF);
  // The high byte of 0x88, so that halfword starts as 0x0200.
  regs[0x89] = 0x02;
}

// Clears the device's owner pointer, so a device that outlives this unit does not call back into
// it.
GbaIo::~GbaIo() { set_serial_device(nullptr); }

// ---- Reads ----

uint8_t GbaIo::read8(uint32_t off) {
  if (off >= kSize) {
    warn_unhandled(off, 0, false, 1);
    return 0;
  }
  // The device answers in halfwords: a read of 0x121 asks for 0x120 and takes the high byte.
  if (serial && is_sio_offset(off)) return static_cast<uint8_t>(serial->sio_read16(off & ~1u) >> (8 * (off & 1)));
  uint32_t line, dot;
  uint16_t vcount;
  switch (off) {
    case 0x004:
      // The low three bits are worked out at the time of the read. With line and VCOUNT at 165,
      // dot 100 and a compare value of 165 in regs[5], they are 1 | 0 | 4 = 5.
      if (ppu_timing(&line, &dot, &vcount))
        return static_cast<uint8_t>((regs[4] & 0xF8) | (line >= 160) | (dot >= 252) << 1 | (vcount == regs[5]) << 2);
      return regs[4];
    case 0x006:
      return ppu_timing(&line, &dot, &vcount) ? static_cast<uint8_t>(vcount) : regs[6];
    case 0x300:
      return regs[0x300] & 1;
    default:
      return regs[off];
  }
}

uint16_t GbaIo::read16(uint32_t off) {
  // Compared with kSize - 2 because off + 2 would wrap for an offset such as 0xFFFFFFFF and pass
  // the test.
  if (off > kSize - 2) {
    warn_unhandled(off, 0, false, 2);
    return 0;
  }
  return read16_register(off);
}

uint32_t GbaIo::read32(uint32_t off) {
  if (off > kSize - 4) {
    warn_unhandled(off, 0, false, 4);
    return 0;
  }
  // Each half follows its own halfword rule, so a word at 0x100 returns the live counter with the
  // control register above it.
  return read16_register(off) | uint32_t(read16_register(off + 2)) << 16;
}

uint16_t GbaIo::read16_register(uint32_t off) {
  if (serial && is_sio_offset(off)) return serial->sio_read16(off);
  uint32_t line, dot;
  uint16_t vcount;
  switch (off) {
    case 0x004:
      if (ppu_timing(&line, &dot, &vcount))
        return static_cast<uint16_t>((reg16(4) & 0xFFF8) | (line >= 160) | (dot >= 252) << 1 |
                                     (vcount == regs[5]) << 2);
      return reg16(4);
    case 0x006:
      return ppu_timing(&line, &dot, &vcount) ? vcount : 0;
    case 0x100:
    case 0x104:
    case 0x108:
    case 0x10C:
      // A write to the same offset sets the reload value, so the running count comes from its own
      // array.
      return timer_counter[(off - 0x100) / 4];
    default:
      return reg16(off);
  }
}

// ---- Writes ----

void GbaIo::write8(uint32_t off, uint8_t value) {
  // Tested before the capture, so writes that a serial device takes do not appear in the ring.
  if (serial && is_sio_offset(off)) {
    uint32_t s = 8 * (off & 1);
    // The mask tells the device which half was written: 0x12 at 0x121 becomes 0x1200 with mask
    // 0xFF00.
    serial->sio_write16(off & ~1u, static_cast<uint16_t>(value << s), static_cast<uint16_t>(0xFF << s));
    return;
  }
  if (off >= kSize) {
    // 0x04000410 is written by the BIOS; keep it in the capture, nothing else.
    if (off == 0x410) {
      capture_write(off, value, 1);
    } else {
      warn_unhandled(off, value, true, 1);
    }
    return;
  }
  capture_write(off, value, 1);
  if (audio && in_sound_range(off)) audio_register_write(off, value, 1);
  switch (off) {
    case 0x130:
    case 0x131:
      return;
    case 0x202:
    case 0x203:
      // A one written to IF clears that bit: 0x09 with 0x01 written leaves 0x08. The lines are
      // recomputed because the last pending request may be gone.
      regs[off] &= static_cast<uint8_t>(~value);
      update_irq_lines();
      return;
    case 0x300:
      regs[0x300] = value & 1;
      return;
    case 0x301:
      halted = true;
      regs[0x301] = value;
      return;
    default:
      regs[off] = value;
      break;
  }
  if (off >= 0x28 && off <= 0x2F) {
    ppu_affine_reference_written(2, off >= 0x2C);
  } else if (off >= 0x38 && off <= 0x3F) {
    ppu_affine_reference_written(3, off >= 0x3C);
  } else if (off == 0x132 || off == 0x133) {
    check_keypad_irq();
  } else if (off >= 0x200 && off < 0x20A) {
    update_irq_lines();
  }
}

void GbaIo::write16(uint32_t off, uint16_t value) {
  if (off > kSize - 2) {
    warn_unhandled(off, value, true, 2);
    return;
  }
  write16_register(off, value, true);
}

void GbaIo::write32(uint32_t off, uint32_t value) {
  if (off > kSize - 4) {
    warn_unhandled(off, value, true, 4);
    return;
  }
  capture_write(off, value, 4);
  if (audio && in_sound_range(off)) {
    audio_register_write(off, value, 4);
    // The word also covers 0x82, where mask 0x77FF keeps bits 11 and 15, the FIFO reset strobes,
    // out of the register file as the halfword path does. The sound unit has already received
    // them.
    if (off == 0x80) {
      store16(0x80, static_cast<uint16_t>(value));
      store16(0x82, static_cast<uint16_t>((value >> 16) & 0x77FF));
    } else {
      store32(off, value);
    }
    return;
  }
  // Everywhere else a word is two halfwords, each with its own rules; the
  // capture already holds the word.
  write16_register(off, static_cast<uint16_t>(value), false);
  // The high half has to come second. In a word to 0x100 the reload value must be in place before
  // the control half starts the timer, and in a word to 0xB8 the DMA count before its control half
  // starts the channel.
  write16_register(off + 2, static_cast<uint16_t>(value >> 16), false);
}

void GbaIo::write16_register(uint32_t off, uint16_t value, bool capture) {
  if (serial && is_sio_offset(off)) {
    serial->sio_write16(off, value, 0xFFFF);
    return;
  }
  if (capture) capture_write(off, value, 2);
  if (audio && in_sound_range(off)) audio_register_write(off, value, 2);
  switch (off) {
    case 0x004:
      // Bits 0-2 are status flags, so the game's values for them are replaced by the stored ones.
      store16(0x004, static_cast<uint16_t>((value & ~7u) | (regs[4] & 7)));
      return;
    case 0x006:
      return;
    case 0x082:
      store16(0x082, value & 0x77FF);
      return;
    case 0x100:
    case 0x104:
    case 0x108:
    case 0x10C:
      timer_reload[(off - 0x100) / 4] = value;
      store16(off, value);
      return;
    case 0x102:
    case 0x106:
    case 0x10A:
    case 0x10E:
      write_timer_control(static_cast<int>((off - 0x102) / 4), value);
      return;
    case 0x0BA:
    case 0x0C6:
    case 0x0D2:
    case 0x0DE:
      // Channels lie 12 bytes apart: 0xD2 gives 24 / 12 = 2.
      write_dma_control(static_cast<int>((off - 0xBA) / 12), value);
      return;
    case 0x128:
      write_siocnt(value);
      return;
    case 0x130:
      return;
    case 0x132:
      store16(0x132, value);
      check_keypad_irq();
      return;
    case 0x202:
      store16(0x202, if_reg() & static_cast<uint16_t>(~value));
      update_irq_lines();
      return;
    default:
      store16(off, value);
      break;
  }
  if (off >= 0x28 && off <= 0x2E) {
    ppu_affine_reference_written(2, off >= 0x2C);
  } else if (off >= 0x38 && off <= 0x3E) {
    ppu_affine_reference_written(3, off >= 0x3C);
  } else if (off >= 0x1FF && off < 0x20A) {
    // The range starts at 0x1FF because a halfword there reaches byte 0x200, the low byte of IE.
    update_irq_lines();
  }
}

// Starts a channel only when its enable bit, bit 15, goes from 0 to 1. Rewriting the control of an
// enabled channel leaves the latched addresses alone, so a repeating transfer keeps its place.
// Start timing 0 (bits 12-13) runs at once; the other timings only latch the addresses here.
void GbaIo::write_dma_control(int x, uint16_t value) {
  uint32_t base = 0xB0 + 12u * static_cast<uint32_t>(x);
  // Taken before the store, which overwrites the old enable bit.
  uint8_t old_high = regs[base + 11];
  store16(base + 10, value);
  if ((old_high & 0x80) || !(value & 0x8000)) return;
  dma_source[x] = reg32(base) & 0x0FFFFFFF;
  dma_destination[x] = reg32(base + 4);
  if (((value >> 12) & 3) == 0) run_immediate_dma(x);
}

// ---- Interrupts and keys ----

void GbaIo::request_irq(uint16_t bits) {
  // IF is set even when IE masks the source; the request then stays pending and raises the lines
  // once IE allows it.
  store16(0x202, if_reg() | bits);
  update_irq_lines();
}

// wake_line ignores IME, as the console leaves halt on an enabled request even with interrupts
// off. IE 8, IF 8 and IME off give wake_line true and irq_line false.
void GbaIo::update_irq_lines() {
  wake_line = (ie() & if_reg()) != 0;
  irq_line = wake_line && ime();
}

void GbaIo::set_keyinput(uint16_t keys) {
  host_keys = keys & 0x3FF;
  // Both sources are active low, so the AND presses a key when either one does: 0x3FE and 0x3FD
  // give 0x3FC, two keys down.
  set_keyinput_register(host_keys & synth_keys);
}

void GbaIo::set_synthesized_keyinput(uint16_t keys) {
  synth_keys = keys & 0x3FF;
  set_keyinput_register(synth_keys & host_keys);
}

void GbaIo::set_keyinput_register(uint16_t keys) {
  uint16_t old = reg16(0x130);
  store16(0x130, keys);
  // Tested only on a change, so a key that stays held does not request the interrupt again with
  // each update.
  if (old != keys) check_keypad_irq();
}

// KEYCNT: bits 0-9 select keys, bit 14 enables the interrupt, bit 15 asks
// for all selected keys (else any) to be pressed.
void GbaIo::check_keypad_irq() {
  uint16_t keycnt = reg16(0x132);
  uint16_t select = keycnt & 0x3FF;
  // An empty selection has to stop here, or "all selected keys" would hold with nothing pressed.
  if (!(keycnt & 0x4000) || select == 0) return;
  uint16_t pressed = static_cast<uint16_t>(~reg16(0x130)) & select;
  // With keys 0 and 1 selected and only key 0 down, pressed is 0x001 against 0x003: a hit for
  // "any" but not for "all".
  bool hit = (keycnt & 0x8000) ? pressed == select : pressed != 0;
  if (hit) request_irq(kIrqKeypad);
}

// ---- Timers ----

void GbaIo::write_timer_control(int i, uint16_t value) {
  // Only a change of bit 7 from 0 to 1 reloads the counter. Changing the prescaler of a running
  // timer keeps both its count and its partial tick.
  bool was_running = timer_control[i] & 0x80;
  timer_control[i] = value;
  store16(0x102 + 4u * static_cast<uint32_t>(i), value);
  if (was_running || !(value & 0x80)) return;
  timer_counter[i] = timer_reload[i];
  timer_prescale[i] = 0;
  store16(0x100 + 4u * static_cast<uint32_t>(i), timer_reload[i]);
}

void GbaIo::timer_sound_hook(int i) {
  // The high byte of SOUNDCNT_H: bit 2 picks the timer for FIFO A, bit 6 the one for B. A value of
  // 0x40 clocks A from timer 0 and B from timer 1.
  uint8_t h = regs[0x83];
  // Both needs are sampled before the overflow lets the FIFOs take a sample; the refills, on DMA
  // channels 1 and 2, run after it.
  bool need_a = i == ((h >> 2) & 1) && audio_fifo_needs_dma(0);
  bool need_b = i == ((h >> 6) & 1) && audio_fifo_needs_dma(1);
  audio_timer_overflow(i);
  if (need_a) run_sound_fifo_dma(1);
  if (need_b) run_sound_fifo_dma(2);
}

// Runs the timers from lowest to highest, because a cascaded timer (control bit 2) counts the
// overflows that the timer below it produced in this same call. A stopped timer passes on 0.
void GbaIo::tick_timers(uint32_t cycles) {
  uint64_t previous_overflows = 0;
  for (int i = 0; i < 4; ++i) {
    uint16_t control = timer_control[i];
    uint64_t overflows = 0;
    if (control & 0x80) {
      uint64_t ticks;
      if (i > 0 && (control & 4)) {
        ticks = previous_overflows;
      } else {
        const uint32_t shift = kPrescaleShift[control & 3];
        // Cycles short of a whole tick carry over to the next call. With prescaler 64, 60 left
        // over plus 10 new cycles make 70: one tick, and 6 stay.
        uint64_t acc = uint64_t(timer_prescale[i]) + cycles;
        ticks = acc >> shift;
        timer_prescale[i] = static_cast<uint32_t>(acc & ((uint64_t{1} << shift) - 1));
      }
      uint32_t counter = timer_counter[i];
      // Ticks up to and including the one that overflows: a counter at 0xFFF0 has room for 16, so
      // 15 ticks stop at 0xFFFF.
      uint32_t room = 0x10000u - counter;
      if (ticks < room) {
        counter += static_cast<uint32_t>(ticks);
      } else {
        ticks -= room;
        uint32_t reload = timer_reload[i];
        // At least 1, as reload is at most 0xFFFF, so the loop below ends and the division has no
        // zero divisor.
        uint32_t period = 0x10000u - reload;
        bool sound_hook = i < 2 && audio;
        if (sound_hook) {
          // The FIFOs take one sample per overflow.
          counter = reload;
          overflows = 1;
          timer_sound_hook(i);
          while (ticks >= period) {
            ticks -= period;
            ++overflows;
            timer_sound_hook(i);
          }
          counter = reload + static_cast<uint32_t>(ticks);
        } else {
          // Counter 0xFFFE, reload 0xFFF0 and 40 ticks: 2 ticks reach the overflow and 38 remain,
          // so with a period of 16 there are 1 + 2 overflows and the counter ends at 0xFFF6.
          overflows = 1 + ticks / period;
          counter = reload + static_cast<uint32_t>(ticks % period);
        }
        // One request stands for all overflows of this call, since IF has a single bit per timer.
        if (control & 0x40) request_irq(static_cast<uint16_t>(kIrqTimer0 << i));
      }
      timer_counter[i] = static_cast<uint16_t>(counter);
      // Keeps the register file in step, as byte reads of the counter are answered from there.
      store16(0x100 + 4u * static_cast<uint32_t>(i), static_cast<uint16_t>(counter));
    }
    previous_overflows = overflows;
  }
}

// Cycles until the first overflow of a timer that counts cycles itself. Cascaded timers are
// skipped, since they move only when the timer below overflows. 0xFFFFFFFF means that no such
// timer is running.
uint32_t GbaIo::cycles_until_next_timer_event() const {
  uint64_t best = UINT64_MAX;
  for (int i = 0; i < 4; ++i) {
    uint16_t control = timer_control[i];
    if (!(control & 0x80) || (i > 0 && (control & 4))) continue;
    // Counter 0xFFFE with prescaler 64 and 60 cycles already held needs 2 * 64 - 60 = 68 cycles.
    int64_t need = int64_t(0x10000 - timer_counter[i]) * kPrescale[control & 3] - int64_t(timer_prescale[i]);
    uint64_t n = need <= 0 ? 1 : static_cast<uint64_t>(need);
    if (n < best) best = n;
  }
  if (best == UINT64_MAX || best > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  // The result is at least 1, so a caller that steps by it makes progress.
  return best == 0 ? 1 : static_cast<uint32_t>(best);
}

// ---- Serial port ----

void GbaIo::write_siocnt(uint16_t value) {
  uint8_t old_low = regs[0x128];
  store16(0x128, value);
  // Starts only with bits 0 (internal clock) and 7 (start) both set, bit 7 clear before and no
  // transfer running. Writing the register again during a transfer does not restart the countdown.
  if ((value & 0x81) != 0x81 || (old_low & 0x80) || sio_active) return;
  // 0x1083 has bits 1 and 12 set: index 1 + 2 = 3, which is 256 cycles.
  sio_countdown = kSioCycles[((value >> 1) & 1) + 2 * ((value >> 12) & 1)];
  sio_active = true;
}

void GbaIo::tick_sio(uint32_t cycles) {
  // An attached device keeps its own time, and the countdown below is left alone.
  if (serial) {
    serial->sio_tick(cycles);
    return;
  }
  if (!sio_active) return;
  if (sio_countdown > cycles) {
    sio_countdown -= cycles;
    return;
  }
  // No partner answers: the transfer reads all ones.
  sio_active = false;
  sio_countdown = 0;
  // Clearing bit 7 also lets the next write that sets it start a new transfer.
  regs[0x128] &= 0x7F;
  store32(0x120, 0xFFFFFFFFu);
  if (reg16(0x128) & 0x4000) request_irq(kIrqSerial);
}

uint32_t GbaIo::cycles_until_next_sio_event() const {
  if (serial) return serial->sio_cycles_until_next_event();
  if (sio_active) return sio_countdown > 1 ? sio_countdown : 1;
  return 0xFFFFFFFFu;
}

void GbaIo::set_serial_device(GbaSerialDevice* device) {
  if (device == serial) return;
  // Thrown before anything changes, so both devices and the current transfer stay as they were.
  if (device && device->owner) throw std::logic_error("serial device already belongs to a GBA");
  if (serial) {
    GbaSerialDevice* old = serial;
    // Both links are cut before the call, so the old device already finds itself detached in
    // connection_changed().
    serial = nullptr;
    old->owner = nullptr;
    old->connection_changed();
  }
  sio_active = false;
  sio_countdown = 0;
  serial = device;
  if (device) {
    device->owner = this;
    device->connection_changed();
  }
}

// Rebuilds the transfer from SIOCNT alone. The register does not tell how many cycles had passed,
// so the countdown starts again at its full length. With a serial device attached nothing is
// restarted, as the device does the timing.
void GbaIo::restart_sio_from_register() {
  uint16_t siocnt = reg16(0x128);
  sio_active = false;
  sio_countdown = 0;
  // An internal-clock transfer in progress when the state was taken.
  if (serial || (siocnt & 0x81) != 0x81) return;
  sio_countdown = kSioCycles[((siocnt >> 1) & 1) + 2 * ((siocnt >> 12) & 1)];
  sio_active = true;
}

// ---- Unhandled accesses ----

void GbaIo::warn_unhandled(uint32_t offset, uint32_t value, bool is_write, uint8_t width) {
  // Counted ahead of the filters, so silent and repeated accesses are included.
  ++io_unhandled;
  if (!verbose_io_warnings() || g_warnings.suppressed) return;
  // A halfword write at offset 0x800 gives 0x08000201. The value is left out, so different values
  // written to one place are reported once.
  uint64_t key = uint64_t(offset) << 16 | uint64_t(width) << 8 | (is_write ? 1u : 0u);
  for (int i = 0; i < g_warnings.count; ++i)
    if (g_warnings.keys[i] == key) return;
  if (g_warnings.count < 64) {
    g_warnings.keys[g_warnings.count++] = key;
    std::fprintf(stderr, "[gba:io] unhandled %s%u @ 0x%08x = 0x%x pc=0x%08x cycles=%llu\n", is_write ? "W" : "R",
                 unsigned(width), 0x04000000u + offset, is_write ? value : 0u, runtime_current_pc(),
                 static_cast<unsigned long long>(g_runtime_cycles));
    return;
  }
  // Reached by the 65th distinct access; from then on the test at the top returns early.
  g_warnings.suppressed = true;
  std::fprintf(stderr,
               "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled counter remains "
               "available\n");
}

// ---- Save state ----

void GbaIo::serialize(korvane::debug::SnapshotWriter& w) const {
  // The order of these fields is the format. deserialize() reads them in the same order and the
  // size constants below are computed from it, so inserting a field in the middle would misread
  // existing states.
  w.raw(regs, kSize);
  w.byte(halted ? 1 : 0);
  w.u64(io_unhandled);
  for (uint64_t v : dma_runs) w.u64(v);
  for (uint64_t v : dma_units) w.u64(v);
  for (uint16_t v : timer_reload) w.u16(v);
  for (uint16_t v : timer_counter) w.u16(v);
  for (uint16_t v : timer_control) w.u16(v);
  for (uint32_t v : timer_prescale) w.u32(v);
  for (uint32_t v : dma_source) w.u32(v);
  for (uint32_t v : dma_destination) w.u32(v);
  // The serial transfer in progress, so a state taken mid-transfer finishes it.
  w.byte(sio_active ? 1 : 0);
  w.u32(sio_countdown);
}

namespace {

// An IO_0 body: registers, halted, nine u64, twelve u16, twelve u32, and
// the serial transfer appended later (active flag, countdown).
constexpr size_t kIoOlderSize = GbaIo::kSize + 1 + 9 * 8 + 12 * 2 + 12 * 4;
constexpr size_t kIoFullSize = kIoOlderSize + 1 + 4;
// The prescale counts start kSize + 97 bytes in: 1 for halted, 72 for the u64 values and 24 for
// the u16 values.
constexpr size_t kIoPrescaleAt = GbaIo::kSize + 1 + 9 * 8 + 12 * 2;

uint32_t le32_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The counters a run can reach: a timer's prescale count stays below the
// largest prescaler, a transfer's countdown below the longest transfer.
bool io_counters_in_range(const uint8_t* body, size_t size) {
  // A prescale count of 1023 passes and 1024 does not. The countdown may equal its limit of 2048,
  // because a transfer starts at the full length.
  for (int i = 0; i < 4; ++i) {
    if (le32_at(body + kIoPrescaleAt + 4 * i) >= kPrescale[3]) return false;
  }
  if (size == kIoFullSize) {
    const uint8_t active = body[kIoOlderSize];
    const uint32_t countdown = le32_at(body + kIoOlderSize + 1);
    if (active > 1 || countdown > kSioCycles[2]) return false;
  }
  return true;
}

}  // namespace

// The body carries no version: its exact length tells the two layouts apart, and another length is
// refused.
bool GbaIo::deserialize(korvane::debug::SnapshotReader& r) {
  // Checked whole before anything changes; a refused body leaves the unit
  // as it was.
  const size_t n = r.remaining();
  if ((n != kIoFullSize && n != kIoOlderSize) || r.cur == nullptr || !io_counters_in_range(r.cur, n)) {
    r.ok = false;
    return false;
  }
  r.raw(regs, kSize);
  halted = r.byte() != 0;
  io_unhandled = r.u64();
  for (auto& v : dma_runs) v = r.u64();
  for (auto& v : dma_units) v = r.u64();
  for (auto& v : timer_reload) v = r.u16();
  for (auto& v : timer_counter) v = r.u16();
  for (auto& v : timer_control) v = r.u16();
  for (auto& v : timer_prescale) v = r.u32();
  for (auto& v : dma_source) v = r.u32();
  for (auto& v : dma_destination) v = r.u32();
  if (n == kIoFullSize) {
    sio_active = r.byte() != 0;
    sio_countdown = r.u32();
  } else {
    // An older body: restart a transfer its SIOCNT shows in progress.
    restart_sio_from_register();
  }
  // The lines are not saved; they follow from the IE, IF and IME just loaded.
  update_irq_lines();
  return r.ok;
}

// ---- Fingerprints ----

uint64_t GbaIo::cosim_hash() const {
  // Runs the FNV-1a step over the registers, the halt flag, the timers and the latched DMA
  // addresses. Access and DMA totals and the serial countdown stay out, so two units that differ
  // only in those hash alike.
  uint64_t h = 0x14650FB0739D0383ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  };
  for (uint8_t b : regs) mix(b);
  mix(halted ? 1 : 0);
  auto mix16 = [&](const uint16_t* v) {
    // Values go in low byte first by shifting, so the result does not depend on the host's byte
    // order.
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(v[i])), mix(static_cast<uint8_t>(v[i] >> 8));
  };
  auto mix32 = [&](const uint32_t* v) {
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) mix(static_cast<uint8_t>(v[i] >> (8 * k)));
  };
  mix16(timer_reload);
  mix16(timer_counter);
  mix16(timer_control);
  mix32(timer_prescale);
  mix32(dma_source);
  mix32(dma_destination);
  return h;
}

// Writes one line of text and returns its length without the terminating NUL. A text that lacks
// the final newline was cut to fit the buffer.
int GbaIo::cosim_dump(char* buffer, int size) const {
  if (!buffer || size <= 0) return 0;
  int len = 0;
  bool full = false;
  buffer[0] = '\0';
  // Appends one piece only while it fits whole; the first that does not ends
  // the text.
  auto piece = [&](const char* fmt, auto... args) {
    if (full) return;
    int room = size - len;
    int n = std::snprintf(buffer + len, static_cast<size_t>(room), fmt, args...);
    // snprintf returns the length the piece wanted. n equal to room already means a lost
    // character, since the NUL needs a place too; putting the terminator back at len removes the
    // partial piece.
    if (n < 0 || n >= room) {
      buffer[len] = '\0';
      full = true;
      return;
    }
    len += n;
  };
  piece("ie %04x if %04x ime %d dispstat %04x waitcnt %04x halted %d", unsigned(ie()), unsigned(if_reg()),
        int(ime()), unsigned(dispstat()), unsigned(waitcnt()), int(halted));
  for (int i = 0; i < 4; ++i)
    piece(" t%d_cnt %04x t%d_rld %04x t%d_ctl %04x t%d_acc %08x", i, unsigned(timer_counter[i]), i,
          unsigned(timer_reload[i]), i, unsigned(timer_control[i]), i, unsigned(timer_prescale[i]));
  for (int i = 0; i < 4; ++i) piece(" d%d_src %08x d%d_dst %08x", i, unsigned(dma_source[i]), i, unsigned(dma_destination[i]));
  piece("%s", "\n");
  return len;
}

}  // namespace gba
