/*
 * Compares gba::crc32 with fixed results, from a zero-length input, which gives 0, to a buffer
 * holding each byte value from 0 to 255 once.
 */
#include "gba/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Crc32, KnownVectors) {
  EXPECT_EQ(gba::crc32("", 0), 0u);
  EXPECT_EQ(gba::crc32("123456789", 9), 0xCBF43926u);
  const char* fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(gba::crc32(fox, std::strlen(fox)), 0x414FA339u);
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(gba::crc32(all, sizeof all), 0x29058C73u);
}

}  // namespace
