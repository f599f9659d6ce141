// The battery save: the raw image of the cartridge's save memory in a file
// beside the ROM, replaced through a ".tmp" sibling so that a crash or a full
// disk never leaves a half-written save in its place; and the policy that
// decides, frame by frame, when a changed save memory is written.
#pragma once

#include <cstdint>
#include <string>

namespace gba {
class GbaSave;
}

namespace korvane {

enum class BatterySaveResult : int32_t { NothingToWrite = 0, Written = 1, Failed = 2 };

// Writes the save memory to `save_path` when it is SRAM, Flash or EEPROM, the
// path is set and the memory is dirty; a write clears the dirty flag. A
// failure leaves the old file untouched, keeps the memory dirty, prints
// "[korvane:runtime] " and the reason, and stores the reason in `*error`.
BatterySaveResult write_battery_save(gba::GbaSave& save, const std::string& save_path, bool quiet,
                                     std::string* error);

// When to flush a dirty save memory: once it has been quiet for 60 frames,
// or 600 frames after it first became dirty even if the game keeps writing.
class BatteryFlushPolicy {
 public:
  static constexpr uint64_t kQuietFrames = 60;
  static constexpr uint64_t kLongestDelayFrames = 600;

  // True when the save is due at `frame`; both marks then move to `frame`,
  // so a failed write is tried again later.
  bool due(bool dirty, uint64_t write_generation, uint64_t frame);

 private:
  bool tracking_ = false;
  uint64_t first_dirty_ = 0;
  uint64_t last_change_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace korvane
