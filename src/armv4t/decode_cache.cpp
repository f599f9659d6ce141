#include "armv4t/decode_cache.h"

namespace armv4t {

// Every slot starts as a true decode (the ARM word 0 at an address that maps
// to it), so a match is right from the first lookup on.
DecodeCache::DecodeCache() {
  for (uint32_t k = 0; k < kSlots; ++k) slots_[k] = PreparedInstr(ArmDecoder::decode(0, k * 4));
}

}  // namespace armv4t
