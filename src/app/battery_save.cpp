/*
 * Writes dirty save memory to disk through a temporary file, and decides on which frame such a
 * write is due. BatteryFlushPolicy::due is fed the dirty flag, a write generation and the frame
 * number; write_battery_save does the writing and clears the flag only after the new file is in
 * place. A failed write therefore stays dirty, and the policy reports it due again after a further
 * delay.
 */
#include "app/battery_save.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "debug/replace_file.h"
#include "gba/save.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Prints before moving the text into *error, since the move leaves it unspecified.
BatterySaveResult fail(std::string text, std::string* error) {
  std::fprintf(stderr, "[korvane:runtime] %s\n", text.c_str());
  if (error != nullptr) *error = std::move(text);
  return BatterySaveResult::Failed;
}

}  // namespace

BatterySaveResult write_battery_save(gba::GbaSave& save, const std::string& save_path, bool quiet,
                                     std::string* error) {
  if (!save.sram_enabled() && !save.eeprom_enabled() && !save.flash_enabled()) return BatterySaveResult::NothingToWrite;
  if (save_path.empty() || !save.dirty()) return BatterySaveResult::NothingToWrite;

  const std::vector<uint8_t> bytes =
      save.sram_enabled() ? save.sram_bytes() : save.flash_enabled() ? save.flash_bytes() : save.eeprom_bytes();

  const std::string tmp_path = save_path + ".tmp";
  const fs::path parent = fs::path(tmp_path).parent_path();
  // A bare file name has no parent, and create_directories would be given an empty path.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("could not create save directory " + parent.string() + ": " + ec.message(), error);
  }

  // Tells a temporary file that was never opened from one that was cut short; only the latter has
  // to be removed.
  bool opened = false;
  if (!debug::write_file_durably(tmp_path, bytes.data(), bytes.size(), &opened)) {
    if (!opened) return fail("could not open save file for write " + tmp_path, error);
    // What is in the temporary file may be cut short; it never reaches the
    // save's name.
    std::error_code ignored;
    fs::remove(tmp_path, ignored);
    return fail("could not write save file " + tmp_path, error);
  }

  std::string replace_error;
  if (!debug::replace_file_preserving(tmp_path, save_path, &replace_error)) {
    std::fprintf(stderr, "[korvane:runtime] save %s\n", replace_error.c_str());
    if (error != nullptr) *error = std::move(replace_error);
    return BatterySaveResult::Failed;
  }
  // Must follow the successful replacement: clearing earlier would lose the changes if a later
  // step failed.
  save.clear_dirty();
  if (!quiet) {
    std::printf("save_flushed path=\"%s\" size=%zu\n", save_path.c_str(), bytes.size());
    std::fflush(stdout);
  }
  return BatterySaveResult::Written;
}

// Keeps state between calls. If memory turns dirty at frame 100 and last changes at 130, it is due
// at 190; with a change every 30 frames it is due at 700.
bool BatteryFlushPolicy::due(bool dirty, uint64_t write_generation, uint64_t frame) {
  if (!dirty) {
    tracking_ = false;
    return false;
  }
  // A first dirty frame, or a frame number that went back (a state load):
  // the delays count from here.
  if (!tracking_ || frame < first_dirty_ || frame < last_change_) {
    tracking_ = true;
    first_dirty_ = frame;
    last_change_ = frame;
    generation_ = write_generation;
    return false;
  }
  if (write_generation != generation_) {
    generation_ = write_generation;
    last_change_ = frame;
  }
  if (frame - last_change_ >= kQuietFrames || frame - first_dirty_ >= kLongestDelayFrames) {
    first_dirty_ = frame;
    last_change_ = frame;
    return true;
  }
  return false;
}

}  // namespace korvane
