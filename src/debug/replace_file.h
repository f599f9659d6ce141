// Putting a freshly written file in place of an old one so that a crash or a
// failed rename never leaves the destination empty.
#pragma once

#include <string>

namespace korvane::debug {

// Moves `source` (normally `destination` + ".tmp") over `destination`. When
// the plain rename fails, the old file is moved aside to `destination` +
// ".bak" first and put back if the second rename fails too. False with the
// reason in `*error` (when given); the new data then stays in `source`.
bool replace_file_preserving(const std::string& source, const std::string& destination, std::string* error);

}  // namespace korvane::debug
