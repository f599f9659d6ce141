/*
 * Finds, loads and checks the BIOS and ROM images, and remembers where they were. The search tries
 * an explicit path, then the remembered one, then dialog picks, and puts each through
 * load_and_validate, which checks sizes before hashing the bytes. A digest mismatch refuses the
 * file only under a strict spec; otherwise the result is ok and carries a warning. The specs
 * borrow texts from the run's arguments, so these must stay alive and unchanged while a spec is in
 * use. remember_asset comes last and stores the path that the next search reads back.
 */
#include "app/assets.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gba/crc32.h"
#include "gba/sha1.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr const char* kTag = "[korvane:runtime] ";
constexpr const char* kNotAFile = "file is missing or is not a regular file.";
// The embedded zeros separate description and pattern. The literal's own terminator after the last
// \0 is the extra zero that ends the list, so the text can't pass through a plain C string copy.
constexpr const char* kBiosFilter = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";
constexpr const char* kRomFilter = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0All Files (*.*)\0*.*\0";

bool equals_ignoring_case(const std::string& a, const char* b) {
  const std::string lb = config::lower_ascii(b);
  return a.size() == lb.size() && config::lower_ascii(a) == lb;
}

// Zero-padded to eight digits, so 0x1A becomes "0000001A"; the ninth byte holds the terminator.
std::string hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// The first line of a remembered-path file, without trailing CR and LF.
std::string read_first_line(const std::string& path) {
  std::error_code ec;
  // A missing remembered-path file is the normal first run: the empty text makes the search skip
  // this step silently.
  if (!fs::is_regular_file(path, ec)) return {};
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// Both methods ask again on each call whether zenity is usable, so no state is kept between them.
class SystemAssetDialogs final : public AssetDialogs {
 public:
  std::optional<std::string> pick_file(const AssetSpec& spec) override {
    if (!zenity_dialogs_usable()) return std::nullopt;
    std::string picked;
    // A nonzero result counts as a cancel, which ends the caller's pick loop instead of repeating
    // the dialog.
    if (run_dialog_program(zenity_file_selection_argv(spec.title, spec.filter), &picked) != 0) return std::nullopt;
    while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
    if (picked.empty()) return std::nullopt;
    return picked;
  }

  void show_message(MessageKind kind, const char* caption, const std::string& text) override {
    // Any result from 0 up counts as shown. Only a negative one, or zenity not being usable, sends
    // the text to standard error.
    if (zenity_dialogs_usable() && run_dialog_program(zenity_message_argv(kind, caption, text), nullptr) >= 0) {
      return;
    }
    std::fprintf(stderr, "[korvane:runtime] %s: %s\n", caption != nullptr ? caption : "", text.c_str());
  }
};

}  // namespace

AssetDialogs& system_asset_dialogs() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static SystemAssetDialogs dialogs;
  return dialogs;
}

// On success *error is left as it was, so a caller that tells failure by its text must pass in an
// empty string. An empty file is a success with no bytes.
std::vector<uint8_t> read_file(const std::string& path, std::string* error) {
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = what + path;
    return std::vector<uint8_t>{};
  };
  std::error_code ec;
  // A folder opens without complaint and a FIFO would block the start.
  if (!fs::is_regular_file(path, ec)) return fail("open failed: ");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail("open failed: ");
  // The size comes from seeking to the end; the position must go back to the start before the
  // read.
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  if (size < 0) {
    std::fclose(f);
    return fail("ftell failed: ");
  }
  std::fseek(f, 0, SEEK_SET);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty vector may have a null data pointer, so fread is skipped for size 0.
  const size_t got = size > 0 ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
  std::fclose(f);
  if (got < bytes.size()) return fail("short read: ");
  return bytes;
}

// Returns ok = 1 only with the bytes loaded and the digests filled in. It leaves source at None;
// the search sets it.
AssetResult load_and_validate(const std::string& path, const AssetSpec& spec) {
  AssetResult r;
  r.path = path;
  const std::string name = spec.name != nullptr ? spec.name : "";
  auto size_mismatch = [&](uint64_t got) {
    r.error = name + " size mismatch: got " + std::to_string(got) + " bytes, expected " + std::to_string(spec.size) +
              " bytes.";
  };
  // Sizes known before reading spare reading a file that is refused anyway.
  std::error_code ec;
  // A missing file counts as 0 bytes here. It passes both early size checks, because the second
  // one skips 0, and read_file then reports the actual reason.
  const uint64_t on_disk = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  if (!ec && spec.max_size != 0 && on_disk > spec.max_size) {
    r.error = name + " is too large: got " + std::to_string(on_disk) + " bytes, at most " +
              std::to_string(spec.max_size) + " bytes.";
    return r;
  }
  if (!ec && spec.size != 0 && on_disk != 0 && on_disk != spec.size) {
    size_mismatch(on_disk);
    return r;
  }

  std::string read_error;
  r.bytes = read_file(path, &read_error);
  if (!read_error.empty()) {
    r.error = read_error;
    return r;
  }
  // Reached for an empty file, which read_file returns without an error text.
  if (r.bytes.empty()) {
    r.error = "read failed: " + path;
    return r;
  }
  // Repeated on the loaded bytes, since the early check is skipped when the size on disk could not
  // be obtained.
  if (spec.size != 0 && r.bytes.size() != spec.size) {
    size_mismatch(r.bytes.size());
    r.bytes.clear();
    return r;
  }
  r.sha1_hex = gba::sha1(r.bytes.data(), r.bytes.size()).hex();
  r.crc32 = gba::crc32(r.bytes.data(), r.bytes.size());
  // A check without an expected value passes. If both digests are given, both must match: a right
  // SHA-1 with a wrong CRC-32 is still a mismatch.
  const bool has_sha1 = spec.sha1 != nullptr && spec.sha1[0] != '\0';
  const bool sha1_ok = !has_sha1 || equals_ignoring_case(r.sha1_hex, spec.sha1);
  const bool crc_ok = spec.crc32 == 0 || spec.crc32 == r.crc32;
  if (sha1_ok && crc_ok) {
    r.ok = 1;
    return r;
  }
  std::string text = name + " hash mismatch:\n  SHA-1 got " + r.sha1_hex;
  if (has_sha1) text += std::string("\n        expected ") + spec.sha1;
  text += "\n  CRC32 got " + hex8(r.crc32);
  if (spec.crc32 != 0) text += "\n        expected " + hex8(spec.crc32);
  // A strict refusal keeps the bytes and digests in the result, so callers must go by ok and not
  // by whether bytes is empty.
  if (spec.strict) {
    r.error = text;
    return r;
  }
  r.warning = text + "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.";
  r.ok = 1;
  return r;
}

// Gives the empty path and the non-file their own messages with the asset's name, before
// load_and_validate would report them as a failed open.
AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec) {
  const std::string name = spec.name != nullptr ? spec.name : "";
  AssetResult r;
  if (path.empty()) {
    r.error = name + ": no file selected.";
    return r;
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    r.path = path;
    r.error = name + ": " + kNotAFile;
    return r;
  }
  return load_and_validate(path, spec);
}

// Writes a sibling file and renames it over the old one, so a failed write leaves the previously
// remembered path in place.
void write_cache(const std::string& cache_path, const std::string& path) {
  const std::string tmp = cache_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << path << '\n';
    // Closing flushes the buffered text, so a full disk shows in the stream state here, before the
    // rename.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(tmp, cache_path, ec);
  if (ec) fs::remove(tmp, ec);
}

// Started from /opt, "build/game" gives "/opt/build", while a bare "game" gives ".". If the
// absolute path can't be formed, the relative parent is used.
std::string executable_folder(const std::string& program_path) {
  const fs::path p(program_path);
  if (program_path.empty() || !p.has_parent_path()) return ".";
  std::error_code ec;
  const fs::path absolute = fs::absolute(p, ec);
  return (ec ? p : absolute).parent_path().string();
}

std::string remembered_path_file(const AssetSpec& spec, const std::string& program_path) {
  return (fs::path(executable_folder(program_path)) / (spec.cache_name != nullptr ? spec.cache_name : "")).string();
}

AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec, const std::string& program_path) {
  return resolve_asset(explicit_path, spec, program_path, system_asset_dialogs());
}

AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec, const std::string& program_path,
                          AssetDialogs& dialogs) {
  // A named file that is not used says why, so the user learns why another
  // file is taken or why the run stops; the search goes on.
  const std::string name = spec.name != nullptr ? spec.name : "";
  // Fills *out only on success, so a refused candidate leaves found untouched for the next one. An
  // empty path means the step has nothing to offer and prints nothing.
  const auto candidate = [&](const std::string& path, AssetSource source, AssetResult* out) {
    if (path.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      std::fprintf(stderr, "%s%s: %s not used: %s\n", kTag, name.c_str(), path.c_str(), kNotAFile);
      return false;
    }
    AssetResult r = load_and_validate(path, spec);
    if (!r.ok) {
      std::fprintf(stderr, "%s%s: %s not used: %s\n", kTag, name.c_str(), path.c_str(), r.error.c_str());
      return false;
    }
    r.source = source;
    *out = std::move(r);
    return true;
  };
  AssetResult found;
  if (candidate(explicit_path, AssetSource::Explicit, &found)) return found;
  // The remembered file is checked in full again, as it may have changed or moved since the last
  // run.
  if (spec.remember &&
      candidate(read_first_line(remembered_path_file(spec, program_path)), AssetSource::Remembered, &found)) {
    return found;
  }
  // Repeats until a pick passes or the user cancels. Without interactive the body never runs and
  // the search ends in the cancelled result below.
  while (spec.interactive) {
    const std::optional<std::string> picked = dialogs.pick_file(spec);
    if (!picked) break;
    AssetResult r = load_and_validate(*picked, spec);
    if (!r.ok) {
      dialogs.show_message(MessageKind::Error, spec.name, r.error + "\n\nPlease pick a different file.");
      continue;
    }
    // Only a picked file gets its warning shown here; for the other two sources it stays in the
    // result for the caller.
    if (!r.warning.empty()) dialogs.show_message(MessageKind::Warning, spec.name, r.warning);
    r.source = AssetSource::Picked;
    return r;
  }
  AssetResult cancelled;
  cancelled.error = name + ": no file selected (dialog cancelled).";
  return cancelled;
}

void remember_asset(const AssetSpec& spec, const std::string& program_path, const AssetResult& result) {
  if (!spec.remember || !result.ok) return;
  // A remembered path is already in the file, and a result from validate_asset_path has source
  // None, so neither is written.
  if (result.source != AssetSource::Explicit && result.source != AssetSource::Picked) return;
  std::error_code ec;
  // Stored as absolute so that a later start from another working directory still finds it.
  // Normalizing turns "/opt/a/../rom.gba" into "/opt/rom.gba".
  fs::path p = fs::absolute(result.path, ec);
  if (ec) p = result.path;
  write_cache(remembered_path_file(spec, program_path), p.lexically_normal().string());
}

// The pointer may refer into args.bios_sha1, so it is valid only as long as that string is alive
// and unchanged.
const char* effective_bios_sha1(const config::Args& args) {
  return args.bios_sha1.empty() ? config::kRetailBiosSha1 : args.bios_sha1.c_str();
}

bool asset_dialog_allowed(const config::Args& args) {
  // Only an explicit --no-window counts here. A window that is merely not yet chosen still allows
  // the dialog, because complete_run_mode may turn it on later.
  const bool no_window = args.window_explicit && !args.window;
  return !no_window && !args.steps_given && !args.frames_given && args.tcp_port == 0 && args.dump_bmp.empty() &&
         args.dump_png.empty();
}

AssetSpec bios_asset_spec(const config::Args& args) {
  AssetSpec s{};
  s.name = "GBA BIOS";
  s.filter = kBiosFilter;
  s.title = "Select your GBA BIOS dump (gba_bios.bin)";
  s.cache_name = "bios.cfg";
  // The exact size already bounds what is read, so max_size can stay 0.
  s.size = 16384;
  s.sha1 = effective_bios_sha1(args);
  s.crc32 = args.bios_crc32;
  s.strict = 0;
  s.remember = 1;
  s.max_size = 0;
  s.interactive = asset_dialog_allowed(args) ? 1 : 0;
  return s;
}

AssetSpec rom_asset_spec(const config::Args& args) {
  AssetSpec s{};
  s.name = args.short_name.empty() ? "game ROM" : args.short_name.c_str();
  s.filter = kRomFilter;
  s.title = "Select the game ROM (.gba)";
  s.cache_name = "rom.cfg";
  s.size = 0;
  // An empty rom_sha1 turns the digest check off in the search; check_expected_rom_sha1 is the
  // separate test that refuses such a run.
  s.sha1 = args.rom_sha1.c_str();
  s.crc32 = args.rom_crc32;
  s.strict = 0;
  s.remember = 1;
  s.max_size = kMaxRomSize;
  s.interactive = asset_dialog_allowed(args) ? 1 : 0;
  return s;
}

bool check_expected_rom_sha1(const config::Args& args, std::string* error) {
  if (!args.rom_sha1.empty()) return true;
  *error = "missing expected ROM SHA-1; refusing to launch (per-game TOML must set [rom].sha1)";
  return false;
}

// Both bounds are inclusive: 192 passes and 191 fails. The error pointer must not be null.
bool check_rom_size(uint64_t size, std::string* error) {
  if (size >= kMinRomSize && size <= kMaxRomSize) return true;
  *error = "invalid ROM size: " + std::to_string(size) + " bytes";
  return false;
}

bool read_rom_image(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    const uint64_t size = fs::file_size(path, ec);
    // The size is known to be over the limit, so this call returns false and serves to fill in the
    // message. Smaller files are not judged here; check_rom_size covers the lower bound.
    if (!ec && size > kMaxRomSize) return check_rom_size(size, &error);
  }
  return config::read_file(path, bytes, error);
}

}  // namespace korvane
