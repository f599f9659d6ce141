// A strict JSON validator for the debug replies: one value, nothing after
// it, strings of valid UTF-8 without raw control characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace json_check {

// Checks JSON text by recursive descent and yields only yes or no; no value is built. The methods
// share one position in a view of the caller's text, which must outlive the parser. Each method
// moves the position past what it accepts, and the caller looks at the next character to choose
// the method. A false return ends the whole parse, so the position is never wound back after a
// failure.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}
  bool document() {
    ws();
    if (!value(0)) return false;
    ws();
    return i_ == s_.size();
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // A tail shorter than the word compares unequal, so cut-off text such as "tru" fails without
  // reading past the end.
  bool lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool value(int depth) {
    // Bounds the recursion: the outermost value has depth 0, so 65 nested arrays pass and a 66th
    // is refused.
    if (depth > 64 || i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') return string();
    if (c == 't') return lit("true");
    if (c == 'f') return lit("false");
    if (c == 'n') return lit("null");
    return number();
  }
  bool object(int depth) {
    ++i_;
    ws();
    // The closing brace is accepted without a member only here, before the loop. After a comma a
    // key must follow, so {"a":1,} fails.
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    for (;;) {
      ws();
      // The quote is tested first because string() steps over its opening character without
      // looking at it.
      if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
      ws();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      ws();
      if (!value(depth + 1)) return false;
      ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }
  bool array(int depth) {
    ++i_;
    ws();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    for (;;) {
      ws();
      // After a comma this meets the bracket in [1,] and fails, as no value starts with one.
      if (!value(depth + 1)) return false;
      ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  bool string() {
    ++i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (i_ + k >= s_.size() || !hex(s_[i_ + k])) return false;
          }
          // Skips the u and its four digits.
          i_ += 5;
        } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
          ++i_;
        } else {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      // Sequence length from the lead byte. Continuation bytes and the leads C0 and C1 give 0;
      // bytes above F4 fall into the 3 branch and are caught by the next line's c > 0xF4.
      size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      if (n == 0 || c > 0xF4 || i_ + n > s_.size()) return false;
      unsigned cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s_[i_ + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
      }
      // Refuses code points written longer than needed, surrogates and values past the Unicode
      // limit: E0 80 80 decodes to 0, ED A0 80 to D800, F4 90 80 80 to 110000. Two-byte forms need
      // no check, as leads from C2 up start at 80.
      if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return false;
      }
      i_ += n;
    }
    return false;
  }
  bool number() {
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    // A leading zero stands alone: in 01 the 1 is left over, and the caller then refuses it.
    if (s_[i_] == '0') {
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      const size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      // A point needs at least one digit after it, so "1." fails.
      if (i_ == d) return false;
    }
    return i_ > start;
  }

  std::string_view s_;
  size_t i_ = 0;
};

inline bool valid(std::string_view s) { return Parser(s).document(); }

}  // namespace json_check
