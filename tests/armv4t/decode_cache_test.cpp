#include "armv4t/decode_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "armv4t/execute.h"
#include "test_bus.h"

namespace armv4t {
namespace {

using armv4t_test::TestBus;

constexpr uint32_t kIwram = 0x03000000;
// Two addresses this far apart share a slot.
constexpr uint32_t kArmAlias = 4 * DecodeCache::kSlots;
constexpr uint32_t kThumbAlias = 2 * DecodeCache::kSlots;

void expect_arm(DecodeCache& cache, uint32_t word, uint32_t pc) {
  const PreparedInstr& p = cache.arm(word, pc);
  EXPECT_EQ(p.instr, ArmDecoder::decode(word, pc)) << std::hex << word << " at " << pc;
  EXPECT_EQ(p.handler, handler_index(p.instr)) << std::hex << word << " at " << pc;
}

void expect_thumb(DecodeCache& cache, uint16_t half, uint32_t pc) {
  const PreparedInstr& p = cache.thumb(half, pc);
  EXPECT_EQ(p.instr, ThumbDecoder::decode(half, pc)) << std::hex << half << " at " << pc;
  EXPECT_EQ(p.handler, handler_index(p.instr)) << std::hex << half << " at " << pc;
}

// A fresh cache already answers correctly where its slots started out:
// word 0 and halfword 0 at low addresses, in both states.
TEST(DecodeCache, FreshSlotsAnswerLikeTheDecoder) {
  auto cache = std::make_unique<DecodeCache>();
  for (uint32_t pc : {0u, 4u, 8u, 4u * (DecodeCache::kSlots - 1)}) expect_arm(*cache, 0, pc);
  for (uint32_t pc : {0u, 2u, 6u}) expect_thumb(*cache, 0, pc);
}

// Every lookup equals a fresh decode however lookups collide: the same
// opcode at another address (code copied elsewhere), another opcode at the
// same address (code overwritten), the other state at the same address, and
// addresses that share a slot.
TEST(DecodeCache, EveryLookupMatchesAFreshDecode) {
  auto cache = std::make_unique<DecodeCache>();
  const uint32_t b_forward = 0xEA000010, b_back = 0xEAFFFFF0;  // pc-relative targets
  const uint32_t pc = 0x08000100;
  for (int round = 0; round < 2; ++round) {  // the second round hits what the first filled
    expect_arm(*cache, b_forward, pc);
    expect_arm(*cache, b_forward, kIwram + 0x100);
    expect_arm(*cache, b_back, pc);
    expect_arm(*cache, b_forward, pc + kArmAlias);
    expect_thumb(*cache, 0xE7FE, pc);  // b . in Thumb
    expect_thumb(*cache, 0xE7FE, pc + kThumbAlias);
    expect_arm(*cache, b_forward, pc);
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t at = 0x08000000 + (rng() % 0x4000) * 2;  // a small window: many repeats and aliases
    if (rng() % 2)
      expect_arm(*cache, rng() % 2 ? 0xE0810002u + ((rng() % 4) << 12) : rng(), at & ~3u);
    else
      expect_thumb(*cache, static_cast<uint16_t>(rng()), at);
  }
}

// A program in IWRAM rewrites one of its own instructions between two runs
// of it; the second run executes the new instruction.
TEST(DecodeCache, OverwrittenInstructionRunsAsWritten) {
  struct Case {
    const char* what;
    bool thumb;
    uint32_t loop[4];  // ARM words, or Thumb halfwords
    uint32_t patch;    // what the store writes over loop[0]
    uint32_t expected_r0;
  };
  const Case cases[] = {
      // mov r0, #1; str r2, [r1]; b loop (runs the patched mov r0, #2 next)
      {"arm word", false, {0xE3A00001, 0xE5812000, 0xEAFFFFFC, 0}, 0xE3A00002, 2},
      // movs r0, #1; strh r2, [r1]; b loop (then movs r0, #7)
      {"thumb halfword", true, {0x2001, 0x800A, 0xE7FC, 0}, 0x2007, 7},
  };
  for (const Case& c : cases) {
    TestBus bus;
    auto cache = std::make_unique<DecodeCache>();
    for (unsigned k = 0; k < 3; ++k) {
      if (c.thumb)
        bus.write16(kIwram + 2 * k, static_cast<uint16_t>(c.loop[k]));
      else
        bus.write32(kIwram + 4 * k, c.loop[k]);
    }
    CPUState s{};
    s.cpsr.mode = kModeSystem;
    s.thumb = s.cpsr.t = c.thumb;
    s.R[1] = kIwram;
    s.R[2] = c.patch;
    s.R[15] = kIwram;
    for (int step = 0; step < 4; ++step) {  // mov, store, branch, patched mov
      uint32_t cycles = 1;
      const StepResult r = execute(s, bus, cache->fetch(bus, s.R[15], s.thumb), &cycles);
      ASSERT_TRUE(r == StepResult::Next || r == StepResult::Branch) << c.what;
      if (step == 0) EXPECT_EQ(s.R[0], 1u) << c.what;
    }
    EXPECT_EQ(s.R[0], c.expected_r0) << c.what;
    EXPECT_EQ(s.R[15], kIwram + (c.thumb ? 2u : 4u)) << c.what;
  }
}

}  // namespace
}  // namespace armv4t
