#include "game/surfaces/plane_pool.h"

#include <mutex>
#include <utility>

namespace velt {

namespace {

// Planes below this come from the allocator's own free lists (1080x720's
// 777,600 bytes and up are kept).
constexpr size_t kKeptFrom = size_t{256} << 10;
// Two planes per surface: enough for a few renders on different threads and
// the surfaces retained between them.
constexpr size_t kKeptPlanes = 12;

struct PlanePool {
  PlanePool() { planes.reserve(kKeptPlanes); }
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> planes;  // oldest first
};

PlanePool& pool() {
  static PlanePool* p = new PlanePool;  // never destroyed: surfaces may be dropped during exit
  return *p;
}

std::vector<uint8_t> take_kept_plane(size_t bytes) {
  std::vector<uint8_t> plane;
  if (bytes >= kKeptFrom) {
    PlanePool& p = pool();
    std::lock_guard lock(p.mutex);
    size_t best = p.planes.size();
    for (size_t k = 0; k < p.planes.size(); ++k) {
      const size_t c = p.planes[k].capacity();
      if (c >= bytes && c - bytes <= bytes && (best == p.planes.size() || c < p.planes[best].capacity())) best = k;
    }
    if (best < p.planes.size()) {
      plane = std::move(p.planes[best]);
      p.planes.erase(p.planes.begin() + std::ptrdiff_t(best));
    }
  }
  return plane;
}

}  // namespace

std::vector<uint8_t> take_surface_plane(size_t bytes) {
  std::vector<uint8_t> plane = take_kept_plane(bytes);
  plane.assign(bytes, 0);
  return plane;
}

std::vector<uint8_t> take_surface_plane_uncleared(size_t bytes) {
  std::vector<uint8_t> plane = take_kept_plane(bytes);
  plane.resize(bytes);
  return plane;
}

void give_surface_plane(std::vector<uint8_t>&& plane) noexcept {
  if (plane.capacity() < kKeptFrom) return;
  std::vector<uint8_t> dropped;  // freed outside the lock
  PlanePool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.planes.size() == kKeptPlanes) {
    dropped = std::move(p.planes.front());
    p.planes.erase(p.planes.begin());
  }
  p.planes.push_back(std::move(plane));
}

size_t drop_surface_planes() noexcept {
  std::vector<std::vector<uint8_t>> dropped;
  PlanePool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    dropped.swap(p.planes);
  }
  return dropped.size();
}

}  // namespace velt
