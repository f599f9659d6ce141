// Small helpers the model's operations share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace launcher_model_util {

// Copies text into a fixed buffer, truncating to capacity minus one.
template <size_t N>
inline void copy_text(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src != nullptr ? src : "");
}
inline void copy_text_n(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  std::snprintf(dst, cap, "%s", src != nullptr ? src : "");
}

inline bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// "Opens for reading": a regular file or anything open() reads.
inline bool file_readable(const char* path) {
  if (empty(path)) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equal_ci(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

// The part after the last "/" or "\\".
inline const char* file_name_part(const char* path) {
  if (path == nullptr) return "";
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace launcher_model_util
