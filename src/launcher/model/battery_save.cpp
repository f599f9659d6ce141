// Importing and clearing the battery save. Neither may lose the save: the
// ".bak" copy must be whole before the save is replaced or deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

// stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
// examined.
bool exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

// Device and inode together identify a file, so a hard link, a symbolic link or another spelling
// of the path compares equal.
bool same_file(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

extern "C" {

int lm_copy_file(const char* from, const char* to) {
  if (empty(from) || empty(to)) return 0;
  const int in = open_for_reading(from);
  if (in < 0) return 0;
  struct stat st {};
  // Checked before the destination is opened, since O_TRUNC would already have emptied it.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return 0;
  }
  const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return 0;
  }
  char block[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, block, sizeof block);
    // An interrupted read delivered no data and is tried again. A result of 0 is the end of the
    // file and leaves ok set.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!write_all(out, block, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // fsync and close can report write errors that write did not, so both must succeed before the
  // copy counts as whole.
  if (ok && ::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  // A partial copy is no backup.
  if (!ok) ::unlink(to);
  return ok ? 1 : 0;
}

int launcher_model_import_sram(LauncherModel* m, const char* path) {
  if (m == nullptr || empty(m->save_path) || empty(path)) return 0;
  if (!exists(path)) return 0;
  if (same_file(path, m->save_path)) return 1;
  char* bytes = nullptr;
  size_t size = 0;
  // Read in full before the backup is written. This lets the \".bak\" file itself be imported: its
  // bytes are in memory by the time lm_copy_file overwrites it.
  if (launcher_read_whole_file(path, &bytes, &size) != LAUNCHER_FILE_READ) return 0;
  if (exists(m->save_path)) {
    const std::string backup = std::string(m->save_path) + ".bak";
    if (!lm_copy_file(m->save_path, backup.c_str())) {
      std::free(bytes);
      return 0;
    }
  }
  const int ok = launcher_replace_file(m->save_path, bytes, size);
  std::free(bytes);
  return ok;
}

int launcher_model_clear_sram(LauncherModel* m) {
  if (m == nullptr || empty(m->save_path) || !exists(m->save_path)) return 0;
  const std::string backup = std::string(m->save_path) + ".bak";
  if (!lm_copy_file(m->save_path, backup.c_str())) return 0;
  return ::unlink(m->save_path) == 0 ? 1 : 0;
}

}  // extern "C"
