/*
 * Exercises the lookup that picks a function for code running from IWRAM by the bytes IWRAM holds
 * at that moment. The tests start with IWRAM equal to the ROM copies, then change single bytes,
 * the patched word at 0x030007FC or the visible ROM size, and check which row comes back. The last
 * one goes through runtime_dispatch and tells the variants apart by R11.
 */
#include "runtime/ram_variants.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::kExit;
using korvane::test::Machine;
using korvane::test::RuntimeTest;

// The end of the second copied range: 0x68028 + 0x13DC = 0x69404, where the texture routine
// starts, and 0x69404 + 0xE0C = 0x6A210.
constexpr size_t kRomSize = 0x6A210;

// A ROM whose bytes name their offset, with the texture routine's sanity
// word in place, and IWRAM holding both copied routines as the game copies
// them.
class RamVariants : public RuntimeTest {
 protected:
  // The order matters: the fill would overwrite the sanity word, and the copies must follow both
  // so that IWRAM matches the ROM. Clearing the hook first keeps an earlier value from passing for
  // this install's.
  void SetUp() override {
    RuntimeTest::SetUp();
    machine = std::make_unique<Machine>(kRomSize);
    for (size_t i = 0; i < kRomSize; ++i) machine->rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    put_rom32(0x6952C, 0xE0813380u);
    copy_to_iwram(0x030016E8u, 0x68028u, 0x13DC);
    copy_to_iwram(0x030006D4u, 0x69404u, 0xE0C);
    g_runtime_static_ram_variant_lookup = nullptr;
    install_walking_ram_variant();
  }
  void put_rom32(size_t off, uint32_t v) { std::memcpy(&machine->rom[off], &v, 4); }
  void copy_to_iwram(uint32_t address, uint32_t rom_offset, uint32_t length) {
    std::memcpy(machine->bus.iwram + (address & 0x7FFF), &machine->rom[rom_offset], length);
  }
  // The word lies 0x128 into the texture copy, so its ROM counterpart is 0x69404 + 0x128 =
  // 0x6952C, the sanity word.
  void patch_texture(uint32_t word) { machine->set_iwram32(0x030007FCu, word); }
  const DispatchEntry* lookup(uint32_t pc, uint32_t thumb) { return g_runtime_static_ram_variant_lookup(pc, thumb); }
  std::unique_ptr<Machine> machine;
};

TEST_F(RamVariants, WalkingRowWhileIwramHoldsTheRomCopy) {
  ASSERT_NE(g_runtime_static_ram_variant_lookup, nullptr);
  const DispatchEntry* row = lookup(0x030016E8u, 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->fn, walking_variantgf_afunc_030016E8);
  EXPECT_EQ(row->resume, 0);
  EXPECT_EQ(lookup(0x030016ECu, 0)->resume, 1);
  EXPECT_EQ(lookup(0x030016E8u, 1), nullptr) << "Thumb never gets a walking row";
  EXPECT_EQ(lookup(0x030016F0u, 0), nullptr) << "no row at that address";
  machine->bus.iwram[0x16E8 + 0x13DB] ^= 1;  // the last compared byte
  EXPECT_EQ(lookup(0x030016E8u, 0), nullptr);
}

TEST_F(RamVariants, PatchedTextureWordChoosesTheTable) {
  struct Case {
    uint32_t word;
    void (*fn)(void);
  } cases[] = {
      {0xE0813280u, texture5_gf_afunc_030014CC},
      {0xE0813300u, texture6_gf_afunc_030014CC},
      {0xE0813380u, nullptr},  // the ROM's own form: the main table applies
      {0xE0813200u, nullptr},
  };
  for (const Case& c : cases) {
    patch_texture(c.word);
    const DispatchEntry* row = lookup_texture_ram_variant(0x030014CCu, 0);
    EXPECT_EQ(row != nullptr ? row->fn : nullptr, c.fn) << std::hex << c.word;
    EXPECT_EQ(lookup(0x030014CCu, 0), row) << "the walking lookup falls through to it";
  }
  patch_texture(0xE0813280u);
  EXPECT_EQ(lookup_texture_ram_variant(0x030014CCu, 1), nullptr);
  EXPECT_EQ(lookup_texture_ram_variant(0x030014E0u, 0), nullptr) << "outside the copied range";
}

TEST_F(RamVariants, TextureNeedsBothSpansAndTheRomWord) {
  patch_texture(0xE0813280u);
  ASSERT_NE(lookup_texture_ram_variant(0x030014CCu, 0), nullptr);
  // The first and last bytes of the two spans around the patched word, 0x030006D4 to 0x030007FB
  // and 0x03000800 to 0x030014DF. The second XOR restores the byte for the next round.
  for (uint32_t address : {0x030006D4u, 0x030007FBu, 0x03000800u, 0x030014DFu}) {
    machine->bus.iwram[address & 0x7FFF] ^= 0x80;
    EXPECT_EQ(lookup_texture_ram_variant(0x030014CCu, 0), nullptr) << std::hex << address;
    machine->bus.iwram[address & 0x7FFF] ^= 0x80;
  }
  // After the new copy both spans match the ROM again, so the ROM word alone decides.
  put_rom32(0x6952C, 0xE0813280u);
  copy_to_iwram(0x030006D4u, 0x69404u, 0xE0C);
  patch_texture(0xE0813280u);
  EXPECT_EQ(lookup_texture_ram_variant(0x030014CCu, 0), nullptr) << "the ROM is not the expected one";
}

TEST_F(RamVariants, ShortRomOrNoBusFindsNothing) {
  patch_texture(0xE0813280u);
  // One byte short of 0x69404, where the walking routine's ROM range ends and the texture
  // routine's begins.
  machine->bus.rom_size = 0x69403;
  EXPECT_EQ(lookup(0x030016E8u, 0), nullptr);
  EXPECT_EQ(lookup(0x030014CCu, 0), nullptr);
  machine->bus.rom_size = kRomSize;
  runtime_shutdown();
  EXPECT_EQ(lookup(0x030016E8u, 0), nullptr);
}

TEST_F(RamVariants, DispatchRunsTheVariantOfWhatIwramHoldsNow) {
  g_cpu.R[14] = kExit;
  patch_texture(0xE0813280u);
  runtime_dispatch(0x030014CCu);
  EXPECT_EQ(g_cpu.R[11], 0x20u);
  // Nothing is reinstalled between the dispatches: a row remembered from the first one would give
  // 0x20 again.
  patch_texture(0xE0813300u);
  runtime_dispatch(0x030014CCu);
  EXPECT_EQ(g_cpu.R[11], 0x60u);
  runtime_dispatch(0x030016E8u);
  EXPECT_EQ(g_cpu.R[11], 0x70u);
}

}  // namespace
