// Decoded instructions kept by address, so code that runs again is not
// decoded again. Every lookup brings the opcode just fetched and a slot
// answers only when its address, state and opcode all match: code that was
// overwritten, copied to RAM or run in the other state decodes afresh, and
// nothing ever has to be invalidated.
//
// Direct-mapped, 4096 slots of about 90 bytes (16 KB of ARM or 8 KB of Thumb
// code without a collision); large, so callers keep one for the run
// (static storage or the heap), never on the stack.
#pragma once

#include <cstdint>

#include "armv4t/decoder.h"
#include "armv4t/execute.h"
#include "armv4t/instr.h"

namespace armv4t {

class DecodeCache {
 public:
  static constexpr unsigned kSlots = 4096;  // a power of two

  DecodeCache();
  DecodeCache(const DecodeCache&) = delete;
  DecodeCache& operator=(const DecodeCache&) = delete;

  // The record of `word` at `pc`: its instr equals ArmDecoder::decode(word,
  // pc). It stays valid until the next lookup.
  const PreparedInstr& arm(uint32_t word, uint32_t pc) {
    PreparedInstr& slot = slots_[(pc >> 2) & (kSlots - 1)];
    if (slot.instr.pc != pc || slot.instr.raw != word || slot.instr.thumb) [[unlikely]]
      slot = PreparedInstr(ArmDecoder::decode(word, pc));
    return slot;
  }

  // The record of `half` at `pc`: its instr equals ThumbDecoder::decode(half, pc).
  const PreparedInstr& thumb(uint16_t half, uint32_t pc) {
    PreparedInstr& slot = slots_[(pc >> 1) & (kSlots - 1)];
    if (slot.instr.pc != pc || slot.instr.raw != half || !slot.instr.thumb) [[unlikely]]
      slot = PreparedInstr(ThumbDecoder::decode(half, pc));
    return slot;
  }

  // Fetches the instruction at `pc` through the bus's own reads and looks
  // it up.
  template <class BusT>
  [[gnu::always_inline]] const PreparedInstr& fetch(BusT& bus, uint32_t pc, bool in_thumb) {
    return in_thumb ? thumb(bus.read16(pc), pc) : arm(bus.read32(pc), pc);
  }

 private:
  PreparedInstr slots_[kSlots];
};

}  // namespace armv4t
