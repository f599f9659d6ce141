// Putting a freshly written file in place of an old one so that a crash or a
// failed rename never leaves the destination empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::debug {

// Moves `source` (normally `destination` + ".tmp") over `destination`. When
// the plain rename fails, the old file is moved aside to `destination` +
// ".bak" first and put back if the second rename fails too. False with the
// reason in `*error` (when given); the new data then stays in `source`.
// Writes `size` bytes to `path` (created or truncated) and syncs them to the
// disk before closing: a short write, a full disk at write, sync or close
// time all count as a failure. `*opened` tells whether the file was opened.
bool write_file_durably(const std::string& path, const uint8_t* data, size_t size, bool* opened);

bool replace_file_preserving(const std::string& source, const std::string& destination, std::string* error);

}  // namespace korvane::debug
