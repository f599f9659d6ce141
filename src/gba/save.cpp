/*
 * Emulates cartridge save memory as three independent stores, each switched on and filled with
 * 0xFF by its configure call. EEPROM bits collect in a buffer until a request has its full length,
 * Flash writes step a command state machine, and SRAM is plain bytes. Writes from the game mark
 * the memory dirty and advance a change counter, while loading a battery image clears the dirty
 * mark. Configuration must come first: accesses to a kind that is off are ignored or answer with
 * set bits, loads fail, and a snapshot is accepted only if its kinds and sizes match. Snapshots
 * are split, checked against that configuration, and only then copied in.
 */
#include "gba/save.h"

#include <algorithm>
#include <cstring>

#include "debug/snapshot.h"

namespace gba {

namespace {

// Flash is reached through a 64 KiB window, so a byte's place in the array is bank * 0x10000 +
// offset.
constexpr uint32_t kFlashBankSize = 0x10000;
constexpr size_t kSram32K = 32768;
constexpr size_t kSram64K = 65536;
constexpr size_t kFlash64K = 65536;
constexpr size_t kFlash128K = 131072;

// Up to 512 bytes is 64 blocks of 8 bytes, which 6 bits can number. Larger chips take 14 address
// bits on the wire, though 8192 bytes hold only 1024 blocks; the mask drops the upper bits.
uint32_t eeprom_address_bits_for(uint64_t size) { return size <= 512 ? 6 : 14; }
// Counted in 8-byte blocks; unsigned wrap for sizes below 8 matches the
// configure path, whose addresses then stay below 64 blocks anyway.
uint32_t eeprom_address_mask_for(uint64_t size) { return static_cast<uint32_t>(size / 8) - 1; }

// Little-endian field access over a body already known to be long enough.
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before its shift: a plain uint8_t would promote to int, and a top byte of
  // 0x80 or more would run into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// A "SAV0" body taken apart without copying: arrays point into the body.
struct Sav0Body {
  uint8_t eeprom_on = 0;
  uint8_t dirty = 0;
  uint64_t eeprom_size = 0;
  uint32_t address_bits = 0;
  // Applied to a block number, not a byte address: 63 for 512 bytes, 1023 for 8192.
  uint32_t address_mask = 0;
  const uint8_t* store = nullptr;
  // Both the number of pending serial bits and the number of bytes they take in the body, as each
  // bit is stored as one byte.
  uint32_t bit_count = 0;
  const uint8_t* bits = nullptr;
  uint8_t read_armed = 0;
  uint32_t read_offset = 0;
  uint32_t read_bit = 0;

  // False when the body ended before this section. The restore then leaves this run's Flash
  // untouched, which differs from a section that is present but says Flash is off.
  bool has_flash = false;
  uint8_t flash_on = 0;
  uint64_t flash_size = 0;
  uint32_t flash_banks = 0;
  uint8_t manufacturer_id = 0;
  uint8_t device_id = 0;
  uint8_t command_state = 0;
  uint8_t id_mode = 0;
  uint8_t bank = 0;
  // Bytes actually carried, kept apart from flash_size so the two can be compared before the array
  // is taken over.
  uint32_t flash_length = 0;
  const uint8_t* flash = nullptr;

  bool has_sram = false;
  uint8_t sram_on = 0;
  uint64_t sram_size = 0;
  uint32_t sram_length = 0;
  const uint8_t* sram = nullptr;

  // Bytes parsed. It falls short of the body size only when something follows the SRAM section,
  // which check_fields rejects.
  size_t consumed = 0;
};

// Always returns false, so a check can report and leave in one statement. A null error drops the
// text.
bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Structure only: every length fits the body, and the body ends at one of
// the three places a writer may stop.
bool split_body(const uint8_t* data, size_t size, Sav0Body& b, std::string* error) {
  constexpr const char* kTruncated = "snapshot: SAV0 body truncated";
  if (!data && size) return fail(error, kTruncated);
  size_t pos = 0;
  // The subtraction can't wrap because pos moves only over bytes already checked. Comparing pos +
  // n with size instead could overflow for a huge length field.
  auto need = [&](size_t n) { return size - pos >= n; };

  // The fixed part: 18 bytes of settings, the whole 8192-byte store whatever the configured size,
  // and the 4-byte bit count, 8214 in all.
  constexpr size_t kEepromHead = 1 + 1 + 8 + 4 + 4 + GbaSave::kEepromStoreSize + 4;
  if (!need(kEepromHead)) return fail(error, kTruncated);
  b.eeprom_on = data[0];
  b.dirty = data[1];
  b.eeprom_size = le64(data + 2);
  b.address_bits = le32(data + 10);
  b.address_mask = le32(data + 14);
  b.store = data + 18;
  pos = 18 + GbaSave::kEepromStoreSize;
  b.bit_count = le32(data + pos);
  pos += 4;
  // The 9 extra bytes are the read state behind the bits: a flag and two 32-bit values. Checking
  // both together lets the reads below go on without another test.
  if (!need(static_cast<size_t>(b.bit_count) + 9)) return fail(error, kTruncated);
  b.bits = data + pos;
  pos += b.bit_count;
  b.read_armed = data[pos];
  b.read_offset = le32(data + pos + 1);
  b.read_bit = le32(data + pos + 5);
  pos += 9;
  // A body may end here, with EEPROM state alone; has_flash and has_sram then stay false.
  if (pos == size) {
    b.consumed = pos;
    return true;
  }

  // 22 bytes of fixed Flash fields: flag 1, size 8, banks 4, five single bytes, length 4.
  if (!need(22)) return fail(error, kTruncated);
  b.has_flash = true;
  b.flash_on = data[pos];
  b.flash_size = le64(data + pos + 1);
  b.flash_banks = le32(data + pos + 9);
  b.manufacturer_id = data[pos + 13];
  b.device_id = data[pos + 14];
  b.command_state = data[pos + 15];
  b.id_mode = data[pos + 16];
  b.bank = data[pos + 17];
  b.flash_length = le32(data + pos + 18);
  pos += 22;
  if (!need(b.flash_length)) return fail(error, kTruncated);
  b.flash = data + pos;
  pos += b.flash_length;
  if (pos == size) {
    b.consumed = pos;
    return true;
  }

  if (!need(13)) return fail(error, kTruncated);
  b.has_sram = true;
  b.sram_on = data[pos];
  b.sram_size = le64(data + pos + 1);
  b.sram_length = le32(data + pos + 9);
  pos += 13;
  if (!need(b.sram_length)) return fail(error, kTruncated);
  b.sram = data + pos;
  pos += b.sram_length;
  b.consumed = pos;
  return true;
}

}  // namespace

GbaSave::GbaSave() { eeprom_store_.fill(0xFF); }

// Called for changes made by the game. Loading an image sets dirty_ to 0 directly, since the
// contents then equal the image just given.
void GbaSave::note_change() {
  dirty_ = 1;
  ++change_counter_;
}

SaveType GbaSave::save_type() const {
  if (sram_on_) return SaveType::Sram;
  if (flash_on_) return flash_size_ == kFlash64K ? SaveType::Flash64K : SaveType::Flash128K;
  if (eeprom_on_) return SaveType::Eeprom;
  return SaveType::None;
}

// Tests the kinds in the same order as save_type, so type and length describe the same memory if
// more than one kind is on.
size_t GbaSave::capacity() const {
  if (sram_on_) return sram_.size();
  if (flash_on_) return flash_.size();
  if (eeprom_on_) return static_cast<size_t>(eeprom_size_);
  return 0;
}

// --- SRAM -------------------------------------------------------------------

void GbaSave::configure_sram(size_t size) {
  sram_on_ = 1;
  // Any size other than 64 KiB, zero included, becomes 32 KiB.
  sram_size_ = size == kSram64K ? kSram64K : kSram32K;
  sram_.assign(sram_size_, 0xFF);
  dirty_ = 0;
}

uint8_t GbaSave::sram_read(uint32_t offset) const {
  if (!sram_on_ || sram_.empty()) return 0xFF;
  // Offsets past the end mirror: with 32 KiB, 0x8010 reads byte 0x10. The empty test above keeps
  // the modulo from dividing by zero.
  return sram_[offset % sram_.size()];
}

void GbaSave::sram_write(uint32_t offset, uint8_t value) {
  if (!sram_on_ || sram_.empty()) return;
  uint8_t& slot = sram_[offset % sram_.size()];
  // Rewriting the same value is no change, so it doesn't make the memory dirty.
  if (slot == value) return;
  slot = value;
  note_change();
}

// An image longer than the memory is refused with nothing altered; a shorter one is accepted and
// the rest reads as 0xFF.
bool GbaSave::load_sram_bytes(const uint8_t* data, size_t length) {
  if (!sram_on_ || (!data && length) || length > sram_.size()) return false;
  std::fill(sram_.begin(), sram_.end(), 0xFF);
  if (length) std::memcpy(sram_.data(), data, length);
  dirty_ = 0;
  return true;
}

std::vector<uint8_t> GbaSave::sram_bytes() const { return sram_on_ ? sram_ : std::vector<uint8_t>{}; }

// --- EEPROM -----------------------------------------------------------------

void GbaSave::configure_eeprom(size_t size) {
  eeprom_on_ = 1;
  dirty_ = 0;
  // Zero or anything above 8192 falls back to 8192. The store itself keeps its full length;
  // eeprom_size_ limits what is reachable.
  eeprom_size_ = (size >= 1 && size <= kEepromStoreSize) ? size : kEepromStoreSize;
  eeprom_address_bits_ = eeprom_address_bits_for(eeprom_size_);
  eeprom_address_mask_ = eeprom_address_mask_for(eeprom_size_);
  eeprom_store_.fill(0xFF);
  clear_eeprom_protocol();
}

// Drops the half-received request and any armed read. Old bits stay in the buffer but are
// harmless, because bit_count_ decides which ones count.
void GbaSave::clear_eeprom_protocol() {
  bit_count_ = 0;
  read_armed_ = 0;
  read_offset_ = 0;
  read_bit_ = 0;
}

uint32_t GbaSave::command_address() const {
  uint32_t address = 0;
  // The address follows the two request bits, highest bit first. With 6 address bits, 000101 gives
  // block 5, which the callers turn into byte 40.
  for (uint32_t i = 0; i < eeprom_address_bits_; ++i) address = (address << 1) | bit_buffer_[2 + i];
  return address & eeprom_address_mask_;
}

void GbaSave::finish_eeprom_read() {
  read_offset_ = command_address() * 8;
  read_bit_ = 0;
  read_armed_ = 1;
  // Only the bit count is reset here: clear_eeprom_protocol would also disarm the read that was
  // just set up.
  bit_count_ = 0;
}

void GbaSave::finish_eeprom_write() {
  const uint64_t base = static_cast<uint64_t>(command_address()) * 8;
  // Skips the request and address bits; 64 data bits follow, highest bit of each byte first. The
  // stop bit's value is not looked at.
  const uint8_t* data_bits = bit_buffer_.data() + 2 + eeprom_address_bits_;
  for (uint32_t i = 0; i < 8; ++i) {
    uint8_t byte = 0;
    for (uint32_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>((byte << 1) | data_bits[i * 8 + b]);
    const uint64_t index = base + i;
    // A block can reach past the end when the configured size is not a multiple of 8; those bytes
    // are dropped.
    if (index >= eeprom_size_) continue;
    if (eeprom_store_[index] != byte) {
      eeprom_store_[index] = byte;
      note_change();
    }
  }
  clear_eeprom_protocol();
}

// Takes one bit of a request from the game. The first two bits choose the kind, and the total
// length tells when it is complete, so the request runs on the very bit that finishes it.
void GbaSave::eeprom_write_bit(uint16_t value) {
  if (!eeprom_on_) return;
  const uint32_t a = eeprom_address_bits_;
  if (bit_count_ >= kEepromMaxBits) clear_eeprom_protocol();  // storage bound; requests end sooner
  bit_buffer_[bit_count_++] = static_cast<uint8_t>(value & 1);
  if (bit_count_ < 2) return;
  const unsigned request = (bit_buffer_[0] << 1) | bit_buffer_[1];
  // A first bit of 0 starts no known request. Dropping it lets the next bit be taken as a new
  // start.
  if (request < 2) {
    clear_eeprom_protocol();
    return;
  }
  // Request 11 is a read: 2 request bits, the address and a stop bit, so 9 bits with a 6-bit
  // address or 17 with 14.
  if (request == 3 && bit_count_ == a + 3) {
    finish_eeprom_read();
  } else if (request == 2 && bit_count_ == a + 67) {
    finish_eeprom_write();
  } else if (bit_count_ > a + 67) {
    clear_eeprom_protocol();
  }
}

// Answers an armed read with 68 bits: four zeros, then 64 data bits. With no read armed it returns
// 1, which a game polling after a write sees as ready; the write has already finished by then.
uint8_t GbaSave::eeprom_read_bit() {
  if (!eeprom_on_ || !read_armed_) return 1;
  const uint32_t n = read_bit_;
  uint8_t bit = 0;
  if (n >= 4) {
    const uint64_t index = static_cast<uint64_t>(read_offset_) + (n - 4) / 8;
    // Bit 4 is the top bit of the block's first byte and bit 67 the lowest bit of its eighth: (67
    // - 4) / 8 = 7, shift 7 - 63 % 8 = 0.
    if (index < eeprom_size_) bit = (eeprom_store_[index] >> (7 - (n - 4) % 8)) & 1;
  }
  read_bit_ = n + 1;
  if (read_bit_ >= 68) {
    read_armed_ = 0;
    read_bit_ = 0;
  }
  return bit;
}

bool GbaSave::load_eeprom_bytes(const uint8_t* data, size_t length) {
  // Measured against the configured size, not the 8192-byte store, so an image for a larger chip
  // is refused.
  if (!eeprom_on_ || (!data && length) || length > eeprom_size_) return false;
  eeprom_store_.fill(0xFF);
  if (length) std::memcpy(eeprom_store_.data(), data, length);
  clear_eeprom_protocol();
  dirty_ = 0;
  return true;
}

std::vector<uint8_t> GbaSave::eeprom_bytes() const {
  if (!eeprom_on_) return {};
  return std::vector<uint8_t>(eeprom_store_.begin(), eeprom_store_.begin() + static_cast<ptrdiff_t>(eeprom_size_));
}

// --- Flash ------------------------------------------------------------------

void GbaSave::configure_flash(size_t size) {
  flash_on_ = 1;
  dirty_ = 0;
  if (size == kFlash64K) {
    flash_size_ = kFlash64K;
    flash_banks_ = 1;
    // The size and the device id are set together, since a game reads the id to learn which chip
    // it has.
    device_id_ = 0x1C;
  } else {
    flash_size_ = kFlash128K;
    flash_banks_ = 2;
    device_id_ = 0x09;
  }
  manufacturer_id_ = 0xC2;
  command_state_ = 0;
  id_mode_ = 0;
  bank_ = 0;
  flash_.assign(flash_size_, 0xFF);
}

uint8_t GbaSave::flash_read(uint32_t offset) const {
  if (!flash_on_) return 0xFF;
  offset &= 0xFFFF;
  // In id mode the stored data is hidden: the first two offsets give the ids and the others 0xFF,
  // until a 0xF0 write ends the mode.
  if (id_mode_) {
    if (offset == 0) return manufacturer_id_;
    if (offset == 1) return device_id_;
    return 0xFF;
  }
  const uint64_t index = static_cast<uint64_t>(bank_) * kFlashBankSize + offset;
  return index < flash_.size() ? flash_[index] : 0xFF;
}

// Steps one command per write. States 1 and 2 follow the two unlock writes, 3 to 5 an erase and
// its second unlock, 6 awaits the byte to program and 7 the bank number. A write that doesn't fit
// returns to 0.
void GbaSave::flash_write(uint32_t offset, uint8_t value) {
  if (!flash_on_) return;
  offset &= 0xFFFF;
  // 0xF0 resets from any state but 6, where it is the data byte to be stored.
  if (value == 0xF0 && command_state_ != 6) {
    command_state_ = 0;
    id_mode_ = 0;
    return;
  }
  switch (command_state_) {
    case 0:
      if (offset == 0x5555 && value == 0xAA) command_state_ = 1;
      break;
    case 1:
      command_state_ = (offset == 0x2AAA && value == 0x55) ? 2 : 0;
      break;
    case 2:
      command_state_ = 0;
      if (offset != 0x5555) break;
      if (value == 0x80) {
        command_state_ = 3;
      } else if (value == 0x90) {
        // The state is back at 0, so further commands are accepted while id mode stays on.
        id_mode_ = 1;
      } else if (value == 0xA0) {
        command_state_ = 6;
      } else if (value == 0xB0) {
        command_state_ = 7;
      }
      break;
    case 3:
      command_state_ = (offset == 0x5555 && value == 0xAA) ? 4 : 0;
      break;
    case 4:
      command_state_ = (offset == 0x2AAA && value == 0x55) ? 5 : 0;
      break;
    case 5:
      if (offset == 0x5555 && value == 0x10) {
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        note_change();
      } else if (value == 0x30) {
        // Erases one 4 KiB sector of the current bank. In bank 1, offset 0x3123 clears 0x13000 up
        // to but not including 0x14000.
        const uint64_t start = static_cast<uint64_t>(bank_) * kFlashBankSize + (offset & 0xF000);
        const uint64_t end = std::min<uint64_t>(start + 0x1000, flash_.size());
        if (start < end) {
          std::fill(flash_.begin() + static_cast<ptrdiff_t>(start), flash_.begin() + static_cast<ptrdiff_t>(end), 0xFF);
        }
        note_change();
      }
      command_state_ = 0;
      break;
    case 6: {
      const uint64_t index = static_cast<uint64_t>(bank_) * kFlashBankSize + offset;
      if (index < flash_.size() && flash_[index] != value) {
        flash_[index] = value;
        note_change();
      }
      command_state_ = 0;
      break;
    }
    case 7:
      // The bank count is 1 or 2, so the mask is 0 or 1: a 64 KiB chip stays on bank 0 whatever
      // value is written.
      bank_ = value & (flash_banks_ - 1);
      command_state_ = 0;
      break;
    default:
      command_state_ = 0;
      break;
  }
}

bool GbaSave::load_flash_bytes(const uint8_t* data, size_t length) {
  if (!flash_on_ || (!data && length) || length > flash_.size()) return false;
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  if (length) std::memcpy(flash_.data(), data, length);
  // A half-entered command, id mode or selected bank from before the load must not affect how the
  // new image is read.
  command_state_ = 0;
  id_mode_ = 0;
  bank_ = 0;
  dirty_ = 0;
  return true;
}

std::vector<uint8_t> GbaSave::flash_bytes() const { return flash_on_ ? flash_ : std::vector<uint8_t>{}; }

// --- "SAV0" -----------------------------------------------------------------

void GbaSave::serialize(korvane::debug::SnapshotWriter& w) const {
  // The order and widths here must match split_body, which finds fields by position. All three
  // sections are written even for kinds that are off; an unconfigured Flash or SRAM then has
  // length 0.
  w.byte(eeprom_on_);
  w.byte(dirty_);
  w.u64(eeprom_size_);
  w.u32(eeprom_address_bits_);
  w.u32(eeprom_address_mask_);
  w.raw(eeprom_store_.data(), eeprom_store_.size());
  w.u32(bit_count_);
  w.raw(bit_buffer_.data(), bit_count_);
  w.byte(read_armed_);
  w.u32(read_offset_);
  w.u32(read_bit_);
  w.byte(flash_on_);
  w.u64(flash_size_);
  w.u32(flash_banks_);
  w.byte(manufacturer_id_);
  w.byte(device_id_);
  w.byte(command_state_);
  w.byte(id_mode_);
  // Fits in a byte, as the bank is 0 or 1.
  w.byte(static_cast<uint8_t>(bank_));
  w.u32(static_cast<uint32_t>(flash_.size()));
  w.raw(flash_.data(), flash_.size());
  w.byte(sram_on_);
  w.u64(sram_size_);
  w.u32(static_cast<uint32_t>(sram_.size()));
  w.raw(sram_.data(), sram_.size());
}

namespace {

// The save memory a body must match: which kinds are on, and their sizes.
struct Sav0Config {
  bool eeprom_on;
  bool flash_on;
  bool sram_on;
  uint64_t eeprom_size;
  uint64_t flash_size;
  uint64_t sram_size;
};

// Field checks of a structurally sound body against the configured save
// memory. A kind the body carries must be switched on exactly when it is
// configured here, and at the configured size: another kind would leave the
// battery image of this run unreachable, another size would have the next
// battery save written at that size over the user's file.
bool check_fields(const Sav0Body& b, size_t size, const Sav0Config& config, std::string* error) {
  const bool eeprom_on = config.eeprom_on;
  const bool flash_on = config.flash_on;
  const bool sram_on = config.sram_on;
  if ((b.eeprom_on != 0) != eeprom_on) {
    return fail(error, b.eeprom_on ? "snapshot: SAV0 holds EEPROM but EEPROM is not configured"
                                   : "snapshot: SAV0 lacks the configured EEPROM");
  }
  // A request of 81 bits is carried out at once, so at most 80 can be pending. This also bounds
  // the copy into bit_buffer_, and holds even when EEPROM is off.
  if (b.bit_count >= GbaSave::kEepromMaxBits) return fail(error, "snapshot: SAV0 EEPROM bit buffer too long");
  for (uint32_t i = 0; i < b.bit_count; ++i) {
    if (b.bits[i] > 1) return fail(error, "snapshot: SAV0 EEPROM bit buffer holds a value other than 0 or 1");
  }
  if (b.eeprom_on) {
    if (b.eeprom_size < 1 || b.eeprom_size > GbaSave::kEepromStoreSize) {
      return fail(error, "snapshot: SAV0 EEPROM size out of range");
    }
    if (b.eeprom_size != config.eeprom_size) {
      return fail(error, "snapshot: SAV0 EEPROM size differs from the configured EEPROM");
    }
    if (b.address_bits != eeprom_address_bits_for(b.eeprom_size)) {
      return fail(error, "snapshot: SAV0 EEPROM address bits do not match its size");
    }
    if (b.address_mask != eeprom_address_mask_for(b.eeprom_size)) {
      return fail(error, "snapshot: SAV0 EEPROM address mask does not match its size");
    }
    if (static_cast<uint64_t>(b.read_offset) + 8 > GbaSave::kEepromStoreSize) {
      return fail(error, "snapshot: SAV0 EEPROM read offset out of range");
    }
    // The last answer bit is 67; reading it sets the counter back to 0.
    if (b.read_bit > 67) return fail(error, "snapshot: SAV0 EEPROM read bit out of range");
    // Tighter than the first length check for small chips: with 6 address bits a write completes
    // at 73, so no more than 72 bits can wait.
    if (b.bit_count >= b.address_bits + 67) return fail(error, "snapshot: SAV0 EEPROM bit buffer too long");
  }

  if (b.has_flash) {
    if ((b.flash_on != 0) != flash_on) {
      return fail(error, b.flash_on ? "snapshot: SAV0 holds Flash but Flash is not configured"
                                    : "snapshot: SAV0 lacks the configured Flash");
    }
    if (b.flash_on) {
      if ((b.flash_size != kFlash64K && b.flash_size != kFlash128K) || b.flash_size != b.flash_length) {
        return fail(error, "snapshot: SAV0 Flash size invalid");
      }
      if (b.flash_size != config.flash_size) {
        return fail(error, "snapshot: SAV0 Flash size differs from the configured Flash");
      }
      if (b.flash_banks != (b.flash_size == kFlash64K ? 1u : 2u)) {
        return fail(error, "snapshot: SAV0 Flash bank count does not match its size");
      }
      // Banks are numbered from 0, so a 64 KiB chip allows only 0.
      if (b.bank >= b.flash_banks) return fail(error, "snapshot: SAV0 Flash bank out of range");
      if (b.command_state > 7) return fail(error, "snapshot: SAV0 Flash command state out of range");
    }
  }

  if (b.has_sram) {
    if ((b.sram_on != 0) != sram_on) {
      return fail(error, b.sram_on ? "snapshot: SAV0 holds SRAM but SRAM is not configured"
                                   : "snapshot: SAV0 lacks the configured SRAM");
    }
    if (b.sram_on && ((b.sram_size != kSram32K && b.sram_size != kSram64K) || b.sram_size != b.sram_length)) {
      return fail(error, "snapshot: SAV0 SRAM size invalid");
    }
    if (b.sram_on && b.sram_size != config.sram_size) {
      return fail(error, "snapshot: SAV0 SRAM size differs from the configured SRAM");
    }
  }
  // Checked last, so a damaged length field is named as such.
  if (b.consumed != size) return fail(error, "snapshot: SAV0 body has trailing bytes");
  return true;
}

}  // namespace

// Runs the same two steps as deserialize but changes nothing, so both accept the same bodies under
// the same configuration.
bool GbaSave::validate_snapshot(const uint8_t* body, size_t size, std::string* error) const {
  Sav0Body b;
  const Sav0Config config{eeprom_on_ != 0, flash_on_ != 0, sram_on_ != 0, eeprom_size_, flash_size_, sram_size_};
  return split_body(body, size, b, error) && check_fields(b, size, config, error);
}

bool GbaSave::deserialize(korvane::debug::SnapshotReader& reader) {
  const size_t size = reader.remaining();
  Sav0Body b;
  const Sav0Config config{eeprom_on_ != 0, flash_on_ != 0, sram_on_ != 0, eeprom_size_, flash_size_, sram_size_};
  if (!split_body(reader.cur, size, b, nullptr) || !check_fields(b, size, config, nullptr)) {
    reader.ok = false;
    return false;
  }

  // Nothing is assigned before this point, which is what makes a rejected body leave the memory as
  // it was. Flags are reduced to 0 or 1, since the checks accept any nonzero byte as on.
  eeprom_on_ = b.eeprom_on ? 1 : 0;
  dirty_ = b.dirty;
  eeprom_size_ = b.eeprom_size;
  eeprom_address_bits_ = b.address_bits;
  eeprom_address_mask_ = b.address_mask;
  std::memcpy(eeprom_store_.data(), b.store, kEepromStoreSize);
  bit_count_ = b.bit_count;
  if (bit_count_) std::memcpy(bit_buffer_.data(), b.bits, bit_count_);
  read_armed_ = b.read_armed ? 1 : 0;
  read_offset_ = b.read_offset;
  read_bit_ = b.read_bit;

  // A section the body doesn't carry keeps its present contents and state.
  if (b.has_flash) {
    flash_on_ = b.flash_on ? 1 : 0;
    flash_size_ = b.flash_size;
    flash_banks_ = b.flash_banks;
    manufacturer_id_ = b.manufacturer_id;
    device_id_ = b.device_id;
    command_state_ = b.command_state;
    id_mode_ = b.id_mode ? 1 : 0;
    bank_ = b.bank;
    flash_.assign(b.flash, b.flash + b.flash_length);
  }
  if (b.has_sram) {
    sram_on_ = b.sram_on ? 1 : 0;
    sram_size_ = b.sram_size;
    sram_.assign(b.sram, b.sram + b.sram_length);
  }
  // Moves the reader on only after success; a failed restore leaves its position where it was.
  reader.cur += b.consumed;
  return true;
}

}  // namespace gba
