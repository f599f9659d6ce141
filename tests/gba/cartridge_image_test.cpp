// The build's own test cartridges must carry a header the console accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> read_cartridge(const std::string& name) {
  std::ifstream f(std::string(KORVANE_CARTRIDGE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(CartridgeImage, SpreadHasABootableHeader) {
  auto rom = read_cartridge("spread.gba");
  // A file that can't be opened reads as an empty vector, so this fatal check stops the test
  // before any header byte is indexed.
  ASSERT_GE(rom.size(), 0xC0u);
  // The cast keeps a top byte of 0xEA from being shifted into the sign bit of an int.
  unsigned entry = rom[0] | rom[1] << 8 | rom[2] << 16 | unsigned(rom[3]) << 24;
  EXPECT_EQ(entry & 0xFE000000u, 0xEA000000u);
  EXPECT_EQ(rom[0xB2], 0x96);
  EXPECT_EQ(rom[0xB3], 0x00);
  unsigned sum = 0;
  for (int i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
  // Only the low byte counts: a sum of 0x200 would need 0xE7 here.
  EXPECT_EQ(rom[0xBD], static_cast<unsigned char>(0u - sum - 0x19u));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rom[0xA0]), 6), "SPREAD");
  EXPECT_EQ(rom.size() % 4, 0u);
}

}  // namespace
