/*
 * Checks the PNG and BMP writers from two sides: stb_image must decode their files back to the
 * input pixels, and separate tests compare bytes at fixed offsets, because a decoder would accept
 * other layouts too. A generated RGB picture goes through a writer into a temporary folder and is
 * read back. Failed writes are covered last.
 */
#include "app/image_writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_test_util.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

namespace {

// Neighbouring bytes differ, so swapped channels or shifted pixels show: pixel 0 is 0, 31, 62 and
// pixel 1 is 100, 131, 162. The cast wraps modulo 256.
std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgb(size_t{w} * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 31 + (i / 3) * 7);
  return rgb;
}

// Each char goes through uint8_t first: where char is signed, the 0xF0 of width 240 would
// otherwise sign-extend into the upper bits.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8) | (uint32_t(uint8_t(s[at + 2])) << 16) |
         (uint32_t(uint8_t(s[at + 3])) << 24);
}

// Asks for three channels so the result compares directly with the input. A failed load gives an
// empty vector, unequal to any picture tested.
std::vector<uint8_t> decode(const std::string& path, int* w, int* h) {
  int channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), w, h, &channels, 3);
  if (pixels == nullptr) return {};
  std::vector<uint8_t> out(pixels, pixels + size_t(*w) * size_t(*h) * 3);
  stbi_image_free(pixels);
  return out;
}

TEST(ImageWriters, DecodeBackToTheInputPixels) {
  app_test::TempDir dir;
  // Widths 1 and 7 need BMP row padding (21 bytes become 24), and 400x200 makes 200 x 1201 =
  // 240200 raw PNG bytes, more than three full stored blocks.
  const struct {
    uint32_t w, h;
  } sizes[] = {{240, 160}, {1, 1}, {1, 5}, {7, 3}, {400, 200}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const std::vector<uint8_t> rgb = picture(s.w, s.h);
    ASSERT_TRUE(korvane::write_png(dir / "f.png", rgb.data(), s.w, s.h));
    ASSERT_TRUE(korvane::write_bmp(dir / "f.bmp", rgb.data(), s.w, s.h));
    for (const char* name : {"f.png", "f.bmp"}) {
      int w = 0, h = 0;
      EXPECT_EQ(decode(dir / name, &w, &h), rgb) << name << ": " << stbi_failure_reason();
      EXPECT_EQ(w, int(s.w));
      EXPECT_EQ(h, int(s.h));
    }
  }
}

TEST(ImageWriters, PngOfAFrameHoldsTwoStoredBlocks) {
  app_test::TempDir dir;
  const std::vector<uint8_t> rgb = picture(240, 160);
  ASSERT_TRUE(korvane::write_png(dir / "f.png", rgb.data(), 240, 160));
  const std::string png = app_test::read_text(dir / "f.png");
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(png, 16), 240u);
  EXPECT_EQ(be32(png, 20), 160u);
  EXPECT_EQ(png.substr(24, 5), std::string("\x08\x02\x00\x00\x00", 5));
  const size_t idat = 8 + 25;
  ASSERT_EQ(png.substr(idat + 4, 4), "IDAT");
  const uint32_t zlib_size = be32(png, idat);
  // The sum is the zlib header, two blocks with 5 header bytes each, and the Adler-32. A row is
  // 721 bytes because a filter byte precedes its 720 colour bytes.
  EXPECT_EQ(zlib_size, 2u + 5 + 65535 + 5 + 49825 + 4);  // 160 x 721 raw bytes
  const size_t z = idat + 8;
  EXPECT_EQ(png.substr(z, 2), std::string("\x78\x01", 2));
  EXPECT_EQ(png.substr(z + 2, 5), std::string("\x00\xff\xff\x00\x00", 5));  // not last, 65535
  // The length is little-endian, then its complement: 49825 is 0xC2A1, stored a1 c2, then 5e 3d.
  EXPECT_EQ(png.substr(z + 2 + 5 + 65535, 5), std::string("\x01\xa1\xc2\x5e\x3d", 5));  // last, 49825
  EXPECT_EQ(png.substr(png.size() - 12), std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12));
}

TEST(ImageWriters, EmptyPngHoldsOneEmptyBlock) {
  app_test::TempDir dir;
  ASSERT_TRUE(korvane::write_png(dir / "e.png", nullptr, 0, 0));
  const std::string png = app_test::read_text(dir / "e.png");
  const size_t idat = 8 + 25;
  // 2 header bytes, 5 for a final block of length 0, and 4 of Adler-32, which is 1 for no data.
  ASSERT_EQ(be32(png, idat), 11u);
  EXPECT_EQ(png.substr(idat + 8, 11), std::string("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11));
}

TEST(ImageWriters, BmpLayout) {
  app_test::TempDir dir;
  const std::vector<uint8_t> rgb = picture(240, 160);
  ASSERT_TRUE(korvane::write_bmp(dir / "f.bmp", rgb.data(), 240, 160));
  const std::string bmp = app_test::read_text(dir / "f.bmp");
  // 54 header bytes plus 160 rows of 720, which is already a multiple of 4.
  EXPECT_EQ(bmp.size(), 115254u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(bmp, 2), 115254u);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 22), 160u);
  EXPECT_EQ(le32(bmp, 38), 2835u);
  // The first stored row is the picture's last, in blue-green-red order.
  const uint8_t* last = rgb.data() + 159 * 720;
  EXPECT_EQ(uint8_t(bmp[54]), last[2]);
  EXPECT_EQ(uint8_t(bmp[55]), last[1]);
  EXPECT_EQ(uint8_t(bmp[56]), last[0]);

  const uint8_t one[3] = {1, 2, 3};
  ASSERT_TRUE(korvane::write_bmp(dir / "one.bmp", one, 1, 1));
  EXPECT_EQ(app_test::read_text(dir / "one.bmp").substr(54), std::string("\x03\x02\x01\x00", 4));  // stride 4
}

TEST(ImageWriters, UnwritablePathFailsAndKeepsTheOldFile) {
  app_test::TempDir dir;
  const uint8_t px[3] = {9, 9, 9};
  EXPECT_FALSE(korvane::write_png(dir / "no/such/folder/f.png", px, 1, 1));
  EXPECT_FALSE(korvane::write_bmp(dir / "no/such/folder/f.bmp", px, 1, 1));
  app_test::write_file(dir / "keep.png", "old");
  std::filesystem::create_directory(dir / "keep.png.tmp");  // the sibling cannot be written
  // A direct write to keep.png could succeed here, so the failure shows that the .tmp sibling is
  // written first.
  EXPECT_FALSE(korvane::write_png(dir / "keep.png", px, 1, 1));
  EXPECT_EQ(app_test::read_text(dir / "keep.png"), "old");
}

}  // namespace
