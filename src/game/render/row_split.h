// A picture's rows split into contiguous bands drawn on helper threads at
// once, the calling thread drawing the first band:
//
//   split_rows(height, [&](uint32_t begin, uint32_t end) {
//     for (uint32_t y = begin; y < end; ++y) draw_row(y);
//   });
//
// Each band may run on any thread, so fn must give the same result whichever
// thread draws it. A call returns when every band is done; when bands throw,
// the others still run and the exception of the lowest band is rethrown. A
// call from inside a band, or on a machine of one core, draws every row on
// the calling thread.
#pragma once

#include <cstdint>
#include <type_traits>

namespace velt {

// How many bands (and threads, the caller's included) a call uses.
unsigned row_split_threads();

namespace row_split_detail {
using BandFn = void (*)(void* context, uint32_t begin, uint32_t end);
void run(uint32_t rows, BandFn fn, void* context);
}  // namespace row_split_detail

template <class Fn>
void split_rows(uint32_t rows, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  row_split_detail::run(
      rows, [](void* f, uint32_t begin, uint32_t end) { (*static_cast<F*>(f))(begin, end); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace velt
