// Locating and checking the BIOS and ROM images the user supplies: the
// explicit path, then the path remembered beside the executable, then a
// hand pick in an open-file dialog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/run_args.h"

namespace korvane {

// What an asset must be. Borrowed texts, owned by the caller for the call.
struct AssetSpec {
  const char* name;        // in messages and as the message-box caption
  const char* filter;      // description/pattern pairs, zero-terminated, extra zero at the end; null: all files
  const char* title;       // the dialog's title
  const char* cache_name;  // remembered-path file in the executable's folder
  uint64_t size;           // required size; 0 accepts any
  const char* sha1;        // expected hex digest; null or empty: no check
  uint32_t crc32;          // expected CRC-32; 0: no check
  uint8_t strict;          // 1: a digest mismatch refuses the file; 0: warning
  uint8_t remember;        // 1: the remembered-path file is read
  uint64_t max_size;       // largest file read at all; 0: no limit
  uint8_t interactive;     // 1: the dialog step may ask the user
};

enum class AssetSource : uint8_t { None, Explicit, Remembered, Picked };

struct AssetResult {
  uint8_t ok = 0;
  std::string path;
  std::vector<uint8_t> bytes;
  std::string sha1_hex;
  uint32_t crc32 = 0;
  std::string warning;
  std::string error;
  AssetSource source = AssetSource::None;  // which candidate gave the result
};

// The hand-pick step, replaceable so the search can be driven without a user.
class AssetDialogs {
 public:
  virtual ~AssetDialogs() = default;
  // The picked path, or nothing when the user cancelled.
  virtual std::optional<std::string> pick_file(const AssetSpec& spec) = 0;
  virtual void show_message(MessageKind kind, const char* caption, const std::string& text) = 0;
};

// zenity when usable; otherwise every pick is a cancel and messages go to
// standard error.
AssetDialogs& system_asset_dialogs();

AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec, const std::string& program_path);
AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec, const std::string& program_path,
                          AssetDialogs& dialogs);
// One given path, no fallbacks.
AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec);
AssetResult load_and_validate(const std::string& path, const AssetSpec& spec);
// Remembers a path (one line); failures are ignored.
void write_cache(const std::string& cache_path, const std::string& path);
// The whole regular file; empty with "open failed: ", "ftell failed: " or
// "short read: " and the path in *error (when given) on failure.
std::vector<uint8_t> read_file(const std::string& path, std::string* error);

// The folder of the program path ("." when it has none).
std::string executable_folder(const std::string& program_path);
std::string remembered_path_file(const AssetSpec& spec, const std::string& program_path);
// Called by the run once the asset passed every check of its own: writes the
// remembered-path file for an explicit or picked path (as an absolute path).
void remember_asset(const AssetSpec& spec, const std::string& program_path, const AssetResult& result);

// The run's two specifications; they borrow texts from `args`.
AssetSpec bios_asset_spec(const config::Args& args);
AssetSpec rom_asset_spec(const config::Args& args);
// The BIOS digest both the search and the loader check against.
const char* effective_bios_sha1(const config::Args& args);
// The hand pick is never offered to runs that must not wait for a user.
bool asset_dialog_allowed(const config::Args& args);
// False with the refusal text when no expected ROM digest is configured.
bool check_expected_rom_sha1(const config::Args& args, std::string* error);

inline constexpr uint64_t kMinRomSize = 192;
inline constexpr uint64_t kMaxRomSize = 67108864;
// "invalid ROM size: N bytes" outside 192..64 MiB.
bool check_rom_size(uint64_t size, std::string* error);
// Reads the ROM image; a file over 64 MiB is refused before it is read.
bool read_rom_image(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace korvane
