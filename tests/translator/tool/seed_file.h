// The translator's seed file beside a cartridge's sources: [[extra_func]]
// entries in the shape of the bridge's miss proposal (addr and mode; other
// keys such as note are ignored), and [[code_copy]] entries (ram, rom, len)
// for code the cartridge copies into RAM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct SeedEntry {
  uint32_t addr = 0;
  bool thumb = false;
  int line = 0;
};

struct CodeCopy {
  uint32_t ram = 0;
  uint32_t rom = 0;
  uint32_t len = 0;
  int line = 0;
};

struct SeedFile {
  std::vector<SeedEntry> functions;
  std::vector<CodeCopy> copies;
};

// Parses `text` (read from `path`, used only in messages). False with
// "path:line: reason" in *error on the first fault; *out is then unchanged.
// Copies must lie inside the image [rom_base, rom_base + rom_size).
bool parse_seed_file(const std::string& text, const std::string& path, uint32_t rom_base, uint64_t rom_size,
                     SeedFile* out, std::string* error);

}  // namespace fixture
