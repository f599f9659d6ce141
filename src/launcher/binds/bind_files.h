// What every bind store shares: reading a file the way a line reader with a
// fixed buffer sees it, and putting a whole new text in place safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_binds {

enum class FileState { missing, read, unreadable };

// The whole file in `text`; `unreadable` for one that exists but cannot be
// read whole (the stores then never rewrite it).
FileState read_file(const char* path, std::string* text);

// Calls `line(text)` for each line as a reader with a buffer of `buffer`
// bytes gets it: a longer line arrives in pieces of buffer - 1 characters,
// each cut at its first NUL; the line feed stays on the piece that has it.
template <typename Fn>
void for_each_buffered_line(std::string_view text, size_t buffer, Fn line) {
  const size_t piece = buffer > 1 ? buffer - 1 : 1;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (end - at > piece) end = at + piece;
    std::string_view got = text.substr(at, end - at);
    const size_t nul = got.find('\0');
    if (nul != std::string_view::npos) got = got.substr(0, nul);
    line(got);
    at = end;
  }
}

// Replaces the file with `text` (".tmp" sibling, flush, rename) unless an
// existing file there could not be read. True when the new text is in place.
bool put_file(const char* path, std::string_view text);

std::string_view trim(std::string_view s);
// The name of a "[name]" line: up to the first "]", or the rest of the line.
std::string_view section_of(std::string_view line);
// Empty lines and "#" or ";" comments carry nothing.
bool blank_or_comment(std::string_view trimmed);
std::string lower(std::string_view s);
bool equal_ci(std::string_view a, std::string_view b);

// A key name of a binds file to a scancode: SDL's name, then the launcher's
// aliases ("enter", "lshift", "esc", ...). `psx_names` adds "lalt", "ralt",
// "none" and the mouse buttons ("mouse1".."mouse5", "lmb", "mmb", "rmb").
int32_t scancode_from_key_name(std::string_view name, bool psx_names);
// The name written for a key: SDL's scancode name, "Mouse1".."Mouse5" for
// the mouse pseudo-scancodes 513..517, "None" for 0 or a key SDL cannot name.
std::string key_name_or_none(int32_t scancode);

// Copies at most size - 1 bytes and terminates.
void copy_cell(char* out, size_t size, std::string_view text);

}  // namespace launcher_binds
