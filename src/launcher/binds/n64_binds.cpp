// The N64 game's "input.cfg": a keyboard and a shared pad device, two typed
// bindings per input, rewritten whole on every change.
#include <SDL.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/bind_files.h"
#include "launcher/binds/console_binds.h"

namespace {

using namespace launcher_binds;

// Holds the typed bindings of a keyboard and a shared pad in s_n64, two slots per input. Getters,
// setters and resets first make sure the store is loaded: defaults go in, then valid lines of the
// file replace them. A change updates the store and regenerates the file from it, so hand-written
// comments and unrecognized lines do not survive. The label function works from its arguments
// alone and needs no loaded store.
constexpr int kDevices = 2;
constexpr int kInputs = 18;

// The position is the input number shared by both default tables and the store. The file spells
// inputs exactly this way, and read_line compares case too.
const char* const kN64InputKey[kInputs] = {"A",      "B",       "Z",         "START",      "DPAD_UP",  "DPAD_DOWN",
                                           "DPAD_LEFT", "DPAD_RIGHT", "L",      "R",          "C_UP",     "C_DOWN",
                                           "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char* const kDeviceName[kDevices] = {"kb", "pad"};
// Indexed by binding type, so type 1 with value 27 is written "key:27". Type 0 has no spelling
// here, which is why the lookup in read_line starts at 1.
const char* const kFieldName[8] = {"", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// An empty slot is type 0 with value -1.
struct Binding {
  int type;
  int value;
};
// Slot 0, slot 1.
const Binding kN64DefaultsKb[kInputs][2] = {
    {{1, 27}, {0, -1}}, {{1, 29}, {0, -1}}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, {0, -1}},
    {{1, 81}, {0, -1}}, {{1, 80}, {0, -1}}, {{1, 79}, {0, -1}},  {{1, 20}, {0, -1}}, {{1, 8}, {0, -1}},
    {{1, 12}, {0, -1}}, {{1, 14}, {0, -1}}, {{1, 13}, {0, -1}},  {{1, 15}, {0, -1}}, {{1, 26}, {0, -1}},
    {{1, 22}, {0, -1}}, {{1, 4}, {0, -1}},  {{1, 7}, {0, -1}},
};
// Types 3 and 4 are the plus and minus halves of an axis. C_UP, for example, is {4, 3}, which the
// label function shows as "R-Stick Up", and Z takes both triggers, one per slot.
const Binding kN64DefaultsPad[kInputs][2] = {
    {{2, 0}, {0, -1}},  {{2, 1}, {0, -1}},  {{3, 4}, {3, 5}},   {{2, 6}, {0, -1}},  {{2, 11}, {0, -1}},
    {{2, 12}, {0, -1}}, {{2, 13}, {0, -1}}, {{2, 14}, {0, -1}}, {{2, 9}, {0, -1}},  {{2, 10}, {0, -1}},
    {{4, 3}, {0, -1}},  {{3, 3}, {0, -1}},  {{4, 2}, {0, -1}},  {{3, 2}, {0, -1}},  {{4, 1}, {0, -1}},
    {{3, 1}, {0, -1}},  {{4, 0}, {0, -1}},  {{3, 0}, {0, -1}},
};

struct N64Store {
  bool loaded = false;
  Binding b[kDevices][kInputs][2] = {};
};
N64Store s_n64;

const char* path_or_default(const char* path) { return path != nullptr && path[0] != '\0' ? path : "input.cfg"; }

void reset_device(int device) {
  // The size comes from the store's row, so both default tables must keep its shape of 18 inputs
  // by two slots.
  std::memcpy(s_n64.b[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_n64.b[device]);
}

std::string file_text() {
  std::string t =
      "# Tarnwick input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  // Long enough for the widest entry: "pad.STICK_RIGHT.1=joyaxis+:-2147483648" has 38 characters
  // before its newline.
  char line[96];
  for (int d = 0; d < kDevices; ++d) {
    for (int i = 0; i < kInputs; ++i) {
      // Slot 0 must be written before slot 1, because reading a slot-0 line empties slot 1.
      for (int slot = 0; slot < 2; ++slot) {
        const Binding& b = s_n64.b[d][i][slot];
        if (b.type == 0) continue;
        // The range check keeps the type inside kFieldName; a type outside it is written as
        // "none".
        if (b.type >= 1 && b.type <= 7) {
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDeviceName[d], kN64InputKey[i], slot,
                        kFieldName[b.type], b.value);
        } else {
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDeviceName[d], kN64InputKey[i], slot);
        }
        t += line;
      }
    }
  }
  return t;
}

void read_line(std::string_view line) {
  const size_t dot1 = line.find('.');
  if (dot1 == std::string_view::npos) return;
  const std::string_view dev = line.substr(0, dot1);
  const int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
  const size_t eq = line.find('=', dot1 + 1);
  // Searching back from "=" finds the dot before the slot. In "kb.C_UP.0=key:12" the dots are at 2
  // and 7 and "=" is at 9, giving the name "C_UP" and slot "0". Blanks are not trimmed, so a line
  // with spaces around "=" is dropped.
  const size_t dot2 = line.rfind('.', eq);
  if (device < 0 || eq == std::string_view::npos || dot2 == std::string_view::npos || dot2 <= dot1) return;
  const std::string_view name = line.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view slot_text = line.substr(dot2 + 1, eq - dot2 - 1);
  if (slot_text != "0" && slot_text != "1") return;
  const int slot = slot_text[0] - '0';
  int input = -1;
  for (int i = 0; i < kInputs; ++i) {
    if (name == kN64InputKey[i]) input = i;
  }
  if (input < 0) return;
  const std::string_view field = line.substr(eq + 1);
  // The field "none" keeps this empty value and so overrides a default binding.
  Binding got{0, -1};
  if (field != "none") {
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view kind = field.substr(0, colon);
    for (int t = 1; t <= 7; ++t) {
      if (kind == kFieldName[t]) got.type = t;
    }
    const std::string_view digits = field.substr(colon + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the rest of the line: "key:12x", an unknown kind or an overflowing
    // value drops the line and leaves the binding as it was.
    if (got.type == 0 || digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return;
    got.value = value;
  }
  // Stored only after the whole line has parsed. A file holding just "kb.Z.0=key:29" also loses
  // the default 44 in slot 1, through the clearing below.
  s_n64.b[device][input][slot] = got;
  // Slot-1 lines follow their slot-0 line: slot 0 starts the input afresh.
  if (slot == 0) s_n64.b[device][input][1] = Binding{0, -1};
}

void ensure(const char* path) {
  if (!s_n64.loaded) oku_n64_binds_init(path);
}

bool in_range(int device, int input, int slot) {
  return device >= 0 && device < kDevices && input >= 0 && input < kInputs && slot >= 0 && slot < 2;
}

// Swallows exceptions so that none reaches the C callers; the change then lives on in the store
// alone.
void write_file(const char* path) {
  try {
    put_file(path_or_default(path), file_text());
  } catch (...) {
  }
}

}  // namespace

extern "C" void oku_n64_binds_init(const char* path) {
  reset_device(0);
  reset_device(1);
  // Set ahead of the read, so after a failure the defaults serve and later calls do not load
  // again.
  s_n64.loaded = true;
  try {
    std::string text;
    if (read_file(path_or_default(path), &text) != FileState::read) return;
    for_each_buffered_line(text, 256, [](std::string_view raw) {
      std::string_view line = raw;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      if (line.empty() || line.front() == '#') return;
      read_line(line);
    });
  } catch (...) {
  }
}

extern "C" void oku_n64_binds_get(const char* path, int device, int input, int slot, int* type, int* value) {
  ensure(path);
  // Indices out of range answer like an empty slot, type 0 and value -1.
  const Binding b = in_range(device, input, slot) ? s_n64.b[device][input][slot] : Binding{0, -1};
  if (type != nullptr) *type = b.type;
  if (value != nullptr) *value = b.value;
}

extern "C" void oku_n64_binds_set(const char* path, int device, int input, int slot, int type, int value) {
  ensure(path);
  if (!in_range(device, input, slot)) return;
  s_n64.b[device][input][slot] = Binding{type, value};
  write_file(path);
}

extern "C" void oku_n64_binds_reset_device(const char* path, int device) {
  ensure(path);
  if (device < 0 || device >= kDevices) return;
  reset_device(device);
  write_file(path);
}

extern "C" void oku_n64_binds_label(int type, int value, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  static const char* const kButtons[15] = {"A",  "B",  "X",  "Y",  "Back", "Guide", "Start", "L3",
                                           "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  // SDL's vertical stick axes grow downward, so plus on axis 1 is "L-Stick Down" and minus is
  // "L-Stick Up". Triggers read the same in both tables.
  static const char* const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  std::string text;
  switch (type) {
    case 1: {
      // The name is asked for only within SDL's scancode range; a value outside it, or one without
      // a name, shows its number, as in "Key 600".
      const char* name =
          value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(value)) : "";
      text = name != nullptr && name[0] != '\0' ? std::string(name) : "Key " + std::to_string(value);
      break;
    }
    case 2: text = value >= 0 && value < 15 ? kButtons[value] : "Button"; break;
    case 3: text = value >= 0 && value < 6 ? kAxisPlus[value] : "Axis+"; break;
    case 4: text = value >= 0 && value < 6 ? kAxisMinus[value] : "Axis-"; break;
    case 5: text = "Btn " + std::to_string(value); break;
    case 6: text = "Axis " + std::to_string(value) + "+"; break;
    case 7: text = "Axis " + std::to_string(value) + "-"; break;
    default: text = "\xE2\x80\x94"; break;
  }
  copy_cell(out, static_cast<size_t>(size), text);
}
