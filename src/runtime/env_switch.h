// Tests of environment switches, one small helper per kind of test. Callers
// cache the answer in a static where the switch is read once.
#pragma once

#include <cstdlib>

namespace korvane::env {

// Set to any value, the empty one included.
inline bool is_set(const char* name) { return std::getenv(name) != nullptr; }

// Set, non-empty and not beginning with "0".
inline bool on_unless_zero(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Exactly "1": "1 " and "true" are off.
inline bool exactly_one(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1' && v[1] == '\0';
}

// Set and non-empty (a directory or a count).
inline bool non_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0';
}

// The value, or null when unset.
inline const char* value(const char* name) { return std::getenv(name); }

}  // namespace korvane::env
