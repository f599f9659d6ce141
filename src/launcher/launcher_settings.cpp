// The settings table: the part of the settings block the library itself keeps
// in "config.ini", for hosts whose machine is "SUPER NINTENDO".
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/launcher_c_api.h"

namespace {

// Each kind except kString lives in the settings block as an int32_t; the kind picks how the text
// is parsed on load and spelled on save.
enum Kind { kInteger = 0, kBoolean = 1, kString = 2, kOutputMethod = 3, kVsync = 4, kDisplayAspect = 5 };

// Ties one section and key of the file to a byte offset in the settings block. On load, min and
// max bound the integer and boolean kinds, while the word kinds accept just their table's words.
// On save they bound each non-string kind.
struct SettingRow {
  const char* section;
  const char* key;
  size_t offset;
  // Includes the terminating null, so a row of 512 takes at most 511 characters.
  size_t capacity;  // characters, string rows only
  size_t gate;      // offset of the host-info flag, or kNoGate
  Kind kind;
  int min;
  int max;
};

// All bits set, since 0 is a valid offset and could not mean "no gate".
constexpr size_t kNoGate = static_cast<size_t>(-1);

#define S_FIELD(f) offsetof(OstrikLauncherCSettings, f)
#define GATE(f) offsetof(OstrikLauncherCHostInfo, f)

// Both load and save walk this table, so a new setting needs a row here and the array size raised
// with it. A string row's capacity must not exceed the size of its field, because load writes up
// to that many bytes.
const SettingRow kSettings[26] = {
    {"Graphics", "WindowScale", S_FIELD(window_scale), 0, kNoGate, kInteger, 1, 8},
    {"Graphics", "Fullscreen", S_FIELD(fullscreen), 0, kNoGate, kInteger, 0, 2},
    {"Graphics", "IgnoreAspectRatio", S_FIELD(ignore_aspect_ratio), 0, kNoGate, kBoolean, 0, 1},
    {"Graphics", "LinearFiltering", S_FIELD(linear_filtering), 0, kNoGate, kBoolean, 0, 1},
    {"Graphics", "OutputMethod", S_FIELD(output_method), 0, kNoGate, kOutputMethod, 0, 2},
    {"Graphics", "Shader", S_FIELD(shader), 512, GATE(avail_shader), kString, 0, 0},
    {"Graphics", "DisplayAspect", S_FIELD(display_aspect), 0, GATE(avail_display_aspect), kDisplayAspect, 0, 2},
    {"Graphics", "FrameBlend", S_FIELD(frame_blend), 0, GATE(avail_frame_blend), kBoolean, 0, 1},
    {"Graphics", "VSync", S_FIELD(vsync), 0, GATE(avail_vsync), kVsync, 1, 3},
    {"Graphics", "Renderer", S_FIELD(renderer), 64, GATE(avail_renderer), kString, 0, 0},
    {"Sound", "EnableAudio", S_FIELD(enable_audio), 0, kNoGate, kBoolean, 0, 1},
    {"Sound", "AudioFreq", S_FIELD(audio_freq), 0, kNoGate, kInteger, 8000, 96000},
    {"Sound", "Volume", S_FIELD(volume), 0, kNoGate, kInteger, 0, 100},
    {"Sound", "Msu1Enabled", S_FIELD(msu1_enabled), 0, GATE(avail_msu1), kBoolean, 0, 1},
    {"Sound", "Msu1Dir", S_FIELD(msu1_dir), 512, GATE(avail_msu1), kString, 0, 0},
    {"General", "SkipLauncher", S_FIELD(skip_launcher), 0, kNoGate, kBoolean, 0, 1},
    {"General", "RunAhead", S_FIELD(run_ahead), 0, GATE(avail_run_ahead), kInteger, 0, 4},
    {"Rewind", "Enabled", S_FIELD(rewind_enabled), 0, GATE(avail_rewind), kBoolean, 0, 1},
    {"Rewind", "Depth", S_FIELD(rewind_depth), 0, GATE(avail_rewind), kInteger, 1, 600},
    {"Rewind", "Interval", S_FIELD(rewind_interval), 0, GATE(avail_rewind), kInteger, 1, 60},
    {"Controller", "SourceP1", S_FIELD(source[0]), 0, kNoGate, kInteger, 0, 2},
    {"Controller", "SourceP2", S_FIELD(source[1]), 0, kNoGate, kInteger, 0, 2},
    {"GamepadMap", "Deadzone", S_FIELD(deadzone[0]), 0, kNoGate, kInteger, 0, 100},
    {"GamepadMap", "DeadzoneP2", S_FIELD(deadzone[1]), 0, kNoGate, kInteger, 0, 100},
    {"Controller", "GuidP1", S_FIELD(guid[0]), 40, kNoGate, kString, 0, 0},
    {"Controller", "GuidP2", S_FIELD(guid[1]), 40, kNoGate, kString, 0, 0},
};

struct Word {
  const char* text;
  int value;
};
const Word kOutputWords[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
// VSync has no word for the stored value 0: the file's "0" becomes 2 and "1" stays 1. The row's
// minimum of 1 matches this.
const Word kVsyncWords[] = {{"1", 1}, {"true", 1}, {"0", 2}, {"false", 2}, {"adaptive", 3}};
const Word kAspectWords[] = {{"4:3", 0}, {"CRT", 0}, {"0", 0}, {"8:7", 1}, {"SquarePixels", 1},
                             {"1", 1},   {"1:1", 2}, {"SquareFrame", 2}, {"2", 2}};
// The three name tables are indexed by the stored value and give the spelling written back, so
// their order must follow the values in the word tables above.
const char* const kOutputNames[] = {"SDL", "SDL-Software", "OpenGL"};
const char* const kVsyncNames[] = {"", "1", "0", "adaptive"};
const char* const kAspectNames[] = {"4:3", "8:7", "1:1"};

// A row whose host flag is zero is neither loaded nor saved, which leaves its key in the file as
// it was. The flag is read as an int32_t, so a gate must name a field of that width.
bool applies(const SettingRow& row, const OstrikLauncherCHostInfo* info) {
  if (row.gate == kNoGate) return true;
  int32_t flag = 0;
  std::memcpy(&flag, reinterpret_cast<const char*>(info) + row.gate, sizeof flag);
  return flag != 0;
}

int32_t* int_field(OstrikLauncherCSettings* s, const SettingRow& row) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + row.offset);
}
const int32_t* int_field(const OstrikLauncherCSettings* s, const SettingRow& row) {
  return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + row.offset);
}
char* text_field(OstrikLauncherCSettings* s, const SettingRow& row) { return reinterpret_cast<char*>(s) + row.offset; }
const char* text_field(const OstrikLauncherCSettings* s, const SettingRow& row) {
  return reinterpret_cast<const char*>(s) + row.offset;
}

const char* settings_file(const OstrikLauncherCHostInfo* info) {
  return info->config_path != nullptr && info->config_path[0] != '\0' ? info->config_path : "config.ini";
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Makes a copy because a view into the line buffer has no terminator of its own, and equal() needs
// one.
bool equal_view(std::string_view a, const char* b) {
  const std::string a_text(a);
  return equal(a_text.c_str(), b) != 0;
}

template <size_t N>
bool word_value(std::string_view text, const Word (&words)[N], int* out) {
  for (const Word& w : words) {
    if (equal_view(text, w.text)) {
      *out = w.value;
      return true;
    }
  }
  return false;
}

// Accepts a value only if the whole text is a number: "-5" parses, while "5x", "+5", an empty text
// and a number too big for int fail and leave *out alone.
bool integer_value(std::string_view text, int* out) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  *out = v;
  return true;
}

// Finds the row for this section and key and stores the value if it is valid. A refused value
// leaves the field as it was, and the search ends at the matching row either way.
void apply_line(OstrikLauncherCSettings* settings, const OstrikLauncherCHostInfo* info, std::string_view section,
                std::string_view key, std::string_view value) {
  for (const SettingRow& row : kSettings) {
    if (!applies(row, info) || !equal_view(section, row.section) || !equal_view(key, row.key)) continue;
    if (row.kind == kString) {
      // An overlong text is dropped whole, since a shortened path or id would name something else.
      // With capacity 40, 39 characters fit and 40 do not.
      if (value.size() >= row.capacity) return;
      char* field = text_field(settings, row);
      std::memcpy(field, value.data(), value.size());
      field[value.size()] = '\0';
      return;
    }
    // Only non-string values may carry a trailing comment: "3 ; big" becomes "3". String rows
    // returned above, so a path may contain '#' or ';'.
    const size_t cut = value.find_first_of("#;");
    if (cut != std::string_view::npos) value = trim(value.substr(0, cut));
    int v = 0;
    bool ok = false;
    switch (row.kind) {
      case kBoolean:
        if (equal_view(value, "true")) {
          v = 1, ok = true;
        } else if (equal_view(value, "false")) {
          v = 0, ok = true;
        } else {
          ok = integer_value(value, &v) && v >= row.min && v <= row.max;
        }
        break;
      case kInteger: ok = integer_value(value, &v) && v >= row.min && v <= row.max; break;
      case kOutputMethod: ok = word_value(value, kOutputWords, &v); break;
      case kVsync: ok = word_value(value, kVsyncWords, &v); break;
      case kDisplayAspect: ok = word_value(value, kAspectWords, &v); break;
      case kString: break;
    }
    if (ok) *int_field(settings, row) = v;
    return;
  }
}

// Bounded by the field's size, so a field without a null is found out before strcmp could run past
// its end.
bool terminated(const char* text, size_t capacity) { return std::memchr(text, '\0', capacity) != nullptr; }

}  // namespace

// Folds only A to Z, whatever the locale. A null equals nothing, not even another null.
extern "C" int equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return 0;
    if (x == '\0') return 1;
  }
}

extern "C" int launcher_settings_supported(const OstrikLauncherCHostInfo* info) {
  return info != nullptr && info->machine_name != nullptr && equal(info->machine_name, "SUPER NINTENDO") ? 1 : 0;
}

// Overlays the file on the values already in the block: a missing file or key keeps the caller's
// value, and when a key repeats, the last valid line wins.
extern "C" void launcher_settings_load(OstrikLauncherCSettings* settings, const OstrikLauncherCHostInfo* info) {
  if (settings == nullptr || !launcher_settings_supported(info)) return;
  std::FILE* f = std::fopen(settings_file(info), "rb");
  if (f == nullptr) return;
  // Building strings can throw, and no exception may leave this C entry point. Catching here also
  // lets the file be closed, and lines applied so far stay applied.
  try {
    std::string section;
    char buf[2048];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
      const size_t n = std::strlen(buf);
      if (n == sizeof buf - 1 && buf[n - 1] != '\n') {
        // Longer than the buffer: the whole line is skipped.
        int c;
        // Without draining the rest, the next fgets would return the tail as a line of its own,
        // and a '=' in it could set a key.
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
        continue;
      }
      // The file is opened in binary mode, so the '\r' of a CRLF line is still here and goes with
      // the trim.
      const std::string_view line = trim(std::string_view(buf, n));
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
      if (line.front() == '[') {
        // Cleared first so that a header without ']' leaves no section. The keys below it then
        // match no row instead of falling into the previous section.
        section.clear();
        const size_t close = line.find(']');
        if (close != std::string_view::npos) {
          section = std::string(trim(line.substr(1, close - 1)).substr(0, 63));
        }
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      // Splits at the first '=' only, so a value may itself contain '='.
      apply_line(settings, info, section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
  } catch (...) {
  }
  std::fclose(f);
}

// Writes just the values that differ from `reference`, normally the block as it stood before
// editing, so keys the user did not change keep their text in the file.
extern "C" void launcher_settings_save(const OstrikLauncherCSettings* settings,
                                       const OstrikLauncherCSettings* reference,
                                       const OstrikLauncherCHostInfo* info) {
  if (settings == nullptr || reference == nullptr || !launcher_settings_supported(info)) return;
  const char* file = settings_file(info);
  for (const SettingRow& row : kSettings) {
    if (!applies(row, info)) continue;
    if (row.kind == kString) {
      const char* now = text_field(settings, row);
      const char* was = text_field(reference, row);
      if (!terminated(now, row.capacity) || !terminated(was, row.capacity)) continue;
      // A line break inside a value would end its line in the file and turn the remainder into a
      // separate one.
      if (std::strcmp(now, was) == 0 || std::strpbrk(now, "\r\n") != nullptr) continue;
      launcher_ini_kv_write(file, row.section, row.key, now);
      continue;
    }
    const int v = *int_field(settings, row);
    // The range test also guards the name tables below: an output method of 3 would index past the
    // end of kOutputNames.
    if (v == *int_field(reference, row) || v < row.min || v > row.max) continue;
    char number[16];
    const char* text = number;
    if (row.kind == kOutputMethod) {
      text = kOutputNames[v];
    } else if (row.kind == kVsync) {
      text = kVsyncNames[v];
    } else if (row.kind == kDisplayAspect) {
      text = kAspectNames[v];
    } else {
      // The longest int, "-2147483648", takes 11 characters; one byte of the 16 is held back for
      // the null.
      const auto r = std::to_chars(number, number + sizeof number - 1, v);
      *r.ptr = '\0';
    }
    launcher_ini_kv_write(file, row.section, row.key, text);
  }
  // A changed source also updates a separate on/off key: 2 writes "true", other values "false".
  // The table has no row for that key, so load does not read it back.
  if (settings->source[0] != reference->source[0]) {
    launcher_ini_kv_write(file, "GamepadMap", "EnableGamepad1", settings->source[0] == 2 ? "true" : "false");
  }
  if (settings->source[1] != reference->source[1]) {
    launcher_ini_kv_write(file, "GamepadMap", "EnableGamepad2", settings->source[1] == 2 ? "true" : "false");
  }
}
