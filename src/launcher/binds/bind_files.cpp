/*
 * Small helpers that the bind stores lean on: reading and replacing a whole file, trimming and
 * comparing text, and turning key names into SDL scancodes and back. The functions keep no state
 * between calls. A store usually reads its text here, cuts and matches lines with the string
 * helpers, and hands the new text to put_file, which itself calls read_file first so that an
 * existing file it cannot read is left alone.
 */
#include "launcher/binds/bind_files.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_c_api.h"

#include <SDL.h>

namespace launcher_binds {

FileState read_file(const char* path, std::string* text) {
  text->clear();
  char* bytes = nullptr;
  size_t size = 0;
  const int got = launcher_read_whole_file(path, &bytes, &size);
  if (got == LAUNCHER_FILE_MISSING) return FileState::missing;
  if (got != LAUNCHER_FILE_READ) return FileState::unreadable;
  try {
    text->assign(bytes, size);
  } catch (...) {
    // The buffer belongs to this function once the read succeeds, so it is freed both here, when
    // the string cannot grow, and on the normal path.
    std::free(bytes);
    return FileState::unreadable;
  }
  std::free(bytes);
  return FileState::read;
}

bool put_file(const char* path, std::string_view text) {
  if (path == nullptr || path[0] == '\0') return false;
  std::string old;
  // Only `unreadable` stops the write; a missing file passes, so the first save can create it.
  if (read_file(path, &old) == FileState::unreadable) return false;
  return launcher_replace_file(path, text.data(), text.size()) != 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view section_of(std::string_view line) {
  const size_t close = line.find(']');
  // The line must not be empty, since substr(1) throws on an empty view. For "[gb] x" the bracket
  // is at 3, so 2 characters from position 1 give "gb".
  return line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
}

bool blank_or_comment(std::string_view trimmed) {
  return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';';
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative char values, which bytes above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

namespace {

struct Alias {
  const char* name;
  int32_t scancode;
};
constexpr Alias kAliases[] = {
    {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44}, {"lshift", 225},   {"rshift", 229},
    {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"esc", 41},   {"escape", 41},    {"backspace", 42},
};
constexpr Alias kPsxAliases[] = {
    {"lalt", 226},   {"ralt", 230},   {"none", 0},     {"mouse1", 513}, {"mouse2", 514}, {"mouse3", 515},
    {"mouse4", 516}, {"mouse5", 517}, {"lmb", 513},    {"mmb", 514},    {"rmb", 515},
};

}  // namespace

int32_t scancode_from_key_name(std::string_view name, bool psx_names) {
  if (name.empty()) return 0;
  const std::string text(name);
  // SDL's own names win; the alias tables are tried only for names SDL does not know.
  const SDL_Scancode sc = SDL_GetScancodeFromName(text.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<int32_t>(sc);
  const std::string alias = lower(name.substr(0, 31));
  for (const Alias& a : kAliases) {
    if (alias == a.name) return a.scancode;
  }
  if (psx_names) {
    for (const Alias& a : kPsxAliases) {
      if (alias == a.name) return a.scancode;
    }
  }
  return 0;
}

std::string key_name_or_none(int32_t scancode) {
  // The mouse numbers lie beyond SDL's table, so they are named first: 515 gives "Mouse3".
  if (scancode >= 513 && scancode <= 517) return "Mouse" + std::to_string(scancode - 512);
  const char* name =
      scancode > 0 && scancode < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : "";
  return name != nullptr && name[0] != '\0' ? name : "None";
}

void copy_cell(char* out, size_t size, std::string_view text) {
  if (out == nullptr || size == 0) return;
  // One byte is kept for the terminator, so a cell of 32 holds at most 31 bytes of text.
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace launcher_binds
