// Save states: the sectioned "GBAS" image of the whole machine in memory and
// as a file. An image is checked whole before anything is restored; a
// refused image leaves the machine as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debug/snapshot.h"

namespace korvane::debug {

// Version 2 is the base format, 3 adds the IRQ0 section; 1 to 3 are read.
inline constexpr uint32_t kStateVersion = 2;
inline constexpr uint32_t kStateVersionWithIrq = 3;

// The largest image this program writes: the machine's sections with room to
// spare, and per registered mod provider its largest catalog entry.
inline constexpr uint64_t kMaxMachineImageBytes = 16ull << 20;
uint64_t max_state_image_bytes(const SnapshotContext& ctx);

// Replaces *out with the image (its capacity is reused). The first save with
// mod providers closes their registration.
bool save_state_bytes(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* error);
// Checks the image and restores it into the context's machine and the
// runtime; false with a "snapshot: " text and nothing changed otherwise.
bool load_state_bytes(const uint8_t* data, uint64_t size, const SnapshotContext& ctx, std::string* error);
// The same without the image of the machine that load_state_bytes takes
// first, to put it back should a device refuse its section after the
// checks: such a refusal (the same false and text) leaves the machine part
// loaded. For a machine loaded whole again before it is next used.
bool load_state_bytes_without_backup(const uint8_t* data, uint64_t size, const SnapshotContext& ctx,
                                     std::string* error);

// The image as a file, written through a synced ".tmp" sibling and a rename.
bool save_state(const char* path, const SnapshotContext& ctx, std::string* error);
// Only regular files no larger than max_state_image_bytes are read.
bool load_state(const char* path, const SnapshotContext& ctx, std::string* error);

}  // namespace korvane::debug
