// The console's I/O register file (0x04000000-0x040003FF) and the hidden
// state behind it: interrupts, timers, keys, the serial port, the DMA
// channels' internal registers, the halt flag, and a capture ring of I/O
// writes for diagnosis.
#pragma once

#include <cstdint>

namespace armv4t {
class Bus;
}

namespace korvane::debug {
class SnapshotReader;
class SnapshotWriter;
}  // namespace korvane::debug

namespace gba {

class GbaAudio;
class GbaIo;
class GbaPpu;

// A link-cable partner. A device takes over the serial registers it is
// attached for; nothing in this program attaches one.
class GbaSerialDevice {
 public:
  virtual ~GbaSerialDevice();
  virtual uint16_t sio_read16(uint32_t offset) = 0;
  virtual void sio_write16(uint32_t offset, uint16_t value, uint16_t mask) = 0;
  virtual void sio_tick(uint32_t cycles) = 0;
  virtual uint32_t sio_cycles_until_next_event() = 0;
  virtual void connection_changed() {}

  // Raises the serial interrupt on the owner, when attached.
  void request_irq();

  GbaIo* owner = nullptr;
};

// One captured I/O write.
struct MmioCapEntry {
  uint64_t cycle;
  uint32_t address;
  uint32_t value;
  uint32_t width;
  uint32_t pc;
};

bool gba_mmio_cap_enabled();
uint64_t gba_mmio_cap_total();
uint64_t gba_mmio_cap_oldest();
// Copies up to `max_count` entries from sequence max(from, oldest) on;
// `first` receives the first sequence copied.
uint64_t gba_mmio_cap_query(uint64_t from, uint64_t max_count, MmioCapEntry* out, uint64_t& first);

// How DMA reaches RAM, for the start-up report.
const char* dma_ram_implementation();

class GbaIo {
 public:
  static constexpr uint32_t kSize = 0x400;
  static constexpr uint32_t kWaitcnt = 0x204;

  // Interrupt request bits.
  static constexpr uint16_t kIrqVBlank = 0x0001;
  static constexpr uint16_t kIrqHBlank = 0x0002;
  static constexpr uint16_t kIrqVCount = 0x0004;
  static constexpr uint16_t kIrqTimer0 = 0x0008;
  static constexpr uint16_t kIrqSerial = 0x0080;
  static constexpr uint16_t kIrqDma0 = 0x0100;
  static constexpr uint16_t kIrqKeypad = 0x1000;

  GbaIo();
  ~GbaIo();
  GbaIo(const GbaIo&) = delete;
  GbaIo& operator=(const GbaIo&) = delete;

  // Offsets are relative to 0x04000000.
  uint8_t read8(uint32_t offset);
  uint16_t read16(uint32_t offset);
  uint32_t read32(uint32_t offset);
  void write8(uint32_t offset, uint8_t value);
  void write16(uint32_t offset, uint16_t value);
  void write32(uint32_t offset, uint32_t value);

  uint16_t ie() const { return reg16(0x200); }
  uint16_t if_reg() const { return reg16(0x202); }
  bool ime() const { return (regs[0x208] & 1) != 0; }
  // As stored; the live bits come with read16(0x004).
  uint16_t dispstat() const { return reg16(0x004); }
  uint16_t waitcnt() const { return reg16(kWaitcnt); }

  void request_irq(uint16_t bits);
  bool irq_pending() const { return ime() && (ie() & if_reg()) != 0; }
  // Recomputes `wake_line` and `irq_line` from the registers; the unit does
  // it after every change of IE, IF or IME.
  void update_irq_lines();

  void tick_timers(uint32_t cycles);
  uint32_t cycles_until_next_timer_event() const;
  void tick_sio(uint32_t cycles);
  uint32_t cycles_until_next_sio_event() const;

  // Active-low key bits; a key counts as pressed when either source presses it.
  void set_keyinput(uint16_t keys);
  void set_synthesized_keyinput(uint16_t keys);

  // Throws std::logic_error when the device belongs to another unit.
  void set_serial_device(GbaSerialDevice* device);

  void warn_unhandled(uint32_t offset, uint32_t value, bool is_write, uint8_t width);

  // DMA (dma.cpp).
  void run_immediate_dma(int channel);
  void run_timed_dma(int timing);
  void run_sound_fifo_dma(int channel);
  uint32_t dma_transfer_cost(uint32_t source, uint32_t destination, bool word32, uint32_t count) const;

  void serialize(korvane::debug::SnapshotWriter& writer) const;
  bool deserialize(korvane::debug::SnapshotReader& reader);

  // Fingerprints for comparing two emulations.
  uint64_t cosim_hash() const;
  int cosim_dump(char* buffer, int size) const;

  GbaSerialDevice* serial = nullptr;
  GbaPpu* ppu = nullptr;
  armv4t::Bus* bus = nullptr;
  GbaAudio* audio = nullptr;
  uint8_t regs[kSize];
  bool halted = false;
  uint16_t host_keys = 0x3FF;
  uint16_t synth_keys = 0x3FF;
  uint64_t io_unhandled = 0;
  uint64_t dma_runs[4] = {};
  uint64_t dma_units[4] = {};
  uint16_t timer_reload[4] = {};
  uint16_t timer_counter[4] = {};
  uint16_t timer_control[4] = {};
  uint32_t timer_prescale[4] = {};
  uint32_t dma_source[4] = {};
  uint32_t dma_destination[4] = {};
  bool sio_active = false;
  uint32_t sio_countdown = 0;
  uint32_t dma_steal = 0;
  // IE AND IF non-zero: ends HALT.
  bool wake_line = false;
  // IME and the wake line: an interrupt is due.
  bool irq_line = false;

 private:
  uint16_t reg16(uint32_t offset) const { return static_cast<uint16_t>(regs[offset] | regs[offset + 1] << 8); }
  uint32_t reg32(uint32_t offset) const { return reg16(offset) | uint32_t(reg16(offset + 2)) << 16; }
  void store16(uint32_t offset, uint16_t value) {
    regs[offset] = static_cast<uint8_t>(value);
    regs[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  void store32(uint32_t offset, uint32_t value) {
    store16(offset, static_cast<uint16_t>(value));
    store16(offset + 2, static_cast<uint16_t>(value >> 16));
  }
  uint16_t read16_register(uint32_t offset);
  void write16_register(uint32_t offset, uint16_t value, bool capture);
  void write_dma_control(int channel, uint16_t value);
  void write_timer_control(int timer, uint16_t value);
  void write_siocnt(uint16_t value);
  void set_keyinput_register(uint16_t keys);
  void check_keypad_irq();
  void after_irq_register_write(uint32_t offset, uint32_t width);
  void timer_sound_hook(int timer);
  void restart_sio_from_register();

  // Calls into the picture unit and the sound unit; each does nothing (or
  // answers as if the unit were absent) until that unit is wired in.
  bool ppu_timing(uint32_t* line, uint32_t* dot, uint16_t* vcount) const;
  void ppu_affine_reference_written(int background, bool y);
  void audio_register_write(uint32_t offset, uint32_t value, int width);
  bool audio_fifo_needs_dma(int fifo);
  void audio_timer_overflow(int timer);

};

}  // namespace gba
