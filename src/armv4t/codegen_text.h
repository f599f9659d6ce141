// Text building shared by the emitter's files.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "armv4t/instr.h"

namespace armv4t::codegen {

// printf into the end of `out`, for the conversions the emitter uses
// (%s, %u, %x, %c and %08X), written directly: the emitter formats a few
// dozen lines per instruction, and the C library's general formatter was
// most of its time.
// Text gathered in a stack buffer and handed to the string in pieces.
class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}
  ~TextSink() { flush(); }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  void put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
  }
  void put(const char* s, size_t len) {
    if (len > sizeof buf_ - n_) {
      flush();
      if (len > sizeof buf_) {
        out_.append(s, len);
        return;
      }
    }
    std::memcpy(buf_ + n_, s, len);
    n_ += len;
  }
  void hex(uint32_t v, int width, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[8];
    int n = 0;
    do {
      tmp[n++] = digits[v & 15u];
      v >>= 4;
    } while (v != 0);
    for (int pad = width - n; pad > 0; --pad) put('0');
    while (n > 0) put(tmp[--n]);
  }
  void dec(uint32_t v) {
    char tmp[10];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) put(tmp[--n]);
  }
  void flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }

 private:
  std::string& out_;
  char buf_[512];
  size_t n_ = 0;
};

[[gnu::format(printf, 2, 3)]] inline void appendf(std::string& out, const char* fmt, ...) {
  TextSink sink(out);
  va_list ap;
  va_start(ap, fmt);
  for (const char* p = fmt; *p != 0;) {
    if (*p != '%') {
      const char* q = p;
      while (*q != 0 && *q != '%') ++q;
      sink.put(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    ++p;
    switch (*p) {
      case 's': {
        const char* s = va_arg(ap, const char*);
        sink.put(s, std::strlen(s));
        break;
      }
      case 'u': sink.dec(va_arg(ap, unsigned)); break;
      case 'x': sink.hex(va_arg(ap, unsigned), 0, false); break;
      case 'c': sink.put(static_cast<char>(va_arg(ap, int))); break;
      case '0':  // "%08X", the only width in use
        sink.hex(va_arg(ap, unsigned), 8, true);
        p += 2;
        break;
      case '%': sink.put('%'); break;
      default: sink.put('%'); continue;  // not a conversion the emitter uses
    }
    ++p;
  }
  va_end(ap);
}

// A literal as emitted: "0x%08Xu".
inline std::string hex(uint32_t v) {
  std::string s;
  appendf(s, "0x%08Xu", v);
  return s;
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
