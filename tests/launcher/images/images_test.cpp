// Artwork decoding and the colour key, without a display.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/images/launcher_images.h"
#include "launcher/script/launcher_debug.h"
#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;

namespace {

// Checks the picture code on plain memory and small files: making key-coloured pixels transparent,
// decoding PNG and TGA to RGBA, and encoding bottom-up pixels as PNG. Pictures are four bytes a
// pixel, and the helpers build one, change a pixel and read its alpha. Encoder and loader are
// tested against each other, with the TGA written by hand as a case that does not rely on the
// encoder. Encoded data is released with free, decoded pixels with launcher_image_free.
std::vector<unsigned char> picture(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  return px;
}

// Changes the three colour bytes and leaves the alpha as it was.
void set(std::vector<unsigned char>& px, int w, int x, int y, int r, int g, int b) {
  unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
  p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(g), p[2] = static_cast<unsigned char>(b);
}

unsigned char alpha(const std::vector<unsigned char>& px, int w, int x, int y) {
  return px[(static_cast<size_t>(y) * w + x) * 4 + 3];
}

// A pixel goes when none of its channels is further from the key than the tolerance, so the limit
// itself is included: 8 away goes at 8, 9 away only at 9.
TEST(ColorKey, ToleranceDecidesWhichPixelsGo) {
  const int w = 4, h = 2;
  auto px = picture(w, h, 255, 0, 255);
  set(px, w, 1, 0, 255, 0, 255 - 8);   // 8 away in one channel
  set(px, w, 2, 0, 255 - 9, 0, 255);   // 9 away
  set(px, w, 3, 0, 10, 200, 30);       // the picture itself
  set(px, w, 0, 1, 255, 1, 255);       // 1 away
  // Expected alphas run along the top row and then the bottom one. Entry 4 is the pixel 1 away:
  // kept at tolerance 0, gone at 8. A tolerance of -5 acts like 0.
  const struct {
    int tolerance;
    unsigned char a[8];
  } cases[] = {
      {0, {0, 255, 255, 255, 255, 0, 0, 0}},
      {-5, {0, 255, 255, 255, 255, 0, 0, 0}},
      {8, {0, 0, 255, 255, 0, 0, 0, 0}},
      {9, {0, 0, 0, 255, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The keying works in place, so a row gets its own copy and px stays as the reference for the
    // colour bytes.
    auto copy = px;
    launcher_image_colorkey(copy.data(), w, h, c.tolerance);
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(alpha(copy, w, i % w, i / w), c.a[i]) << "tol " << c.tolerance << " px " << i;
    for (size_t i = 0; i < copy.size(); ++i) {
      if (i % 4 != 3) ASSERT_EQ(copy[i], px[i]) << "colour bytes stay";
    }
  }
  // A null picture and a zero width must both return without touching any pixel.
  launcher_image_colorkey(nullptr, 4, 4, 0);
  launcher_image_colorkey(px.data(), 0, 4, 0);
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = launcher_test::fresh_folder("images"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ImageFiles, PngAndTgaDecodeToRgba) {
  // A PNG from the script's encoder (bottom-up RGBA in, top row first out).
  std::vector<unsigned char> rgba = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  size_t size = 0;
  unsigned char* png = launcher_png_encode_bottom_up(rgba.data(), 2, 2, &size);
  ASSERT_NE(png, nullptr);
  launcher_test::put(dir_ / "a.png", std::string(reinterpret_cast<char*>(png), size));
  free(png);
  int w = 0, h = 0;
  unsigned char* px = launcher_image_load_rgba((dir_ / "a.png").c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  // The second input row comes out first, and the alpha is 255 although 0 went in, since the
  // encoder drops it.
  const unsigned char want[] = {7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255};
  EXPECT_EQ(std::memcmp(px, want, sizeof want), 0);
  launcher_image_free(px);

  // An uncompressed 32-bit TGA, top-left origin, with an alpha the plain loader keeps.
  std::string tga(18, '\0');
  tga[2] = 2;
  // Width 1, height 2 and 32 bits a pixel, as low bytes of little-endian fields. 0x28 is 0x20 for
  // the top-left origin plus 8 alpha bits.
  tga[12] = 1, tga[14] = 2, tga[16] = 32, tga[17] = 0x28;
  tga += std::string("\x30\x20\x10\x7F", 4);  // B G R A
  tga += std::string("\x01\x02\x03\xFF", 4);
  launcher_test::put(dir_ / "b.tga", tga);
  // The width pointer may be null; the height is still filled in.
  px = launcher_image_load_rgba((dir_ / "b.tga").c_str(), nullptr, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(h, 2);
  // Stored blue first, 30 20 10 7F comes back as 10 20 30 7F. The alpha 7F has to survive.
  const unsigned char want_tga[] = {0x10, 0x20, 0x30, 0x7F, 3, 2, 1, 0xFF};
  EXPECT_EQ(std::memcmp(px, want_tga, sizeof want_tga), 0);
  launcher_image_free(px);
  launcher_image_free(nullptr);
}

TEST_F(ImageFiles, NothingToDecodeGivesNull) {
  launcher_test::put(dir_ / "junk.png", "not a picture at all");
  // Start values of 7 show that a failed load writes 0 to both sizes.
  int w = 7, h = 7;
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* path : {static_cast<const char*>(nullptr), "", "/no/such/file.png"}) {
    EXPECT_EQ(launcher_image_load_rgba(path, &w, &h), nullptr);
  }
  EXPECT_EQ(launcher_image_load_rgba((dir_ / "junk.png").c_str(), &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST(PngEncoder, FlipsRowsAndDropsAlpha) {
  const int w = 3, h = 4;
  std::vector<unsigned char> rgba(w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgba[(y * w + x) * 4];
      // Red encodes the row and green the column, so a flipped, mirrored or shifted picture would
      // show up. The largest values, 120 and 100, fit in a byte.
      p[0] = static_cast<unsigned char>(y * 40), p[1] = static_cast<unsigned char>(x * 50), p[2] = 7, p[3] = 0;
    }
  }
  size_t size = 0;
  unsigned char* png = launcher_png_encode_bottom_up(rgba.data(), w, h, &size);
  ASSERT_NE(png, nullptr);
  const fs::path dir = launcher_test::fresh_folder("png");
  launcher_test::put(dir / "s.png", std::string(reinterpret_cast<char*>(png), size));
  free(png);
  int dw = 0, dh = 0;
  unsigned char* px = launcher_image_load_rgba((dir / "s.png").c_str(), &dw, &dh);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = px + (y * w + x) * 4;
      // Output row 0 must hold input row 3, whose red is 3 * 40 = 120.
      EXPECT_EQ(p[0], (h - 1 - y) * 40);
      EXPECT_EQ(p[1], x * 50);
      EXPECT_EQ(p[2], 7);
      EXPECT_EQ(p[3], 255) << "RGB only";
    }
  }
  launcher_image_free(px);
  fs::remove_all(dir);
  // A zero width gives no buffer, and size, still set from the encoding above, goes back to 0.
  EXPECT_EQ(launcher_png_encode_bottom_up(rgba.data(), 0, 4, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
