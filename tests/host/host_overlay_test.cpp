// The overlay back ends: the game-space mapping, SDL geometry's segment
// counts (through the geometry seam) and pixels of SDL's software renderer,
// and ImGui's text alignment in a headless context.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <vector>

#include "host/host_backend.h"
#include "host/host_overlay.h"

namespace korvane {
namespace {

// A backend with just the fields the overlays read here: the picture's place in an 1120 x 640
// drawable, and the size of the game's view.
HostWindow::Backend backend(PresentationLayout l, int vw, int vh) {
  HostWindow::Backend b;
  b.geometry.layout = l;
  b.geometry.drawable_width = 1120;
  b.geometry.drawable_height = 640;
  b.view.width = vw;
  b.view.height = vh;
  return b;
}

TEST(Overlay, Mapping) {
  // The view at scale 4 is 960 x 640, which leaves bars of 80 pixels left and right. Game point
  // (120, 80) therefore lands at 80 + 120 x 4 = 560 and 80 x 4 = 320.
  const PresentationLayout l{80, 0, 960, 640, 4};
  const HostWindow::Backend b = backend(l, 240, 160);
  SdlOverlay o(&b, 7, nullptr);
  float x = 0, y = 0;
  o.to_drawable(120, 80, OverlaySpace::Game, &x, &y);
  EXPECT_FLOAT_EQ(x, 560.0f);
  EXPECT_FLOAT_EQ(y, 320.0f);
  o.to_drawable(120, 80, static_cast<OverlaySpace>(7), &x, nullptr);  // anything but 1 is game space
  EXPECT_FLOAT_EQ(x, 560.0f);
  o.to_drawable(120, 80, OverlaySpace::Drawable, &x, &y);
  EXPECT_FLOAT_EQ(x, 120.0f);
  EXPECT_EQ(o.host_ms(), 7u);
  EXPECT_EQ(o.view_width(), 240);
  EXPECT_EQ(o.game_rect().x, 80);

  EXPECT_TRUE(presentation_point_to_logical(l, 240, 160, 560, 320, &x, &y));
  EXPECT_FLOAT_EQ(x, 120.0f);
  EXPECT_FLOAT_EQ(y, 80.0f);
  // 1040 = 80 + 960 is the first column past the picture. It maps to x = 240, one beyond the last
  // game column, so the right edge counts as outside.
  EXPECT_FALSE(presentation_point_to_logical(l, 240, 160, 1040, 320, &x, &y));
  EXPECT_FLOAT_EQ(x, 240.0f);  // written outside too
  // A view without width has no scale to divide by, so the call fails and writes zero.
  EXPECT_FALSE(presentation_point_to_logical(l, 0, 160, 560, 320, &x, &y));
  EXPECT_EQ(x, 0.0f);

  // Before the first present: no view, everything at the origin.
  const HostWindow::Backend none = backend(PresentationLayout{}, 0, 0);
  SdlOverlay n(&none, 0, nullptr);
  n.to_drawable(120, 80, OverlaySpace::Game, &x, &y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
}

// SDL geometry recorded instead of drawn.
class RecordingSdlOverlay : public SdlOverlay {
 public:
  using SdlOverlay::SdlOverlay;
  std::vector<std::vector<SDL_Vertex>> calls;

 protected:
  // Keeps a copy of the vertices, as the caller's array may be gone after the call. Each call
  // becomes one entry, so tests can count shapes as well as corners.
  void draw_geometry(const SDL_Vertex* v, int n, const int*, int) override { calls.emplace_back(v, v + n); }
};

TEST(Overlay, SdlSegmentCounts) {
  const HostWindow::Backend b = backend(PresentationLayout{0, 0, 240, 160, 1}, 240, 160);
  struct Case {
    const char* what;
    float radius, start, end;
    bool filled;
    size_t calls;  // filled: triangles
  };
  // An arc gets its sweep times its radius in segments, within limits: 0.5 x 10 = 5 is raised to
  // 8, and 0.5 x 400 = 200 is cut to 96. Fills have limits of their own, here 12 and 64 triangles.
  const Case cases[] = {
      {"fill r5", 5, 0, 1, true, 12},       {"fill r50", 50, 0, 1, true, 40},
      {"fill r500", 500, 0, 1, true, 64},   {"half arc r10", 10, 0, 0.5f, false, 8},
      {"half arc r400", 400, 0, 0.5f, false, 96},
  };
  for (const Case& c : cases) {
    RecordingSdlOverlay o(&b, 0, nullptr);
    if (c.filled) {
      o.fill_circle(100, 100, c.radius, OverlayColor{}, OverlaySpace::Drawable);
      // A filled circle is a single call with three vertices per triangle, while an arc makes one
      // call per segment.
      ASSERT_EQ(o.calls.size(), 1u) << c.what;
      EXPECT_EQ(o.calls[0].size(), c.calls * 3) << c.what;
    } else {
      o.arc(100, 100, c.radius, 2, c.start, c.end, OverlayColor{}, OverlaySpace::Drawable);
      EXPECT_EQ(o.calls.size(), c.calls) << c.what;
    }
  }
  // Three points: two quads and one joint circle; one point draws nothing.
  RecordingSdlOverlay o(&b, 0, nullptr);
  const OverlayPoint pts[3] = {{0, 0}, {10, 0}, {10, 10}};
  o.polyline(pts, 1, 2, OverlayColor{}, OverlaySpace::Drawable);
  EXPECT_TRUE(o.calls.empty());
  o.polyline(pts, 3, 2, OverlayColor{}, OverlaySpace::Drawable);
  ASSERT_EQ(o.calls.size(), 3u);
  EXPECT_EQ(o.calls[0].size(), 4u);
  // The joint is a small filled circle that comes after both quads, with the least number of
  // triangles.
  EXPECT_EQ(o.calls[2].size(), 12u * 3);
  // A quarter arc from 12 to 3 o'clock.
  RecordingSdlOverlay q(&b, 0, nullptr);
  q.arc(100, 100, 40, 2, 0, 0.25f, OverlayColor{}, OverlaySpace::Drawable);
  ASSERT_EQ(q.calls.size(), 10u);  // truncate(0.25 x 40)
  // Corners 0 and 3 of a quad lie across its start and 1 and 2 across its end, so their midpoints
  // fall on the arc's centre line, 40 from the centre whatever the thickness. With y growing
  // downwards, 12 o'clock is (100, 60) and 3 o'clock is (140, 100).
  const auto mid = [](const std::vector<SDL_Vertex>& quad, int a, int b) {
    return SDL_FPoint{(quad[a].position.x + quad[b].position.x) / 2, (quad[a].position.y + quad[b].position.y) / 2};
  };
  const SDL_FPoint first = mid(q.calls.front(), 0, 3), last = mid(q.calls.back(), 1, 2);
  EXPECT_NEAR(first.x, 100.0f, 1e-3);
  EXPECT_NEAR(first.y, 60.0f, 1e-3);
  EXPECT_NEAR(last.x, 140.0f, 1e-3);
  EXPECT_NEAR(last.y, 100.0f, 1e-3);
  EXPECT_TRUE(q.calls[5][0].position.x > 100 && q.calls[5][0].position.y < 100);  // the upper right quarter
  EXPECT_FALSE(q.text_supported());
  EXPECT_EQ(q.text_width("abc", 10, OverlaySpace::Drawable), 0.0f);
}

// Pixels of SDL's software renderer on a plain surface.
class SdlPixels : public ::testing::Test {
 public:
  void SetUp() override {
    surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    // The software renderer draws straight into the surface's memory, so tests can read the pixels
    // without a window. The renderer has to be destroyed before that surface.
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
  }
  void TearDown() override {
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
  }
  uint32_t at(int x, int y) const {
    // The pitch is in bytes and a pixel takes four, hence the division. The mask drops alpha and
    // leaves RGB.
    return static_cast<const uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x] & 0xFFFFFFu;
  }
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
};

TEST_F(SdlPixels, ThinLinesAreOnePixelAndRectsCoverTheirWidth) {
  const HostWindow::Backend b = backend(PresentationLayout{0, 0, 64, 64, 1}, 64, 64);
  SdlOverlay o(&b, 0, renderer);
  // y = 20.5 is the middle of row 20, and a thickness of 0.3 must still light one full row.
  o.line(4, 20.5f, 60, 20.5f, 0.3f, OverlayColor{255, 255, 255, 255}, OverlaySpace::Drawable);
  o.fill_rect(5, 40, 10, 4, 3, OverlayColor{0, 255, 0, 255}, OverlaySpace::Drawable);
  // SDL may batch draw calls, so the surface is not up to date until the renderer is flushed.
  SDL_RenderFlush(renderer);
  int rows = 0;
  for (int y = 0; y < 30; ++y) rows += at(30, y) != 0 ? 1 : 0;
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(at(30, 20), 0xFFFFFFu);
  // The rectangle starts at x = 5 and is 10 wide, so it covers columns 5 to 14 and leaves 4 and 15
  // black.
  EXPECT_EQ(at(4, 42), 0u);
  EXPECT_EQ(at(5, 42), 0x00FF00u);
  EXPECT_EQ(at(14, 42), 0x00FF00u);
  EXPECT_EQ(at(15, 42), 0u);
}

TEST(Overlay, ImGuiTextAlignment) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  // Asking for the texture data builds the font atlas, which NewFrame needs and which no renderer
  // back end does here. The display size must also be set by then.
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  const HostWindow::Backend b = backend(PresentationLayout{80, 0, 960, 640, 4}, 240, 160);
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  ImGuiOverlay o(&b, 0, list);
  EXPECT_TRUE(o.text_supported());
  EXPECT_EQ(o.text_width("", 13, OverlaySpace::Drawable), 0.0f);
  const float width = o.text_width("RIGHT", 13, OverlaySpace::Drawable);
  EXPECT_GT(width, 20.0f);
  // In game space the width comes back in game units (scale 4).
  EXPECT_NEAR(o.text_width("RIGHT", 13.0f / 4, OverlaySpace::Game), width / 4, 0.5);
  // Vertices from this index on belong to the text drawn next, so its extent can be measured
  // alone.
  const int before = list->VtxBuffer.Size;
  o.text(100, 10, 13, OverlayColor{255, 255, 255, 255}, "RIGHT", OverlayAlign::Right, OverlaySpace::Drawable);
  float max_x = -1, min_x = 1e9f;
  for (int i = before; i < list->VtxBuffer.Size; ++i) {
    max_x = std::max(max_x, list->VtxBuffer[i].pos.x);
    min_x = std::min(min_x, list->VtxBuffer[i].pos.x);
  }
  ASSERT_GT(list->VtxBuffer.Size, before);
  EXPECT_NEAR(max_x, 100.0f, 1.5f);  // the last glyph's advance may end in blank
  // With right alignment x is the text's right edge, so the glyphs reach from 100 - width to 100.
  EXPECT_NEAR(min_x, 100.0f - width, 1.5f);
  // A null string must be accepted.
  o.text(0, 0, 13, OverlayColor{}, nullptr, OverlayAlign::Left, OverlaySpace::Drawable);
  // An arc leaves the path empty.
  o.arc(50, 50, 20, 0.3f, 0, 0.25f, OverlayColor{}, OverlaySpace::Drawable);
  // Points left in the draw list's path would be joined to the next shape drawn with it.
  EXPECT_EQ(list->_Path.Size, 0);
  ImGui::EndFrame();
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace korvane
