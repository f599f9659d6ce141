// Small helpers the model's operations share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/model/launcher_model.h"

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

// Opens for reading without waiting: a named pipe or a device without a
// writer would otherwise hold the launcher's thread in open() for good.
inline int open_for_reading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

// "Opens for reading": a regular file or anything open() reads.
inline bool file_readable(const char* path) {
  if (empty(path)) return false;
  const int fd = open_for_reading(path);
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

// A name of four or more characters ending in ".sbi" (letters in any case):
// a disc's subchannel file, not a game file.
inline bool ends_with_sbi(const char* path) {
  const size_t n = path != nullptr ? std::strlen(path) : 0;
  return n >= 4 && path[n - 4] == '.' && equal_ci(path + n - 3, "sbi");
}

// "Made absolute": left as given when that fails or does not fit the field.
template <size_t N>
inline void absolute_path(const char* path, char (&out)[N]) {
  copy_text(out, path);
  if (empty(path)) return;
  std::error_code ec;
  const std::string full = std::filesystem::absolute(path, ec).string();
  if (!ec && !full.empty() && full.size() < N) copy_text(out, full.c_str());
}

inline bool write_all(int fd, const void* bytes, size_t size) {
  const char* data = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A disc's path: the user's, else the table's default, else empty.
inline const char* disc_effective_path(const LauncherModel* m, int i) {
  if (m->disc_paths[i][0] != '\0') return m->disc_paths[i];
  if (m->disc_set != nullptr && !empty(m->disc_set[i].default_path)) return m->disc_set[i].default_path;
  return "";
}

}  // namespace launcher_model_util
