// The small JSON reader of the touch debug commands: one request line in,
// a tree of values out, with the first error and its byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvane::json {

struct Value {
  enum : uint32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };
  uint32_t type = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> members;  // byte-wise key order, one entry per key

  // Member lookups; anything but an Object, or a missing member, gives the
  // fallback (null for `get`).
  std::string str(const char* name, const std::string& fallback) const;
  // A Number truncated toward zero and saturated to 64 bits (a non-finite
  // one gives the fallback); a String read by strtoll in automatic base.
  int64_t integer(const char* name, int64_t fallback) const;
  double num(const char* name, double fallback) const;
  const Value* get(const char* name) const;
};

namespace detail {

class Parser {
 public:
  Parser(const char* data, size_t size) : data_(data), size_(size) {}
  // The whole input as one value; on failure `error` holds the first error.
  bool parse(Value& out, std::string& error);

 private:
  bool value(Value& out, int depth);
  bool object(Value& out, int depth);
  bool array(Value& out, int depth);
  bool string(std::string& out);
  bool literal(const char* word);
  bool number(Value& out);
  bool hex4(uint32_t& out);
  static void append_utf8(std::string& out, uint32_t code);
  void skip_space();
  bool fail(const char* what);

  const char* data_;
  size_t size_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace detail

// "{"ok":false,"error":<message quoted>}"
std::string error_reply(const std::string& message);
// A double quote, the text with JSON escapes, a double quote.
void append_quoted(std::string& out, const std::string& text);

}  // namespace korvane::json
