// The Genesis game's "[input.p%d]" sections of "settings.ini": a key and a
// pad binding per button. A change rewrites the player's section only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/bind_files.h"
#include "launcher/binds/console_binds.h"

namespace {

using namespace launcher_binds;

// Keeps one key and one pad binding per button in the static store s_gen, which the getters and
// setters share. They go through ensure, which loads the file on first use; after that the path
// matters only for writing, unless the init function is called directly. A setter checks its
// indices, changes the store, then has the player's section merged into the file text while the
// lines of other sections are carried over. Calls number players from 0 and sections from 1, so
// player 0 lives in "[input.p1]".
constexpr int kPlayers = 4;
constexpr int kButtons = 12;

// The position here is the button number used by the store, the default tables and the calls. The
// names are also the key suffixes in the file, so renaming one orphans saved bindings.
const char* const kGenKeyName[kButtons] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
// Up, Down, Left, Right, Z, X, C, Return, A, S, D, Backspace.
constexpr int32_t kGenDefaultKeyP1[kButtons] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
// I, K, J, L, N, M, Comma, Right Shift, U, O, P, Slash.
constexpr int32_t kGenDefaultKeyP2[kButtons] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
constexpr int kGenDefaultPad[kButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// The direction matters for kind 2 alone, where it is -1 or 1; the code here stores 0 for other
// kinds.
struct Pad {
  int kind;
  int index;
  int direction;
};
struct GenesisStore {
  bool loaded = false;
  int32_t keys[kPlayers][kButtons] = {};
  Pad pads[kPlayers][kButtons] = {};
};
GenesisStore s_gen;

const char* path_or_default(const char* path) { return path != nullptr && path[0] != '\0' ? path : "settings.ini"; }

// Players 3 and 4 start with key 0 for each button but get the same pad defaults as the first two.
void player_defaults(int p) {
  for (int b = 0; b < kButtons; ++b) {
    s_gen.keys[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
    s_gen.pads[p][b] = Pad{1, kGenDefaultPad[b], 0};
  }
}

// A final newline adds no extra empty line: "a\r\nb\n" gives "a" and "b". Carriage returns are
// dropped, so a rewritten file ends its lines in "\n".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(std::move(line));
    at = nl + 1;
  }
  return lines;
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// "key.Up = ..." for prefix "key." and name "Up": the name followed by blanks and "=".
bool entry_of(std::string_view line, std::string_view prefix, std::string_view name) {
  line = skip_blanks(line);
  if (line.substr(0, prefix.size()) != prefix) return false;
  line.remove_prefix(prefix.size());
  if (line.substr(0, name.size()) != name) return false;
  // Requiring "=" after the name keeps a longer key that merely starts with it from matching, such
  // as "key.Apple" for "A".
  line = skip_blanks(line.substr(name.size()));
  return !line.empty() && line.front() == '=';
}

// {1, 11, 0} becomes "button:11" and {2, 1, -1} becomes "axis:1:-", the forms read_text parses.
std::string pad_value(const Pad& pad) {
  if (pad.kind == 1) return "button:" + std::to_string(pad.index);
  if (pad.kind == 2) return "axis:" + std::to_string(pad.index) + ":" + (pad.direction < 0 ? "-" : "+");
  return "none";
}

void write_section(const char* path, int p) {
  const char* file = path_or_default(path);
  std::string text;
  // An unreadable file ends the write, because going on would replace its contents with this one
  // section. A missing file passes, so the section can be created.
  if (read_file(file, &text) == FileState::unreadable) return;
  std::vector<std::string> lines = split_lines(text);
  const std::string header = "[input.p" + std::to_string(p + 1) + "]";
  std::vector<std::string> entries;
  // Keys fill entries 0 to 11 and pads 12 to 23; the merge loop below picks prefix and name from
  // that order.
  for (int b = 0; b < kButtons; ++b) entries.push_back("key." + std::string(kGenKeyName[b]) + " = " + std::to_string(s_gen.keys[p][b]));
  for (int b = 0; b < kButtons; ++b) entries.push_back("pad." + std::string(kGenKeyName[b]) + " = " + pad_value(s_gen.pads[p][b]));

  size_t begin = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (skip_blanks(lines[i]).substr(0, header.size()) == header) {
      begin = i;
      break;
    }
  }
  if (begin == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(header);
    lines.insert(lines.end(), entries.begin(), entries.end());
  } else {
    for (int e = 0; e < 2 * kButtons; ++e) {
      // The section's end is searched again for each entry, since an insertion in an earlier pass
      // moves it.
      size_t end = begin + 1;
      while (end < lines.size() && skip_blanks(lines[end]).substr(0, 1) != "[") ++end;
      const char* prefix = e < kButtons ? "key." : "pad.";
      const char* name = kGenKeyName[e % kButtons];
      bool replaced = false;
      for (size_t i = begin + 1; i < end && !replaced; ++i) {
        if (entry_of(lines[i], prefix, name)) {
          lines[i] = entries[e];
          replaced = true;
        }
      }
      if (replaced) continue;
      // A new entry goes after the section's last non-blank line, which keeps the blank lines
      // before the next section. With the header at 4, entries at 5 and 6 and a blank at 7, it is
      // inserted at 7. An empty section takes it right below the header.
      size_t last = begin;
      for (size_t i = begin + 1; i < end; ++i) {
        if (!trim(lines[i]).empty()) last = i;
      }
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), entries[e]);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  put_file(file, out);
}

void read_text(std::string_view file) {
  int who = -1;
  for_each_buffered_line(file, 512, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (blank_or_comment(line)) return;
    if (line.front() == '[') {
      const std::string_view name = section_of(line);
      // "input.p3" gives 2. Any other section gives -1, so its lines are not credited to the
      // player before it.
      who = name.size() == 8 && name.substr(0, 7) == "input.p" && name[7] >= '1' && name[7] <= '4' ? name[7] - '1' : -1;
      return;
    }
    const size_t eq = line.find('=');
    if (who < 0 || eq == std::string_view::npos) return;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string value(trim(line.substr(eq + 1)));
    if (key.substr(0, 4) != "key." && key.substr(0, 4) != "pad.") return;
    const int b = gen_button_by_name(std::string(key.substr(4)).c_str());
    if (b < 0) return;
    if (key[0] == 'k') {
      s_gen.keys[who][b] = std::atoi(value.c_str());
    } else if (value.rfind("button:", 0) == 0) {
      s_gen.pads[who][b] = Pad{1, std::atoi(value.c_str() + 7), 0};
    } else if (value.rfind("axis:", 0) == 0) {
      // In "axis:2:-" the last colon precedes the sign, giving -1. In "axis:2" the last colon
      // precedes the digit, so the direction falls back to 1.
      const size_t colon = value.rfind(':');
      const bool minus = colon + 1 < value.size() && value[colon + 1] == '-';
      s_gen.pads[who][b] = Pad{2, std::atoi(value.c_str() + 5), minus ? -1 : 1};
    } else {
      // "none", an empty value or an unknown form clears the pad binding instead of leaving the
      // default.
      s_gen.pads[who][b] = Pad{0, 0, 0};
    }
  });
}

void ensure(const char* path) {
  if (!s_gen.loaded) oku_genesis_binds_init(path);
}

bool in_range(int player, int button) { return player >= 0 && player < kPlayers && button >= 0 && button < kButtons; }

// Exceptions end here because the callers are C functions. The store keeps the change even when
// the write fails.
void rewrite(const char* path, int player) {
  try {
    write_section(path, player);
  } catch (...) {
  }
}

}  // namespace

extern "C" void oku_genesis_binds_init(const char* path) {
  for (int p = 0; p < kPlayers; ++p) player_defaults(p);
  // Set before the read, so a missing or failing file leaves the defaults in place and is not
  // tried again on each call.
  s_gen.loaded = true;
  try {
    std::string text;
    if (read_file(path_or_default(path), &text) == FileState::read) read_text(text);
  } catch (...) {
  }
}

extern "C" int32_t oku_genesis_binds_get_key(const char* path, int player, int button) {
  ensure(path);
  return in_range(player, button) ? s_gen.keys[player][button] : 0;
}

extern "C" int oku_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index,
                                         int* direction) {
  ensure(path);
  const Pad pad = in_range(player, button) ? s_gen.pads[player][button] : Pad{0, 0, 0};
  if (kind != nullptr) *kind = pad.kind;
  if (index != nullptr) *index = pad.index;
  if (direction != nullptr) *direction = pad.direction;
  return pad.direction;
}

extern "C" void oku_genesis_binds_set_key(const char* path, int player, int button, int32_t scancode) {
  ensure(path);
  if (!in_range(player, button)) return;
  s_gen.keys[player][button] = scancode;
  rewrite(path, player);
}

extern "C" void oku_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index,
                                          int direction) {
  ensure(path);
  if (!in_range(player, button)) return;
  // An axis direction is reduced to its sign, with 0 counted as plus: -7 becomes -1 and 0 becomes
  // 1.
  s_gen.pads[player][button] = Pad{kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
  rewrite(path, player);
}

extern "C" void oku_genesis_binds_reset(const char* path, int player) {
  ensure(path);
  if (player < 0 || player >= kPlayers) return;
  player_defaults(player);
  rewrite(path, player);
}

// The match is exact, including case; read_text skips entries for which this returns -1.
extern "C" int gen_button_by_name(const char* name) {
  if (name == nullptr) return -1;
  for (int b = 0; b < kButtons; ++b) {
    if (std::strcmp(name, kGenKeyName[b]) == 0) return b;
  }
  return -1;
}
