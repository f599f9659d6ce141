// The one way launcher writers put a file in place, and the matching reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_c_api.h"

namespace {

// The file a path finally names, so a link to "config.ini" stays a link.
std::string resolve_links(const char* path) {
  std::string p = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
    if (n <= 0) return p;
    target[n] = '\0';
    if (target[0] == '/') {
      p = target;
    } else {
      const size_t slash = p.rfind('/');
      p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + target;
    }
  }
  return p;
}

bool write_all(int fd, const void* bytes, size_t size) {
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

}  // namespace

extern "C" int launcher_replace_file(const char* path, const void* bytes, size_t size) {
  if (path == nullptr || path[0] == '\0' || (bytes == nullptr && size != 0)) return 0;
  try {
    const std::string target = resolve_links(path);
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return 0;
      // Checked before the ".tmp" is made: the rename would replace a file
      // the user made read-only.
      const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
      if (probe < 0) return 0;
      ::close(probe);
      mode = st.st_mode & 07777;
    }
    const std::string tmp = target + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return 0;
    struct stat tst {};
    if (::fstat(fd, &tst) == 0 && S_ISREG(tst.st_mode)) ::fchmod(fd, mode);
    bool ok = write_all(fd, bytes, size);
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
      ::unlink(tmp.c_str());
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

extern "C" int launcher_read_whole_file(const char* path, char** bytes, size_t* size) {
  if (bytes != nullptr) *bytes = nullptr;
  if (size != nullptr) *size = 0;
  if (path == nullptr || bytes == nullptr || size == nullptr) return LAUNCHER_FILE_UNREADABLE;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    // A dangling link or a missing name is "no file"; anything else that
    // exists and will not open is a file we must not overwrite.
    if (errno == ENOENT && ::stat(path, &st) != 0) return LAUNCHER_FILE_MISSING;
    return LAUNCHER_FILE_UNREADABLE;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return LAUNCHER_FILE_UNREADABLE;
  }
  size_t cap = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  char* buf = static_cast<char*>(std::malloc(cap + 1));
  size_t used = 0;
  while (buf != nullptr) {
    if (used == cap) {
      char* grown = static_cast<char*>(std::realloc(buf, cap * 2 + 1));
      if (grown == nullptr) break;
      buf = grown;
      cap *= 2;
    }
    const ssize_t n = ::read(fd, buf + used, cap - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      ::close(fd);
      buf[used] = '\0';
      *bytes = buf;
      *size = used;
      return LAUNCHER_FILE_READ;
    }
    used += static_cast<size_t>(n);
  }
  std::free(buf);
  ::close(fd);
  return LAUNCHER_FILE_UNREADABLE;
}
