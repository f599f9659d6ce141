// One cartridge image translated ahead of time: the function finder over the
// image, every body from the overlay emitter's body generator, and the frame
// around them (prototypes, extern "C" wrappers, the dispatch and symbol
// tables in the shape generated/ has).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/seed_file.h"

namespace fixture {

inline constexpr uint32_t kRomBase = 0x08000000u;
inline constexpr uint32_t kStartVector = 0x080000C0u;

struct TranslatedFunction {
  uint32_t entry = 0;
  uint32_t end = 0;  // exclusive
  bool thumb = false;
  std::string name;
};

struct Translation {
  std::string source;
  std::vector<TranslatedFunction> functions;  // by entry, then mode
  uint64_t rows = 0;
};

// The C++ name a function of the finder gets in the translation.
std::string translated_name(uint32_t entry, bool thumb, const std::string& finder_name);

// False with the reason in *error: no code at the start vector, or an
// instruction the emitter leaves unimplemented.
bool translate_image(const uint8_t* image, uint64_t size, const SeedFile& seeds, Translation* out,
                     std::string* error);

}  // namespace fixture
