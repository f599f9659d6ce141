// Byte buffers of dropped things (surface planes, command sources), kept for
// the next ones of about their size: a new large buffer costs its first-touch
// page faults on the thread that fills it, a kept one is already mapped.
//
// Each buffer has one owner at a time: taking one removes it under a lock, so
// owners made on different threads at once never share memory, and a buffer
// may be given back on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velt {

class KeptBuffers {
 public:
  // Buffers of at least `kept_from` bytes of capacity are kept, at most
  // `most` of them (the oldest is freed to make room).
  KeptBuffers(size_t kept_from, size_t most);

  // The smallest kept buffer of at least `bytes` and at most twice that (the
  // newest of equals), or an empty new one. Its size and bytes are what its
  // last owner left.
  std::vector<uint8_t> take(size_t bytes);
  // Keeps `buffer` when it is large enough; frees it otherwise.
  void give(std::vector<uint8_t>&& buffer) noexcept;
  // Frees every kept buffer; returns how many there were.
  size_t drop() noexcept;

 private:
  const size_t kept_from_;
  const size_t most_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> kept_;  // oldest first
};

}  // namespace velt
