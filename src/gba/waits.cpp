/*
 * Fills a table of wait states indexed by address bits 24 to 27 and models how cartridge prefetch
 * shortens an instruction. Entries leave out the base cycle. Each register update rewrites only
 * its own regions, so waits_reset must come first to give the others their values.
 */
#include "gba/waits.h"

#include <algorithm>
#include <cstring>

namespace gba {
namespace {

constexpr uint8_t kRomN[4] = {4, 3, 2, 8};
// Three pairs, one for each ROM window; a single register bit picks within the pair.
constexpr uint8_t kRomS[6] = {2, 1, 4, 1, 8, 1};

constexpr uint8_t kResetN16[16] = {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr uint8_t kResetS16[16] = {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 4};
constexpr uint8_t kResetN32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 9, 9};
constexpr uint8_t kResetS32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9};

void set_rom_pair(RuntimeWaitTable& t, int first, uint8_t n, uint8_t s) {
  for (int i = first; i < first + 2; ++i) {
    t.n16[i] = n;
    t.s16[i] = s;
    // A 32-bit access is two 16-bit ones, and the second one's base cycle is the added 1: n = 4
    // and s = 2 give n32 = 7 and s32 = 5.
    t.n32[i] = static_cast<uint8_t>(n + s + 1);
    t.s32[i] = static_cast<uint8_t>(2 * s + 1);
  }
}

}  // namespace

void waits_reset(RuntimeWaitTable& table) {
  std::memcpy(table.n16, kResetN16, 16);
  std::memcpy(table.s16, kResetS16, 16);
  std::memcpy(table.n32, kResetN32, 16);
  std::memcpy(table.s32, kResetS32, 16);
  table.prefetch = 0;
  table.prefetch_head = 0;
}

void waits_apply_waitcnt(RuntimeWaitTable& table, uint16_t w) {
  uint8_t sram = kRomN[w & 3];
  for (int i = 14; i < 16; ++i) {
    table.n16[i] = table.s16[i] = sram;
    table.n32[i] = table.s32[i] = static_cast<uint8_t>(2 * sram + 1);
  }
  set_rom_pair(table, 8, kRomN[(w >> 2) & 3], kRomS[0 + ((w >> 4) & 1)]);
  set_rom_pair(table, 10, kRomN[(w >> 5) & 3], kRomS[2 + ((w >> 7) & 1)]);
  set_rom_pair(table, 12, kRomN[(w >> 8) & 3], kRomS[4 + ((w >> 10) & 1)]);
  table.prefetch = (w >> 14) & 1u;
}

bool waits_apply_memctl(RuntimeWaitTable& table, uint32_t memctl) {
  uint32_t f = (memctl >> 24) & 0xF;
  if (f == 15) return false;
  // The field counts downwards: 13 gives 2 wait states, and 5 for a 32-bit access.
  auto w = static_cast<uint8_t>(15 - f);
  table.n16[2] = table.s16[2] = w;
  table.n32[2] = table.s32[2] = static_cast<uint8_t>(2 * w + 1);
  return true;
}

int waits_prefetch_stall(RuntimeWaitTable& table, int cycles, uint32_t pc, bool thumb) {
  if (pc < 0x08000000u || pc > 0x0DFFFFFFu || table.prefetch == 0) return cycles;
  uint32_t i = pc >> 24;
  int s = table.s16[i];
  int n = table.n16[i];
  uint32_t next = pc + (thumb ? 4u : 8u);
  // Bytes already buffered past the next fetch. A head behind next wraps to a huge value and
  // counts as an empty buffer; a distance of 6 means 3 halfwords held and room for 5.
  uint32_t d = table.prefetch_head - next;
  int capacity = 8;
  int already = 0;
  if (d < 16) {
    capacity = 8 - static_cast<int>(d / 2);
    already = static_cast<int>(d / 2);
  }
  int count = 1;
  int t = s + 1;
  while (t < cycles && count < capacity) {
    t += s;
    ++count;
  }
  table.prefetch_head = next + 2u * static_cast<uint32_t>(count + already) - 2u;
  // With s = 2, n = 4, 10 cycles and an empty buffer, the loop ends at t = 11 and count = 5, and
  // the result is -2: callers get an adjustment that can be negative.
  return std::max(cycles, t) - t + s - n;
}

}  // namespace gba
