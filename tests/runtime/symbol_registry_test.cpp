/*
 * Checks how guest addresses turn into names. Code lookup takes the nearest row at or below the
 * address with no upper limit, while data lookup stops at the end of the row. The symbol tests
 * register small static tables, and the fixture clears the registrations afterwards because they
 * outlive a test. The last test fixes the layout of the CPU state.
 */
#include "runtime/runtime_arm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const GbaSymbolEntry kCart[] = {
    {0x020004D0, 0, "gf_afunc_020004D0"},
    {0x03000100, 0, "gf_afunc_03000100"},
    {0x080000C0, 0, "gf_start_vector"},
    {0x08000200, 0, "gf_tfunc_08000200"},
};
// The unnamed middle row is the nearest one for 0x0008 to 0x00FF, so those addresses hit a row but
// get no BIOS name.
const GbaSymbolEntry kBios[] = {{0x0000, 0, "bios_reset"}, {0x0008, 0, nullptr}, {0x0100, 0, "bios_swi"}};
const GbaSymbolEntry kData[] = {{0x02001000, 0, "table_a"}, {0x02002000, 8, "word_pair"}};

class SymbolRegistry : public ::testing::Test {
 protected:
  void TearDown() override {
    gba_symbol_register_cart(nullptr, 0);
    gba_symbol_register_bios(nullptr, 0);
    gba_data_symbol_register_cart(nullptr, 0);
  }
};

TEST_F(SymbolRegistry, CodeLookupIgnoresSizes) {
  gba_symbol_register_cart(kCart, 4);
  uint32_t off = 99;
  const char* name = gba_symbol_lookup(0x08000000, &off);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "gf_afunc_03000100");
  // With no upper bound, a cartridge address is credited to the IWRAM row 0x04FFFF00 bytes below
  // it.
  EXPECT_EQ(off, 0x08000000u - 0x03000100u);
  EXPECT_STREQ(gba_symbol_lookup(0x08000202, &off), "gf_tfunc_08000200");
  EXPECT_EQ(off, 2u);
  EXPECT_STREQ(gba_symbol_lookup(0x080000C0, &off), "gf_start_vector");
  EXPECT_EQ(off, 0u);
}

TEST_F(SymbolRegistry, BelowFirstRowOrEmptyIsNull) {
  uint32_t off = 5;
  EXPECT_EQ(gba_symbol_lookup(0x08000000, &off), nullptr);
  // A failed lookup writes 0 to the offset; the 5 set beforehand shows that it does.
  EXPECT_EQ(off, 0u);
  gba_symbol_register_cart(kCart, 4);
  off = 5;
  EXPECT_EQ(gba_symbol_lookup(0x02000000, &off), nullptr);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(gba_symbol_lookup(0x02000000, nullptr), nullptr);
  // A registered table of length 0 (the generated tables here) names nothing.
  gba_symbol_register_cart(kCart, 0);
  EXPECT_EQ(gba_symbol_lookup(0x08000200, &off), nullptr);
}

TEST_F(SymbolRegistry, BiosAddressesUseTheBiosTableWhenRegistered) {
  gba_symbol_register_cart(kCart, 4);
  uint32_t off = 0;
  EXPECT_EQ(gba_symbol_lookup(0x0104, &off), nullptr);  // no BIOS table: cart search, below first row
  gba_symbol_register_bios(kBios, 3);
  EXPECT_STREQ(gba_symbol_lookup(0x0104, &off), "bios_swi");
  EXPECT_EQ(off, 4u);
  EXPECT_STREQ(gba_symbol_lookup(0x0004, &off), "bios_reset");
  // A BIOS row without a name falls through to the cartridge table.
  EXPECT_EQ(gba_symbol_lookup(0x000C, &off), nullptr);
  // 0x4000 is the first address past the 16 KiB BIOS. An unbounded BIOS search would answer
  // bios_swi here.
  EXPECT_STREQ(gba_symbol_lookup(0x4000, &off), nullptr);
}

TEST_F(SymbolRegistry, DataLookupIsBoundedBySize) {
  gba_data_symbol_register_cart(kData, 2);
  uint32_t off = 0;
  EXPECT_STREQ(gba_data_symbol_lookup(0x0200101F, &off), "table_a");  // size 0 covers 32 bytes
  EXPECT_EQ(off, 0x1Fu);
  // 0x02001000 + 32 is the first address outside table_a.
  EXPECT_EQ(gba_data_symbol_lookup(0x02001020, &off), nullptr);
  EXPECT_EQ(off, 0u);
  EXPECT_STREQ(gba_data_symbol_lookup(0x02002007, &off), "word_pair");
  EXPECT_EQ(gba_data_symbol_lookup(0x02002008, &off), nullptr);
  EXPECT_EQ(gba_data_symbol_lookup(0x01000000, &off), nullptr);
}

TEST_F(SymbolRegistry, GeneratedTablesRegisterEmptyMainTableLast) {
  gba_symbol_register_cart(kCart, 4);
  generated_register_symbol_tables();
  EXPECT_EQ(gba_symbol_lookup(0x08000200, nullptr), nullptr);
}

// The offsets fit 32-bit words: 16 registers end at 64, three arrays of six words start at 68, 92
// and 116, and two of five words at 140 and 160.
TEST(ArmCpuStateLayout, FieldOffsets) {
  EXPECT_EQ(offsetof(ArmCpuState, cpsr), 64u);
  EXPECT_EQ(offsetof(ArmCpuState, r13_bank), 68u);
  EXPECT_EQ(offsetof(ArmCpuState, r14_bank), 92u);
  EXPECT_EQ(offsetof(ArmCpuState, spsr), 116u);
  EXPECT_EQ(offsetof(ArmCpuState, usr_r8_r12), 140u);
  EXPECT_EQ(offsetof(ArmCpuState, fiq_r8_r12), 160u);
  EXPECT_EQ(sizeof(DispatchEntry), 16u);
  EXPECT_EQ(kDispatchTableLen, 0u);
  EXPECT_EQ(kBiosDispatchTableLen, 0u);
}

}  // namespace
