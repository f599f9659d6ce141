// Save-state files: the image written through a synced ".tmp" sibling and
// moved into place, and read back only from a regular file of a size this
// program could have written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "debug/replace_file.h"
#include "debug/save_state.h"

namespace korvane::debug {

namespace {

bool fail(std::string* error, const char* text, const std::string& path) {
  if (error != nullptr) *error = text + path;
  return false;
}

}  // namespace

bool save_state(const char* path, const SnapshotContext& ctx, std::string* error) {
  std::vector<uint8_t> image;
  // The whole image is built in memory before any file is opened, so a refused save leaves the
  // disk untouched.
  if (!save_state_bytes(&image, ctx, error)) return false;
  const std::string destination = path != nullptr ? path : "";
  const std::string temporary = destination + ".tmp";
  bool opened = false;
  if (!write_file_durably(temporary, image.data(), image.size(), &opened)) {
    // When the open failed there is nothing of this save to remove; after a failed write the
    // partial file is unlinked.
    if (!opened) return fail(error, "snapshot: cannot open for write: ", temporary);
    ::unlink(temporary.c_str());
    return fail(error, "snapshot: write failed: ", temporary);
  }
  std::string replace_error;
  // On failure the temporary file is kept, because it holds the new state, and the message names
  // it.
  if (!replace_file_preserving(temporary, destination, error != nullptr ? &replace_error : nullptr)) {
    if (error != nullptr) *error = "snapshot: " + replace_error;
    return false;
  }
  return true;
}

bool load_state(const char* path, const SnapshotContext& ctx, std::string* error) {
  const std::string name = path != nullptr ? path : "";
  // O_NONBLOCK: a FIFO given as the state is refused, not waited on.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(error, "snapshot: cannot open for read: ", name);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor rather than the path, so the type and size belong to the very file
  // that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(error, "snapshot: cannot open for read: ", name);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < 1) return fail(error, "snapshot: empty/unreadable: ", name);
  // Must come before the allocation below, which takes its size from the file.
  if (size > max_state_image_bytes(ctx)) return fail(error, "snapshot: state file too large: ", name);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]());
  uint64_t done = 0;
  while (done < size) {
    // Each read resumes at `done`: after 4096 of 10000 bytes, the next asks for 5904 at offset
    // 4096.
    const ssize_t n = ::pread(fd, bytes.get() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file ended before the size fstat gave.
    if (n <= 0) return fail(error, "snapshot: read failed: ", name);
    done += static_cast<uint64_t>(n);
  }
  return load_state_bytes(bytes.get(), size, ctx, error);
}

}  // namespace korvane::debug
