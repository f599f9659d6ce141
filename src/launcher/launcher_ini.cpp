// Changes one entry of an INI file and keeps every other line as it was:
// other programs (the game window) read the same files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_c_api.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so bytes above 127 must match exactly.
bool same_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns at most s.size(), which keeps the size subtraction in entry_matches from wrapping below
// zero.
size_t skip_blanks(const std::string& s, size_t i) {
  while (i < s.size() && blank(s[i])) ++i;
  return i;
}

bool is_header(const std::string& line) {
  const size_t i = skip_blanks(line, 0);
  return i < line.size() && line[i] == '[';
}

// Only for lines that passed is_header, since the first non-blank character is taken to be "[".
// Without a "]" the rest of the line is the name, and blanks inside the brackets count as part of
// it.
std::string_view header_name(const std::string& line) {
  const size_t open = skip_blanks(line, 0) + 1;
  const size_t close = line.find(']', open);
  return std::string_view(line).substr(open, close == std::string::npos ? std::string::npos : close - open);
}

// `revive`: a "#" (and the blanks after it) before the key is looked past.
bool entry_matches(const std::string& line, std::string_view key, bool revive) {
  size_t i = skip_blanks(line, 0);
  if (i < line.size() && line[i] == '#') {
    if (!revive) return false;
    i = skip_blanks(line, i + 1);
  }
  if (line.size() - i < key.size() || !same_ci(std::string_view(line).substr(i, key.size()), key)) return false;
  i = skip_blanks(line, i + key.size());
  // The "=" must follow the key directly or after blanks, so the key "Scale" does not match
  // "ScaleX = 1".
  return i < line.size() && line[i] == '=';
}

bool all_blank(const std::string& line) {
  for (char c : line) {
    if (!blank(c)) return false;
  }
  return true;
}

// `limit` is an index into buf and may be at most 767. Longer text is cut there.
std::string formatted(const char* format, const char* a, const char* b, size_t limit) {
  char buf[768];
  std::snprintf(buf, sizeof buf, format, a, b);
  buf[limit] = '\0';
  return buf;
}

}  // namespace

extern "C" void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  if (path == nullptr || section == nullptr || key == nullptr) return;
  try {
    char* bytes = nullptr;
    size_t size = 0;
    // A file that exists but cannot be read whole is never rewritten: it
    // would lose everything but the new entry.
    if (launcher_read_whole_file(path, &bytes, &size) == LAUNCHER_FILE_UNREADABLE) return;
    std::vector<std::string> lines;
    lines.reserve(64);
    size_t start = 0;
    // Lines are held without "\n" or "\r\n"; the loop that builds `text` adds "\n" again. A
    // missing file has size 0, so it yields no lines and ends up holding just the new section.
    for (size_t i = 0; i < size; ++i) {
      if (bytes[i] != '\n') continue;
      size_t end = i;
      if (end > start && bytes[end - 1] == '\r') --end;
      lines.emplace_back(bytes + start, end - start);
      start = i + 1;
    }
    // Keeps a last line that has no newline after it.
    if (start < size) lines.emplace_back(bytes + start, size - start);
    std::free(bytes);

    const std::string entry = formatted("%s = %s", key, value == nullptr ? "" : value, 767);
    const std::string_view sec(section);
    const std::string_view k(key);
    // lines.size() stands for "section not found". The first header with a matching name wins.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (is_header(lines[i]) && same_ci(header_name(lines[i]), sec)) {
        header = i;
        break;
      }
    }
    if (header < lines.size()) {
      size_t body_end = header + 1;
      while (body_end < lines.size() && !is_header(lines[body_end])) ++body_end;
      bool placed = false;
      // The first pass takes live entries only, the second also commented ones. In one pass,
      // "#Scale = 2" above "Scale = 3" would be revived and leave two live entries.
      for (int pass = 0; pass < 2 && !placed; ++pass) {
        for (size_t i = header + 1; i < body_end; ++i) {
          if (entry_matches(lines[i], k, pass == 1)) {
            lines[i] = entry;
            placed = true;
            break;
          }
        }
      }
      if (!placed) {
        // Steps back over the blank lines that part this section from the next. For "[A]", "x =
        // 1", "", "[B]" body_end is 3 and `at` becomes 2, so the entry lands right below "x = 1".
        size_t at = body_end;
        while (at > header + 1 && all_blank(lines[at - 1])) --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
      }
    } else {
      // One empty line goes before a new section, but not at the top of an empty file or after a
      // line that is already empty.
      if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
      char head[96];
      std::snprintf(head, sizeof head, "[%s]", section);
      lines.emplace_back(head);
      lines.push_back(entry);
    }

    std::string text;
    for (const std::string& line : lines) {
      text += line;
      text += '\n';
    }
    launcher_replace_file(path, text.data(), text.size());
  } catch (...) {
    // Out of memory: the file stays as it was.
  }
}
