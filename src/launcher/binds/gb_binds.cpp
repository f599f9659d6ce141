// The Game Boy game's flat `keyboard.<action>.<slot>` entries in
// "runtime_prefs.ini". A key sits in one place only.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/bind_files.h"
#include "launcher/binds/console_binds.h"

namespace {

using namespace launcher_binds;

constexpr int kActions = 8;
const char* const kGbAction[kActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// up Up/W, down Down/S, left Left/A, right Right/D, a Z/J, b X/K,
// start Return, select Backspace/Right Shift.
constexpr int32_t kGbDefaults[kActions][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                              {29, 13}, {27, 14}, {40, 0}, {42, 229}};

// The one process-wide copy of the binds. Rows follow kGbAction, the second index is the slot, and
// 0 means unbound.
struct GbStore {
  bool loaded = false;
  int32_t keys[kActions][2] = {};
};
GbStore s_gb;

const char* path_or_default(const char* path) {
  return path != nullptr && path[0] != '\0' ? path : "runtime_prefs.ini";
}

// Action 4 with slot 1 gives "keyboard.a.1". Reading and writing both use this, so the names
// cannot drift apart.
std::string entry_key(int action, int slot) {
  return "keyboard." + std::string(kGbAction[action]) + "." + std::to_string(slot);
}

// Removes the key from every place but (action, slot).
void gb_take_key(int32_t key, int action, int slot) {
  // Zero is "unbound" and may stand in many places at once, so it is never taken away.
  if (key == 0) return;
  for (int a = 0; a < kActions; ++a) {
    for (int s = 0; s < 2; ++s) {
      if ((a != action || s != slot) && s_gb.keys[a][s] == key) s_gb.keys[a][s] = 0;
    }
  }
}

// After reading: a key bound in several places stays only in the first one
// (action order, slot 0 first) where it is not that place's default.
void one_place_per_key() {
  for (int a = 0; a < kActions; ++a) {
    for (int s = 0; s < 2; ++s) {
      const int32_t key = s_gb.keys[a][s];
      // A key in its default place does not claim it, so a changed bind wins over an untouched
      // default. If the file says only "keyboard.b.0=key:29", a.0 still holds its default 29; a.0
      // is passed over, then b.0 claims the key and a.0 becomes 0.
      if (key == 0 || key == kGbDefaults[a][s]) continue;
      bool elsewhere = false;
      for (int b = 0; b < kActions; ++b) {
        for (int t = 0; t < 2; ++t) elsewhere = elsewhere || ((b != a || t != s) && s_gb.keys[b][t] == key);
      }
      if (elsewhere) gb_take_key(key, a, s);
    }
  }
}

// Changes only the entries it finds, so the keys must already hold the defaults.
void read_text(std::string_view file) {
  for_each_buffered_line(file, 512, [](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (blank_or_comment(line)) return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    for (int a = 0; a < kActions; ++a) {
      for (int s = 0; s < 2; ++s) {
        if (key != entry_key(a, s)) continue;
        if (value == "none") {
          s_gb.keys[a][s] = 0;
        } else if (value.substr(0, 4) == "key:") {
          int n = 0;
          const std::string_view digits = value.substr(4);
          const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
          // The digits must fill the whole value and lie in 0..511; "key:12x" or "key:600" leaves
          // the entry as it was.
          if (ec == std::errc{} && end == digits.data() + digits.size() && n >= 0 && n < 512) s_gb.keys[a][s] = n;
        }
      }
    }
  });
}

// Rewrites the file around its other content: unknown lines and comments stay in place, known
// entries are replaced where they stand, and missing ones are added at the end.
void write_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  std::string text;
  // A missing file leaves the text empty, so all 16 entries are appended to a new one.
  if (read_file(path, &text) == FileState::unreadable) return;
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    // The carriage return is dropped here and lines are joined with a plain line feed below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = nl + 1;
  }
  for (int a = 0; a < kActions; ++a) {
    for (int s = 0; s < 2; ++s) {
      const std::string key = entry_key(a, s);
      const std::string entry =
          key + "=" + (s_gb.keys[a][s] != 0 ? "key:" + std::to_string(s_gb.keys[a][s]) : std::string("none"));
      bool replaced = false;
      for (std::string& line : lines) {
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.substr(0, key.size()) != key) continue;
        l.remove_prefix(key.size());
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        // The name must be followed by "=", or a longer name would match too: "keyboard.a.10"
        // begins with "keyboard.a.1" but leaves "0".
        if (l.empty() || l.front() != '=') continue;
        line = entry;
        replaced = true;
        break;
      }
      if (!replaced) lines.push_back(entry);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  put_file(path, out);
}

// Loads on first use only; once loaded, a different path does not cause another read.
void ensure(const char* path) {
  if (!s_gb.loaded) oku_gb_binds_init(path);
}

// Keeps exceptions from leaving through the extern "C" functions. After a failure the new binds
// still hold in memory.
void save(const char* path) {
  try {
    write_file(path);
  } catch (...) {
  }
}

}  // namespace

// The defaults go in first, so entries the file lacks, or a file that cannot be read, leave them
// standing. Unlike ensure, each call reads the file again.
extern "C" void oku_gb_binds_init(const char* path) {
  std::memcpy(s_gb.keys, kGbDefaults, sizeof s_gb.keys);
  s_gb.loaded = true;
  try {
    std::string text;
    if (read_file(path_or_default(path), &text) == FileState::read) read_text(text);
  } catch (...) {
  }
  // Has to run after the whole file is read, since clashes also arise between its entries and the
  // defaults.
  one_place_per_key();
}

extern "C" int32_t oku_gb_binds_get_slot(const char* path, int action, int slot) {
  ensure(path);
  return action >= 0 && action < kActions && slot >= 0 && slot < 2 ? s_gb.keys[action][slot] : 0;
}

extern "C" int32_t oku_gb_binds_get(const char* path, int action) { return oku_gb_binds_get_slot(path, action, 0); }

extern "C" void oku_gb_binds_set_slot(const char* path, int action, int slot, int32_t scancode) {
  ensure(path);
  // The upper limit matches the reader's, so every value that is saved can be loaded again; mouse
  // codes from 513 up are refused.
  if (action < 0 || action >= kActions || slot < 0 || slot > 1 || scancode < 0 || scancode >= 512) return;
  // Frees the key elsewhere before binding it here. Scancode 0 takes nothing away and just clears
  // this slot.
  gb_take_key(scancode, action, slot);
  s_gb.keys[action][slot] = scancode;
  save(path);
}

extern "C" void oku_gb_binds_set(const char* path, int action, int32_t scancode) {
  oku_gb_binds_set_slot(path, action, 0, scancode);
}

extern "C" void oku_gb_binds_reset(const char* path) {
  ensure(path);
  std::memcpy(s_gb.keys, kGbDefaults, sizeof s_gb.keys);
  save(path);
}
