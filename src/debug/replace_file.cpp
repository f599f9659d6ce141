/*
 * Writes a byte buffer to disk with plain system calls, and swaps a finished file over an old one
 * by renames. The two functions share no state: a caller first writes and syncs a temporary file,
 * then passes its path to the swap, so the destination's name changes hands only once the new
 * bytes are complete.
 */
#include "debug/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <system_error>

namespace korvane::debug {

namespace fs = std::filesystem;

bool write_file_durably(const std::string& path, const uint8_t* data, size_t size, bool* opened) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  *opened = fd >= 0;
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  // write may take fewer bytes than asked: when 4 of 10 are taken, the next call gets data + 4 and
  // a size of 6.
  while (ok && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too, or the loop could spin without progress.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool replace_file_preserving(const std::string& source, const std::string& destination, std::string* error) {
  const fs::path src(source);
  const fs::path dst(destination);
  std::error_code first;
  fs::rename(src, dst, first);
  if (!first) return true;

  const fs::path backup(destination + ".bak");
  std::error_code ignored;
  fs::remove(backup, ignored);

  bool moved_aside = false;
  std::error_code status_error;
  // symlink_status does not follow links, so a dangling link still counts as something to move
  // aside.
  const fs::file_status st = fs::symlink_status(dst, status_error);
  if (st.type() != fs::file_type::none && st.type() != fs::file_type::not_found) {
    std::error_code aside;
    fs::rename(dst, backup, aside);
    if (aside) {
      if (error != nullptr) {
        *error = "cannot replace " + destination + " (" + first.message() + "); new data kept in " + source;
      }
      return false;
    }
    moved_aside = true;
  }

  std::error_code second;
  fs::rename(src, dst, second);
  if (!second) {
    fs::remove(backup, ignored);
    return true;
  }
  // Only what was moved aside goes back: a backup that could not be removed
  // above is not the old destination and must not take its place.
  std::error_code back;
  if (moved_aside) fs::rename(backup, dst, back);
  if (error != nullptr) {
    *error = "cannot replace " + destination + " (" + second.message() + "); new data kept in " + source;
    if (back) *error += ", previous copy in " + backup.string();
  }
  return false;
}

}  // namespace korvane::debug
