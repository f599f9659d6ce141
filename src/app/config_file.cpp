// The per-game TOML file: a line-based reader of the small subset the game's
// configuration uses, and the choice of the main file and its companions.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/run_args.h"

namespace fs = std::filesystem;

namespace korvane::config {

namespace {

// The save kinds a configuration may name, as gba::SaveType values.
bool save_type_from_text(std::string_view text, uint32_t* out) {
  // The comparison ignores case, so "SRAM" and "sram" both give 1. On an unknown name *out keeps
  // its old value.
  const std::string t = lower_ascii(text);
  if (t == "sram") *out = 1;
  else if (t == "flash512") *out = 2;
  else if (t == "flash1m") *out = 3;
  else if (t == "eeprom") *out = 4;
  else return false;
  return true;
}

// Base 0 lets the prefix choose the base: "0x8000" gives 32768, "010" gives 8. The whole text has
// to be the number, so "64K" and an empty text are refused and *out stays as it was.
bool parse_u64(const std::string& text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (end == text.c_str() || end != text.c_str() + text.size()) return false;
  *out = v;
  return true;
}

bool parse_long_whole(const std::string& text, long* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look out of range.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (end == text.c_str() || end != text.c_str() + text.size() || errno == ERANGE) return false;
  *out = v;
  return true;
}

// Cuts a "#" comment that is not inside double quotes (no escapes).
std::string_view strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // In path = "a#b.gba" # note, the first "#" lies between quotes and stays, while the second
    // starts the comment. A quote left open protects the rest of the line.
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Covers a path that does not exist. Other status failures, such as a denied permission, count as
// present, so the file then goes to apply_toml_file, which reports that it could not be opened.
bool missing(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() == fs::file_type::not_found;
}

}  // namespace

// The drive and network forms are tested by hand because a POSIX fs::path takes "C:\roms" for a
// relative name. Other absolute paths survive the join, since "/" drops the left side for them.
// With toml_dir "/games/x", "../roms/a.gba" becomes "/games/roms/a.gba".
std::string resolve_config_path(const std::string& toml_dir, const std::string& value) {
  const bool drive_rooted = value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) &&
                            value[1] == ':' && (value[2] == '\\' || value[2] == '/');
  const bool network = value.size() >= 2 && (value[0] == '\\' || value[0] == '/') &&
                       (value[1] == '\\' || value[1] == '/');
  if (drive_rooted || network) return value;
  return (fs::path(toml_dir) / value).lexically_normal().string();
}

// Settings go into *args as each line is read, so a later line or file overrides an earlier one,
// and after a failure the lines before it remain applied. Unknown sections and keys are passed
// over.
bool apply_toml_file(const std::string& path, Args* args, std::string* region, std::string* error) {
  std::error_code ec;
  std::ifstream in;
  // Some systems let a directory open as a stream, which would then read like an empty
  // configuration.
  if (fs::is_regular_file(path, ec)) in.open(path);
  if (!in.is_open()) {
    *error = "could not open config " + path;
    return false;
  }
  // Relative paths count from the folder of the file being read, so those in a companion start at
  // "config", not at the main file's folder.
  const std::string dir = fs::path(path).parent_path().string();
  Args& a = *args;
  std::string section;
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = trim(strip_comment(raw));
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = trim(std::string_view(line).substr(1, line.size() - 2));
      continue;
    }
    // The first "=" splits the line, so a value may itself contain "=". A line without one is
    // skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(line).substr(0, eq));
    std::string value = trim(std::string_view(line).substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // A placeholder, quoted or not, acts as an empty value: paths and the save type and size then
    // keep what they had, while short_name is overwritten with empty text.
    if (value == "TBD") value.clear();

    if (section == "game") {
      // Companions are read with a null region, so their default_region has no effect and cannot
      // pull in further files.
      if (key == "short_name") a.short_name = value;
      else if (key == "default_region" && region != nullptr) *region = value;
    } else if (section == "rom") {
      if (key == "path" && !value.empty()) a.rom_path = resolve_config_path(dir, value);
      else if (key == "sha1") a.rom_sha1 = lower_ascii(value);
      else if (key == "crc32") a.rom_crc32 = parse_crc32_value(value);
    } else if (section == "bios") {
      if (key == "path" && !value.empty()) a.bios_path = resolve_config_path(dir, value);
      else if (key == "sha1") a.bios_sha1 = lower_ascii(value);
      else if (key == "crc32") a.bios_crc32 = parse_crc32_value(value);
      else if (key == "hle") a.bios_hle = parse_bool_value(value);
      else if (key == "hle_keep_intro") a.bios_hle_keep_intro = parse_bool_value(value);
      else if (key == "skip_intro") a.bios_skip_intro = parse_bool_value(value) ? 1 : 0;
    } else if (section == "save") {
      if (key == "path" && !value.empty()) {
        a.save_path = resolve_config_path(dir, value);
      } else if (key == "type" && !value.empty()) {
        uint32_t type = 0;
        // A bad save type or size ends the reading with an error, whereas an unusable view_width
        // or widescreen number is ignored and the old width stays.
        if (!save_type_from_text(value, &type)) {
          *error = "invalid [save].type value \"" + value + "\" in " + path +
                   " (expected sram|eeprom|flash512|flash1m)";
          return false;
        }
        a.save_type = type;
        a.save_type_set = 1;
      } else if (key == "size" && !value.empty()) {
        if (!parse_u64(value, &a.save_size)) {
          *error = "invalid [save].size value in " + path;
          return false;
        }
      }
    } else if (section == "video") {
      if (key == "screen") {
        a.screen = value;
      } else if (key == "view_width") {
        long w = 0;
        // The range is checked before the cast because long may be wider than 32 bits.
        if (parse_long_whole(value, &w) && w >= 240 && w <= INT32_MAX) a.view_width = static_cast<int32_t>(w);
      } else if (key == "widescreen") {
        int32_t m = 0;
        // A value of 24 gives 288. The upper limit keeps the sum within int32_t: 240 + 2 *
        // 1073741703 is 2147483646. This key and view_width set the same field, so the later line
        // wins.
        if (parse_int(value, &m) && m >= 0 && m <= 1073741703) a.view_width = 240 + 2 * m;
      } else if (key == "resize_view") {
        a.resize_view = parse_bool_value(value);
      } else if (key == "sharp_filter") {
        a.sharp_filter = parse_bool_value(value);
      } else if (key == "affine_filter") {
        a.affine_filter = parse_bool_value(value);
      }
    } else if (section == "audio") {
      if (key == "shadow") a.audio_shadow = parse_bool_value(value);
    }
  }
  return true;
}

// Having no configuration is a success, but a main file that exists and cannot be applied is a
// failure.
bool apply_config_files(Args* args, std::string* error) {
  if (args->config_path.empty() || missing(args->config_path)) return true;
  std::error_code ec;
  fs::path main_file = fs::absolute(args->config_path, ec);
  if (ec) main_file = args->config_path;
  main_file = main_file.lexically_normal();
  std::string region;
  if (!apply_toml_file(main_file.string(), args, &region, error)) return false;
  if (region.empty()) return true;

  const fs::path companions = main_file.parent_path() / "config";
  // Companions go from general to specific, so the later ones win. For short_name "my_game" and
  // region "us" they are us.toml, my_game_us.toml and mygame_us.toml.
  std::vector<std::string> names{region + ".toml"};
  const std::string& short_name = args->short_name;
  if (!short_name.empty()) {
    names.push_back(short_name + "_" + region + ".toml");
    // Without an underscore the joined name would equal the previous one, and that file would be
    // applied twice.
    if (short_name.find('_') != std::string::npos) {
      std::string joined;
      for (char c : short_name) {
        if (c != '_') joined += c;
      }
      names.push_back(joined + "_" + region + ".toml");
    }
  }
  // The list is complete before the first companion is read, so a companion that changes
  // short_name does not alter which files follow.
  for (const std::string& name : names) {
    const fs::path companion = companions / name;
    if (missing(companion)) continue;
    if (!apply_toml_file(companion.string(), args, nullptr, error)) return false;
  }
  return true;
}

}  // namespace korvane::config
