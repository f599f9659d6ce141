// The reader of the launcher's INI-style settings files ("config.ini",
// "keybinds.ini"): comment lines, sections named in any case, "key = value"
// entries with the value cut at its first "#". It never writes a file.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

// Calls `entry(user, key, value)` for every entry of `section` in the file at
// `path`, in file order; keys keep their case (callers compare without it).
// Lines are read in 512-byte pieces, as the launcher writes them. False when
// the file cannot be opened (nothing is called then).
using SettingsEntryFn = void (*)(void* user, std::string_view key, std::string_view value);
bool read_settings_section(const char* path, std::string_view section, SettingsEntryFn entry, void* user);

// A whole decimal number, optionally signed, within the int32 range; false
// (and `*out` untouched) for anything else: "12abc", "", "99999999999".
bool parse_settings_int(std::string_view text, int32_t* out);

// ASCII comparison without regard to case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace korvane
