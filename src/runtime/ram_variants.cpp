// The game copies two routines from ROM into IWRAM and then patches one of
// them; each known form was translated on its own. A dispatch into the
// copied range runs the translation whose form IWRAM holds right now.
#include "runtime/ram_variants.h"

#include <cstring>

#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"

namespace {

constexpr uint32_t kIwramBase = 0x03000000u;

// The walking routine: 0x13DC bytes copied to 0x030016E8 from ROM 0x68028.
constexpr uint32_t kWalkingFirst = 0x030016E8u;
constexpr uint32_t kWalkingLast = 0x03002AC3u;
constexpr uint32_t kWalkingRomOffset = 0x68028u;
constexpr uint32_t kWalkingLength = 0x13DCu;
constexpr uint64_t kWalkingMinRom = 0x69404u;

// The texture routine: 0xE0C bytes copied from ROM 0x69404 to 0x030006D4;
// the word at 0x030007FC, an add whose shift the game rewrites, tells the
// forms apart and is left out of the comparison.
constexpr uint32_t kTextureFirst = 0x030006D4u;
constexpr uint32_t kTextureLast = 0x030014DFu;
constexpr uint64_t kTextureMinRom = 0x6A210u;
constexpr uint32_t kTextureRomWordOffset = 0x6952Cu;
constexpr uint32_t kTextureRomWord = 0xE0813380u;  // shift 7: the ROM's own form
constexpr uint32_t kTextureHeadRomOffset = 0x69404u;
constexpr uint32_t kTextureHeadLength = 0x128u;
constexpr uint32_t kTextureTailAddress = 0x03000800u;
constexpr uint32_t kTextureTailRomOffset = 0x69530u;
constexpr uint32_t kTextureTailLength = 0xCE0u;
constexpr uint32_t kTexturePatchAddress = 0x030007FCu;
constexpr uint32_t kTextureShift5 = 0xE0813280u;
constexpr uint32_t kTextureShift6 = 0xE0813300u;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// IWRAM from `address` holds the ROM bytes from `rom_offset`.
bool iwram_matches_rom(const gba::GbaBus& bus, uint32_t address, uint32_t rom_offset, uint32_t length) {
  return std::memcmp(bus.iwram + (address - kIwramBase), bus.rom + rom_offset, length) == 0;
}

// The ARM row of the table at exactly pc, or null.
const DispatchEntry* find_arm_row(const DispatchEntry* table, uint32_t len, uint32_t pc) {
  return korvane::find_dispatch_row(table, len, pc, 0);
}

bool texture_variants_on() {
  static const bool on = [] {
    const char* v = korvane::env::value("VELT_NATIVE_TEXTURE_VARIANTS");
    return v == nullptr || std::strcmp(v, "0") != 0;
  }();
  return on;
}

const DispatchEntry* lookup_walking_variant(uint32_t pc, uint32_t thumb) {
  const gba::GbaBus* bus = korvane::active_bus();
  if (bus == nullptr) return nullptr;
  if (thumb == 0 && pc >= kWalkingFirst && pc <= kWalkingLast && bus->rom != nullptr &&
      bus->rom_size >= kWalkingMinRom && iwram_matches_rom(*bus, kWalkingFirst, kWalkingRomOffset, kWalkingLength)) {
    if (const DispatchEntry* row = find_arm_row(walking_variantkDispatchTable, walking_variantkDispatchTableLen, pc))
      return row;
  }
  return lookup_texture_ram_variant(pc, thumb);
}

}  // namespace

void install_walking_ram_variant() {
  const char* v = korvane::env::value("VELT_NATIVE_WALKING_VARIANT");
  if (v != nullptr && std::strcmp(v, "0") == 0) return;
  g_runtime_static_ram_variant_lookup = lookup_walking_variant;
}

const DispatchEntry* lookup_texture_ram_variant(uint32_t pc, uint32_t thumb) {
  if (!texture_variants_on()) return nullptr;
  const gba::GbaBus* bus = korvane::active_bus();
  if (bus == nullptr || bus->rom == nullptr || bus->rom_size < kTextureMinRom || thumb != 0) return nullptr;
  if (pc < kTextureFirst || pc > kTextureLast) return nullptr;
  if (load32(bus->rom + kTextureRomWordOffset) != kTextureRomWord) return nullptr;
  if (!iwram_matches_rom(*bus, kTextureFirst, kTextureHeadRomOffset, kTextureHeadLength) ||
      !iwram_matches_rom(*bus, kTextureTailAddress, kTextureTailRomOffset, kTextureTailLength))
    return nullptr;
  const uint32_t patch = load32(bus->iwram + (kTexturePatchAddress - kIwramBase));
  if (patch == kTextureShift5) return find_arm_row(texture5_kDispatchTable, texture5_kDispatchTableLen, pc);
  if (patch == kTextureShift6) return find_arm_row(texture6_kDispatchTable, texture6_kDispatchTableLen, pc);
  return nullptr;
}
