/*
 * Reads and writes the launcher's small text files, checks a BIOS image and turns the settings
 * into command-line arguments. The two section savers share one path: read all lines, set their
 * own section aside, then write the other lines back with a fresh section at the end. A file that
 * exists but cannot be read is left alone, so a failed read never wipes what other sections hold.
 * Loaders change only the values they find, so callers fill in defaults first. Relative paths are
 * resolved against the folder of the executable or of the file that names them, not the current
 * folder.
 */
#include "launcher/seam_files.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "app/assets.h"
#include "app/run_args.h"
#include "app/run_options.h"
#include "gba/bios.h"

namespace korvane_seam {

namespace fs = std::filesystem;

namespace {

// The hash the BIOS check compares against; set_expected_bios_sha1 replaces it for all later
// checks.
std::string g_expected_bios_sha1 = korvane::config::kRetailBiosSha1;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool line_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a view into `s`, so the result lives only as long as the text behind it. The end also
// loses carriage returns, which getline leaves on files with CRLF lines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && line_end(s.back())) s.remove_suffix(1);
  return s;
}

// A text shorter than the prefix is simply unequal, since substr stops at its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Locale-free strtol: blanks and a sign allowed, stops at the first other
// character, 0 without digits; too large values stop at the int limits.
int32_t leading_int(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (blank(s[i]) || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Capped one past INT32_MAX so that -2147483648 can still be reached after the sign is
    // applied; a positive value is brought down to 2147483647 below. The cap also keeps long digit
    // runs from overflowing.
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

// Independent of the locale, so the decimal mark is always a point. "1.5x" gives 1.5; text without
// a number or a value out of range gives 0.
float leading_float(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  // from_chars does not accept a leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float v = 0.0f;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() ? v : 0.0f;
}

std::string number(int32_t v) {
  char buf[16];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The lines of a file without line feeds and trailing carriage returns.
// False for a file that exists but cannot be read whole: such a file is
// never rewritten.
bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  char* bytes = nullptr;
  size_t size = 0;
  const int got = launcher_read_whole_file(path.c_str(), &bytes, &size);
  // A missing file is not a failure: it gives no lines and true, so a first save can create it.
  if (got == LAUNCHER_FILE_UNREADABLE) return false;
  size_t start = 0;
  // Runs one past the last byte so that a final line without a line feed is still taken.
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && bytes[i] != '\n') continue;
    // A file ending in a line feed does not get an extra empty line: "a\n" gives one line, "a\nb"
    // gives two.
    if (i == size && start == size) break;
    size_t end = i;
    while (end > start && bytes[end - 1] == '\r') --end;
    lines.emplace_back(bytes + start, end - start);
    start = i + 1;
  }
  std::free(bytes);
  return true;
}

bool is_header(std::string_view line) {
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  return !line.empty() && line.front() == '[';
}

// Only the start is compared, so text after the header is allowed, while the closing bracket in
// `header` keeps "[Launcher2]" from matching "[Launcher]".
bool opens_section(std::string_view line, std::string_view header) {
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  return starts_with(line, header);
}

// write_section puts one empty line before the section; without this, each save would add another.
void drop_trailing_empty(std::vector<std::string>& lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

// Builds the whole file in memory and replaces it in one call. Kept lines end in a plain line
// feed, even where the old file had CRLF.
void write_section(const std::string& path, const std::vector<std::string>& kept, const std::string& section) {
  std::string text;
  for (const std::string& line : kept) text += line + "\n";
  if (!kept.empty()) text += "\n";
  text += section;
  launcher_replace_file(path.c_str(), text.data(), text.size());
}

// Calls `take(key, value)` for each entry of the section opened by `header`.
template <typename Take>
void read_section(const std::string& path, std::string_view header, Take take) {
  std::ifstream in(path);
  if (!in) return;
  std::string raw;
  bool inside = false;
  while (std::getline(in, raw)) {
    const std::string_view line = trim(raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // A section that appears twice is read both times, so the later value of a key wins.
      inside = starts_with(line, header);
      continue;
    }
    if (!inside || line.front() == '#' || line.front() == ';') continue;
    // Split at the first equals sign, so a value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Both views point into the line buffer and are valid only during the call; `take` has to copy
    // what it keeps.
    take(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
}

// Uses the error-code form, so a path that cannot be resolved gives the fallback instead of an
// exception.
std::string weakly_canonical_or(const fs::path& p, const fs::path& fallback) {
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? fallback : c).string();
}

}  // namespace

// An unknown token gives 0, the same as the first one.
int screen_token_to_index(const std::string& token) {
  for (int i = 0; i < 5; ++i) {
    if (token == kScreenTokens[i]) return i;
  }
  return 0;
}

std::string exe_dir(const std::vector<std::string>& args) {
  return korvane::executable_folder(args.empty() ? std::string() : args[0]);
}

void seam_config_load(const std::string& path, SeamConfig& c) {
  {
    std::ifstream probe(path);
    if (!probe) return;  // no file: no clamping either
  }
  read_section(path, "[Launcher]", [&c](std::string_view key, std::string_view value) {
    // This table and kKeys go by the same index, so a new key needs an entry in both at the same
    // place. The null entries stand for "screen" and "gyro_sensitivity", which are not plain
    // integers and are handled before the loop.
    int32_t* const ints[] = {&c.scale, &c.fullscreen, &c.linear_filter, &c.sharp_filter, &c.affine_filter,
                             nullptr, &c.volume, &c.skip_launcher, &c.widescreen, &c.aspect_index,
                             &c.adaptive_view, &c.netplay_view, nullptr, &c.assist_tools,
                             &c.assist_fast_forward_multiplier, &c.assist_rewind_key, &c.assist_fast_key,
                             &c.assist_rewind_pad, &c.assist_fast_pad, &c.rom_patch_enabled};
    static constexpr const char* kKeys[] = {
        "scale", "fullscreen", "linear_filter", "sharp_filter", "affine_filter", "screen", "volume",
        "skip_launcher", "widescreen", "aspect_index", "adaptive_view", "netplay_view", "gyro_sensitivity",
        "assist_tools", "assist_fast_forward_multiplier", "assist_rewind_key", "assist_fast_key",
        "assist_rewind_pad", "assist_fast_pad", "rom_patch_enabled"};
    if (key == "screen") {
      c.screen = screen_token_to_index(std::string(value));
    } else if (key == "gyro_sensitivity") {
      c.gyro_sensitivity = leading_float(value);
    } else if (key == "rom_patch_path") {
      c.rom_patch_path = std::string(value);
    } else {
      for (size_t i = 0; i < std::size(kKeys); ++i) {
        if (ints[i] != nullptr && key == kKeys[i]) *ints[i] = leading_int(value);
      }
    }
  });
  // Limits are applied after all keys are read, and also to values the caller brought along. Scale
  // and volume move to the nearest limit, so a scale of 12 becomes 8.
  if (c.scale <= 0) c.scale = 1;
  if (c.scale > 8) c.scale = 8;
  if (c.volume < 0) c.volume = 0;
  if (c.volume > 100) c.volume = 100;
  if (c.screen < 0 || c.screen > 4) c.screen = 0;
  // Modes have no nearest value, so an unknown one falls back to 0: 3 does not become 2.
  if (c.fullscreen < 0 || c.fullscreen > 2) c.fullscreen = 0;
  // Written as a negation so that NaN, which fails every comparison, also ends up at 0.25.
  if (!(c.gyro_sensitivity >= 0.25f)) c.gyro_sensitivity = 0.25f;
  if (c.gyro_sensitivity > 4.0f) c.gyro_sensitivity = 4.0f;
  if (c.assist_tools > 1) c.assist_tools = 1;
  if (c.assist_tools < -1) c.assist_tools = -1;
  // Decided last because the path may follow the switch in the file. A patch counts as enabled
  // only with a path, and any nonzero value becomes 1.
  c.rom_patch_enabled = c.rom_patch_enabled != 0 && !c.rom_patch_path.empty() ? 1 : 0;
}

// The section is rebuilt from `c` alone, so unknown keys and comments inside [Launcher] are not
// carried over. Everything outside it is kept in order, but [Launcher] moves to the end of the
// file.
void seam_config_save(const std::string& path, const SeamConfig& c) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return;
  std::vector<std::string> kept;
  bool inside = false;
  for (std::string& line : lines) {
    // The state changes only at headers, so lines before the first one count as outside and are
    // kept.
    if (is_header(line)) inside = opens_section(line, "[Launcher]");
    if (!inside) kept.push_back(std::move(line));
  }
  drop_trailing_empty(kept);
  char gyro[32];
  *std::to_chars(gyro, gyro + sizeof gyro - 1, c.gyro_sensitivity, std::chars_format::general, 6).ptr = '\0';
  // The struct may come from a caller that never went through the loader's limits, so the index is
  // checked before it is used on the token table.
  const int screen = c.screen >= 0 && c.screen < 5 ? c.screen : 0;
  std::string s = "[Launcher]\n";
  const auto put = [&s](const char* key, const std::string& value) { s += std::string(key) + " = " + value + "\n"; };
  put("scale", number(c.scale));
  put("fullscreen", number(c.fullscreen));
  put("linear_filter", number(c.linear_filter));
  put("sharp_filter", number(c.sharp_filter));
  put("affine_filter", number(c.affine_filter));
  put("screen", kScreenTokens[screen]);
  put("volume", number(c.volume));
  put("skip_launcher", number(c.skip_launcher));
  put("widescreen", number(c.widescreen));
  put("aspect_index", number(c.aspect_index));
  put("adaptive_view", number(c.adaptive_view));
  put("netplay_view", number(c.netplay_view));
  put("gyro_sensitivity", gyro);
  put("assist_tools", number(c.assist_tools));
  put("assist_fast_forward_multiplier", number(c.assist_fast_forward_multiplier));
  put("assist_rewind_key", number(c.assist_rewind_key));
  put("assist_fast_key", number(c.assist_fast_key));
  put("assist_rewind_pad", number(c.assist_rewind_pad));
  put("assist_fast_pad", number(c.assist_fast_pad));
  put("rom_patch_enabled", number(c.rom_patch_enabled));
  put("rom_patch_path", c.rom_patch_path);
  write_section(path, kept, s);
}

void seam_solar_load(const std::string& path, SeamSolar& solar) {
  read_section(path, "[Solar]", [&solar](std::string_view key, std::string_view value) {
    if (key == "zip") solar.zip = std::string(value);
    if (key == "country") solar.country = std::string(value);
    // Anything other than "manual" counts as the live source, including a misspelt value.
    if (key == "source") solar.source = value == "manual" ? 1 : 0;
    if (key == "manual_step") solar.manual_step = leading_int(value);
    if (key == "full_sun") solar.full_sun = leading_int(value);
  });
}

// Unlike the [Launcher] saver, this one keeps entries it does not know and writes them after its
// own five keys.
void seam_solar_save(const std::string& path, const SeamSolar& solar) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return;
  std::vector<std::string> kept;
  std::vector<std::string> extra;
  bool inside = false;
  for (std::string& line : lines) {
    if (is_header(line)) {
      inside = opens_section(line, "[Solar]");
      // The old [Solar] header is dropped here because a new one is written below.
      if (!inside) kept.push_back(std::move(line));
      continue;
    }
    if (!inside) {
      kept.push_back(std::move(line));
      continue;
    }
    const size_t eq = line.find('=');
    // Inside the section only lines with an equals sign can be carried over; empty lines go.
    if (eq == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, eq);
    while (!key.empty() && blank(key.front())) key.remove_prefix(1);
    while (!key.empty() && blank(key.back())) key.remove_suffix(1);
    if (key == "zip" || key == "country" || key == "source" || key == "manual_step" || key == "full_sun") continue;
    extra.push_back(std::move(line));
  }
  drop_trailing_empty(kept);
  std::string s = "[Solar]\nzip = " + solar.zip + "\ncountry = " + solar.country + "\nsource = " +
                  (solar.source != 0 ? "manual" : "live") + "\nmanual_step = " + number(solar.manual_step) +
                  "\nfull_sun = " + number(solar.full_sun) + "\n";
  for (const std::string& line : extra) s += line + "\n";
  write_section(path, kept, s);
}

// Gives the first line without trailing blanks or a carriage return; leading blanks stay. A
// missing or empty file gives an empty string.
std::string read_single_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  while (!line.empty() && line_end(line.back())) line.pop_back();
  return line;
}

void write_single_line(const std::string& path, const std::string& text) {
  // Empty text means nothing to remember, and the line stored earlier stays.
  if (text.empty()) return;
  char* bytes = nullptr;
  size_t size = 0;
  // The content is not needed: the read only tells a missing file, which may be created, from one
  // that cannot be read and must not be replaced.
  if (launcher_read_whole_file(path.c_str(), &bytes, &size) == LAUNCHER_FILE_UNREADABLE) return;
  std::free(bytes);
  const std::string line = text + "\n";
  launcher_replace_file(path.c_str(), line.data(), line.size());
}

bool is_absolute_path(const std::string& path) { return !path.empty() && fs::path(path).is_absolute(); }

// A null or empty name selects the fallback, which must not be null then. An absolute choice is
// used as it is.
std::string seam_file_path(const std::string& exe_folder, const char* name, const char* fallback) {
  const std::string chosen = name != nullptr && name[0] != '\0' ? name : fallback;
  if (is_absolute_path(chosen)) return chosen;
  return (fs::path(exe_folder) / chosen).string();
}

std::string remembered_path(const std::string& line, const std::string& sidecar_path) {
  if (line.empty()) return std::string();
  const fs::path p = is_absolute_path(line) ? fs::path(line) : fs::path(sidecar_path).parent_path() / line;
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link whose target is gone still
  // counts as present. Where nothing exists the remembered path is forgotten.
  if (!fs::exists(fs::symlink_status(p, ec))) return std::string();
  return weakly_canonical_or(p, p.lexically_normal());
}

// Works on the text alone and never touches the disk, so the file need not exist: "../x.gba" named
// in "cfg/a.toml" gives "x.gba".
std::string toml_relative_path(const std::string& value, const std::string& toml_path) {
  if (value.empty()) return std::string();
  const fs::path p = is_absolute_path(value) ? fs::path(value) : fs::path(toml_path).parent_path() / value;
  return p.lexically_normal().string();
}

std::string toml_path_value(const std::string& toml_path, const std::string& table, const std::string& key) {
  std::ifstream in(toml_path, std::ios::binary);
  if (!in) return std::string();
  std::string raw;
  std::string current;
  std::string result;
  // The first entry that matches both table and key, with a quoted value, ends the search;
  // unquoted values are passed over.
  while (result.empty() && std::getline(in, raw)) {
    std::string_view line = raw;
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // The name between the brackets is compared exactly with `table`, so blanks inside the
      // brackets would make it a different one.
      if (close != std::string_view::npos) current = std::string(line.substr(1, close - 1));
      continue;
    }
    if (current != table) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = line.substr(0, eq);
    while (!k.empty() && blank(k.back())) k.remove_suffix(1);
    if (k != key) continue;
    const std::string_view value = line.substr(eq + 1);
    const size_t first = value.find('"');
    const size_t last = value.rfind('"');
    // Needs two separate quotes. For ` "ab"` they sit at 1 and 4, so two characters are taken from
    // position 2.
    if (first == std::string_view::npos || last == first) continue;
    result = std::string(value.substr(first + 1, last - first - 1));
    break;
  }
  if (result.empty() || is_absolute_path(result)) return result;
  const fs::path joined = fs::path(toml_path).parent_path() / result;
  return weakly_canonical_or(joined, joined);
}

void set_expected_bios_sha1(const std::string& sha1) { g_expected_bios_sha1 = sha1; }

// The return value only tells whether a verdict was written; whether the BIOS passed is in `ok`.
// With a null path or a failed check the result is still 1, with `ok` at 0 and the reason in the
// message.
int verify_retail_gba_bios(const char* path, OstrikLauncherCBiosVerify* verdict) {
  if (verdict == nullptr) return 0;
  std::memset(verdict, 0, sizeof *verdict);
  const auto say = [verdict](const std::string& text) {
    // Copies at most one byte less than the array, and the zeroing above supplies the end mark for
    // a message that is cut.
    std::strncpy(verdict->message, text.c_str(), sizeof verdict->message - 1);
  };
  if (path == nullptr || path[0] == '\0') {
    say("Retail Game Boy Dudediz BIOS required (16 KB).");
    return 1;
  }
  gba::GbaBios bios;
  std::string error;
  if (bios.load_from_file(path, g_expected_bios_sha1, &error)) {
    verdict->ok = 1;
    say("Retail Game Boy Dudediz BIOS verified (16 KB).");
  } else {
    say(error.empty() ? "Invalid Game Boy Dudediz BIOS." : error);
  }
  return 1;
}

void seam_append_setting_args(std::vector<std::string>& args, const SeamConfig& c,
                              const korvane::RunOptions& options) {
  args.push_back("--scale");
  args.push_back(number(c.scale));
  args.push_back("--volume");
  args.push_back(number(c.volume));
  args.push_back("--linear-filter");
  args.push_back(c.linear_filter != 0 ? "1" : "0");
  // Arguments for optional features are passed only when the run options declare them, whatever
  // the settings say.
  if (options.launcher_flag_a == 1) {
    args.push_back("--sharp-filter");
    args.push_back(c.sharp_filter != 0 ? "1" : "0");
  }
  if (options.launcher_flag_b == 1) {
    args.push_back("--affine-filter");
    args.push_back(c.affine_filter != 0 ? "1" : "0");
  }
  args.push_back("--screen");
  args.push_back(kScreenTokens[c.screen >= 0 && c.screen < 5 ? c.screen : 0]);
  if (c.fullscreen != 0) args.push_back("--fullscreen=" + number(c.fullscreen));
  if (options.gyro_supported == 1) {
    // Fixed notation with six decimals, so 1.5 is passed as "1.500000"; one byte is held back for
    // the end mark.
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf - 1, c.gyro_sensitivity, std::chars_format::fixed, 6).ptr = '\0';
    args.push_back("--gyro-sensitivity");
    args.push_back(buf);
  }
  const bool capable = options.resize_view_capable == 1 && options.resize_max_width >= 241;
  const bool resize = c.adaptive_view != 0 && options.adaptive_view_supported == 1 && capable;
  if (resize) {
    args.push_back("--resize-view");
    // In fullscreen the resizable view is enough on its own; in a window a starting width may
    // still be added below.
    if (c.fullscreen != 0) return;
  }
  // The options carry this as an untyped pointer. It must lead to at least view_label_count 16-bit
  // widths when the count is above 0.
  const auto* widths = static_cast<const uint16_t*>(options.view_label_extra);
  if (options.view_label_count > 0 && widths != nullptr) {
    // The unsigned comparison catches negative indexes as well: -1 becomes 4294967295 and so falls
    // back to entry 0.
    const uint32_t index = static_cast<uint32_t>(c.aspect_index) < static_cast<uint32_t>(options.view_label_count)
                               ? static_cast<uint32_t>(c.aspect_index)
                               : 0;
    if (widths[index] >= 241) {
      args.push_back("--view-width");
      args.push_back(number(widths[index]));
    }
    // With a width table the aspect choice decides alone, and the widescreen switch below is not
    // consulted, even when the chosen width was too small to pass.
    return;
  }
  if (c.widescreen == 0) return;
  // A host that can resize gets the resizable view for widescreen too. If that argument was
  // already added above, the fixed width follows instead, so it is not passed twice.
  if (!resize && capable) {
    args.push_back("--resize-view");
    return;
  }
  if (options.launcher_wide_width >= 241) {
    args.push_back("--view-width");
    args.push_back(number(options.launcher_wide_width));
  }
}

}  // namespace korvane_seam
