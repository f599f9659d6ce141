// The gamepad binds store ("input.ini"): a global mapping and per-pad maps.
#include "launcher/binds/pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/bind_files.h"

namespace {

using namespace launcher_binds;

// Keeps gamepad bindings in memory and mirrors them to an ini file. The calls that take a spec and
// a path go through ensure_init, which finds the spec's store in the shared static table and loads
// the file on first use or when the path differs. Queries then read the store, while edits change
// one pad's map and call save, which rewrites the mapping sections and carries the file's other
// sections over. Sources are kept as text, with an empty cell meaning no source. Nothing locks the
// table, so calls must not overlap.
constexpr int kSourceChars = 48;

// One slot per pad. The other fields count only while in_use is set, and assigning a fresh PadMap
// frees the slot. The custom flag marks a name that oku_pad_binds_remember must not replace.
struct PadMap {
  bool in_use = false;
  char guid[40] = {};
  char name[64] = {};
  bool custom = false;
  int deadzone = 0;
  char sources[OKU_PAD_MAX_INPUTS][kSourceChars] = {};
};

// A null spec marks a free store. The loaded flag and path together tell ensure_init whether the
// contents belong to the file being asked for.
struct PadStore {
  const OkuPadSpec* spec = nullptr;
  bool loaded = false;
  char path[1024] = {};
  char global[OKU_PAD_MAX_INPUTS][kSourceChars] = {};
  PadMap maps[OKU_PAD_MAX_MAPS];
};
PadStore s_stores[OKU_PAD_MAX_STORES];

void set_text(char* cell, size_t size, std::string_view text) { copy_cell(cell, size, text); }

// The match is exact and case-sensitive. The pointer refers to a fixed slot, so a reload or a
// delete changes what it points at.
PadMap* find_map(PadStore& st, std::string_view guid) {
  for (PadMap& m : st.maps) {
    if (m.in_use && guid == m.guid) return &m;
  }
  return nullptr;
}

// A new map: the pad layout's deadzone and defaults, overlaid by the global mapping.
PadMap* take_map(PadStore& st, std::string_view guid) {
  if (guid.empty()) return nullptr;
  // An existing map is returned untouched, so callers can use this both to look up and to create.
  if (PadMap* m = find_map(st, guid)) return m;
  for (PadMap& m : st.maps) {
    if (m.in_use) continue;
    m = PadMap{};
    m.in_use = true;
    set_text(m.guid, sizeof m.guid, guid);
    m.deadzone = st.spec->deadzone;
    for (int i = 0; i < st.spec->input_count; ++i) {
      // The sources are copied, so later changes to the global mapping do not reach this map. An
      // empty global cell counts as not set: with global "b" and default "a" the map gets "b",
      // with an empty global cell it gets "a".
      set_text(m.sources[i], kSourceChars, st.global[i][0] != '\0' ? st.global[i] : st.spec->defaults[i]);
    }
    return &m;
  }
  // All OKU_PAD_MAX_MAPS slots are taken. Callers must handle null, and no older pad is evicted to
  // make room.
  return nullptr;
}

// Repairs d-pad directions that share a source. A direction goes back to its default when it holds
// another direction's default and that other direction holds it too. With dpad_up and dpad_down
// both "dpdown", dpad_up returns to "dpup". A deliberate swap, up on "dpdown" and down on "dpup",
// has no duplicate and is left alone. Returns whether anything changed, so that load knows to
// save.
bool heal(const OkuPadSpec* spec, char (*sources)[kSourceChars]) {
  bool changed = false;
  const int begin = spec->cardinal_start, end = spec->cardinal_start + spec->cardinal_count;
  for (int i = begin; i < end; ++i) {
    const std::string s = sources[i];
    if (s.empty() || s == spec->defaults[i]) continue;
    for (int j = begin; j < end; ++j) {
      if (j != i && s == sources[j] && s == spec->defaults[j]) {
        set_text(sources[i], kSourceChars, spec->defaults[i]);
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// Applies one "key = value" line to a set of cells. Keys match without regard to case and unknown
// keys are ignored. Of a comma-separated list the first entry is kept, so "A, B" stores "a".
void mapping_line(const OkuPadSpec* spec, std::string_view key, std::string_view value, char (*sources)[kSourceChars]) {
  const std::string k = lower(key.substr(0, 31));
  for (int i = 0; i < spec->input_count; ++i) {
    if (k != spec->keys[i]) continue;
    std::string_view v = value.substr(0, 47);
    v = trim(v.substr(0, v.find(',')));
    std::string source = lower(v);
    // Both words become the empty cell, the in-memory form of unbound. write_store turns it back
    // into "none".
    if (source == "none" || source == "disabled") source.clear();
    set_text(sources[i], kSourceChars, source);
  }
}

// The floor of 11 is the length of "name_custom", which write_store puts in the same column as the
// input keys.
int key_width(const OkuPadSpec* spec) {
  if (spec->key_width > 0) return spec->key_width;
  int width = 11;
  for (int i = 0; i < spec->input_count; ++i) width = std::max(width, static_cast<int>(std::strlen(spec->keys[i])));
  return width;
}

// Sections that write_store regenerates from memory. Any section not matched here is copied
// through from the old file, so a new section written by write_store must be added here or it
// would be duplicated on every save.
bool own_section(const std::string& name) {
  return name == "mapping" || name == "gamepads" || name.rfind("mapping.", 0) == 0;
}

// Lowercasing makes section headers, and the GUIDs inside them, match whatever case the file uses.
std::string section_name(std::string_view line) { return lower(section_of(line).substr(0, 95)); }

// Builds the whole file anew: first the lines of the old file that belong to others, then the
// sections generated from the store.
void write_store(PadStore& st) {
  std::string old;
  // A file that exists but cannot be read is left as it is, since writing now would lose the
  // sections that could not be copied over.
  if (read_file(st.path, &old) == FileState::unreadable) return;
  const OkuPadSpec* spec = st.spec;
  std::string kept;
  bool dropping = false;
  for_each_buffered_line(old, 1 << 20, [&](std::string_view raw) {
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const std::string_view t = trim(line);
    // Blank lines are not carried over. This also guarantees that front() below has a character to
    // read.
    if (t.empty()) return;
    // The choice holds until the next header, so comments inside a regenerated section go with it,
    // while lines before the first header are kept.
    if (t.front() == '[') dropping = own_section(section_name(t));
    if (!dropping) kept += std::string(line) + "\n";
  });
  // The spec's header text is used only when nothing was kept, as with a new file. On later saves
  // its lines come back through kept, so they are not added twice.
  std::string out = kept.empty() ? std::string(spec->header) : kept;
  const int width = key_width(spec);
  char buf[160];
  bool named = false;
  // The [gamepads] section is written only if at least one pad has a name, which avoids an empty
  // section.
  for (const PadMap& m : st.maps) named = named || (m.in_use && m.name[0] != '\0');
  if (named) {
    out += "[gamepads]\n";
    for (const PadMap& m : st.maps) {
      if (m.in_use && m.name[0] != '\0') out += std::string(m.guid) + " = " + m.name + "\n";
    }
    out += "\n";
  }
  // Writes a line for every input, bound or not. Load starts from the defaults, so leaving out an
  // unbound input would bring its default back on the next read; "none" keeps it cleared.
  const auto inputs = [&](const char (*sources)[kSourceChars]) {
    for (int i = 0; i < spec->input_count; ++i) {
      // The width is a minimum: a longer key, such as "name_custom" with a width of 9, is printed
      // whole and only loses the alignment.
      std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, spec->keys[i], sources[i][0] != '\0' ? sources[i] : "none");
      out += buf;
    }
  };
  out += "[mapping]\n";
  inputs(st.global);
  out += "\n";
  for (const PadMap& m : st.maps) {
    if (!m.in_use) continue;
    out += std::string("[mapping.") + m.guid + "]\n";
    std::snprintf(buf, sizeof buf, "%-*s = %d\n", width, "deadzone", std::clamp(m.deadzone, 0, 100));
    out += buf;
    std::snprintf(buf, sizeof buf, "%-*s = %d\n", width, "name_custom", m.custom ? 1 : 0);
    out += buf;
    inputs(m.sources);
    out += "\n";
  }
  put_file(st.path, out);
}

// Exceptions, such as a failed allocation, stop here so that they do not reach the C callers. The
// change remains in memory and the caller gets no report.
void save(PadStore& st) {
  try {
    write_store(st);
  } catch (...) {
  }
}

// Replaces the store's contents with those of the file at st.path. Defaults go in first, so keys
// absent from the file keep them, and old maps are cleared so that pads of an earlier file do not
// linger.
void load(PadStore& st) {
  const OkuPadSpec* spec = st.spec;
  for (int i = 0; i < spec->input_count; ++i) set_text(st.global[i], kSourceChars, spec->defaults[i]);
  for (PadMap& m : st.maps) m = PadMap{};
  std::string text;
  const FileState state = read_file(st.path, &text);
  enum { other, global, map, gamepads } section = other;
  PadMap* current = nullptr;
  bool marker_seen = false;
  for_each_buffered_line(text, 256, [&](std::string_view raw) {
    const std::string_view leading = trim(raw);
    // Checked on every line, in whichever section it stands, before comments are skipped. The
    // comparison is a case-sensitive prefix test: "ls_up = lefty-" matches the marker "ls_".
    if (spec->markers != nullptr) {
      for (const char* const* m = spec->markers; *m != nullptr; ++m) {
        if (leading.substr(0, std::strlen(*m)) == *m) marker_seen = true;
      }
    }
    const std::string_view line = leading;
    if (blank_or_comment(line)) return;
    if (line.front() == '[') {
      const std::string name = section_name(line);
      // Unknown sections fall to other, whose lines are ignored. This keeps the "deadzone" under
      // [controller] from being taken for a pad's.
      section = other;
      current = nullptr;
      if (name == "mapping") {
        section = global;
      } else if (name == "gamepads") {
        section = gamepads;
      } else if (name.rfind("mapping.", 0) == 0 && name.size() > 8) {
        // The first 8 characters are "mapping.", and 39 is what the guid cell holds beside its
        // terminator, so the stored text equals the one searched for. With no free slot current is
        // null and the section's lines are skipped.
        current = take_map(st, name.substr(8, 39));
        section = map;
      }
      return;
    }
    // Splitting at the first "=" lets a pad name contain the sign: "guid = A = B" gives the name
    // "A = B".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (section == global) {
      mapping_line(spec, key, value, st.global);
    } else if (section == map && current != nullptr) {
      const std::string k = lower(key.substr(0, 31));
      const std::string v(value);
      if (k == "deadzone") {
        // atoi gives 0 for text that is not a number, and out-of-range values are clamped: "150"
        // becomes 100.
        current->deadzone = std::clamp(std::atoi(v.c_str()), 0, 100);
      } else if (k == "name_custom") {
        current->custom = std::atoi(v.c_str()) != 0;
      } else if (k == "name") {
        // A name given under [gamepads] wins in either order: here it is not overwritten, and a
        // [gamepads] line read later replaces this one.
        if (current->name[0] == '\0') set_text(current->name, sizeof current->name, value);
      } else {
        mapping_line(spec, key, value, current->sources);
      }
    } else if (section == gamepads) {
      // A pad met here first gets a map seeded from the global mapping as read so far. write_store
      // puts [gamepads] before [mapping], but it also writes every input in the pad's own section,
      // which then overrides the seeded sources.
      if (PadMap* m = take_map(st, lower(key.substr(0, 39)))) set_text(m->name, sizeof m->name, value);
    }
  });
  bool healed = heal(spec, st.global);
  for (PadMap& m : st.maps) {
    // heal is called on the left of the "or" on purpose: the other way round, a first repair would
    // short-circuit the test and leave the remaining maps unrepaired.
    if (m.in_use) healed = heal(spec, m.sources) || healed;
  }
  st.loaded = true;
  // Writes back when something was repaired, when there was no file yet, or when a file that was
  // read has none of the spec's marker lines, so that the keys it lacks are added. An unreadable
  // file is not a reason to save.
  if (healed || state == FileState::missing || (state == FileState::read && spec->markers != nullptr && !marker_seen)) {
    save(st);
  }
}

// Returns the store for a spec, loaded from the given path, or null when the spec is null or the
// table is full. Stores are matched by the spec's address, not its contents, so a spec must be one
// long-lived object; a copy would take up a second store.
PadStore* ensure_init(const OkuPadSpec* spec, const char* path) {
  if (spec == nullptr) return nullptr;
  PadStore* st = nullptr;
  for (PadStore& s : s_stores) {
    if (s.spec == spec) st = &s;
  }
  if (st == nullptr) {
    for (PadStore& s : s_stores) {
      if (s.spec == nullptr) {
        s = PadStore{};
        s.spec = spec;
        st = &s;
        break;
      }
    }
  }
  if (st == nullptr) {
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise OKU_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
  }
  const char* p = path != nullptr && path[0] != '\0' ? path : "input.ini";
  // The usual case, with no file access. A store holds one file at a time, so alternating between
  // two paths for the same spec reloads on every switch.
  if (st->loaded && std::strcmp(st->path, p) == 0) return st;
  set_text(st->path, sizeof st->path, p);
  try {
    load(*st);
  } catch (...) {
    // Marked as loaded even after an exception, so that later calls with this path do not repeat
    // the failing load.
    st->loaded = true;
  }
  return st;
}

// Turns a captured input into the text form the file uses. Kind 2 is an axis and needs a sign:
// index 1 with direction -1 gives "lefty-", and a direction of 0 counts as "+". Kind 1 is a
// button. Any other kind gives an empty text, which unbinds the input.
std::string source_for(int kind, int index, int direction) {
  if (kind == 2) {
    const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
    return std::string(name != nullptr ? name : "axis") + (direction < 0 ? "-" : "+");
  }
  if (kind == 1) {
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
    return name != nullptr ? name : "";
  }
  return "";
}

}  // namespace

extern "C" {

// The position in this table is the input number callers pass, and the defaults table runs
// parallel to it. Reordering one without the other would pair keys with wrong defaults; the key
// text itself is what existing files are read by.
const char* const kN64PadKeys[] = {"a",      "b",       "z",        "start",      "dpad_up",    "dpad_down",
                                   "dpad_left", "dpad_right", "l",   "r",          "c_up",       "c_down",
                                   "c_left", "c_right", "stick_up", "stick_down", "stick_left", "stick_right"};
const char* const kN64PadDefaults[] = {"a",       "b",      "lefttrigger+", "start",   "dpup",    "dpdown",
                                       "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                       "rightx-", "rightx+", "lefty-",  "lefty+",  "leftx-",  "leftx+"};
// These 24 inputs fill OKU_PAD_MAX_INPUTS exactly, so adding one means raising that limit first.
const char* const kPsxPadKeys[] = {"up",    "down",    "left",    "right",    "triangle", "circle", "cross",  "square",
                                   "l1",    "l2",      "r1",      "r2",       "l3",       "r3",     "start",  "select",
                                   "ls_up", "ls_down", "ls_left", "ls_right", "rs_up",    "rs_down", "rs_left", "rs_right"};
const char* const kPsxPadDefaults[] = {"dpup",     "dpdown",       "dpleft",      "dpright",   "y",       "b",
                                       "a",        "x",            "leftshoulder", "lefttrigger", "rightshoulder",
                                       "righttrigger", "leftstick", "rightstick", "start",     "back",    "lefty-",
                                       "lefty+",   "leftx-",       "leftx+",      "righty-",   "righty+", "rightx-",
                                       "rightx+"};
// A file with no stick keys at all is rewritten by load, which adds them with their defaults. The
// null entry ends the loop there.
const char* const kPsxPadMarkers[] = {"ls_", "rs_", nullptr};

// 18 inputs, of which the 4 from index 4 are the d-pad that heal examines. The deadzone is 15
// percent, and a key width of 0 lets key_width measure the names.
const OkuPadSpec kN64PadSpec = {
    kN64PadKeys, kN64PadDefaults, 18, 4, 4, 15, 0,
    "; dravik input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n",
    nullptr};

// The d-pad comes first here, at index 0. The header carries a [controller] section, which later
// saves preserve because own_section does not claim it.
const OkuPadSpec kPsxPadSpec = {
    kPsxPadKeys, kPsxPadDefaults, 24, 0, 4, 10, 9,
    "; Dunmarsh input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n",
    kPsxPadMarkers};

// Clearing the flag forces a fresh read even if the path is unchanged, which picks up edits made
// to the file by others. The remaining calls load on demand, so they do not depend on this one.
void oku_pad_binds_init(const OkuPadSpec* spec, const char* path) {
  for (PadStore& s : s_stores) {
    if (s.spec == spec) s.loaded = false;
  }
  ensure_init(spec, path);
}

// The first non-empty text wins: the pad's map, the global mapping, then the spec's default. The
// pad is only looked up, so asking about an unknown one does not create a map.
void oku_pad_binds_label(const OkuPadSpec* spec, const char* path, const char* guid, int input, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  PadStore* st = ensure_init(spec, path);
  std::string label = "(unbound)";
  if (st != nullptr && input >= 0 && input < spec->input_count) {
    const PadMap* m = guid != nullptr ? find_map(*st, guid) : nullptr;
    if (m != nullptr && m->sources[input][0] != '\0') {
      label = m->sources[input];
    } else if (st->global[input][0] != '\0') {
      label = st->global[input];
    } else if (spec->defaults[input][0] != '\0') {
      label = spec->defaults[input];
    }
  }
  copy_cell(out, static_cast<size_t>(size), label);
}

// Binding one input of a new pad creates its full map, so the other inputs are saved with it.
// Invalid arguments or a full table leave everything unchanged.
void oku_pad_binds_set(const OkuPadSpec* spec, const char* path, const char* guid, int input, int kind, int index,
                       int direction) {
  PadStore* st = ensure_init(spec, path);
  if (st == nullptr || guid == nullptr || guid[0] == '\0' || input < 0 || input >= spec->input_count) return;
  PadMap* m = take_map(*st, guid);
  if (m == nullptr) return;
  set_text(m->sources[input], kSourceChars, source_for(kind, index, direction));
  save(*st);
}

void oku_pad_binds_reset(const OkuPadSpec* spec, const char* path, const char* guid) {
  PadStore* st = ensure_init(spec, path);
  PadMap* m = st != nullptr && guid != nullptr ? take_map(*st, guid) : nullptr;
  if (m == nullptr) return;
  // Goes back to the spec's defaults, not to the global mapping. The pad's name, custom flag and
  // deadzone are kept.
  for (int i = 0; i < spec->input_count; ++i) set_text(m->sources[i], kSourceChars, spec->defaults[i]);
  save(*st);
}

void oku_pad_binds_remember(const OkuPadSpec* spec, const char* path, const char* guid, const char* name, int deadzone) {
  PadStore* st = ensure_init(spec, path);
  PadMap* m = st != nullptr && guid != nullptr ? take_map(*st, guid) : nullptr;
  if (m == nullptr) return;
  // "Gamepad" is treated as a placeholder and not stored. A custom name is replaced only if it is
  // empty, so reconnecting a renamed pad keeps the user's name.
  if (name != nullptr && name[0] != '\0' && std::strcmp(name, "Gamepad") != 0 && (!m->custom || m->name[0] == '\0')) {
    set_text(m->name, sizeof m->name, name);
  }
  // A negative deadzone means leave the current one, unlike in oku_pad_binds_save_profile, where
  // it selects the spec's default.
  if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
  save(*st);
}

void oku_pad_binds_save_profile(const OkuPadSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone) {
  PadStore* st = ensure_init(spec, path);
  PadMap* m = st != nullptr && guid != nullptr ? take_map(*st, guid) : nullptr;
  if (m == nullptr) return;
  // An empty or null name keeps the present one, while the custom flag and deadzone below are
  // overwritten in any case.
  if (name != nullptr && name[0] != '\0') set_text(m->name, sizeof m->name, name);
  m->custom = custom != 0;
  m->deadzone = std::clamp(deadzone < 0 ? spec->deadzone : deadzone, 0, 100);
  save(*st);
}

void oku_pad_binds_rename(const OkuPadSpec* spec, const char* path, const char* guid, const char* name) {
  PadStore* st = ensure_init(spec, path);
  if (st == nullptr || guid == nullptr || guid[0] == '\0' || name == nullptr || name[0] == '\0') return;
  PadMap* m = take_map(*st, guid);
  if (m == nullptr) return;
  set_text(m->name, sizeof m->name, name);
  // The flag is what stops oku_pad_binds_remember from putting the device's name back.
  m->custom = true;
  save(*st);
}

void oku_pad_binds_delete(const OkuPadSpec* spec, const char* path, const char* guid) {
  PadStore* st = ensure_init(spec, path);
  // Uses find_map, since take_map would create and save a map for an unknown pad just to delete
  // it.
  PadMap* m = st != nullptr && guid != nullptr ? find_map(*st, guid) : nullptr;
  if (m == nullptr) return;
  *m = PadMap{};
  save(*st);
}

int oku_pad_binds_known_count(const OkuPadSpec* spec, const char* path) {
  PadStore* st = ensure_init(spec, path);
  if (st == nullptr) return 0;
  int n = 0;
  for (const PadMap& m : st->maps) n += m.in_use ? 1 : 0;
  return n;
}

// Lists the maps in use by position, from 0 up to oku_pad_binds_known_count. Returns 1 when the
// position exists; otherwise returns 0 and leaves the outputs untouched. Deleting a pad shifts the
// positions after it.
int oku_pad_binds_known_at(const OkuPadSpec* spec, const char* path, int n, char* guid_out, int guid_size,
                           char* name_out, int name_size) {
  PadStore* st = ensure_init(spec, path);
  if (st == nullptr || n < 0) return 0;
  for (const PadMap& m : st->maps) {
    // The short circuit makes n count down on used slots only. With slots 0 and 2 in use and n =
    // 1, slot 0 lowers n to 0, slot 1 is skipped without counting, and slot 2 is the match.
    if (!m.in_use || n-- != 0) continue;
    if (guid_out != nullptr && guid_size > 0) copy_cell(guid_out, static_cast<size_t>(guid_size), m.guid);
    std::string name = m.name;
    if (name.empty() || name == "Gamepad") {
      const size_t len = std::strlen(m.guid);
      // Pads without a real name are told apart by the last 8 characters of their GUID; a GUID
      // shorter than that gives plain "Controller".
      name = len > 7 ? std::string("Controller \xE2\x80\xA6") + (m.guid + len - 8) : "Controller";
    }
    if (name_out != nullptr && name_size > 0) copy_cell(name_out, static_cast<size_t>(name_size), name);
    return 1;
  }
  return 0;
}

// Gives the stored name as it is, without the "Controller" substitute of oku_pad_binds_known_at;
// an unknown pad gives an empty text.
void oku_pad_binds_name(const OkuPadSpec* spec, const char* path, const char* guid, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  PadStore* st = ensure_init(spec, path);
  const PadMap* m = st != nullptr && guid != nullptr ? find_map(*st, guid) : nullptr;
  copy_cell(out, static_cast<size_t>(size), m != nullptr ? m->name : "");
}

int oku_pad_binds_name_is_custom(const OkuPadSpec* spec, const char* path, const char* guid) {
  PadStore* st = ensure_init(spec, path);
  const PadMap* m = st != nullptr && guid != nullptr ? find_map(*st, guid) : nullptr;
  return m != nullptr && m->custom ? 1 : 0;
}

int oku_pad_binds_deadzone(const OkuPadSpec* spec, const char* path, const char* guid) {
  PadStore* st = ensure_init(spec, path);
  // The spec may itself be the reason there is no store, so it is checked before its deadzone is
  // used.
  if (st == nullptr) return spec != nullptr ? spec->deadzone : 0;
  const PadMap* m = guid != nullptr ? find_map(*st, guid) : nullptr;
  return m != nullptr ? std::clamp(m->deadzone, 0, 100) : spec->deadzone;
}

void oku_pad_binds_sibling_path(const char* path, const char* name, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  std::string result = name != nullptr ? name : "";
  if (path != nullptr) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Takes whichever separator comes last, so mixed paths work: "a/b\\c.cfg" with "input.ini"
    // gives "a/b\\input.ini". A path with no separator yields the name alone.
    if (back != nullptr && (slash == nullptr || back > slash)) slash = back;
    if (slash != nullptr) result = std::string(path, static_cast<size_t>(slash - path) + 1) + result;
  }
  copy_cell(out, static_cast<size_t>(size), result);
}

// Stamps out one set of C entry points per console, each passing the address of its spec so that
// the whole family shares one store. The label_name parameter exists because the families name
// that call differently, "label" and "source". It must be expanded inside the extern "C" block to
// match the header's declarations.
#define OKU_PAD_FAMILY(prefix, spec, label_name)                                                                \
  void prefix##_init(const char* path) { oku_pad_binds_init(&spec, path); }                                     \
  void prefix##_##label_name(const char* path, const char* guid, int input, char* out, int size) {              \
    oku_pad_binds_label(&spec, path, guid, input, out, size);                                                   \
  }                                                                                                             \
  void prefix##_set(const char* path, const char* guid, int input, int kind, int index, int direction) {        \
    oku_pad_binds_set(&spec, path, guid, input, kind, index, direction);                                        \
  }                                                                                                             \
  void prefix##_reset(const char* path, const char* guid) { oku_pad_binds_reset(&spec, path, guid); }           \
  void prefix##_remember(const char* path, const char* guid, const char* name, int deadzone) {                  \
    oku_pad_binds_remember(&spec, path, guid, name, deadzone);                                                  \
  }                                                                                                             \
  void prefix##_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {  \
    oku_pad_binds_save_profile(&spec, path, guid, name, custom, deadzone);                                      \
  }                                                                                                             \
  void prefix##_rename(const char* path, const char* guid, const char* name) {                                  \
    oku_pad_binds_rename(&spec, path, guid, name);                                                              \
  }                                                                                                             \
  void prefix##_delete(const char* path, const char* guid) { oku_pad_binds_delete(&spec, path, guid); }         \
  int prefix##_known_count(const char* path) { return oku_pad_binds_known_count(&spec, path); }                 \
  int prefix##_known_at(const char* path, int n, char* guid_out, int guid_size, char* name_out, int name_size) { \
    return oku_pad_binds_known_at(&spec, path, n, guid_out, guid_size, name_out, name_size);                    \
  }                                                                                                             \
  void prefix##_name(const char* path, const char* guid, char* out, int size) {                                 \
    oku_pad_binds_name(&spec, path, guid, out, size);                                                           \
  }                                                                                                             \
  int prefix##_name_is_custom(const char* path, const char* guid) {                                             \
    return oku_pad_binds_name_is_custom(&spec, path, guid);                                                     \
  }                                                                                                             \
  int prefix##_deadzone(const char* path, const char* guid) { return oku_pad_binds_deadzone(&spec, path, guid); }

OKU_PAD_FAMILY(oku_psx_pad_binds, kPsxPadSpec, label)
OKU_PAD_FAMILY(oku_n64_pad_binds, kN64PadSpec, source)
#undef OKU_PAD_FAMILY

void oku_n64_pad_binds_path(const char* binds_path, char* out, int size) {
  oku_pad_binds_sibling_path(binds_path, "input.ini", out, size);
}

}  // extern "C"
