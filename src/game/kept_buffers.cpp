/*
 * Passes large byte buffers from one owner to the next through a list guarded by one mutex: give
 * appends at the back and evicts from the front, take searches for a near fit, and drop empties
 * it.
 */
#include "game/kept_buffers.h"

#include <utility>

namespace velt {

KeptBuffers::KeptBuffers(size_t kept_from, size_t most) : kept_from_(kept_from), most_(most) { kept_.reserve(most); }

std::vector<uint8_t> KeptBuffers::take(size_t bytes) {
  std::vector<uint8_t> buffer;
  if (bytes < kept_from_) return buffer;
  std::lock_guard lock(mutex_);
  size_t best = kept_.size();
  for (size_t k = kept_.size(); k-- > 0;) {
    const size_t c = kept_[k].capacity();
    // The difference avoids doubling `bytes`, which could overflow: for 100 bytes, capacities 100
    // to 200 pass and 201 does not. The scan runs from the back, so the strict < leaves the newest
    // of equals chosen.
    if (c >= bytes && c - bytes <= bytes && (best == kept_.size() || c < kept_[best].capacity())) best = k;
  }
  if (best < kept_.size()) {
    buffer = std::move(kept_[best]);
    kept_.erase(kept_.begin() + std::ptrdiff_t(best));
  }
  return buffer;
}

void KeptBuffers::give(std::vector<uint8_t>&& buffer) noexcept {
  if (buffer.capacity() < kept_from_) return;
  std::vector<uint8_t> dropped;  // freed outside the lock
  std::lock_guard lock(mutex_);
  if (kept_.size() == most_) {
    dropped = std::move(kept_.front());
    kept_.erase(kept_.begin());
  }
  kept_.push_back(std::move(buffer));
}

size_t KeptBuffers::drop() noexcept {
  std::vector<std::vector<uint8_t>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(kept_);
  }
  return dropped.size();
}

}  // namespace velt
