// Text building shared by the emitter's files.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "armv4t/instr.h"

namespace armv4t::codegen {

// printf into the end of `out`.
[[gnu::format(printf, 2, 3)]] inline void appendf(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n) + 1);
  va_start(ap, fmt);
  std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, fmt, ap);
  va_end(ap);
  out.resize(at + static_cast<size_t>(n));
}

// A literal as emitted: "0x%08Xu".
inline std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

inline uint32_t instr_size(const Instr& in) { return in.thumb ? 2u : 4u; }

// The cartridge ROM's three mirrors, where the prefetch buffer runs.
inline bool in_cartridge_rom(uint32_t address) {
  const uint32_t region = address >> 24;
  return region >= 8 && region <= 13;
}

// Neither user nor system mode: the test exception returns make.
inline constexpr const char* kPrivilegedTest =
    "if (((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)) {";

}  // namespace armv4t::codegen
