/*
 * Reads what a cartridge image says about itself and settles which save memory a run gets.
 * parse_rom decodes the fixed header fields, judges them and calls detect_save_type to search the
 * image for a save-library signature. resolve_save_configuration then weighs a detected type
 * against a configured type and an environment text, and checks the size against the chosen type.
 * The functions keep no state between calls, and failures come back as a text beside a false
 * result or flag.
 */
#include "gba/rom_header.h"

#include <cstring>

namespace gba {
namespace {

struct SaveSignature {
  const char* text;
  SaveType type;
};

// No entry is a prefix of another, so at most one matches at a given place and their order is
// free. The longest has 10 characters, which fits the 16 bytes the search keeps readable.
constexpr SaveSignature kSaveSignatures[] = {
    {"EEPROM_V", SaveType::Eeprom},      {"SRAM_V", SaveType::Sram},     {"FLASH1M_V", SaveType::Flash128K},
    {"FLASH512_V", SaveType::Flash64K},  {"FLASH_V", SaveType::Flash64K},
};

// Copies exactly length bytes, zero bytes included. The caller must have checked that the range
// lies inside the image.
std::string header_text(const uint8_t* rom, size_t offset, size_t length) {
  return std::string(reinterpret_cast<const char*>(rom + offset), length);
}

}  // namespace

const char* save_type_name(SaveType type) {
  switch (type) {
    case SaveType::None:
      return "unknown";
    case SaveType::Sram:
      return "SRAM";
    case SaveType::Flash64K:
      return "Flash 64KB (512 Kbit)";
    case SaveType::Flash128K:
      return "Flash 128KB (1 Mbit)";
    case SaveType::Eeprom:
      return "EEPROM";
  }
  return "?";
}

SaveType detect_save_type(const uint8_t* rom, size_t size, uint32_t* offset_out, std::string* text_out) {
  if (!rom || size <= 16) return SaveType::None;
  // The bound leaves at least 16 bytes after off, so the comparisons below cannot run past the
  // end: with size 32 the last position tried is 12.
  for (size_t off = 0; off + 16 < size; off += 4) {
    const uint8_t lead = rom[off];
    // A cheap test of the first letter spares most positions the string comparisons.
    if (lead != 'E' && lead != 'S' && lead != 'F') continue;
    for (const auto& sig : kSaveSignatures) {
      size_t n = std::strlen(sig.text);
      if (std::memcmp(rom + off, sig.text, n) == 0) {
        if (offset_out) *offset_out = static_cast<uint32_t>(off);
        if (text_out) *text_out = sig.text;
        return sig.type;
      }
    }
  }
  return SaveType::None;
}

RomHeader parse_rom(const uint8_t* rom, size_t size) {
  RomHeader h;
  // This one test covers the fixed header reads below, the highest of which is at 0xBD.
  if (!rom || size < 0xC0) {
    h.error = "rom smaller than header (need at least 0xC0 bytes)";
    return h;
  }
  h.entry_word = uint32_t(rom[0]) | uint32_t(rom[1]) << 8 | uint32_t(rom[2]) << 16 | uint32_t(rom[3]) << 24;
  // The mask ignores bit 24, the link bit, so both B and BL with the "always" condition pass.
  h.entry_is_branch = (h.entry_word & 0xFE000000u) == 0xEA000000u;
  if (h.entry_is_branch) {
    // Sign-extend the 24-bit word offset.
    auto offset = static_cast<int32_t>(h.entry_word << 8) >> 8;
    // The ROM is mapped at 0x08000000 and an ARM branch counts from 8 bytes past itself:
    // 0xEA00002E has offset 46 and leads to 0x08000008 + 184 = 0x080000C0.
    h.entry_target = 0x08000008u + static_cast<uint32_t>(offset) * 4u;
  }

  // Only trailing padding is trimmed; spaces and zero bytes inside the title stay.
  size_t title_len = 12;
  while (title_len > 0 && (rom[0xA0 + title_len - 1] == 0x00 || rom[0xA0 + title_len - 1] == 0x20)) --title_len;
  h.title = header_text(rom, 0xA0, title_len);
  h.game_code = header_text(rom, 0xAC, 4);
  h.maker_code = header_text(rom, 0xB0, 2);
  h.fixed_byte = rom[0xB2];
  h.unit_code = rom[0xB3];
  h.version = rom[0xBC];
  h.header_checksum = rom[0xBD];
  uint32_t sum = 0;
  for (size_t i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
  // The header checksum is the negated byte sum minus 0x19, modulo 256: if the bytes add up to
  // 0x96, the result is 0x51.
  h.computed_checksum = static_cast<uint8_t>(0u - sum - 0x19u);
  h.checksum_ok = h.header_checksum == h.computed_checksum;
  int zeros = 0;
  int ones = 0;
  // The logo area has 156 bytes. It counts as plausible while fewer than 141 are zero and fewer
  // than 141 are 0xFF, which tells a blank area from a filled one without comparing the picture.
  for (size_t i = 0x04; i <= 0x9F; ++i) {
    zeros += rom[i] == 0x00;
    ones += rom[i] == 0xFF;
  }
  h.logo_plausible = zeros < 141 && ones < 141;
  h.save_type = detect_save_type(rom, size, &h.save_signature_offset, &h.save_signature);

  // The first failing test supplies the error text. Checksum and logo are only reported in their
  // own fields and do not affect valid.
  if (!h.entry_is_branch) {
    h.error = "entry word is not an ARM B/BL";
  } else if (h.fixed_byte != 0x96) {
    h.error = "fixed byte 0xB2 != 0x96";
  } else if (h.unit_code != 0) {
    h.error = "main unit code != 0";
  } else {
    h.valid = true;
  }
  return h;
}

}  // namespace gba

namespace korvane {

using gba::SaveType;

bool parse_save_type(std::string_view text, SaveType* out) {
  if (!out) return false;
  std::string lower(text);
  // Folds ASCII letters only, so the result does not depend on the locale.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  SaveType t;
  if (lower == "sram") {
    t = SaveType::Sram;
  } else if (lower == "eeprom") {
    t = SaveType::Eeprom;
  } else if (lower == "flash512") {
    t = SaveType::Flash64K;
  } else if (lower == "flash1m") {
    t = SaveType::Flash128K;
  } else {
    // SaveType::None has no spelling here, so a text cannot select it, and out keeps its value.
    return false;
  }
  *out = t;
  return true;
}

uint32_t default_save_size(SaveType type) {
  switch (type) {
    case SaveType::Sram:
      return 32768;
    case SaveType::Flash64K:
      return 65536;
    case SaveType::Flash128K:
      return 131072;
    case SaveType::Eeprom:
      // EEPROM comes in two sizes and the larger is the default; 512 bytes must be asked for
      // through the override.
      return 8192;
    default:
      return 0;
  }
}

bool valid_save_size(SaveType type, uint64_t size) {
  switch (type) {
    case SaveType::None:
      return size == 0;
    case SaveType::Sram:
      return size == 32768;
    case SaveType::Flash64K:
      return size == 65536;
    case SaveType::Flash128K:
      return size == 131072;
    case SaveType::Eeprom:
      return size == 512 || size == 8192;
  }
  return false;
}

const char* save_type_source_name(SaveTypeSource source) {
  switch (source) {
    case SaveTypeSource::RomSignature:
      return "rom-signature";
    case SaveTypeSource::GameConfig:
      return "game-config";
    case SaveTypeSource::Environment:
      return "environment";
  }
  return "unknown";
}

namespace {

// Wording for the error message only. It has to list the same sizes that valid_save_size accepts.
const char* accepted_sizes_text(SaveType type) {
  switch (type) {
    case SaveType::None:
      return "0";
    case SaveType::Sram:
      return "32768";
    case SaveType::Flash64K:
      return "65536";
    case SaveType::Flash128K:
      return "131072";
    case SaveType::Eeprom:
      return "512 or 8192";
  }
  return "";
}

}  // namespace

bool resolve_save_configuration(SaveType detected, std::optional<SaveType> configured, uint64_t size_override,
                                const char* env_value, SaveConfiguration* out, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (!out) return fail("save configuration output is null");

  // The choice is built in a local copy, so out changes only once type and size both hold.
  SaveConfiguration c;
  if (env_value) {
    // An unknown text fails the call instead of falling back to the configured or detected type.
    if (!parse_save_type(env_value, &c.type))
      return fail(std::string("unknown KORVANE_SAVE_TYPE=\"") + env_value +
                  "\" (expected sram|eeprom|flash512|flash1m)");
    c.source = SaveTypeSource::Environment;
  } else if (configured) {
    c.type = *configured;
    c.source = SaveTypeSource::GameConfig;
  } else {
    c.type = detected;
    c.source = SaveTypeSource::RomSignature;
  }

  if (size_override == 0) {
    c.size = default_save_size(c.type);
  } else if (valid_save_size(c.type, size_override)) {
    c.size = size_override;
  } else {
    return fail("save size " + std::to_string(size_override) + " is incompatible with " +
                gba::save_type_name(c.type) + " (expected " + accepted_sizes_text(c.type) + ")");
  }
  *out = c;
  return true;
}

}  // namespace korvane
