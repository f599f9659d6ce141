// Mod state kept in files of its own beside the saves: one "GBAMODS1" file
// per slot key, tied to its owner by an identity text, checked by its size
// and a CRC-32, written durably, with the previous copy kept as a backup that
// reading falls back to. For mods; the program itself keeps nothing there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::debug {

inline constexpr uint32_t kModSlotMaxIdentity = 256;
inline constexpr uint32_t kModSlotMaxPayload = 0x1000000;  // 16 MiB

// The key as its files are named: 1 to 48 letters, digits, '_' and '-',
// starting with a letter or digit; capitals become lowercase.
bool canonical_mod_slot_key(const std::string& key, std::string* out, std::string* error = nullptr);

// Writes D/K.tmp, forces it to disk, keeps the old D/K.mod as D/K.bak and
// renames the new file to D/K.mod. A failed write leaves the old slot as it
// was readable.
bool write_mod_state_slot(const std::filesystem::path& directory, const std::string& key,
                          const std::string& identity, const std::vector<uint8_t>& payload,
                          std::string* error = nullptr);

// The payload of D/K.mod, or of D/K.bak when K.mod is missing or damaged.
// `*out` changes only when a file is accepted.
bool read_mod_state_slot(const std::filesystem::path& directory, const std::string& key,
                         const std::string& identity, std::vector<uint8_t>* out, std::string* error = nullptr);

}  // namespace korvane::debug
