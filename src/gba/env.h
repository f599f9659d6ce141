// Tests of the console hardware's environment switches. Callers read each
// switch once and keep the answer in a static.
#pragma once

#include <cstdlib>

namespace gba {

// Set, non-empty and not beginning with "0".
inline bool env_flag_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] != '\0' && v[0] != '0';
}

// Set and non-empty.
inline bool env_non_empty(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] != '\0';
}

}  // namespace gba
