// JSON text pieces of the debug replies: escaped strings, hexadecimal
// blobs, the error reply.
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "debug/debug_dispatch.h"

namespace korvane::debug {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at p (0 when it is not one).
size_t utf8_sequence_length(const unsigned char* p, size_t left) {
  // Read before left is looked at, so the caller must pass at least one byte.
  const unsigned char b = p[0];
  size_t n = 0;
  uint32_t cp = 0;
  // C0 and C1 are left out because they could only begin overlong forms; leads above F4 would pass
  // 10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode: E0 80 80 decodes to 0 and is
  // refused. Two-byte forms need no test, as a C2 lead already gives at least 0x80.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

void append_u00(std::string& out, unsigned char b) {
  const char esc[6] = {'\\', 'u', '0', '0', kHexDigits[b >> 4], kHexDigits[b & 15]};
  out.append(esc, 6);
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char b = p[i];
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
    } else if (b < 0x20) {
      append_u00(out, b);
      ++i;
    } else if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if (const size_t n = utf8_sequence_length(p + i, size - i); n != 0) {
      out.append(text.data() + i, n);
      i += n;
    } else {
      append_u00(out, b);
      ++i;
    }
  }
}

void append_uint(std::string& out, uint64_t v) {
  // The longest value has 20 digits. to_chars writes no terminator, so the returned pointer marks
  // the end.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof(digits), v).ptr);
}

void append_int(std::string& out, int64_t v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof(digits), v).ptr);
}

void emit_error(std::string& reply, std::string_view message) {
  // The fixed text takes 23 characters; escaping may still make the string grow.
  reply.reserve(reply.size() + message.size() + 24);
  reply += "{\"ok\":false,\"error\":\"";
  append_json_escaped(reply, message);
  reply += "\"}";
}

void json_emit_hex(std::string& reply, const uint8_t* data, size_t size) {
  // Both digits of a byte in one two-byte store.
  static const auto kPairs = [] {
    std::array<char, 512> pairs{};
    for (size_t b = 0; b < 256; ++b) {
      pairs[b * 2] = kHexDigits[b >> 4];
      pairs[b * 2 + 1] = kHexDigits[b & 15];
    }
    return pairs;
  }();
  // Text already in the reply is kept.
  const size_t at = reply.size();
  reply.resize(at + 2 + size * 2);
  // Taken after the resize, which may move the buffer.
  char* out = reply.data() + at;
  *out++ = '"';
  for (size_t i = 0; i < size; ++i, out += 2) std::memcpy(out, &kPairs[static_cast<size_t>(data[i]) * 2], 2);
  *out = '"';
}

}  // namespace korvane::debug
