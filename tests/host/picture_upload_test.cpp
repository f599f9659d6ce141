#include "host/picture_upload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvane {
namespace {

// Every width up to a few vector steps, so the row tails and the last pixel
// of the picture are all met; the rows' padding stays untouched.
TEST(PictureFill, RawExpansionAndPackedTableMatchTheColourTable) {
  runtime::ColorSettings frontlit;
  frontlit.kind = runtime::ScreenKind::Frontlit;
  const runtime::ColorLut lut(frontlit);
  const std::vector<uint32_t> packed = pack_color_table(lut);
  ASSERT_EQ(packed.size(), runtime::ColorLut::kEntries);
  EXPECT_TRUE(pack_color_table(runtime::ColorLut(runtime::ColorSettings{})).empty());
  for (int w = 1; w <= 21; ++w) {
    const int h = 3;
    const int pitch = w * 4 + 8;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + w * 11);
    std::vector<uint8_t> mapped(src.size());
    lut.map_rgb888(src.data(), mapped.data(), w, h);
    for (const bool use_table : {false, true}) {
      std::vector<uint8_t> dst(static_cast<size_t>(pitch) * h, 0xAB);
      fill_xrgb8888(src.data(), w, h, dst.data(), pitch, use_table ? packed.data() : nullptr);
      const std::vector<uint8_t>& want = use_table ? mapped : src;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint8_t* d = &dst[static_cast<size_t>(y) * pitch + x * 4];  // B, G, R, X in memory
          const uint8_t* p = &want[(static_cast<size_t>(y) * w + x) * 3];
          ASSERT_EQ(d[2], p[0]) << w << " " << x << "," << y;
          ASSERT_EQ(d[1], p[1]) << w << " " << x << "," << y;
          ASSERT_EQ(d[0], p[2]) << w << " " << x << "," << y;
          ASSERT_EQ(d[3], 0xFF);
        }
        for (int i = w * 4; i < pitch; ++i) ASSERT_EQ(dst[static_cast<size_t>(y) * pitch + i], 0xAB);
      }
    }
  }
}

}  // namespace
}  // namespace korvane
