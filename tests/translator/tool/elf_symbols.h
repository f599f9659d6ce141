// Function symbols and section bytes of a linked 32-bit little-endian ELF
// (a cartridge's .elf beside its image), for the translator's coverage
// report and its check of the seed file's code copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct ElfFunction {
  uint32_t addr = 0;  // bit 0 clear
  bool thumb = false;
  std::string name;
};

// False with the reason in *error when the file is not such an ELF.
bool read_elf_functions(const std::string& bytes, std::vector<ElfFunction>* out, std::string* error);

// The linked bytes at [addr, addr + len) (their run address), from the one
// section holding them; false when no section holds them all.
bool read_elf_bytes(const std::string& bytes, uint32_t addr, uint32_t len, std::string* out);

}  // namespace fixture
