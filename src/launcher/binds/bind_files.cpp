#include "launcher/binds/bind_files.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_c_api.h"

namespace launcher_binds {

FileState read_file(const char* path, std::string* text) {
  text->clear();
  char* bytes = nullptr;
  size_t size = 0;
  const int got = launcher_read_whole_file(path, &bytes, &size);
  if (got == LAUNCHER_FILE_MISSING) return FileState::missing;
  if (got != LAUNCHER_FILE_READ) return FileState::unreadable;
  try {
    text->assign(bytes, size);
  } catch (...) {
    std::free(bytes);
    return FileState::unreadable;
  }
  std::free(bytes);
  return FileState::read;
}

bool put_file(const char* path, std::string_view text) {
  if (path == nullptr || path[0] == '\0') return false;
  std::string old;
  if (read_file(path, &old) == FileState::unreadable) return false;
  return launcher_replace_file(path, text.data(), text.size()) != 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void copy_cell(char* out, size_t size, std::string_view text) {
  if (out == nullptr || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace launcher_binds
