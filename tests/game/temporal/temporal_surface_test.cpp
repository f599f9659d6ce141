/*
 * Draws single commands partway between two packets and compares the result with ordinary draws of
 * each end. Where the two cannot be blended, the earlier command is drawn alone, and the native
 * bitmap is the earlier one's in either case. Lower down, the tests call the drawing routine
 * directly to separate errors, which throw, from pairs that merely do not blend, which return
 * false. The texel lookup and the fill pattern are checked pixel by pixel.
 */
#include "game/temporal/temporal_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "game/surfaces/object_surface.h"
#include "object_packets.h"
#include "object_rom.h"

namespace velt {
namespace {

using test::flat_triangle_packet;
using test::object_rom;
using test::rect_packet;
using test::vertex_packet;

// Keeps the packet bytes together with its texture words, so a case can be written as a value and
// turned into a scene command with view() when it is drawn.
struct Cmd {
  std::vector<uint8_t> packet;
  uint32_t texture = 0;
  uint32_t table = 0;
  ObjectSceneCommand view() const {
    ObjectSceneCommand c;
    c.packet = packet;
    c.texture = texture;
    c.rect_texture_table = table;
    return c;
  }
};

// The default fill has four different bytes, so a pattern that starts at the wrong byte would
// change the pixels.
Cmd flat(std::array<int32_t, 6> xy, uint32_t fill = 0x44332211) { return {flat_triangle_packet(xy, fill)}; }
// dx and dy move the corners and leave the texture coordinates alone, so a moved copy differs in
// position only.
Cmd textured(int32_t dx, int32_t dy = 0) {
  return {vertex_packet(19, 0, {10 + dx, 10 + dy, 0, 0, 70 + dx, 30 + dy, 60, 10, 30 + dx, 80 + dy, 5, 60}),
          test::kTexelArea};
}
Cmd rect(std::array<int32_t, 4> a, std::array<int32_t, 4> b) { return {rect_packet(0, a, b), 0, test::kRectTextureTable}; }
Cmd quad(int32_t dx, int32_t dy = 0) {
  return {vertex_packet(28, 0,
                        {20 + dx, 30 + dy, 0, 0, 20 + dx, 70 + dy, 0, 40, 60 + dx, 80 + dy, 40, 40, 60 + dx, 20 + dy, 40,
                         0}),
          test::kTexelArea};
}

// The height follows from the width at 3:2: 240 gives 160, 1080 gives 720 and 1620 gives 1080.
std::unique_ptr<ObjectSurface> fresh(uint32_t width) {
  return std::make_unique<ObjectSurface>(object_rom(), std::vector<uint8_t>(kObjectBitmapSize, 9), width,
                                         width * 2 / 3);
}

// The reference picture: one ordinary draw on a surface of its own.
std::unique_ptr<ObjectSurface> ordinary(const Cmd& c, uint32_t width) {
  auto s = fresh(width);
  s->draw_ordinary(c.view());
  return s;
}

// Mean column and row of the marked pixels, in native pixels.
std::pair<double, double> centroid(const ObjectSurface& s) {
  // Sums pixel centres, hence the 0.5, and scales them to 240 by 160 so that widths can be
  // compared: column 449 at width 1080 is 449.5 * 240 / 1080 = 99.9. With nothing written the
  // result is 0 / 0, NaN, which fails EXPECT_NEAR.
  double x = 0, y = 0, n = 0;
  const RectSurface& r = s.surface;
  for (uint32_t j = 0; j < r.height; ++j) {
    for (uint32_t i = 0; i < r.width; ++i) {
      if (!r.written[size_t{j} * r.width + i]) continue;
      x += i + 0.5;
      y += j + 0.5;
      ++n;
    }
  }
  return {x / n * 240 / r.width, y / n * 160 / r.height};
}

// Ordinary and FromAlone are checked alike, as both must equal the plain draw of from. The names
// tell why: the packets agree, or they cannot be blended.
enum class Expect { Ordinary, FromAlone, Blended };

struct Case {
  const char* name;
  Cmd from, to;
  uint32_t width;
  Expect expect;
};

TEST(TemporalSurface, IntermediateDraws) {
  // The flipped triangle goes from a doubled area of 1900 to -600. The detail level case keeps 128
  // texels across while the width grows from 10 to 100 pixels, so 12.8 texels a pixel become 1.28.
  // The rectangle turned round swaps its left and right edges, which would meet at x = 70 halfway.
  const Case cases[] = {
      {"identical flat", flat({10, 10, 50, 20, 20, 60}), flat({10, 10, 50, 20, 20, 60}), 1080, Expect::Ordinary},
      {"identical flat at 240", flat({10, 10, 50, 20, 20, 60}), flat({10, 10, 50, 20, 20, 60}), 240, Expect::Ordinary},
      {"identical textured", textured(0), textured(0), 1620, Expect::Ordinary},
      {"identical rectangle", rect({50, 50, 0, 0}, {90, 80, 128, 128}), rect({50, 50, 0, 0}, {90, 80, 128, 128}), 1080,
       Expect::Ordinary},
      {"identical quad at 240", quad(0), quad(0), 240, Expect::Ordinary},
      {"other fill word", flat({10, 10, 50, 20, 20, 60}), flat({30, 10, 70, 20, 40, 60}, 0x55555555), 1080,
       Expect::FromAlone},
      {"area sign flipped", flat({10, 10, 50, 20, 20, 60}), flat({10, 10, 0, 20, 20, 60}), 1080, Expect::FromAlone},
      {"detail level changed", rect({50, 50, 0, 0}, {60, 60, 128, 128}), rect({50, 50, 0, 0}, {150, 150, 128, 128}),
       1080, Expect::FromAlone},
      {"unblendable at 240", flat({10, 10, 50, 20, 20, 60}), flat({30, 10, 70, 20, 40, 60}, 0x55555555), 240,
       Expect::FromAlone},
      {"same bytes, other texture word", flat({10, 10, 50, 20, 20, 60}), {flat({10, 10, 50, 20, 20, 60}).packet, 1}, 1080,
       Expect::Ordinary},
      {"rectangle turned round", rect({50, 50, 0, 0}, {90, 80, 128, 128}), rect({90, 50, 0, 0}, {50, 80, 128, 128}),
       1080, Expect::FromAlone},
      {"quad mode flag differs", quad(0), {vertex_packet(28, 1, {}), test::kTexelArea}, 1080, Expect::FromAlone},
      {"flat moved", flat({10, 10, 50, 20, 20, 60}), flat({30, 30, 70, 40, 40, 80}), 1080, Expect::Blended},
      {"flat moved at 240", flat({10, 10, 50, 20, 20, 60}), flat({30, 30, 70, 40, 40, 80}), 240, Expect::Blended},
      {"textured moved", textured(0), textured(20, 20), 1620, Expect::Blended},
      {"rectangle moved", rect({50, 50, 0, 0}, {90, 80, 128, 128}), rect({70, 70, 0, 0}, {110, 100, 128, 128}), 1080,
       Expect::Blended},
      {"quad moved", quad(0), quad(20, 20), 1080, Expect::Blended},
      {"quad moved at 240", quad(0), quad(20, 20), 240, Expect::Blended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh(c.width);
    s->draw_intermediate(c.from.view(), c.to.view(), 0.5);
    const auto from = ordinary(c.from, c.width);
    // The native bitmap is always that of `from`.
    EXPECT_EQ(s->scene.object_bitmap, from->scene.object_bitmap);
    if (c.expect != Expect::Blended) {
      EXPECT_EQ(s->surface.pixels, from->surface.pixels);
      EXPECT_EQ(s->surface.written, from->surface.written);
      continue;
    }
    const auto to = ordinary(c.to, c.width);
    const auto [x, y] = centroid(*s);
    const auto [xf, yf] = centroid(*from);
    const auto [xt, yt] = centroid(*to);
    // The Blended cases move by 20 on each axis, so the middle is 10 native pixels from either end
    // and a tolerance of 1 cannot accept an endpoint.
    EXPECT_NEAR(x, (xf + xt) / 2, 1.0);
    EXPECT_NEAR(y, (yf + yt) / 2, 1.0);
    EXPECT_NE(s->surface.pixels, from->surface.pixels);
  }
}

TEST(TemporalSurface, RefusalsAndTheirTexts) {
  auto s = fresh(1080);
  const Cmd a = flat({10, 10, 50, 20, 20, 60}), b = flat({30, 30, 70, 40, 40, 80});
  // Puts the exception type in front of the text, so a change of type fails the test as well.
  // Other types are not caught here.
  auto text_of = [&](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const std::invalid_argument& e) {
      return std::string("invalid_argument: ") + e.what();
    } catch (const std::runtime_error& e) {
      return std::string("runtime_error: ") + e.what();
    }
    return "none";
  };
  const std::string fraction = "invalid_argument: Temporal fraction must be strictly between endpoints";
  for (double t : {0.0, 1.0, -0.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(text_of([&] { draw_temporal_surface(s->surface, s->scene, a.view(), b.view(), t); }), fraction) << t;
  }
  const std::string truncated = "invalid_argument: Truncated temporal packet";
  for (uint8_t kind : {3, 19, 20, 28}) {
    std::vector<uint8_t> p(kind == 3 ? 6 : 40, 0);
    p[0] = kind;
    // The packet states its own true size, so it is refused as too short for its kind and not for
    // a wrong length. Both ends are the same packet, which shows that equal packets are checked
    // too.
    p[3] = uint8_t(p.size());
    Cmd c{p, test::kTexelArea, test::kRectTextureTable};
    EXPECT_EQ(text_of([&] { draw_temporal_surface(s->surface, s->scene, c.view(), c.view(), 0.5); }), truncated)
        << int(kind);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (auto uv : {std::pair{nan, 0.0}, {0.0, inf}, {-inf, 1.0}}) {
    const double u = uv.first, v = uv.second;
    // Calls the pixel routine directly with one bad coordinate at a time; the last pair has a
    // negative infinity.
    EXPECT_EQ(text_of([&] { temporal_surface_detail::pixel(s->surface, s->scene, test::kTexelArea, 6, 0, 0, u, v); }),
              "runtime_error: Non-finite temporal texture coordinate");
  }
  // Not blendable is no error: nothing drawn, false.
  const Cmd shorter{std::vector<uint8_t>(a.packet.begin(), a.packet.begin() + 3)};
  EXPECT_FALSE(draw_temporal_surface(s->surface, s->scene, shorter.view(), shorter.view(), 0.5));
  EXPECT_FALSE(draw_temporal_surface(s->surface, s->scene, a.view(), textured(0).view(), 0.5));
  // The same surface served all the calls above, so this also shows that the refused ones marked
  // no pixel.
  EXPECT_EQ(std::count(s->surface.written.begin(), s->surface.written.end(), 1), 0);
}

TEST(TemporalSurface, PixelAndSpanRules) {
  auto s = fresh(1080);
  RectSurface& r = s->surface;
  // 16.16 coordinates: the integer texel, negative rows wrapping as the
  // game's 16-bit texel index does.
  temporal_surface_detail::pixel(r, s->scene, test::kTexelArea, 6, 3, 2, 5 * 65536.0 + 0.5, 7 * 65536.0 - 1e-8);
  // The row coordinate lies 1e-8 below 7 * 65536 and still reads row 7, so a tiny rounding error
  // does not drop to row 6. The shift of 6 makes rows 64 texels wide.
  EXPECT_EQ(r.pixels[2 * 1080 + 3], s->scene.read8(test::kTexelArea + 5 + 7 * 64));
  EXPECT_EQ(r.written[2 * 1080 + 3], 1);
  temporal_surface_detail::pixel(r, s->scene, test::kTexelArea + 64 * 10, 6, 4, 2, -65536.0, -2 * 65536.0);
  // Column -1 and row -2 give index -1 - 128 = -129. The base is moved 10 rows in, so the read
  // lands at 640 - 129 = 511 past kTexelArea.
  EXPECT_EQ(r.pixels[2 * 1080 + 4], s->scene.read8(test::kTexelArea + 64 * 10 - 1 - 128));
  // A patterned fill in the native store widths over HD columns 3..20.
  temporal_surface_detail::solid_span(r, 5, 3, 20, 0x44332211);
  // One byte at column 3, two halfwords at 4 and 6, two words at 8 and 12, then halfwords at 16
  // and 18. Each store starts again from the low byte 0x11, so the pattern is not a plain repeat
  // of four.
  const uint8_t expect[] = {0x11, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x33, 0x44,
                            0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x11, 0x22};
  for (int x = 3; x < 20; ++x) EXPECT_EQ(r.pixels[5 * 1080 + x], expect[x - 3]) << x;
  EXPECT_EQ(r.written[5 * 1080 + 2], 0);
  // The end column is not part of the span.
  EXPECT_EQ(r.written[5 * 1080 + 20], 0);
  temporal_surface_detail::solid_span(r, 6, 9, 9, 0x01010101);
  // Equal start and end make an empty span, which must leave the row unmarked.
  EXPECT_EQ(std::count(r.written.begin() + 6 * 1080, r.written.begin() + 7 * 1080, 1), 0);
}

}  // namespace
}  // namespace velt
