/*
 * Routes guest loads and stores by the top byte of the address to work RAM, video memory, I/O
 * registers, cartridge or save memory, and falls back to open-bus values where nothing answers.
 * Reads and writes come in a byte path and a templated halfword/word path; with an observer set,
 * writes first pass through it and may be dropped. Writes to WAITCNT and to the memory control
 * word also update the wait table, which lives in the bus or in an external table bound to it.
 * Attaching a ROM configures the mapper, GPIO devices and audio, and the save state carries
 * memory, clock, mapper, waits and port.
 */
#include "gba/bus.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/snapshot.h"
#include "gba/bios.h"
#include "gba/memory_map.h"
#include "gba/waits.h"

// load() and store() copy raw bytes, so a halfword or word has the guest's value only if the host
// orders bytes the same way.
static_assert(std::endian::native == std::endian::little, "guest memory is accessed with host loads");

// Hooks that may replace a value fetched from mapped ROM. They get the aligned guest address and
// the original value; a nonzero return makes the bus use *out, zero keeps the original. Byte
// reads, GPIO, EEPROM and open-bus results do not pass through them, nor do the fetches in
// prefetch_word().
int (*g_rom_read16_override)(uint32_t address, uint16_t value, uint16_t* out) = nullptr;
int (*g_rom_read32_override)(uint32_t address, uint32_t value, uint32_t* out) = nullptr;

namespace gba {
namespace {

// The bus last bound to an external wait table, or null. bind_wait_table() uses it to find the bus
// that has to give its table up.
GbaBus* g_wait_table_owner = nullptr;

// memcpy rather than a pointer cast, because guest memory is a byte array and a cast would break
// the aliasing rules.
template <class T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The upper 32 KiB window of VRAM repeats the 32 KiB below it.
inline uint32_t vram_offset(uint32_t address) {
  // VRAM is 96 KiB inside a 128 KiB mirror. For example 0x06018000 gives 0x18000, which folds to
  // 0x10000, while 0x06017FFF stays at 0x17FFF.
  uint32_t off = address & 0x1FFFF;
  return off >= 0x18000 ? off - 0x8000 : off;
}

// Picks the addressed part out of a 32-bit bus word. With word 0x11223344 and an address ending in
// 2, a byte read gives 0x22 and a halfword read 0x1122. Bit 0 of the address is ignored for
// halfwords.
inline uint32_t narrow(uint32_t word, uint32_t address, uint8_t width) {
  if (width == 1) return (word >> (8 * (address & 3))) & 0xFF;
  if (width == 2) return (word >> (8 * (address & 2))) & 0xFFFF;
  return word;
}

// Whether a ROM-window offset lies in the GPIO registers for this width
// (bytes 0xC4-0xC9).
inline bool in_gpio_window(uint32_t offset, uint8_t width) { return offset - 0xC4u <= 6u - width; }

}  // namespace

uint64_t g_oam_write_serial = 0;
uint64_t g_palette_write_serial = 0;

// Clearing the memories changes palette and OAM just as a guest write would, so both are noted
// here too.
GbaBus::GbaBus() {
  note_oam_written();
  note_palette_written();
  std::memset(ewram, 0, sizeof ewram);
  std::memset(iwram, 0, sizeof iwram);
  std::memset(palette, 0, sizeof palette);
  std::memset(vram, 0, sizeof vram);
  std::memset(oam, 0, sizeof oam);
  waits_reset(own_waits);
  attach_audio_to_io();
}

// Without this, a later bind_wait_table() on another bus would follow a pointer to a destroyed
// one.
GbaBus::~GbaBus() {
  if (g_wait_table_owner == this) g_wait_table_owner = nullptr;
}

// io holds a pointer to this object's own audio member, so the link is valid only for this object
// at this address.
void GbaBus::attach_audio_to_io() { io.audio = &audio; }

// The real-time clock's block of the save state; the body's length and the
// clock's fields are checked before it is read.
void GbaBus::serialize_clock(korvane::debug::SnapshotWriter& w) const { rtc.serialize(w); }
void GbaBus::deserialize_clock(korvane::debug::SnapshotReader& r) { rtc.deserialize(r); }

// ---- Reads ----

uint8_t GbaBus::read8(uint32_t a) {
  switch (a >> 24) {
    case 0x02:
      return ewram[a & 0x3FFFF];
    case 0x03:
      return iwram[a & 0x7FFF];
    case 0x05:
      return palette[a & 0x3FF];
    case 0x06:
      return vram[vram_offset(a)];
    case 0x07:
      return oam[a & 0x3FF];
    case 0x00:
      if (a < 0x4000) return static_cast<uint8_t>(bios_read(a, 1));
      break;
    case 0x04:
      return static_cast<uint8_t>(io_read(a, 1));
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
      return static_cast<uint8_t>(rom_read(a, 1));
    case 0x0E:
    case 0x0F:
      return static_cast<uint8_t>(save_read(a, 1));
    default:
      break;
  }
  return static_cast<uint8_t>(open_bus_read(a, 1));
}

// Halfword and word reads are forced to their natural alignment, so a word read at 0x03000006
// loads from 0x03000004. The loaded word is returned unrotated.
template <class T>
[[gnu::always_inline]] inline T GbaBus::read_wide(uint32_t address) {
  constexpr uint8_t width = sizeof(T);
  const uint32_t a = address & ~uint32_t{width - 1u};
  switch (a >> 24) {
    case 0x02:
      return load<T>(ewram + (a & 0x3FFFF));
    case 0x03:
      return load<T>(iwram + (a & 0x7FFF));
    case 0x05:
      return load<T>(palette + (a & 0x3FF));
    case 0x06:
      return load<T>(vram + vram_offset(a));
    case 0x07:
      return load<T>(oam + (a & 0x3FF));
    case 0x00:
      if (a < 0x4000) return static_cast<T>(bios_read(a, width));
      break;
    case 0x04:
      return static_cast<T>(io_read(a, width));
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
      return static_cast<T>(rom_read(a, width));
    case 0x0E:
    case 0x0F:
      // Save memory gets the unaligned address, since it delivers a single byte and the low
      // address bits choose which one.
      return static_cast<T>(save_read(address, width));
    default:
      break;
  }
  return static_cast<T>(open_bus_read(a, width));
}

uint16_t GbaBus::read16(uint32_t address) { return read_wide<uint16_t>(address); }
uint32_t GbaBus::read32(uint32_t address) { return read_wide<uint32_t>(address); }

uint32_t GbaBus::bios_read(uint32_t a, uint8_t width) {
  // BIOS contents are visible only while in_bios is set. Otherwise the read yields the matching
  // part of the latched word, as it also does with no BIOS attached.
  if (!bios || !in_bios) return narrow(bios_latch, a, width);
  if (width == 1) return bios->read8(a);
  if (width == 2) return bios->read16(a);
  // Only word reads update last_bios_word, which is part of the save state.
  last_bios_word = bios->read32(a);
  return last_bios_word;
}

uint32_t GbaBus::io_read(uint32_t a, uint8_t width) {
  uint32_t off = a - 0x04000000u;
  if (observer) observer->on_io_read(a);
  // Only the low 16 bits of the offset are compared, so the memory control register repeats every
  // 64 KiB: 0x04010800 reaches it as well as 0x04000800.
  if ((off & 0xFFFC) == 0x800) return memctl_read(off & 3, width);
  if (width == 1) return io.read8(off);
  if (width == 2) return io.read16(off);
  return io.read32(off);
}

// The mask folds the three ROM windows (0x08, 0x0A, 0x0C) onto one 32 MiB offset. The order of the
// tests is a priority: a readable GPIO port hides the ROM bytes beneath it, an enabled EEPROM
// takes the whole 0x0D range, and open bus is left for offsets the mapper cannot translate.
uint32_t GbaBus::rom_read(uint32_t a, uint8_t width) {
  uint32_t off = a & 0x1FFFFFF;
  if (in_gpio_window(off, width) && gpio.active() && gpio.read_enabled()) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= uint32_t(gpio.read(off + i)) << (8 * i);
    return v;
  }
  if ((a >> 24) == 0x0D && save.eeprom_enabled()) return save.eeprom_read_bit();
  uint64_t phys;
  if (rom && mapper.translate(off, width, &phys)) {
    const uint8_t* p = rom + phys;
    if (width == 1) return *p;
    if (width == 2) {
      uint16_t v = load<uint16_t>(p);
      if (g_rom_read16_override) {
        uint16_t out = v;
        if (g_rom_read16_override(a, v, &out)) v = out;
      }
      return v;
    }
    uint32_t v = load<uint32_t>(p);
    if (g_rom_read32_override) {
      uint32_t out = v;
      if (g_rom_read32_override(a, v, &out)) v = out;
    }
    return v;
  }
  return rom_open_bus(off, width);
}

// With no ROM answering, the read returns the low 16 bits of the halfword address. A word read at
// offset 0x1000004 has h = 0x800002 and gives 0x00030002, the second half coming from the next
// halfword address.
uint32_t GbaBus::rom_open_bus(uint32_t offset, uint8_t width) const {
  uint32_t h = offset >> 1;
  if (width == 1) return (h >> (8 * (offset & 1))) & 0xFF;
  if (width == 2) return h & 0xFFFF;
  return (h & 0xFFFF) | ((h + 1) & 0xFFFF) << 16;
}

uint32_t GbaBus::save_read(uint32_t a, uint8_t width) {
  uint32_t off = a - 0x0E000000u;
  uint32_t b;
  if (save.sram_enabled()) {
    b = save.sram_read(off);
  } else if (save.flash_enabled()) {
    b = save.flash_read(off);
  } else {
    log_unmapped(a, 0, false, width);
    return 0;
  }
  // The save bus is 8 bits wide, so wider reads see the byte repeated: 0x5A becomes 0x5A5A or
  // 0x5A5A5A5A.
  return width == 1 ? b : width == 2 ? b * 0x0101u : b * 0x01010101u;
}

// An unmapped read returns what the CPU last prefetched, so the result depends on cpu_pc and
// cpu_thumb being current when the access is made.
uint32_t GbaBus::open_bus_read(uint32_t a, uint8_t width) {
  uint32_t v = prefetch_word(cpu_pc, cpu_thumb);
  log_unmapped(a, v, false, width);
  return narrow(v, a, width);
}

// The pipeline fetches two instructions ahead: pc + 4 in Thumb state, pc + 8 in ARM state. A Thumb
// halfword fills both halves of the bus, so 0x4770 gives 0x47704770. Only BIOS and mapped ROM are
// consulted; other code addresses yield 0.
uint32_t GbaBus::prefetch_word(uint32_t pc, bool thumb) const {
  uint64_t phys;
  if (thumb) {
    uint32_t a = pc + 4;
    uint32_t h = 0;
    if (a <= 0x3FFF) {
      h = bios ? bios->read16(a) : 0;
    } else if (a >= 0x08000000u && a <= 0x0DFFFFFFu && rom && mapper.translate(a & 0x1FFFFFF, 2, &phys)) {
      h = load<uint16_t>(rom + phys);
    }
    return h | h << 16;
  }
  uint32_t a = pc + 8;
  if (a <= 0x3FFF) return bios ? bios->read32(a) : 0;
  if (a >= 0x08000000u && a <= 0x0DFFFFFFu && rom && mapper.translate(a & 0x1FFFFFF, 4, &phys))
    return load<uint32_t>(rom + phys);
  return 0;
}

// ---- Writes ----

bool GbaBus::observer_drops(uint32_t a, uint8_t width, uint32_t value) {
  Region region = classify(a);
  uint32_t off = resolve_offset(a, region);
  const uint8_t* block = nullptr;
  uint32_t size = 0;
  uint8_t code = 5;
  switch (region) {
    case Region::Ewram:
      block = ewram, size = kEwramSize, code = 0;
      break;
    case Region::Iwram:
      block = iwram, size = kIwramSize, code = 1;
      break;
    case Region::Pal:
      block = palette, size = kPaletteSize, code = 2;
      break;
    case Region::Vram:
      block = vram, size = kVramSize, code = 3;
      break;
    case Region::Oam:
      block = oam, size = kOamSize, code = 4;
      break;
    default:
      break;
  }
  uint32_t old = 0;
  if (block && off + width <= size) std::memcpy(&old, block + off, width);
  return observer->on_write(code, off, a, width, old, value);
}

void GbaBus::write8(uint32_t a, uint8_t v) {
  if (observer) [[unlikely]] {
    observed_write(a, v, 1);
    return;
  }
  write8_direct(a, v);
}

void GbaBus::write16(uint32_t address, uint16_t v) {
  if (observer) [[unlikely]] {
    observed_write(address, v, 2);
    return;
  }
  write_wide_direct<uint16_t>(address, v);
}

void GbaBus::write32(uint32_t address, uint32_t v) {
  if (observer) [[unlikely]] {
    observed_write(address, v, 4);
    return;
  }
  write_wide_direct<uint32_t>(address, v);
}

// The address is aligned before the observer sees it, so the reported location is the one the
// direct write will touch. Save addresses keep their low bits for the same reason as in
// read_wide().
void GbaBus::observed_write(uint32_t address, uint32_t value, uint8_t width) {
  uint32_t top = address >> 24;
  uint32_t a = (top == 0x0E || top == 0x0F || width == 1) ? address : address & ~uint32_t(width - 1);
  if (observer_drops(a, width, value)) return;
  if (width == 1) {
    write8_direct(a, static_cast<uint8_t>(value));
  } else if (width == 2) {
    write_wide_direct<uint16_t>(a, static_cast<uint16_t>(value));
  } else {
    write_wide_direct<uint32_t>(a, value);
  }
}

inline void GbaBus::write8_direct(uint32_t a, uint8_t v) {
  switch (a >> 24) {
    case 0x02:
      ewram[a & 0x3FFFF] = v;
      return;
    case 0x03:
      iwram[a & 0x7FFF] = v;
      return;
    case 0x05: {
      // Palette RAM takes bytes on both halves of the halfword.
      uint32_t off = a & 0x3FE;
      palette[off] = palette[off + 1] = v;
      note_palette_written();
      return;
    }
    case 0x06: {
      // Background VRAM takes bytes on both halves; object VRAM ignores them.
      uint32_t off = vram_offset(a) & ~1u;
      if (off < bg_vram_limit()) vram[off] = vram[off + 1] = v;
      return;
    }
    case 0x07:
      // OAM ignores byte writes.
      return;
    case 0x00:
      if (a < 0x4000) return;
      break;
    case 0x04:
      io_write(a, v, 1);
      return;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
      rom_write(a, v, 1);
      return;
    case 0x0E:
    case 0x0F:
      save_write(a, v, 1);
      return;
    default:
      break;
  }
  log_unmapped(a, v, true, 1);
}

template <class T>
[[gnu::always_inline]] inline void GbaBus::write_wide_direct(uint32_t address, T v) {
  constexpr uint8_t width = sizeof(T);
  const uint32_t top = address >> 24;
  // Save memory is addressed by byte, so its address must keep the low bits that the other regions
  // lose.
  const uint32_t a = (top == 0x0E || top == 0x0F) ? address : address & ~uint32_t{width - 1u};
  switch (top) {
    case 0x02:
      store<T>(ewram + (a & 0x3FFFF), v);
      return;
    case 0x03:
      store<T>(iwram + (a & 0x7FFF), v);
      return;
    case 0x05:
      store<T>(palette + (a & 0x3FF), v);
      note_palette_written();
      return;
    case 0x06:
      store<T>(vram + vram_offset(a), v);
      return;
    case 0x07:
      store<T>(oam + (a & 0x3FF), v);
      note_oam_written();
      return;
    case 0x00:
      if (a < 0x4000) return;
      break;
    case 0x04:
      io_write(a, v, width);
      return;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
      rom_write(a, v, width);
      return;
    case 0x0E:
    case 0x0F:
      save_write(a, v, width);
      return;
    default:
      break;
  }
  log_unmapped(a, v, true, width);
}

void GbaBus::io_write(uint32_t a, uint32_t value, uint8_t width) {
  uint32_t off = a - 0x04000000u;
  // The memory control word is kept in the bus, not in io, and cannot overlap WAITCNT, so this
  // path skips note_io_write().
  if ((off & 0xFFFC) == 0x800) {
    memctl_write(off & 3, value, width);
    return;
  }
  if (width == 1) {
    io.write8(off, static_cast<uint8_t>(value));
  } else if (width == 2) {
    io.write16(off, static_cast<uint16_t>(value));
  } else {
    io.write32(off, value);
  }
  // Must follow the write, because note_io_write() reads the merged WAITCNT back from io.
  note_io_write(off, width);
}

void GbaBus::rom_write(uint32_t a, uint32_t value, uint8_t width) {
  // Mapper registers lie within the ROM window, so they are tested before the GPIO and EEPROM.
  // They take halfwords and words; a byte write is only logged.
  if (mapper.enabled && GbaMatrixMemory::is_register_address(a)) {
    if (width == 2) {
      mapper.write16(a, static_cast<uint16_t>(value));
    } else if (width == 4) {
      mapper.write32(a, value);
    } else {
      log_unmapped(a, value, true, 1);
    }
    return;
  }
  uint32_t off = a & 0x1FFFFFF;
  if (in_gpio_window(off, width) && gpio.active()) {
    gpio.write(off, static_cast<uint8_t>(value));
    return;
  }
  if ((a >> 24) == 0x0D && save.eeprom_enabled()) {
    save.eeprom_write_bit(static_cast<uint16_t>(value));
    return;
  }
  log_unmapped(a, value, true, width);
}

void GbaBus::save_write(uint32_t a, uint32_t value, uint8_t width) {
  uint32_t off = a - 0x0E000000u;
  if (save.sram_enabled()) {
    save.sram_write(off, static_cast<uint8_t>(value));
  } else if (save.flash_enabled()) {
    save.flash_write(off, static_cast<uint8_t>(value));
  } else {
    log_unmapped(a, value, true, width);
  }
}

uint32_t GbaBus::memctl_read(uint32_t byte_index, uint8_t width) const {
  uint32_t v = memctl >> (8 * (byte_index & 3));
  if (width == 1) return v & 0xFF;
  if (width == 2) return v & 0xFFFF;
  return v;
}

// Merges the written bytes into memctl and leaves the others alone. Writing byte 0x0E at index 3
// gives a shift of 24 and a mask of 0xFF000000. The wait table is updated only when the top byte
// is covered, since that is where the EWRAM wait setting sits.
void GbaBus::memctl_write(uint32_t byte_index, uint32_t value, uint8_t width) {
  uint32_t s = 8 * (byte_index & 3);
  uint64_t m = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  auto mask = static_cast<uint32_t>(m << s);
  memctl = (memctl & ~mask) | static_cast<uint32_t>((uint64_t(value) & m) << s);
  if (mask >= 0x01000000u) waits_apply_memctl(*waits, memctl);
}

void GbaBus::note_io_write(uint32_t io_offset, uint8_t width) {
  // Does the write touch WAITCNT (bytes 0x204-0x205)?
  if (io_offset > 0x205 || io_offset + width <= 0x204) return;
  uint16_t stored = io.waitcnt();
  auto w = static_cast<uint16_t>(stored & 0x5FFF);
  // Bits 13 and 15 are not kept in WAITCNT. Writing straight to io rather than through io_write()
  // avoids coming back into this method.
  if (stored & 0xA000) io.write16(GbaIo::kWaitcnt, w);
  waits_apply_waitcnt(*waits, w);
}

// ---- Waits ----

uint32_t GbaBus::access_cycles(uint32_t address, uint8_t width, bool sequential) const {
  return waits_access_cycles(*waits, address, width, sequential);
}

uint32_t GbaBus::code_wait(uint32_t address, bool thumb, bool sequential) const {
  return waits_code(*waits, address, thumb, sequential);
}

int GbaBus::prefetch_stall(int cycles, uint32_t pc, bool thumb) {
  return waits_prefetch_stall(*waits, cycles, pc, thumb);
}

void GbaBus::refresh_waitstates() {
  waits_apply_waitcnt(*waits, io.waitcnt());
  // The register field holds 15 minus the EWRAM wait, so the wait in the table is inverted to
  // rebuild it: a wait of 2 becomes 0xD, passed as 0x0D000000.
  waits_apply_memctl(*waits, ((~uint32_t(waits->n16[2])) & 0xF) << 24);
}

// Moves the live wait state into an external table, or back into the bus when given null. The bus
// keeps the pointer, so the table must stay alive until it is unbound or another bus takes over.
void GbaBus::bind_wait_table(RuntimeWaitTable* table) {
  if (table) {
    GbaBus* previous = g_wait_table_owner;
    if (previous && previous != this && previous->waits != &previous->own_waits) {
      // The previous owner takes its values back before the table is overwritten below; otherwise
      // it would go on with this bus's timings.
      previous->own_waits = *previous->waits;
      previous->waits = &previous->own_waits;
    }
    // If already bound to this table, its contents are current and copying would be pointless.
    if (waits != table) {
      *table = *waits;
      waits = table;
    }
    g_wait_table_owner = this;
    return;
  }
  if (waits != &own_waits) {
    own_waits = *waits;
    waits = &own_waits;
  }
  if (g_wait_table_owner == this) g_wait_table_owner = nullptr;
}

GbaBus* GbaBus::wait_table_owner() { return g_wait_table_owner; }

// ---- Unmapped accesses ----

void GbaBus::log_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) {
  // Counted whether or not logging is on, since the counter goes into the save state.
  ++unmapped_count;
  // Asked at every call on purpose: only unmapped accesses pay for it.
  if (std::getenv("KORVANE_LOG_UNMAPPED"))
    std::fprintf(stderr, "[gba:bus] UNMAPPED %s%u @ 0x%08x = 0x%x\n", is_write ? "W" : "R", unsigned(width), address,
                 value);
}

// ---- ROM attachment ----

void GbaBus::set_rom(const uint8_t* data, size_t size) { attach_rom(data, size, nullptr); }

// Shares the other bus's image and reuses its scan results, which spares searching the ROM again.
// The scan is trusted only if it was made for the same pointer and size; otherwise the image is
// scanned afresh.
void GbaBus::set_rom_as(const GbaBus& other) {
  const RomScan& scan = other.scanned_;
  const bool known = other.rom != nullptr && scan.rom == other.rom && scan.size == other.rom_size;
  attach_rom(other.rom, static_cast<size_t>(other.rom_size), known ? &scan : nullptr);
}

// The data is not copied, so the image must outlive its use by the bus.
void GbaBus::attach_rom(const uint8_t* data, size_t size, const RomScan* known) {
  rom = data;
  rom_size = size;
  mapper.configure(data, size);
  if (known != nullptr) {
    rtc.configure_found(known->clock);
  } else {
    rtc.configure(data, size);
  }
  // Whether the image holds the marker counts only while the clock may be
  // on, which is what enabled() says right after the configuration.
  const bool clock = rtc.enabled();
  gpio.attach(&rtc);
  gyro.configure(data, size);
  gpio.attach(&gyro);
  solar.configure(solar_enabled);
  gpio.attach(&solar);
  // The sound engines and the shadow mixer's configuration for the image.
  std::vector<Mp2kSig> engines = known != nullptr ? known->engines : mp2k_detect(rom, size);
  audio.configure_shadow(engines, rom, size, ewram, kEwramSize, iwram, kIwramSize, shadow_flag);
  // Comes last: engines is moved from only after configure_shadow() has used it, and known may
  // point at this very scanned_ when a bus is attached as itself.
  scanned_ = RomScan{data, size, clock, std::move(engines)};
}

// ---- Direct RAM copy ----

bool GbaBus::dma_copy_ram(uint32_t source, uint32_t destination, uint32_t length) {
  if (length == 0 || observer) return false;
  auto locate = [&](uint32_t address) -> uint8_t* {
    uint8_t* base;
    uint32_t off;
    uint32_t size;
    if ((address >> 24) == 0x02) {
      base = ewram, off = address & 0x3FFFF, size = kEwramSize;
    } else if ((address >> 24) == 0x03) {
      base = iwram, off = address & 0x7FFF, size = kIwramSize;
    } else {
      return nullptr;
    }
    // A block that runs past the end would have to wrap to the start of the mirror. With 0x10
    // bytes left at 0x0203FFF0, a length of 0x20 is refused.
    if (length > size - off) return nullptr;
    return base + off;
  };
  uint8_t* src = locate(source);
  uint8_t* dst = locate(destination);
  if (!src || !dst) return false;
  // memcpy is undefined for overlapping ranges, and a unit-by-unit transfer could reread data it
  // has just written.
  if (src < dst + length && dst < src + length) return false;
  std::memcpy(dst, src, length);
  return true;
}

// ---- Save state ----

void GbaBus::serialize(korvane::debug::SnapshotWriter& w) const {
  w.raw(ewram, sizeof ewram);
  w.raw(iwram, sizeof iwram);
  w.raw(palette, sizeof palette);
  w.raw(vram, sizeof vram);
  w.raw(oam, sizeof oam);
  w.u32(last_bios_word);
  w.byte(in_bios ? 1 : 0);
  w.u64(unmapped_count);
  serialize_clock(w);
  mapper.serialize(w);
  w.u32(memctl);
  w.u32(waits->n16[2]);
  w.u32(waits->prefetch_head);
  // Last, so that nothing before it moves: without them a state loaded into
  // a fresh run would find reads of the port disabled.
  gpio.serialize(w);
}

namespace {

// The lengths a BUS0 body may have: the memory and counters, then each block
// appended since (the clock, the mapper, the wait fields, the GPIO port).
constexpr size_t kBusMemoryBytes =
    GbaBus::kEwramSize + GbaBus::kIwramSize + GbaBus::kPaletteSize + GbaBus::kVramSize + GbaBus::kOamSize;
// The 4 + 1 + 8 bytes are last_bios_word, in_bios and unmapped_count. The 12 further down are
// memctl, the EWRAM wait and prefetch_head. Each total builds on the one before, so a body's
// length alone tells which blocks it holds.
constexpr size_t kBusCoreEnd = kBusMemoryBytes + 4 + 1 + 8;
constexpr size_t kBusClockEnd = kBusCoreEnd + GbaRtc::kSnapshotSize;
constexpr size_t kBusMapperEnd = kBusClockEnd + GbaMatrixMemory::kSnapshotSize;
constexpr size_t kBusWaitsEnd = kBusMapperEnd + 12;
constexpr size_t kBusFullSize = kBusWaitsEnd + GpioPort::kSnapshotSize;

}  // namespace

bool GbaBus::deserialize(korvane::debug::SnapshotReader& r) {
  // The whole body is checked before anything changes: a refused body
  // leaves memory, clock, mapper, waits and port as they were.
  const size_t n = r.remaining();
  const bool known_length =
      n == kBusCoreEnd || n == kBusClockEnd || n == kBusMapperEnd || n == kBusWaitsEnd || n == kBusFullSize;
  if (!known_length || r.cur == nullptr ||
      (n >= kBusClockEnd && !GbaRtc::snapshot_acceptable(r.cur + kBusCoreEnd, GbaRtc::kSnapshotSize))) {
    r.ok = false;
    return false;
  }
  r.raw(ewram, sizeof ewram);
  r.raw(iwram, sizeof iwram);
  r.raw(palette, sizeof palette);
  r.raw(vram, sizeof vram);
  r.raw(oam, sizeof oam);
  note_oam_written();
  note_palette_written();
  last_bios_word = r.u32();
  in_bios = r.byte() != 0;
  unmapped_count = r.u64();
  if (n >= kBusClockEnd) deserialize_clock(r);
  // The mapper is given the current ROM size, so the image has to be attached before a state is
  // loaded.
  if (n >= kBusMapperEnd) mapper.deserialize(r, rom_size);

  // Defaults come first, so a shorter body without wait fields ends with reset timings instead of
  // those of the running session.
  waits_reset(*waits);
  memctl = kMemctlReset;
  if (n >= kBusWaitsEnd) {
    memctl = r.u32();
    uint32_t ewram_wait = r.u32();
    // A value outside 1 to 15 does not fit the inverted four-bit field or means no wait, so the
    // reset value stays.
    if (ewram_wait >= 1 && ewram_wait <= 15) waits->n16[2] = static_cast<uint8_t>(ewram_wait);
    waits->prefetch_head = r.u32();
  }
  if (n == kBusFullSize) gpio.deserialize(r);  // a body without the port's registers keeps them
  // io is not part of this body, so the WAITCNT applied is whatever io holds now. If io is
  // restored afterwards, refresh_waitstates() brings the table in line.
  waits_apply_waitcnt(*waits, io.waitcnt());
  waits_apply_memctl(*waits, ((~uint32_t(waits->n16[2])) & 0xF) << 24);
  return r.ok;
}

}  // namespace gba
