// A small reader for the TOML subset the seed file uses: comments, array
// table headers, and `key = value` lines with numbers or basic strings.
#include "tool/seed_file.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace fixture {
namespace {

// Removing '\r' lets files with CRLF line ends parse, because getline splits at '\n' only.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A value and whatever follows it must be a comment.
struct Value {
  // Keeps "12" apart from 12: a number in quotes is refused where a number is needed, and a bare
  // word is refused as a mode.
  bool is_string = false;
  std::string text;
};

bool parse_value(const std::string& raw, Value* v, std::string* why) {
  const std::string s = trim(raw);
  if (s.empty()) {
    *why = "missing value";
    return false;
  }
  size_t rest = 0;
  if (s[0] == '"') {
    std::string text;
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      // A backslash takes the next character as it stands, so \" goes into the text and does not
      // end the string.
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      text += s[i];
    }
    if (i >= s.size()) {
      *why = "unterminated string";
      return false;
    }
    v->is_string = true;
    v->text = text;
    rest = i + 1;
  } else {
    // A bare value ends at a blank or at '#', so both `16 # note` and `16# note` give 16. What
    // follows is judged below: `16 17` is an error.
    const size_t end = s.find_first_of(" \t#");
    v->text = s.substr(0, end);
    rest = end == std::string::npos ? s.size() : end;
  }
  const std::string tail = trim(s.substr(rest));
  if (!tail.empty() && tail[0] != '#') {
    *why = "unexpected text after the value: \"" + tail + "\"";
    return false;
  }
  return true;
}

// Accepts decimal and 0x numbers, with '_' skipped, so 0x0800_0000 equals 0x08000000. A lone "0x"
// stays in base 10 and fails at the 'x'.
bool parse_u32(const Value& v, uint32_t* out) {
  if (v.is_string || v.text.empty()) return false;
  const std::string& t = v.text;
  int base = 10;
  size_t i = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t n = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c == '_') continue;
    if (d < 0) return false;
    n = n * uint64_t(base) + uint64_t(d);
    // Tested after each digit, so n is at most 0xFFFFFFFF before the next step and the 64-bit
    // product cannot overflow, however long the text is.
    if (n > 0xFFFFFFFFull) return false;
  }
  *out = uint32_t(n);
  return true;
}

// `hi` is exclusive and 64-bit, so a range running past 4 GB does not wrap round to a small end.
// The whole range must lie in one of the two regions.
bool in_ram(uint32_t lo, uint64_t hi) {
  return (lo >= 0x02000000u && hi <= 0x02040000ull) || (lo >= 0x03000000u && hi <= 0x03008000ull);
}

// The entry being read. Each key keeps its own line number, so a bad value is reported where it
// stands and a missing key at the table's header.
struct Table {
  enum Kind { None, Function, Copy } kind = None;
  int line = 0;
  std::map<std::string, std::pair<Value, int>> keys;
};

}  // namespace

// Keys are only gathered as lines are read; an entry is checked when the next header or the end of
// the text closes it. The first fault stops the parse, and *out is assigned only after the whole
// text has passed.
bool parse_seed_file(const std::string& text, const std::string& path, uint32_t rom_base, uint64_t rom_size,
                     SeedFile* out, std::string* error) {
  SeedFile result;
  std::map<uint32_t, SeedEntry> seen;
  Table table;
  int line_no = 0;
  // Always returns false, so a caller can set the message and leave in one statement.
  const auto fail = [&](int line, const std::string& why) {
    *error = path + ":" + std::to_string(line) + ": " + why;
    return false;
  };
  const auto number = [&](const char* key, uint32_t* v) -> bool {
    const auto it = table.keys.find(key);
    if (it == table.keys.end()) return fail(table.line, std::string("entry has no ") + key);
    if (!parse_u32(it->second.first, v))
      return fail(it->second.second, std::string(key) + " is not a number: \"" + it->second.first.text + "\"");
    return true;
  };
  // Checks the table that just ended and adds it.
  const auto close = [&]() -> bool {
    // The table in place before the first header has kind None, so closing it checks and adds
    // nothing.
    if (table.kind == Table::Function) {
      SeedEntry e;
      e.line = table.line;
      if (!number("addr", &e.addr)) return false;
      const auto m = table.keys.find("mode");
      if (m == table.keys.end()) return fail(table.line, "entry has no mode");
      const Value& mode = m->second.first;
      if (!mode.is_string || (mode.text != "arm" && mode.text != "thumb"))
        return fail(m->second.second, "unknown mode \"" + mode.text + "\" (arm or thumb)");
      e.thumb = mode.text == "thumb";
      // Thumb code needs an even address and ARM code a multiple of 4: 0x08000102 passes as thumb
      // and fails as arm.
      if (e.addr & (e.thumb ? 1u : 3u)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "addr 0x%08X is not aligned for %s code", e.addr, mode.text.c_str());
        return fail(table.keys["addr"].second, buf);
      }
      const auto prev = seen.find(e.addr);
      // The same address in the same mode is dropped quietly and the first entry stays. In the
      // other mode it is an error, and the message gives both lines.
      if (prev != seen.end()) {
        if (prev->second.thumb != e.thumb) {
          char buf[128];
          std::snprintf(buf, sizeof buf, "0x%08X is listed as %s at line %d and here as %s", e.addr,
                        prev->second.thumb ? "thumb" : "arm", prev->second.line, mode.text.c_str());
          return fail(table.line, buf);
        }
      } else {
        seen.emplace(e.addr, e);
        result.functions.push_back(e);
      }
    } else if (table.kind == Table::Copy) {
      CodeCopy c;
      c.line = table.line;
      if (!number("ram", &c.ram) || !number("rom", &c.rom) || !number("len", &c.len)) return false;
      char buf[160];
      if (c.len == 0) return fail(table.line, "copy has length 0");
      // The end is computed in 64 bits and is exclusive, so a copy may reach the image's last byte
      // but not go past it.
      if (c.rom < rom_base || uint64_t(c.rom) + c.len > uint64_t(rom_base) + rom_size) {
        std::snprintf(buf, sizeof buf, "copy range 0x%08X+0x%X lies outside the image (0x%08X to 0x%08llX)", c.rom,
                      c.len, rom_base, static_cast<unsigned long long>(uint64_t(rom_base) + rom_size));
        return fail(table.line, buf);
      }
      if (!in_ram(c.ram, uint64_t(c.ram) + c.len)) {
        std::snprintf(buf, sizeof buf, "copy destination 0x%08X+0x%X is not inside EWRAM or IWRAM", c.ram, c.len);
        return fail(table.line, buf);
      }
      result.copies.push_back(c);
    }
    // Clears the keys too; otherwise the next entry would inherit them and its own would be
    // refused as given twice.
    table = Table();
    return true;
  };

  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    ++line_no;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close_at = line.find(']');
      // With no ']' in the line, rfind gives npos and npos + 1 is 0, so the header is empty and
      // the close_at test below reports it.
      const std::string header = line.substr(0, line.rfind(']') + 1);
      const std::string after = trim(line.substr(header.size()));
      if (close_at == std::string::npos || (!after.empty() && after[0] != '#'))
        return fail(line_no, "malformed table header");
      // Must come before the kind is changed, because close() judges the finished entry by its
      // kind and resets the table.
      if (!close()) return false;
      if (header == "[[extra_func]]") table.kind = Table::Function;
      else if (header == "[[code_copy]]") table.kind = Table::Copy;
      else return fail(line_no, "unknown table " + header + " (extra_func or code_copy)");
      table.line = line_no;
      continue;
    }
    // Splits at the first '=', so a later one inside a quoted value stays part of the value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail(line_no, "expected key = value");
    const std::string key = trim(line.substr(0, eq));
    if (key.empty()) return fail(line_no, "expected key = value");
    if (table.kind == Table::None) return fail(line_no, "key \"" + key + "\" outside an [[extra_func]] or [[code_copy]] entry");
    Value v;
    std::string why;
    if (!parse_value(line.substr(eq + 1), &v, &why)) return fail(line_no, why);
    if (table.keys.count(key)) return fail(line_no, "key \"" + key + "\" given twice");
    table.keys[key] = {v, line_no};
  }
  // The last entry has no header after it, so it is checked and added here.
  if (!close()) return false;
  *out = std::move(result);
  return true;
}

}  // namespace fixture
