// The NES keyboard binds, light-gun switches and camera keys in the NES
// game's "keybinds.ini".
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/bind_files.h"
#include "launcher/binds/console_binds.h"
#include "launcher/launcher_c_api.h"

namespace {

using namespace launcher_binds;

// Keeps the keys of four players, two light-gun switches and twelve camera keys in s_nes, as
// scancodes in memory and key names in the file. The first call of a getter or setter loads the
// store through oku_nes_binds_init, which creates a missing file, or reads an existing one over
// the defaults and then adds the camera entries it lacks. After that, setters change the store
// first and write the affected entries one by one, with no rewrite of the whole text here.
constexpr int kPlayers = 4;
constexpr int kButtons = 8;
constexpr int kCameraKeys = 12;

// These names must stay lower case, because read_text lowers a key from the file before comparing.
// The position is the button number in the store and the calls.
const char* const kNesKbKeyName[kButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr int32_t kNesDefaultsP1[kButtons] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int32_t kNesDefaultsP2[kButtons] = {26, 22, 4, 7, 14, 15, 49, 229};
const char* const kNesCameraKeyName[kCameraKeys] = {"look_up",   "look_down",  "look_left",      "look_right",
                                                    "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                    "sprite_smaller", "sprite_larger", "reset", "toggle"};
// Keypad 8, 2, 4, 6, 7, 9, +, -, 1, 3, 5, 0.
constexpr int32_t kNesCameraDefaults[kCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// The order of the created file's player entries.
constexpr int kFileOrder[kButtons] = {4, 5, 7, 6, 0, 1, 2, 3};

// Both switches start on, and the keys of players 3 and 4 start at 0, since set_defaults copies
// tables for the first two only.
struct NesStore {
  bool loaded = false;
  int32_t keys[kPlayers][kButtons] = {};
  int mouse = 1;
  int crosshair = 1;
  int32_t camera[kCameraKeys] = {};
  // Records that the file has an entry for the camera key, whatever its value; it does not say
  // that a key is bound.
  bool camera_named[kCameraKeys] = {};
};
NesStore s_nes;

const char* path_or_default(const char* path) { return path != nullptr && path[0] != '\0' ? path : "keybinds.ini"; }

void set_defaults() {
  // Replacing the whole store also clears the loaded flag, so the flag has to be set after this
  // call.
  s_nes = NesStore{};
  std::memcpy(s_nes.keys[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
  std::memcpy(s_nes.keys[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
  std::memcpy(s_nes.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
}

// Built from the store, so it must run after set_defaults. Players 3 and 4 get no section here;
// theirs are left to the setter and the reset.
std::string created_text() {
  std::string t =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  for (int p = 0; p < 2; ++p) {
    t += "[player" + std::to_string(p + 1) + "]\n";
    for (int b : kFileOrder) t += std::string(kNesKbKeyName[b]) + " = " + key_name_or_none(s_nes.keys[p][b]) + "\n";
    t += "\n";
  }
  t += "[zapper]\n"
       "# Mouse as the Zapper light gun (default on for Zapper games):\n"
       "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  t += std::string("mouse = ") + (s_nes.mouse ? "true" : "false") + "\n";
  t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  t += std::string("crosshair = ") + (s_nes.crosshair ? "true" : "false") + "\n\n";
  t += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int i = 0; i < kCameraKeys; ++i) {
    t += std::string(kNesCameraKeyName[i]) + " = " + key_name_or_none(s_nes.camera[i]) + "\n";
  }
  t += "\n"
       "# Gamepad bindings (SDL game-controller button names).\n"
       "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
       "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
       "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
       "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
       "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
       "\n";
  // Fixed text: the pad sections do not come from the store, and read_text passes over them.
  for (int pad = 1; pad <= 2; ++pad) {
    t += "[gamepad" + std::to_string(pad) + "]\n";
    t += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
         "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  return t;
}

// Anything but "1", "yes" or "true", in any case, counts as false, so "on" switches the feature
// off.
bool truthy(std::string_view value) {
  const std::string v = lower(value.substr(0, 15));
  return v == "1" || v == "yes" || v == "true";
}

void read_text(std::string_view file) {
  enum { none, player, zapper, camera } block = none;
  int who = 0;
  for_each_buffered_line(file, 256, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (blank_or_comment(line)) return;
    if (line.front() == '[') {
      const std::string_view name = section_of(line);
      // Cleared at each header so that unknown sections are skipped. Without it, "a = a,b" under
      // "[gamepad1]" would be taken as a key of the player section before it.
      block = none;
      // "player3" has seven characters and gives 2; "player5" and "player10" match nothing and
      // their lines are ignored.
      if (name.size() == 7 && name.substr(0, 6) == "player" && name[6] >= '1' && name[6] <= '4') {
        block = player;
        who = name[6] - '1';
      } else if (name == "zapper") {
        block = zapper;
      } else if (name == "camera") {
        block = camera;
      }
      return;
    }
    const size_t eq = line.find('=');
    if (block == none || eq == std::string_view::npos) return;
    const std::string key = lower(trim(line.substr(0, eq)));
    const std::string_view value = trim(line.substr(eq + 1));
    if (block == player) {
      for (int b = 0; b < kButtons; ++b) {
        if (key == kNesKbKeyName[b]) s_nes.keys[who][b] = scancode_from_key_name(value, false);
      }
    } else if (block == zapper) {
      if (key == "mouse") s_nes.mouse = truthy(value);
      if (key == "crosshair") s_nes.crosshair = truthy(value);
    } else {
      for (int i = 0; i < kCameraKeys; ++i) {
        if (key != kNesCameraKeyName[i]) continue;
        s_nes.camera[i] = scancode_from_key_name(value, false);
        // Set even when the value yields no scancode, so the filling-in step of the init function
        // does not put a default over an entry the user has written.
        s_nes.camera_named[i] = true;
      }
    }
  });
}

void ensure(const char* path) {
  if (!s_nes.loaded) oku_nes_binds_init(path);
}

// The file receives the key's name, not its number, so the value can be read back by
// scancode_from_key_name.
void write_entry(const char* path, const std::string& section, const char* key, int32_t scancode) {
  launcher_ini_kv_write(path_or_default(path), section.c_str(), key, key_name_or_none(scancode).c_str());
}

}  // namespace

extern "C" void oku_nes_binds_init(const char* path) {
  set_defaults();
  // Must follow set_defaults, which clears it, and precede the file work, so that a failure there
  // leaves the defaults loaded.
  s_nes.loaded = true;
  const char* file = path_or_default(path);
  try {
    std::string text;
    const FileState state = read_file(file, &text);
    if (state == FileState::missing) {
      put_file(file, created_text());
      // The text just written contains all twelve camera entries, so none counts as lacking.
      for (bool& named : s_nes.camera_named) named = true;
      return;
    }
    if (state == FileState::unreadable) return;  // defaults; the file is left alone
    read_text(text);
    // Older files gain the camera section.
    for (int i = 0; i < kCameraKeys; ++i) {
      // A key not named in the file still holds its default at this point, and that default is
      // what gets written.
      if (!s_nes.camera_named[i]) write_entry(file, "camera", kNesCameraKeyName[i], s_nes.camera[i]);
    }
  } catch (...) {
  }
}

extern "C" int32_t oku_nes_binds_get(const char* path, int player, int button) {
  ensure(path);
  // 0 is also the value of an unbound key, so callers cannot tell a bad index from one.
  if (player < 0 || player >= kPlayers || button < 0 || button >= kButtons) return 0;
  return s_nes.keys[player][button];
}

extern "C" void oku_nes_binds_set(const char* path, int player, int button, int32_t scancode) {
  ensure(path);
  if (player < 0 || player >= kPlayers || button < 0 || button >= kButtons) return;
  s_nes.keys[player][button] = scancode;
  write_entry(path, "player" + std::to_string(player + 1), kNesKbKeyName[button], scancode);
}

extern "C" void oku_nes_binds_reset(const char* path, int player) {
  ensure(path);
  if (player < 0 || player >= kPlayers) return;
  for (int b = 0; b < kButtons; ++b) {
    // Players 3 and 4 have no default keys, so a reset clears theirs to 0.
    s_nes.keys[player][b] = player == 0 ? kNesDefaultsP1[b] : player == 1 ? kNesDefaultsP2[b] : 0;
  }
  // Runs after the store is complete and writes all eight entries, including those that did not
  // change.
  for (int b = 0; b < kButtons; ++b) {
    write_entry(path, "player" + std::to_string(player + 1), kNesKbKeyName[b], s_nes.keys[player][b]);
  }
}

extern "C" void oku_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  ensure(path);
  if (mouse != nullptr) *mouse = s_nes.mouse;
  if (crosshair != nullptr) *crosshair = s_nes.crosshair;
}

extern "C" void oku_nes_zapper_set(const char* path, int mouse, int crosshair) {
  ensure(path);
  // Any nonzero argument is stored as 1: a mouse value of 5 is kept as 1 and written as "true".
  s_nes.mouse = mouse != 0;
  s_nes.crosshair = crosshair != 0;
  launcher_ini_kv_write(path_or_default(path), "zapper", "mouse", s_nes.mouse ? "true" : "false");
  launcher_ini_kv_write(path_or_default(path), "zapper", "crosshair", s_nes.crosshair ? "true" : "false");
}

extern "C" int32_t oku_nes_camera_bind_get(const char* path, int action) {
  ensure(path);
  return action >= 0 && action < kCameraKeys ? s_nes.camera[action] : 0;
}

// Separates an entry that is present from a default that merely filled a gap; a bad index gives 0.
extern "C" int oku_nes_camera_bind_named(const char* path, int action) {
  ensure(path);
  return action >= 0 && action < kCameraKeys && s_nes.camera_named[action] ? 1 : 0;
}

extern "C" void oku_nes_camera_bind_set(const char* path, int action, int32_t scancode) {
  ensure(path);
  if (action < 0 || action >= kCameraKeys) return;
  s_nes.camera[action] = scancode;
  // Setting a key puts its entry in the file, so it counts as named from here on, even with
  // scancode 0.
  s_nes.camera_named[action] = true;
  write_entry(path, "camera", kNesCameraKeyName[action], scancode);
}

// Restores and writes the twelve camera keys one at a time; player keys and light-gun switches
// stay as they are.
extern "C" void oku_nes_camera_bind_reset(const char* path) {
  ensure(path);
  for (int i = 0; i < kCameraKeys; ++i) {
    s_nes.camera[i] = kNesCameraDefaults[i];
    s_nes.camera_named[i] = true;
    write_entry(path, "camera", kNesCameraKeyName[i], s_nes.camera[i]);
  }
}

// Gives C callers the same name lookup read_text uses, without loading or changing the store; a
// null name gives 0.
extern "C" int32_t nes_kb_name_to_scancode(const char* name) {
  return name != nullptr ? scancode_from_key_name(name, false) : 0;
}
