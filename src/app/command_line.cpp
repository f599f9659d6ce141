/*
 * Turns the program's arguments into Args, with the text and number parsers and the file reader
 * that this needs. build_args layers the sources from weakest to strongest: description defaults,
 * configuration files, command line. The arguments are walked twice, first only to find the
 * configuration path, then to apply the options. Both walks use kCliValueFlags to know which
 * options consume the next argument. complete_run_mode is a separate step that picks window or
 * single-frame mode from the finished Args.
 */
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/run_args.h"

namespace korvane::config {

// Each option that takes the next argument must be listed here. Otherwise the pre-scan would take
// its value for a configuration path, and CliPass::value refuses the option.
const std::string_view kCliValueFlags[25] = {
    "--config",     "--rom",        "--bios",           "--bios-sha1",    "--rom-sha1",
    "--rom-crc32",  "--steps",      "--frames",         "--scale",        "--tcp",
    "--tcp-observe", "--dump-bmp",  "--dump-png",       "--load-state",   "--view-width",
    "--widescreen", "--save",       "--save-path",      "--state-dir",    "--gyro-sensitivity",
    "--sharp-filter", "--linear-filter", "--affine-filter", "--screen",   "--volume",
};

bool cli_flag_takes_value(std::string_view flag) {
  for (std::string_view f : kCliValueFlags) {
    if (f == flag) return true;
  }
  return false;
}

// Text of only whitespace gives an empty string. The casts to unsigned char matter because isspace
// is undefined for negative char values.
std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8, while "08" is refused
// because 8 is no octal digit. *out is written only on success.
bool parse_int(std::string_view text, int32_t* out) {
  const std::string s(text);
  char* end = nullptr;
  // strtol reports overflow through errno but never resets it, so an old value must be cleared
  // first.
  errno = 0;
  const long value = std::strtol(s.c_str(), &end, 0);
  // The first test catches text without a number, the second anything left over, as in "12x".
  if (end == s.c_str() || end != s.c_str() + s.size()) return false;
  // long is 64 bits here: a number beyond int32 must not wrap into range.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool parse_float(std::string_view text, float* out) {
  const std::string s(text);
  char* end = nullptr;
  const float value = std::strtof(s.c_str(), &end);
  if (end == s.c_str() || end != s.c_str() + s.size()) return false;
  // strtof accepts "inf" and "nan" and turns an overflow such as "1e99" into infinity; all of
  // these stop here.
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Reads hexadecimal with or without "0x", so "0x1A" and "1A" both give 26. Empty, malformed or too
// large text gives 0.
uint32_t parse_crc32_value(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(s.c_str(), &end, 16);
  if (end == s.c_str() || end != s.c_str() + s.size()) return 0;
  if (errno == ERANGE || value > 0xFFFFFFFFull) return 0;
  return static_cast<uint32_t>(value);
}

// Exact match only: "True" and "yes" count as false.
bool parse_bool_value(std::string_view text) { return text == "true" || text == "1"; }

bool read_file(const std::string& path, std::vector<uint8_t>& bytes_out, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    // A folder or a FIFO would open, then fail or block on reading.
    error = "could not open " + path;
    return false;
  }
  // Opening at the end makes the first tellg the file size; seekg then returns to the start.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "could not open " + path;
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0) {
    error = "could not stat " + path;
    return false;
  }
  // The output is replaced before the read, so after a failure it may hold zeros or partial data.
  // Use it only when the result is true.
  bytes_out.assign(static_cast<size_t>(size), 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes_out.data()), size);
  if (!in || in.gcount() != size) {
    error = "could not read " + path;
    return false;
  }
  return true;
}

// Copies only the fields that the description sets. It has to run before the other sources so that
// they can override it.
void apply_description_defaults(const RunOptions& options, Args* args) {
  if (options.game_title != nullptr && options.game_title[0] != '\0') args->short_name = options.game_title;
  if (options.expected_rom_sha1 != nullptr && options.expected_rom_sha1[0] != '\0') {
    args->rom_sha1 = lower_ascii(options.expected_rom_sha1);
  }
  if (options.expected_rom_crc32 != 0) args->rom_crc32 = options.expected_rom_crc32;
}

// Accepts the path as --config or as a bare argument; the last one wins. It reports no errors: a
// trailing --config without a value is left for the second pass to refuse.
void prescan_config_path(int argc, char** argv, Args* args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      args->config_path = argv[++i];
    } else if (cli_flag_takes_value(arg) && i + 1 < argc) {
      ++i;
    } else if (!arg.empty() && arg[0] != '-') {
      args->config_path = std::string(arg);
    }
  }
}

namespace {

// One pass over the arguments. i_ is shared state: run moves it to the next option and value moves
// it past a consumed argument. Args and the error text are held by reference and must outlive the
// object. Options applied before a failure stay applied.
class CliPass {
 public:
  CliPass(int argc, char** argv, Args* args, std::string* error) : argc_(argc), argv_(argv), a_(*args), error_(*error) {}

  bool run() {
    for (i_ = 1; i_ < argc_; ++i_) {
      if (!option(argv_[i_])) return false;
    }
    return true;
  }

 private:
  // The argument after a value option, or nothing with the error set.
  const char* value(std::string_view flag) {
    // Catches an option handled in option() but left out of the table, where the pre-scan would
    // misread its value.
    if (!cli_flag_takes_value(flag)) {
      return fail_null("internal: value flag " + std::string(flag) + " is missing from kCliValueFlags");
    }
    if (i_ + 1 >= argc_) return fail_null("missing value for " + std::string(flag));
    return argv_[++i_];
  }

  const char* fail_null(std::string text) {
    error_ = std::move(text);
    return nullptr;
  }
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // An integer option: false when the value is missing or not a number.
  bool int_value(std::string_view flag, int32_t* out, const char* invalid) {
    const char* v = value(flag);
    if (v == nullptr) return false;
    if (!parse_int(v, out)) return fail(invalid);
    return true;
  }

  // The text is taken as it is, even if it starts with '-'.
  bool text_value(std::string_view flag, std::string* out) {
    const char* v = value(flag);
    if (v == nullptr) return false;
    *out = v;
    return true;
  }

  bool zero_or_one(std::string_view flag, uint8_t* out, const char* invalid) {
    int32_t n = 0;
    if (!int_value(flag, &n, invalid)) return false;
    // On refusal the target keeps its earlier value, since the number is held in a local until it
    // passes.
    if (n != 0 && n != 1) return fail(invalid);
    *out = static_cast<uint8_t>(n);
    return true;
  }

  bool option(std::string_view arg) {
    int32_t n = 0;
    // The path is already set, but value must still be called to step over it and to report a
    // missing one.
    if (arg == "--config") return value(arg) != nullptr;  // applied by the pre-scan
    if (arg == "--rom") return text_value(arg, &a_.rom_path);
    if (arg == "--bios") return text_value(arg, &a_.bios_path);
    if (arg == "--bios-sha1" || arg == "--rom-sha1") {
      const char* v = value(arg);
      if (v == nullptr) return false;
      (arg == "--bios-sha1" ? a_.bios_sha1 : a_.rom_sha1) = lower_ascii(v);
      return true;
    }
    if (arg == "--rom-crc32") {
      const char* v = value(arg);
      if (v == nullptr) return false;
      a_.rom_crc32 = parse_crc32_value(v);
      return true;
    }
    if (arg == "--steps") {
      if (!int_value(arg, &a_.steps, "invalid --steps value")) return false;
      // The flag tells an explicit 0 from an absent option; complete_run_mode and
      // asset_dialog_allowed test it instead of the number.
      a_.steps_given = 1;
      return true;
    }
    if (arg == "--frames") {
      if (!int_value(arg, &a_.frames, "invalid --frames value")) return false;
      a_.frames_given = 1;
      return true;
    }
    if (arg == "--scale") return int_value(arg, &a_.scale, "invalid --scale value");
    if (arg == "--tcp") {
      if (!int_value(arg, &a_.tcp_port, "invalid --tcp value")) return false;
      // No option sets quiet back to 0, so its place among the arguments doesn't matter.
      a_.quiet = 1;
      return true;
    }
    if (arg == "--tcp-observe") {
      if (!int_value(arg, &n, "invalid --tcp-observe port")) return false;
      if (n < 1 || n > 65535) return fail("invalid --tcp-observe port");
      a_.tcp_observe_port = n;
      return true;
    }
    if (arg == "--dump-bmp") return text_value(arg, &a_.dump_bmp);
    if (arg == "--dump-png") return text_value(arg, &a_.dump_png);
    if (arg == "--load-state") return text_value(arg, &a_.load_state);
    if (arg == "--view-width") {
      const char* invalid = "invalid --view-width value (expected >= 240)";
      if (!int_value(arg, &n, invalid)) return false;
      if (n < 240) return fail(invalid);
      a_.view_width = n;
      return true;
    }
    if (arg == "--widescreen") {
      const char* invalid = "invalid --widescreen value (expected >= 0)";
      if (!int_value(arg, &n, invalid)) return false;
      // The upper bound keeps the sum below within int32: 240 + 2 * 1073741703 is 2147483646, and
      // one more would overflow.
      if (n < 0 || n > 1073741703) return fail(invalid);
      // The number is the extra width on each side of 240, so 40 gives 320. It shares its field
      // with --view-width, and the later option wins.
      a_.view_width = 240 + 2 * n;
      return true;
    }
    if (arg == "--save" || arg == "--save-path") return text_value(arg, &a_.save_path);
    if (arg == "--state-dir") return text_value(arg, &a_.state_dir);
    if (arg == "--screen") return text_value(arg, &a_.screen);
    if (arg == "--fullscreen") {
      a_.fullscreen = 1;
      return true;
    }
    // The value is part of the same argument, so this form doesn't go through value() and needs no
    // table entry. The prefix is 13 characters long.
    if (arg.substr(0, 13) == "--fullscreen=") {
      if (!parse_int(arg.substr(13), &n)) return fail("invalid --fullscreen value (expected 0..2)");
      // Out-of-range numbers are clamped, not refused: 7 becomes 2 and -1 becomes 0.
      a_.fullscreen = n < 0 ? 0 : (n > 2 ? 2 : n);
      return true;
    }
    if (arg == "--volume") {
      const char* invalid = "invalid --volume value (expected 0..100)";
      if (!int_value(arg, &n, invalid)) return false;
      if (n < 0 || n > 100) return fail(invalid);
      a_.volume = n;
      return true;
    }
    if (arg == "--linear-filter") {
      if (!int_value(arg, &n, "invalid --linear-filter value (expected 0 or 1)")) return false;
      // Any nonzero integer turns this on, unlike the two filters below, which refuse everything
      // but 0 and 1.
      a_.linear_filter = n != 0 ? 1 : 0;
      return true;
    }
    if (arg == "--sharp-filter") {
      return zero_or_one(arg, &a_.sharp_filter, "invalid --sharp-filter value (expected 0 or 1)");
    }
    if (arg == "--affine-filter") {
      return zero_or_one(arg, &a_.affine_filter, "invalid --affine-filter value (expected 0 or 1)");
    }
    if (arg == "--gyro-sensitivity") {
      const char* invalid = "invalid --gyro-sensitivity value (expected 0.25..4.00)";
      const char* v = value(arg);
      if (v == nullptr) return false;
      float f = 0;
      // Both limits are allowed. NaN would slip through these comparisons, but parse_float has
      // already refused it.
      if (!parse_float(v, &f) || f < 0.25f || f > 4.0f) return fail(invalid);
      a_.gyro_sensitivity = f;
      return true;
    }
    if (arg == "--quiet") return set(&a_.quiet, 1);
    if (arg == "--bios-hle") return set(&a_.bios_hle, 1);
    if (arg == "--no-bios-hle") return set(&a_.bios_hle, 0);
    if (arg == "--bios-hle-keep-intro") return set(&a_.bios_hle_keep_intro, 1);
    if (arg == "--bios-skip-intro") {
      a_.bios_skip_intro = 1;
      return true;
    }
    if (arg == "--no-bios-skip-intro") {
      a_.bios_skip_intro = 0;
      return true;
    }
    if (arg == "--uncapped") return set(&a_.uncapped, 1);
    if (arg == "--window") {
      a_.window = 1;
      // Records that the user chose, so complete_run_mode leaves the choice alone.
      a_.window_explicit = 1;
      a_.quiet = 1;
      return true;
    }
    if (arg == "--no-window") {
      a_.window = 0;
      a_.window_explicit = 1;
      return true;
    }
    if (arg == "--resize-view") return set(&a_.resize_view, 1);
    if (arg == "--touch-emulation") return set(&a_.touch_emulation, 1);
    if (arg == "--view-density") return set(&a_.view_density, 1);
    if (arg == "--help" || arg == "-h") return true;  // answered by the program entry
    if (!arg.empty() && arg[0] != '-') return true;   // the pre-scan's configuration path
    return fail("unknown argument " + std::string(arg));
  }

  // Returns true so that a plain switch can be handled in a single return statement.
  static bool set(uint8_t* field, uint8_t v) {
    *field = v;
    return true;
  }

  int argc_;
  char** argv_;
  Args& a_;
  std::string& error_;
  int i_ = 1;
};

}  // namespace

bool parse_cli(int argc, char** argv, Args* args, std::string* error) {
  return CliPass(argc, argv, args, error).run();
}

// Leaves runs with a step count, frame count, TCP port or netplay as they are. Otherwise an
// unstated choice becomes a window if one is available, and a run left without a window gets
// exactly one frame, so that it has an end.
void complete_run_mode(Args* args, bool window_available, bool netplay_active) {
  if (args->steps_given || args->frames_given || args->tcp_port > 0 || netplay_active) return;
  if (!args->window_explicit && window_available) {
    args->window = 1;
    args->quiet = 1;
  }
  if (!args->window) {
    args->frames = 1;
    args->frames_given = 1;
  }
}

// The order matters: the pre-scan sets config_path before the configuration files are applied, and
// the options come last so that they override them.
bool build_args(int argc, char** argv, const RunOptions& options, Args* args, std::string* error) {
  apply_description_defaults(options, args);
  prescan_config_path(argc, argv, args);
  if (!apply_config_files(args, error)) return false;
  return parse_cli(argc, argv, args, error);
}

}  // namespace korvane::config
