/*
 * Reads a linked ELF held whole in one string, by fixed byte offsets rather than through ELF
 * structs. Both readers check the file header and the extent of the section header table before
 * they walk the sections. One gathers function symbols from the symbol tables, the other copies
 * bytes out of a section by their run address. Each writes *out only on success, so a failed call
 * leaves the caller's value as it was.
 */
#include "tool/elf_symbols.h"

#include <algorithm>

namespace fixture {
namespace {

// Joins the bytes from the highest down, so 78 56 34 12 gives 0x12345678 on any host. The caller
// must already have shown that four bytes exist at `at`.
uint32_t u32(const std::string& b, uint64_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
uint16_t u16(const std::string& b, uint64_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

}  // namespace

bool read_elf_functions(const std::string& b, std::vector<ElfFunction>* out, std::string* error) {
  if (b.size() < 52 || b.compare(0, 4, "\x7F" "ELF") != 0 || b[4] != 1 || b[5] != 1) {
    *error = "not a 32-bit little-endian ELF file";
    return false;
  }
  const uint64_t shoff = u32(b, 0x20);
  const uint64_t shentsize = u16(b, 0x2E);
  const uint64_t shnum = u16(b, 0x30);
  // The sums are 64-bit, so large 32-bit fields cannot wrap past the check. Forty bytes per header
  // cover each section field read below.
  if (shentsize < 40 || shoff + shnum * shentsize > b.size()) {
    *error = "section headers lie outside the file";
    return false;
  }
  std::vector<ElfFunction> found;
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + i * shentsize;
    if (u32(b, sh + 4) != 2) continue;  // SHT_SYMTAB
    const uint64_t off = u32(b, sh + 16), size = u32(b, sh + 20), link = u32(b, sh + 24);
    if (link >= shnum || off + size > b.size()) {
      *error = "symbol table lies outside the file";
      return false;
    }
    const uint64_t str_sh = shoff + link * shentsize;
    const uint64_t str_off = u32(b, str_sh + 16), str_size = u32(b, str_sh + 20);
    if (str_off + str_size > b.size()) {
      *error = "string table lies outside the file";
      return false;
    }
    for (uint64_t s = off; s + 16 <= off + size; s += 16) {
      if ((static_cast<uint8_t>(b[s + 12]) & 0xF) != 2) continue;  // STT_FUNC
      const uint32_t value = u32(b, s + 4);
      const uint64_t name_at = u32(b, s);
      if (name_at >= str_size) continue;
      const size_t nul = b.find('\0', str_off + name_at);
      const uint64_t stop = nul == std::string::npos ? str_off + str_size : std::min<uint64_t>(nul, str_off + str_size);
      // Bit 0 marks Thumb code and is no part of the address: 0x08000101 is stored as 0x08000100
      // with thumb set.
      found.push_back(ElfFunction{value & ~1u, (value & 1u) != 0, b.substr(str_off + name_at, stop - str_off - name_at)});
    }
  }
  std::sort(found.begin(), found.end(), [](const ElfFunction& a, const ElfFunction& c) {
    if (a.addr != c.addr) return a.addr < c.addr;
    return a.name < c.name;
  });
  *out = std::move(found);
  return true;
}

bool read_elf_bytes(const std::string& b, uint32_t addr, uint32_t len, std::string* out) {
  if (b.size() < 52 || b.compare(0, 4, "\x7F" "ELF") != 0) return false;
  const uint64_t shoff = u32(b, 0x20), shentsize = u16(b, 0x2E), shnum = u16(b, 0x30);
  if (shentsize < 40 || shoff + shnum * shentsize > b.size()) return false;
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + i * shentsize;
    if (u32(b, sh + 4) != 1) continue;  // SHT_PROGBITS
    const uint64_t start = u32(b, sh + 12), off = u32(b, sh + 16), size = u32(b, sh + 20);
    if (addr < start || uint64_t(addr) + len > start + size || off + size > b.size()) continue;
    *out = b.substr(off + (addr - start), len);
    return true;
  }
  return false;
}

}  // namespace fixture
