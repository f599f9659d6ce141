/*
 * Checks how a cartridge image's header is parsed, how the save type is found from signature
 * strings, and how the final save type and size are settled. The header tests start from one
 * synthetic image that parses cleanly and then damage selected bytes, so a result can be tied to
 * that change. Signature tests plant strings in a zeroed buffer and call the detector directly,
 * with one pass through the header parser to show that the two are joined. The resolver tests take
 * a detected type as plain input and need no image.
 */
#include "gba/rom_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using gba::SaveType;
using korvane::SaveConfiguration;
using korvane::SaveTypeSource;

// Builds the smallest image that parses, or a larger zero-padded one. The size must be at least
// 0xC0, because bytes up to 0xBD are written without a check.
std::vector<uint8_t> valid_header(size_t size = 0xC0) {
  std::vector<uint8_t> rom(size);
  // An ARM branch whose offset field is 0x2E words: 0x2E * 4 = 0xB8, plus 8 for the pipeline,
  // gives 0xC0, the first byte after the header.
  const uint32_t entry = 0xEA00002E;
  std::memcpy(rom.data(), &entry, 4);
  // The blanks after the first NUL make sure the parsed title is "ABC", with nothing from the
  // padding attached.
  std::memcpy(&rom[0xA0], "ABC\0  \0\0\0\0\0\0", 12);
  std::memcpy(&rom[0xAC], "AXYE", 4);
  std::memcpy(&rom[0xB0], "01", 2);
  rom[0xB2] = 0x96;
  // The sum covers 0xA0 to 0xBC, so title, codes and the 0xB2 byte must be in place before it is
  // taken. Tests that edit those bytes later leave the stored checksum stale.
  uint32_t sum = 0;
  for (int i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
  rom[0xBD] = static_cast<uint8_t>(0u - sum - 0x19u);
  // Gives the logo area 156 different values so that it counts as plausible. It lies outside the
  // summed range, so filling it after the checksum does no harm.
  for (int i = 0x04; i < 0xA0; ++i) rom[i] = static_cast<uint8_t>(i);
  return rom;
}

// Replaces the first four bytes only. They are not part of the checksum, so the rest of the header
// stays consistent.
void set_entry(std::vector<uint8_t>& rom, uint32_t word) { std::memcpy(rom.data(), &word, 4); }

TEST(RomHeader, ParsesAValidHeader) {
  auto rom = valid_header();
  gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
  EXPECT_TRUE(h.valid);
  EXPECT_TRUE(h.error.empty());
  EXPECT_EQ(h.entry_target, 0x080000C0u);
  EXPECT_EQ(h.title, "ABC");
  EXPECT_EQ(h.game_code, "AXYE");
  EXPECT_EQ(h.maker_code, "01");
  EXPECT_TRUE(h.checksum_ok);
  EXPECT_TRUE(h.logo_plausible);
  EXPECT_EQ(h.save_type, SaveType::None);
}

// The target is 0x08000000 + 8 + the signed offset * 4. For 0xEAFFFFFE the offset is -2, so the -8
// cancels the pipeline's 8 and the branch lands on the image's own first word. Refused words must
// report target 0.
TEST(RomHeader, EntryWords) {
  struct Case {
    uint32_t word;
    bool branch;
    uint32_t target;
  } cases[] = {
      {0xEA00002E, true, 0x080000C0},
      {0xEAFFFFFE, true, 0x08000000},
      {0xEB00002E, true, 0x080000C0},  // BL is accepted like B
      {0xE12FFF1E, false, 0},          // BX
      {0x0A00002E, false, 0},          // conditional branch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto rom = valid_header();
    set_entry(rom, c.word);
    auto h = gba::parse_rom(rom.data(), rom.size());
    EXPECT_EQ(h.entry_is_branch, c.branch);
    EXPECT_EQ(h.entry_target, c.target);
    EXPECT_EQ(h.valid, c.branch);
    if (!c.branch) EXPECT_EQ(h.error, "entry word is not an ARM B/BL");
  }
}

TEST(RomHeader, Refusals) {
  auto small = valid_header(0xC0);
  // The buffer really holds 0xC0 bytes; only the length passed is one short, which pins the limit
  // exactly.
  auto h = gba::parse_rom(small.data(), 0xBF);
  EXPECT_FALSE(h.valid);
  EXPECT_EQ(h.error, "rom smaller than header (need at least 0xC0 bytes)");
  EXPECT_TRUE(h.title.empty());
  EXPECT_EQ(gba::parse_rom(nullptr, 0x1000).error, h.error);

  // Two faults at once show the order of the checks: the entry word is reported before the fixed
  // byte.
  auto both = valid_header();
  set_entry(both, 0);
  both[0xB2] = 0;
  EXPECT_EQ(gba::parse_rom(both.data(), both.size()).error, "entry word is not an ARM B/BL");

  auto fixed = valid_header();
  fixed[0xB2] = 0x95;
  EXPECT_EQ(gba::parse_rom(fixed.data(), fixed.size()).error, "fixed byte 0xB2 != 0x96");

  auto unit = valid_header();
  unit[0xB3] = 1;
  EXPECT_EQ(gba::parse_rom(unit.data(), unit.size()).error, "main unit code != 0");
}

// A bad checksum or logo clears its own flag but leaves the header valid, unlike the conditions in
// Refusals.
TEST(RomHeader, ChecksumAndLogoAreOnlyRecorded) {
  auto rom = valid_header();
  rom[0xBD] ^= 1;
  std::memset(&rom[0x04], 0, 0x9C);
  auto h = gba::parse_rom(rom.data(), rom.size());
  EXPECT_TRUE(h.valid);
  EXPECT_FALSE(h.checksum_ok);
  EXPECT_FALSE(h.logo_plausible);
  std::memset(&rom[0x04], 0xFF, 0x9C);
  EXPECT_FALSE(gba::parse_rom(rom.data(), rom.size()).logo_plausible);
  // The area is 0x9C = 156 bytes, so 140 equal bytes plus 16 others fill it exactly, ending just
  // before the title at 0xA0.
  std::memset(&rom[0x04], 0xFF, 140);  // 140 of one value: still plausible
  std::memset(&rom[0x04 + 140], 0x11, 16);
  EXPECT_TRUE(gba::parse_rom(rom.data(), rom.size()).logo_plausible);
}

// Padding is cut from the end only, so a title made up entirely of blanks becomes empty.
TEST(RomHeader, TitleKeepsInnerBlanks) {
  auto rom = valid_header();
  std::memcpy(&rom[0xA0], "AB CD       ", 12);
  EXPECT_EQ(gba::parse_rom(rom.data(), rom.size()).title, "AB CD");
  std::memcpy(&rom[0xA0], "            ", 12);
  EXPECT_EQ(gba::parse_rom(rom.data(), rom.size()).title, "");
}

// When two signatures are present the lower offset wins, whatever its type, as the two mirrored
// FLASH1M and SRAM rows show. The reported text is the prefix up to "_V", without the version
// digits. For the end limit, 0x3FF0 + 16 equals the size 0x4000 and is refused, while 0x3FEC + 16
// = 0x3FFC passes.
TEST(SaveSignature, DetectionRules) {
  struct Case {
    std::vector<std::pair<size_t, const char*>> texts;
    SaveType type;
    uint32_t offset;
    const char* text;
  } cases[] = {
      {{{0x1230, "SRAM_V113"}}, SaveType::Sram, 0x1230, "SRAM_V"},
      {{{0x1231, "SRAM_V113"}}, SaveType::None, 0, ""},  // not a multiple of 4
      {{{0x1000, "FLASH1M_V103"}, {0x2000, "SRAM_V113"}}, SaveType::Flash128K, 0x1000, "FLASH1M_V"},
      {{{0x1000, "SRAM_V113"}, {0x2000, "FLASH1M_V103"}}, SaveType::Sram, 0x1000, "SRAM_V"},
      {{{0x100, "FLASH512_V131"}}, SaveType::Flash64K, 0x100, "FLASH512_V"},
      {{{0x100, "FLASH_V126"}}, SaveType::Flash64K, 0x100, "FLASH_V"},
      {{{0x100, "EEPROM_V124"}}, SaveType::Eeprom, 0x100, "EEPROM_V"},
      // The signature's offset plus 16 must lie below the image size.
      {{{0x3FF0, "SRAM_V"}}, SaveType::None, 0, ""},
      {{{0x3FEC, "SRAM_V"}}, SaveType::Sram, 0x3FEC, "SRAM_V"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rom(0x4000);
    // Copies without the terminating NUL; the zeroed buffer supplies what follows.
    for (const auto& [off, text] : c.texts) std::memcpy(&rom[off], text, std::strlen(text));
    uint32_t offset = 0;
    std::string text;
    SCOPED_TRACE(c.texts.front().second);
    EXPECT_EQ(gba::detect_save_type(rom.data(), rom.size(), &offset, &text), c.type);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(text, c.text);
  }
  // Offset 0 plus 16 is not below a size of 16, so even a signature at the very start is missed
  // here. Both output pointers may be null.
  EXPECT_EQ(gba::detect_save_type(reinterpret_cast<const uint8_t*>("SRAM_V1234567890"), 16, nullptr, nullptr),
            SaveType::None);

  // The signature sits well past the header, so this also shows that parse_rom searches the whole
  // image and fills in the three save fields.
  auto rom = valid_header(0x2000);
  std::memcpy(&rom[0x1800], "EEPROM_V122", 11);
  auto h = gba::parse_rom(rom.data(), rom.size());
  EXPECT_EQ(h.save_type, SaveType::Eeprom);
  EXPECT_EQ(h.save_signature_offset, 0x1800u);
  EXPECT_EQ(h.save_signature, "EEPROM_V");
}

TEST(SaveTypeNames, NamesAndParsing) {
  EXPECT_STREQ(gba::save_type_name(SaveType::None), "unknown");
  EXPECT_STREQ(gba::save_type_name(SaveType::Flash128K), "Flash 128KB (1 Mbit)");
  EXPECT_STREQ(gba::save_type_name(static_cast<SaveType>(9)), "?");
  EXPECT_STREQ(korvane::save_type_source_name(SaveTypeSource::GameConfig), "game-config");
  EXPECT_STREQ(korvane::save_type_source_name(static_cast<SaveTypeSource>(7)), "unknown");

  SaveType t = SaveType::None;
  EXPECT_TRUE(korvane::parse_save_type("FlAsH1M", &t));
  EXPECT_EQ(t, SaveType::Flash128K);
  // Bare "flash" does not say which size is meant, and "none" cannot be requested. The trailing
  // blank shows that input is not trimmed. The preset value must survive a refusal.
  for (const char* bad : {"flash", "none", "", "sram "}) {
    t = SaveType::Sram;
    EXPECT_FALSE(korvane::parse_save_type(bad, &t)) << bad;
    EXPECT_EQ(t, SaveType::Sram);
  }
  EXPECT_FALSE(korvane::parse_save_type("sram", nullptr));
  EXPECT_TRUE(korvane::valid_save_size(SaveType::Eeprom, 512));
  EXPECT_FALSE(korvane::valid_save_size(SaveType::None, 1));
  EXPECT_EQ(korvane::default_save_size(SaveType::Eeprom), 8192u);
}

// The environment beats the configured type, which beats the detected one. A size of 0 asks for
// the default of the chosen type. In the last row 512 would not suit the detected SRAM, so the
// size has to be checked against the type that won, here EEPROM.
TEST(SaveConfigurationResolve, Precedence) {
  struct Case {
    SaveType detected;
    std::optional<SaveType> configured;
    uint64_t size;
    const char* env;
    SaveType type;
    uint64_t out_size;
    SaveTypeSource source;
  } cases[] = {
      {SaveType::None, std::nullopt, 0, nullptr, SaveType::None, 0, SaveTypeSource::RomSignature},
      {SaveType::Sram, std::nullopt, 0, nullptr, SaveType::Sram, 32768, SaveTypeSource::RomSignature},
      {SaveType::Sram, SaveType::Flash64K, 0, nullptr, SaveType::Flash64K, 65536, SaveTypeSource::GameConfig},
      {SaveType::Sram, SaveType::Flash64K, 0, "EEPROM", SaveType::Eeprom, 8192, SaveTypeSource::Environment},
      {SaveType::Sram, std::nullopt, 512, "eeprom", SaveType::Eeprom, 512, SaveTypeSource::Environment},
  };
  for (const auto& c : cases) {
    SaveConfiguration out;
    std::string error;
    ASSERT_TRUE(korvane::resolve_save_configuration(c.detected, c.configured, c.size, c.env, &out, &error));
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.size, c.out_size);
    EXPECT_EQ(out.source, c.source);
  }
}

TEST(SaveConfigurationResolve, Errors) {
  // Size 7 fits no real save type, so finding it again at the end proves that the failed calls
  // wrote nothing.
  SaveConfiguration out{SaveType::Flash64K, 7, SaveTypeSource::GameConfig};
  std::string error;
  EXPECT_FALSE(korvane::resolve_save_configuration(SaveType::None, std::nullopt, 0, "flash", &out, &error));
  EXPECT_EQ(error, "unknown KORVANE_SAVE_TYPE=\"flash\" (expected sram|eeprom|flash512|flash1m)");
  // An empty environment string is an error, whereas a null pointer means the variable is not set.
  EXPECT_FALSE(korvane::resolve_save_configuration(SaveType::None, std::nullopt, 0, "", &out, &error));
  EXPECT_EQ(error, "unknown KORVANE_SAVE_TYPE=\"\" (expected sram|eeprom|flash512|flash1m)");
  EXPECT_FALSE(korvane::resolve_save_configuration(SaveType::Sram, std::nullopt, 8192, nullptr, &out, &error));
  EXPECT_EQ(error, "save size 8192 is incompatible with SRAM (expected 32768)");
  EXPECT_FALSE(korvane::resolve_save_configuration(SaveType::Eeprom, std::nullopt, 4096, nullptr, &out, &error));
  EXPECT_EQ(error, "save size 4096 is incompatible with EEPROM (expected 512 or 8192)");
  EXPECT_FALSE(korvane::resolve_save_configuration(SaveType::None, std::nullopt, 1, nullptr, &out, &error));
  EXPECT_EQ(error, "save size 1 is incompatible with unknown (expected 0)");
  // A failure leaves the output alone.
  EXPECT_EQ(out.type, SaveType::Flash64K);
  EXPECT_EQ(out.size, 7u);
  // The inputs would resolve if there were somewhere to store the result; the error text is still
  // delivered.
  EXPECT_FALSE(korvane::resolve_save_configuration(SaveType::None, std::nullopt, 0, nullptr, nullptr, &error));
  EXPECT_EQ(error, "save configuration output is null");
}

}  // namespace
