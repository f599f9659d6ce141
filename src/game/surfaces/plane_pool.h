// Planes of HD surfaces that have been dropped, kept for the next surfaces.
// A new 3240x2160 plane costs more in first-touch page faults than a whole
// frame's object drawing; a reused one is already mapped and only cleared.
//
// A large plane that no kept one serves has its new pages mapped on the row
// pool (shared_row_workers) before it is filled, in large pages where the
// system gives them.
//
// Each plane is owned by one surface at a time: taking one removes it from
// the pool under a lock, so surfaces made on different threads at once never
// share memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velt {

// `bytes` zero bytes, in a kept plane when one is large enough and not much
// larger; otherwise newly allocated.
std::vector<uint8_t> take_surface_plane(size_t bytes);
// The same without clearing: a kept plane's bytes are what its last owner
// left (only bytes past its old size are zero). For pictures that write
// every byte.
std::vector<uint8_t> take_surface_plane_uncleared(size_t bytes);
// Keeps a plane for take_surface_plane. Small planes are simply freed (the
// allocator reuses them cheaply), and so is the oldest kept plane once the
// pool is full.
void give_surface_plane(std::vector<uint8_t>&& plane) noexcept;
// Frees every kept plane; returns how many there were.
size_t drop_surface_planes() noexcept;

}  // namespace velt
