/*
 * Copies a block of saved bytes out; with n 0, dst may be null.
 */
#include "debug/snapshot.h"

#include <cstring>

namespace korvane::debug {

void SnapshotReader::raw(void* dst, size_t n) {
  if (remaining() < n) {
    if (n) std::memset(dst, 0, n);
    ok = false;
    return;
  }
  if (n) std::memcpy(dst, cur, n);
  cur += n;
}

}  // namespace korvane::debug
