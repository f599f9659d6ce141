// The console's memory bus: all guest memory, the memory-control register,
// a wait table, and every device of the console as a member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "armv4t/bus.h"
#include "gba/audio.h"
#include "gba/gpio.h"
#include "gba/gyro.h"
#include "gba/io.h"
#include "gba/mapper.h"
#include "gba/mp2k.h"
#include "gba/rtc.h"
#include "gba/save.h"
#include "gba/solar.h"
#include "runtime/runtime_arm.h"

namespace korvane::debug {
class SnapshotReader;
class SnapshotWriter;
}  // namespace korvane::debug

// Optional replacements of a ROM halfword or word read: called with the
// address, the value read and a pointer preset to that value; a non-zero
// result returns what the hook left behind. Null = off; the run driver
// resets them.
extern int (*g_rom_read16_override)(uint32_t address, uint16_t value, uint16_t* out);
extern int (*g_rom_read32_override)(uint32_t address, uint32_t value, uint32_t* out);

namespace gba {

// The last OAM generation given out (GbaBus::note_oam_written).
extern uint64_t g_oam_write_serial;
// The last palette generation given out (GbaBus::note_palette_written).
extern uint64_t g_palette_write_serial;

class GbaBios;

// Watches guest writes and I/O reads (diagnosis); nothing installs one by
// default. Region codes: EWRAM 0, IWRAM 1, PAL 2, VRAM 3, OAM 4, other 5.
class BusObserver {
 public:
  virtual ~BusObserver() {}
  // True drops the write.
  virtual bool on_write(uint8_t region_code, uint32_t offset, uint32_t address, uint8_t width, uint32_t old_value,
                        uint32_t new_value) = 0;
  virtual void on_io_read(uint32_t address) = 0;
};

class MemoryBus : public armv4t::Bus {
 public:
  virtual void log_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) = 0;
};

class GbaBus final : public MemoryBus {
 public:
  static constexpr uint32_t kEwramSize = 0x40000;
  static constexpr uint32_t kIwramSize = 0x8000;
  static constexpr uint32_t kPaletteSize = 0x400;
  static constexpr uint32_t kVramSize = 0x18000;
  static constexpr uint32_t kOamSize = 0x400;
  static constexpr uint32_t kMemctlReset = 0x0D000020;

  GbaBus();
  ~GbaBus() override;
  GbaBus(const GbaBus&) = delete;
  GbaBus& operator=(const GbaBus&) = delete;

  // Accesses are aligned to their width, so each stays inside its memory
  // block; save memory is a byte device and takes the address as given.
  uint8_t read8(uint32_t address) override;
  uint16_t read16(uint32_t address) override;
  uint32_t read32(uint32_t address) override;
  void write8(uint32_t address, uint8_t value) override;
  void write16(uint32_t address, uint16_t value) override;
  void write32(uint32_t address, uint32_t value) override;
  uint32_t access_cycles(uint32_t address, uint8_t width, bool sequential) const override;
  uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const override;
  int prefetch_stall(int cycles, uint32_t pc, bool thumb) override;
  void log_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) override;

  // read32 / read16 of an instruction fetch. Internal work RAM and plain
  // cartridge ROM (past the header, outside the mapper's window, no read
  // override) are read here; every other address takes read32 / read16.
  uint32_t fetch32(uint32_t pc) {
    const uint32_t a = pc & ~3u;
    if ((a >> 24) == 0x03) return load_host<uint32_t>(iwram + (a & 0x7FFF));
    if (plain_rom_fetch(a, 4) && g_rom_read32_override == nullptr) return load_host<uint32_t>(rom + (a & 0x01FFFFFFu));
    if ((a >> 24) == 0x02) return load_host<uint32_t>(ewram + (a & 0x3FFFF));
    return read32(pc);
  }
  uint16_t fetch16(uint32_t pc) {
    const uint32_t a = pc & ~1u;
    if ((a >> 24) == 0x03) return load_host<uint16_t>(iwram + (a & 0x7FFF));
    if (plain_rom_fetch(a, 2) && g_rom_read16_override == nullptr) return load_host<uint16_t>(rom + (a & 0x01FFFFFFu));
    if ((a >> 24) == 0x02) return load_host<uint16_t>(ewram + (a & 0x3FFFF));
    return read16(pc);
  }

  // The ROM-window offsets [first, end) whose reads are the image's bytes as
  // they stand in the regions without EEPROM (0x08-0x0C): past the GPIO
  // registers and the mapper's pages while it is on, inside the image;
  // empty without a ROM.
  struct PlainRomSpan {
    uint32_t first;
    uint32_t end;
  };
  PlainRomSpan plain_rom_span() const {
    if (rom == nullptr) return {0, 0};
    const uint32_t first =
        mapper.enabled && GbaMatrixMemory::kApertureSize > 0x100u ? GbaMatrixMemory::kApertureSize : 0x100u;
    const uint32_t end = mapper.physical_size < 0x02000000u ? static_cast<uint32_t>(mapper.physical_size) : 0x02000000u;
    return {first, end};
  }

  // The open-bus word: what the CPU's prefetch holds while executing `pc`.
  uint32_t prefetch_word(uint32_t pc, bool thumb) const;

  // Attaches a ROM (not copied) and configures every cartridge device for it.
  void set_rom(const uint8_t* data, size_t size);
  // Attaches the ROM `other` has, configured as set_rom would, but with what
  // other's own attachment found in the image (the clock's marker, the sound
  // engines): a second bus over one image skips the passes over all of it.
  void set_rom_as(const GbaBus& other);

  // Derives the table in use from the stored WAITCNT and the EWRAM setting
  // the table holds; after a state load.
  void refresh_waitstates();
  // Binds this bus's wait writes to `table` (the runtime's shared one), or
  // back to its own table with null.
  void bind_wait_table(RuntimeWaitTable* table);
  static GbaBus* wait_table_owner();

  uint32_t memctl_read(uint32_t byte_index, uint8_t width) const;
  void memctl_write(uint32_t byte_index, uint32_t value, uint8_t width);
  // The WAITCNT rule after the I/O unit took a write at `io_offset`.
  void note_io_write(uint32_t io_offset, uint8_t width);

  // A direct copy between EWRAM and IWRAM; refuses overlapping or
  // out-of-block ranges and any copy while an observer is installed.
  bool dma_copy_ram(uint32_t source, uint32_t destination, uint32_t length);

  void serialize(korvane::debug::SnapshotWriter& writer) const;
  bool deserialize(korvane::debug::SnapshotReader& reader);

  const GbaBios* bios = nullptr;
  const uint8_t* rom = nullptr;
  uint64_t rom_size = 0;
  bool in_bios = true;
  bool shadow_flag = false;
  uint32_t bios_latch = 0;
  uint32_t cpu_pc = 0;
  bool cpu_thumb = false;
  RuntimeWaitTable own_waits;
  RuntimeWaitTable* waits = &own_waits;
  uint32_t memctl = kMemctlReset;

  // One block, in save-state order.
  uint8_t ewram[kEwramSize];
  uint8_t iwram[kIwramSize];
  uint8_t palette[kPaletteSize];
  uint8_t vram[kVramSize];
  uint8_t oam[kOamSize];
  // Moves whenever OAM may have changed (every OAM write of the CPU or DMA,
  // a state load): the picture unit's sprite index follows OAM by it. Its
  // values are unique in the process, so two buses never share one.
  uint64_t oam_generation = 0;
  // For whoever writes oam[] directly.
  void note_oam_written() { oam_generation = ++g_oam_write_serial; }
  // The same for palette RAM (the picture unit's colour table follows it).
  uint64_t palette_generation = 0;
  void note_palette_written() { palette_generation = ++g_palette_write_serial; }

  GbaIo io;
  GbaAudio audio;
  GbaSave save;
  GbaMatrixMemory mapper;
  GbaRtc rtc;
  GbaGyro gyro;
  GpioPort gpio;
  GbaSolarSensor solar;
  bool solar_enabled = false;
  uint32_t last_bios_word = 0;
  uint64_t unmapped_count = 0;
  BusObserver* observer = nullptr;

 private:
  // What set_rom's passes over an image found, and for which image.
  struct RomScan {
    const uint8_t* rom = nullptr;
    uint64_t size = 0;
    bool clock = false;
    std::vector<Mp2kSig> engines;
  };
  void attach_rom(const uint8_t* data, size_t size, const RomScan* known);
  void attach_audio_to_io();
  RomScan scanned_;
  void serialize_clock(korvane::debug::SnapshotWriter& writer) const;
  void deserialize_clock(korvane::debug::SnapshotReader& reader);

  template <class T>
  static T load_host(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  bool plain_rom_fetch(uint32_t a, uint32_t width) const {
    const uint32_t off = a & 0x01FFFFFFu;
    const PlainRomSpan span = plain_rom_span();
    return (a >> 24) - 0x08u <= 4u && off >= span.first && off + width <= span.end;
  }

  // Kept out of line so the RAM paths of the six accessors stay small.
  [[gnu::noinline]] uint32_t bios_read(uint32_t address, uint8_t width);
  [[gnu::noinline]] uint32_t io_read(uint32_t address, uint8_t width);
  [[gnu::noinline]] uint32_t rom_read(uint32_t address, uint8_t width);
  [[gnu::noinline]] uint32_t save_read(uint32_t address, uint8_t width);
  [[gnu::noinline]] uint32_t open_bus_read(uint32_t address, uint8_t width);
  [[gnu::noinline]] void io_write(uint32_t address, uint32_t value, uint8_t width);
  [[gnu::noinline]] void rom_write(uint32_t address, uint32_t value, uint8_t width);
  [[gnu::noinline]] void save_write(uint32_t address, uint32_t value, uint8_t width);
  uint32_t rom_open_bus(uint32_t offset, uint8_t width) const;
  // Offers a write to the observer; true when it dropped the write.
  bool observer_drops(uint32_t address, uint8_t width, uint32_t value);
  // A write while an observer is installed: offered first, then done.
  [[gnu::noinline]] void observed_write(uint32_t address, uint32_t value, uint8_t width);
  void write8_direct(uint32_t address, uint8_t value);
  // The halfword and word accesses differ only in their width.
  template <class T>
  T read_wide(uint32_t address);
  template <class T>
  void write_wide_direct(uint32_t address, T value);
  // End of background VRAM for byte writes, by the current display mode.
  uint32_t bg_vram_limit() const { return (io.regs[0] & 7) >= 3 ? 0x14000u : 0x10000u; }
};

}  // namespace gba
