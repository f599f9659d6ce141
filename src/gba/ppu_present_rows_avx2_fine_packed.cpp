// The AVX2 row pass's form for rows with replaced sprites, colours as bytes.
#include "gba/ppu_present_rows_avx2.h"

#if KORVANE_PPU_AVX2_BUILD

namespace gba::ppu::avx2 {

template uint32_t row_lanes_of<true, true>(uint8_t*, uint32_t*, const uint32_t*, const uint8_t* const*, uint32_t,
                                           const PresentRowInputs&, uint32_t*, uint32_t&, uint32_t);

}  // namespace gba::ppu::avx2

#endif
