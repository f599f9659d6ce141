#include "game/surfaces/plane_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "game/kept_buffers.h"
#include "game/render/row_workers.h"

namespace velt {

namespace {

// Planes below this come from the allocator's own free lists (1080x720's
// 777,600 bytes and up are kept).
constexpr size_t kKeptFrom = size_t{256} << 10;
// Two planes per surface: enough for a few renders on different threads and
// the surfaces retained between them.
constexpr size_t kKeptPlanes = 12;

KeptBuffers& pool() {
  static KeptBuffers* p = new KeptBuffers(kKeptFrom, kKeptPlanes);  // never destroyed: surfaces may be dropped during exit
  return *p;
}

// Planes from this size up that no kept plane serves have their pages
// mapped on the row pool first.
constexpr size_t kMappedInBandsFrom = size_t{1} << 20;

// A new plane's first touch of each page is a fault with the page cleared
// by the system: on a 21 MB plane those cost many times the fill itself, on
// the caller. Mapping the pages beforehand in bands on the row pool spreads
// them over its threads, and the fill then only writes mapped memory. Where
// the system cannot do it (older kernels) the fill maps them as before; the
// bytes are the same either way.
void map_new_plane(std::vector<uint8_t>& plane, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  if (bytes < kMappedInBandsFrom || plane.capacity() >= bytes) return;
  plane.reserve(bytes);
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(plane.data()) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(plane.data()) + bytes) & ~(page - 1);
  if (end <= begin) return;
  // Memory the allocator hands back is usually mapped already: then there is
  // nothing to spread (its first, middle and last pages tell).
  const uintptr_t probe[3] = {begin, begin + ((end - begin) / page / 2) * page, end - page};
  bool mapped = true;
  for (uintptr_t at : probe) {
    unsigned char resident = 0;
    if (mincore(reinterpret_cast<void*>(at), page, &resident) != 0 || !(resident & 1)) mapped = false;
  }
  if (mapped) return;
  // Large pages where the system gives them: a fault then maps and clears
  // 2 MiB at once.
  const uintptr_t huge = uintptr_t{2} << 20;
  const uintptr_t huge_begin = (begin + huge - 1) & ~(huge - 1), huge_end = end & ~(huge - 1);
  if (huge_end > huge_begin) madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  const uint32_t pages = uint32_t((end - begin) / page);  // planes are at most 48 MiB
  shared_row_workers().for_each_band(pages, [&](uint32_t first, uint32_t last) {
    madvise(reinterpret_cast<void*>(begin + first * page), (last - first) * page, MADV_POPULATE_WRITE);
  });
#else
  (void)plane;
  (void)bytes;
#endif
}

}  // namespace

std::vector<uint8_t> take_surface_plane(size_t bytes) {
  std::vector<uint8_t> plane = pool().take(bytes);
  map_new_plane(plane, bytes);
  plane.assign(bytes, 0);
  return plane;
}

std::vector<uint8_t> take_surface_plane_uncleared(size_t bytes) {
  std::vector<uint8_t> plane = pool().take(bytes);
  map_new_plane(plane, bytes);
  plane.resize(bytes);
  return plane;
}

void give_surface_plane(std::vector<uint8_t>&& plane) noexcept { pool().give(std::move(plane)); }

size_t drop_surface_planes() noexcept { return pool().drop(); }

}  // namespace velt
