// Cartridge save memory: battery-backed SRAM, command-driven Flash and
// bit-serial EEPROM. The bus routes the save region and the EEPROM window
// here; the run driver loads and exports the raw battery image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gba/rom_header.h"

namespace korvane::debug {
class SnapshotReader;
class SnapshotWriter;
}  // namespace korvane::debug

namespace gba {

class GbaSave {
 public:
  static constexpr size_t kEepromStoreSize = 8192;
  // The longest request: 2 request bits, 14 address bits, 64 data bits, 1 stop bit.
  static constexpr size_t kEepromMaxBits = 2 + 14 + 64 + 1;

  GbaSave();

  void configure_sram(size_t size);
  uint8_t sram_read(uint32_t offset) const;
  void sram_write(uint32_t offset, uint8_t value);
  bool load_sram_bytes(const uint8_t* data, size_t length);
  std::vector<uint8_t> sram_bytes() const;

  void configure_eeprom(size_t size);
  void eeprom_write_bit(uint16_t value);
  uint8_t eeprom_read_bit();
  bool load_eeprom_bytes(const uint8_t* data, size_t length);
  std::vector<uint8_t> eeprom_bytes() const;

  void configure_flash(size_t size);
  uint8_t flash_read(uint32_t offset) const;
  void flash_write(uint32_t offset, uint8_t value);
  bool load_flash_bytes(const uint8_t* data, size_t length);
  std::vector<uint8_t> flash_bytes() const;

  bool sram_enabled() const { return sram_on_ != 0; }
  bool eeprom_enabled() const { return eeprom_on_ != 0; }
  bool flash_enabled() const { return flash_on_ != 0; }
  // The configured kind as the save configuration names it (SRAM wins, as on the bus).
  SaveType save_type() const;
  // Bytes of the configured memory: the length of its battery image.
  size_t capacity() const;

  bool dirty() const { return dirty_ != 0; }
  void clear_dirty() { dirty_ = 0; }
  // Grows with every change of stored data; never reset.
  uint64_t write_generation() const { return change_counter_; }

  uint8_t flash_command_state() const { return command_state_; }
  bool flash_id_mode() const { return id_mode_ != 0; }
  uint32_t flash_bank() const { return bank_; }

  void serialize(korvane::debug::SnapshotWriter& writer) const;
  // Checks the whole body first; a bad body changes nothing, clears the
  // reader's ok flag and returns false.
  bool deserialize(korvane::debug::SnapshotReader& reader);
  // The same check on its own, for the save-state container's validation
  // pass. On failure `error` (may be null) gets a text beginning "snapshot: ".
  bool validate_snapshot(const uint8_t* body, size_t size, std::string* error) const;

 private:
  uint32_t command_address() const;
  void finish_eeprom_read();
  void finish_eeprom_write();
  void clear_eeprom_protocol();
  void note_change();

  uint8_t sram_on_ = 0;
  uint64_t sram_size_ = 0;
  std::vector<uint8_t> sram_;
  uint8_t eeprom_on_ = 0;
  uint8_t dirty_ = 0;
  uint64_t change_counter_ = 0;
  uint64_t eeprom_size_ = 0;
  uint32_t eeprom_address_bits_ = 0;
  uint32_t eeprom_address_mask_ = 0;
  std::array<uint8_t, kEepromStoreSize> eeprom_store_;
  // Incoming serial bits, one 0 or 1 per byte; a request never grows past
  // kEepromMaxBits before it is carried out or dropped.
  std::array<uint8_t, kEepromMaxBits> bit_buffer_{};
  uint32_t bit_count_ = 0;
  uint8_t read_armed_ = 0;
  uint32_t read_offset_ = 0;
  uint32_t read_bit_ = 0;
  uint8_t flash_on_ = 0;
  uint64_t flash_size_ = 0;
  uint32_t flash_banks_ = 1;
  uint8_t manufacturer_id_ = 0xC2;
  uint8_t device_id_ = 0x09;
  uint8_t command_state_ = 0;
  uint8_t id_mode_ = 0;
  uint32_t bank_ = 0;
  std::vector<uint8_t> flash_;
};

}  // namespace gba
