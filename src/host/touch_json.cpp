/*
 * Parses JSON text by recursive descent into a tree of Values, and writes the quoted strings of
 * replies. Parser::parse calls value(), which chooses a branch by the first byte; object() and
 * array() call value() again one level deeper. On success each step leaves pos_ just past what it
 * read; on failure it returns false through fail(), and the callers pass that up. A Parser serves
 * one parse, since pos_ and error_ are not reset.
 */
#include "host/touch_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane::json {

namespace {

// Bounds the recursion, and so the stack. The outermost value has depth 0, so 64 arrays around a
// number pass and 65 do not.
constexpr int kMaxDepth = 65;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The pointer leads into `members`, so it holds only while this Value lives and that entry is not
// removed.
const Value* Value::get(const char* name) const {
  if (type != Object || name == nullptr) return nullptr;
  const auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

std::string Value::str(const char* name, const std::string& fallback) const {
  const Value* v = get(name);
  return v != nullptr && v->type == String ? v->text : fallback;
}

int64_t Value::integer(const char* name, int64_t fallback) const {
  const Value* v = get(name);
  if (v == nullptr) return fallback;
  if (v->type == Number) {
    // Requests come from a socket: out-of-range numbers saturate instead of
    // converting with undefined behaviour.
    if (!std::isfinite(v->number)) return fallback;
    const double t = std::trunc(v->number);
    // The literal rounds to 2^63 as a double, the first value that does not fit, so >= is needed
    // before the cast. 1e300 gives INT64_MAX, and -2.7 was already cut to -2.
    if (t >= 9223372036854775807.0) return INT64_MAX;
    if (t <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(t);
  }
  if (v->type == String) {
    const char* s = v->text.c_str();
    char* end = nullptr;
    const long long n = std::strtoll(s, &end, 0);
    // Any leading number is enough: "0x1F" gives 31 and "12abc" gives 12, while "abc" consumes
    // nothing and falls back.
    if (end != s) return n;
  }
  return fallback;
}

double Value::num(const char* name, double fallback) const {
  const Value* v = get(name);
  return v != nullptr && v->type == Number ? v->number : fallback;
}

namespace detail {

bool Parser::fail(const char* what) {
  // The innermost failure reports first and is the most exact, so later calls do not replace it.
  // The constant false lets callers write `return fail(...)`.
  if (error_.empty()) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s at offset %zu", what, pos_);
    error_ = buf;
  }
  return false;
}

void Parser::skip_space() {
  while (pos_ < size_ && is_space(data_[pos_])) ++pos_;
}

// `error` is written only on failure, and `out` may then hold the part of the tree read so far.
bool Parser::parse(Value& out, std::string& error) {
  out = Value{};
  skip_space();
  bool ok = value(out, 0);
  if (ok) {
    skip_space();
    // One value must fill the input: "1 2" fails at the 2.
    if (pos_ != size_) ok = fail("trailing characters after JSON value");
  }
  if (!ok) error = error_.empty() ? "invalid JSON" : error_;
  return ok;
}

bool Parser::value(Value& out, int depth) {
  if (depth >= kMaxDepth) return fail("nesting too deep");
  skip_space();
  if (pos_ >= size_) return fail("unexpected end");
  switch (data_[pos_]) {
    case '"':
      out.type = Value::String;
      return string(out.text);
    case '[': return array(out, depth);
    case '{': return object(out, depth);
    case 't':
      out.type = Value::Bool;
      out.boolean = true;
      return literal("true");
    case 'f':
      out.type = Value::Bool;
      out.boolean = false;
      return literal("false");
    case 'n':
      out.type = Value::Null;
      return literal("null");
    default: return number(out);
  }
}

bool Parser::object(Value& out, int depth) {
  out.type = Value::Object;
  ++pos_;  // '{'
  skip_space();
  if (pos_ < size_ && data_[pos_] == '}') {
    ++pos_;
    return true;
  }
  for (;;) {
    skip_space();
    // Also reached after a comma, so {"a":1,} is refused here.
    if (pos_ >= size_ || data_[pos_] != '"') return fail("expected key");
    std::string key;
    if (!string(key)) return false;
    skip_space();
    if (pos_ >= size_ || data_[pos_] != ':') return fail("expected :");
    ++pos_;
    Value v;
    if (!value(v, depth + 1)) return false;
    out.members[key] = std::move(v);  // a later duplicate replaces the earlier
    skip_space();
    if (pos_ < size_ && data_[pos_] == '}') {
      ++pos_;
      return true;
    }
    if (pos_ >= size_ || data_[pos_] != ',') return fail("expected , or }");
    ++pos_;
  }
}

bool Parser::array(Value& out, int depth) {
  out.type = Value::Array;
  ++pos_;  // '['
  skip_space();
  if (pos_ < size_ && data_[pos_] == ']') {
    ++pos_;
    return true;
  }
  for (;;) {
    Value v;
    // After a comma a value must follow: in [1,] the ] reaches number(), which reports "expected
    // value".
    if (!value(v, depth + 1)) return false;
    out.items.push_back(std::move(v));
    skip_space();
    if (pos_ < size_ && data_[pos_] == ']') {
      ++pos_;
      return true;
    }
    if (pos_ >= size_ || data_[pos_] != ',') return fail("expected , or ]");
    ++pos_;
  }
}

// Reads four hex digits, either case, so 00e9 gives 233. pos_ moves only once all four are good,
// so an error points at the first digit.
bool Parser::hex4(uint32_t& out) {
  if (size_ - pos_ < 4) return fail("short unicode escape");
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = data_[pos_ + i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return fail("bad unicode escape");
    }
    v = v * 16 + d;
  }
  pos_ += 4;
  out = v;
  return true;
}

// Writes one to four bytes by size of the code: 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
void Parser::append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Appends to `out`, so callers pass an empty string. Bytes other than the quote and backslash are
// copied unchanged, which lets UTF-8 text through.
bool Parser::string(std::string& out) {
  ++pos_;  // opening quote
  for (;;) {
    if (pos_ >= size_) return fail("unterminated string");
    const char c = data_[pos_++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos_ >= size_) return fail("unterminated string");
    const char e = data_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDBFF && size_ - pos_ >= 2 && data_[pos_] == '\\' && data_[pos_ + 1] == 'u') {
          pos_ += 2;
          uint32_t low = 0;
          if (!hex4(low)) return false;
          // Joins a surrogate pair in one step; the constant is 0xD800 * 1024 + 0xDC00 - 0x10000.
          // D83D and DE00 give 0x1F600.
          code = code * 1024 + low - 56613888u;
        }
        append_utf8(out, code);
        break;
      }
      default:
        // Steps back so that the reported offset is that of the bad character.
        --pos_;
        return fail("bad escape");
    }
  }
}

// Compares just the word's length; in "truex" the x is left for the caller to refuse.
bool Parser::literal(const char* word) {
  const size_t n = std::strlen(word);
  if (size_ - pos_ < n || std::memcmp(data_ + pos_, word, n) != 0) return fail("bad literal");
  pos_ += n;
  return true;
}

// Collects the run of number characters first, which keeps strtod from accepting words such as
// "inf" or hex forms.
bool Parser::number(Value& out) {
  const size_t start = pos_;
  size_t end = pos_;
  if (end < size_ && (data_[end] == '-' || data_[end] == '+')) ++end;
  while (end < size_) {
    const char c = data_[end];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') {
      ++end;
    } else {
      break;
    }
  }
  if (end == start) return fail("expected value");
  // strtod needs a terminating zero, which the input range does not promise, hence the copy.
  const std::string run(data_ + start, end - start);
  char* stop = nullptr;
  const double v = std::strtod(run.c_str(), &stop);
  // The whole run must be used: "1-2" stops at the minus and fails. 1e999 passes as infinity,
  // which Value::integer answers with its fallback.
  if (stop != run.c_str() + run.size()) return fail("bad number");
  out.type = Value::Number;
  out.number = v;
  pos_ = end;
  return true;
}

}  // namespace detail

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    // Unsigned, so UTF-8 bytes from 0x80 up are not negative and do not fall under the
    // control-character test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string error_reply(const std::string& message) {
  std::string out = "{\"ok\":false,\"error\":";
  // Escaping keeps a quote or newline in the message from breaking the reply.
  append_quoted(out, message);
  out += "}";
  return out;
}

}  // namespace korvane::json
