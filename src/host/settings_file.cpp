/*
 * Scans a settings file line by line and hands each entry of the wanted section to a callback,
 * keeping nothing between calls. Trimming and splitting work on views into one line buffer, so no
 * text is copied. The number parser stands apart and touches no file.
 */
#include "host/settings_file.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace korvane {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_leading(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_trailing(std::string_view s, bool line_ends) {
  while (!s.empty() && (is_blank(s.back()) || (line_ends && (s.back() == '\r' || s.back() == '\n')))) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for a negative char, so bytes above 127 have to be widened as
    // unsigned.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool read_settings_section(const char* path, std::string_view section, SettingsEntryFn entry, void* user) {
  if (path == nullptr) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[512];
  bool inside = false;
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    std::string_view line = trim_trailing(trim_leading(buffer), true);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name: "[Video" and "[Video]" both
      // give "Video".
      const std::string_view name = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
      // A section that appears twice is read both times, since each header decides anew.
      inside = equals_ignoring_case(name, section);
      continue;
    }
    if (!inside) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_trailing(line.substr(0, equals), false);
    std::string_view value = trim_leading(line.substr(equals + 1));
    // A value that starts with "#" becomes empty but is still reported.
    if (const size_t hash = value.find('#'); hash != std::string_view::npos) value = value.substr(0, hash);
    value = trim_trailing(value, false);
    // Both views point into `buffer`, which the next line overwrites, so the callback must copy
    // what it keeps.
    entry(user, key, value);
  }
  std::fclose(file);
  return true;
}

bool parse_settings_int(std::string_view text, int32_t* out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') {  // from_chars takes a minus sign only
    ++first;
    // With the plus skipped, "+-5" would otherwise parse as -5.
    if (first != last && *first == '-') return false;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // A number beyond int32 sets `error`, while trailing text as in "12abc" leaves `end` short of
  // `last`.
  if (error != std::errc() || end != last || first == last) return false;
  *out = value;
  return true;
}

}  // namespace korvane
