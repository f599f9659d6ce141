// The cartridge header, the save-library signature a cartridge carries, and
// the choice of save memory for a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gba {

enum class SaveType : uint32_t {
  None = 0,
  Sram = 1,
  Flash64K = 2,
  Flash128K = 3,
  Eeprom = 4,
};

const char* save_type_name(SaveType type);

struct RomHeader {
  uint32_t entry_word = 0;
  uint32_t entry_target = 0;
  bool entry_is_branch = false;
  std::string title;
  std::string game_code;
  std::string maker_code;
  uint8_t fixed_byte = 0;
  uint8_t unit_code = 0;
  uint8_t version = 0;
  uint8_t header_checksum = 0;
  uint8_t computed_checksum = 0;
  bool checksum_ok = false;
  bool logo_plausible = false;
  SaveType save_type = SaveType::None;
  uint32_t save_signature_offset = 0;
  std::string save_signature;
  bool valid = false;
  std::string error;
};

RomHeader parse_rom(const uint8_t* rom, size_t size);

// First save-library signature at a multiple of 4; the out values are only
// written on a match.
SaveType detect_save_type(const uint8_t* rom, size_t size, uint32_t* offset_out, std::string* text_out);

}  // namespace gba

namespace korvane {

enum class SaveTypeSource : uint32_t {
  RomSignature = 0,
  GameConfig = 1,
  Environment = 2,
};

struct SaveConfiguration {
  gba::SaveType type = gba::SaveType::None;
  uint64_t size = 0;
  SaveTypeSource source = SaveTypeSource::RomSignature;
};

// "sram", "eeprom", "flash512", "flash1m" in any letter case.
bool parse_save_type(std::string_view text, gba::SaveType* out);
uint32_t default_save_size(gba::SaveType type);
bool valid_save_size(gba::SaveType type, uint64_t size);
const char* save_type_source_name(SaveTypeSource source);

// Precedence: the environment text (null = unset; empty counts as set), the
// game's configured type, the detected type. `size_override` 0 = the type's
// default. A failure leaves `out` untouched.
bool resolve_save_configuration(gba::SaveType detected, std::optional<gba::SaveType> configured,
                                uint64_t size_override, const char* env_value, SaveConfiguration* out,
                                std::string* error);

}  // namespace korvane
