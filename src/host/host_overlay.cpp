// The overlay back ends: the shared geometry and game-space mapping, Dear
// ImGui draw lists, and SDL renderer geometry.
#include "host/host_overlay.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "host/host_backend.h"

namespace korvane {

namespace {

constexpr float kPi = 3.14159265358979323846f;

ImVec2 v2(float x, float y) { return ImVec2(x, y); }

// Turns (0 at the top, clockwise on screen) to the radians ImGui and the
// circle maths use (0 to the right).
float turn_angle(float turns) { return turns * 2 * kPi - kPi / 2; }

// A segment count from a length, truncated and kept within [lo, hi] (also
// for lengths that are no number).
int segments(float v, int lo, int hi) {
  // The negated test sends NaN to `lo`, since a comparison with NaN is false; the cast is reached
  // only below `hi`, so it cannot overflow.
  if (!(v >= static_cast<float>(lo))) return lo;
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int>(v);
}

}  // namespace

bool presentation_point_to_logical(const PresentationLayout& layout, int logical_width, int logical_height, float px,
                                   float py, float* out_x, float* out_y) {
  // Maps a drawable pixel back to game pixels. With a layout at x 40, width 960, and a logical
  // width of 240, px 520 gives 240 * 480 / 960 = 120, while px 1000 gives 240 and is outside, the
  // far edge being exclusive. The outputs are written for outside points too, unclamped; an empty
  // layout gives 0, 0 and false.
  float x = 0, y = 0;
  bool in = false;
  if (layout.width > 0 && layout.height > 0 && logical_width > 0 && logical_height > 0) {
    x = static_cast<float>(logical_width) * (px - static_cast<float>(layout.x)) / static_cast<float>(layout.width);
    y = static_cast<float>(logical_height) * (py - static_cast<float>(layout.y)) / static_cast<float>(layout.height);
    in = x >= 0 && x < static_cast<float>(logical_width) && y >= 0 && y < static_cast<float>(logical_height);
  }
  if (out_x != nullptr) *out_x = x;
  if (out_y != nullptr) *out_y = y;
  return in;
}

int OverlayBase::drawable_width() const { return backend_->geometry.drawable_width; }
int OverlayBase::drawable_height() const { return backend_->geometry.drawable_height; }
PresentationLayout OverlayBase::game_rect() const { return backend_->geometry.layout; }
int OverlayBase::view_width() const { return backend_->view.width; }
int OverlayBase::view_height() const { return backend_->view.height; }
float OverlayBase::drawable_px_per_mm() const { return backend_->geometry.px_per_mm; }

SafeInsets OverlayBase::safe_insets() const {
  const int32_t* i = backend_->geometry.insets;
  return SafeInsets{i[0], i[1], i[2], i[3]};
}

void OverlayBase::to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const {
  // The inverse of `presentation_point_to_logical`: with a 240-wide view in a layout at x 40,
  // width 960, x 120 becomes 120 * 960 / 240 + 40 = 520. Drawable-space points pass unchanged, and
  // an empty layout or view sends game points to 0, 0.
  float dx = x, dy = y;
  if (!drawable_space(space)) {
    const PresentationLayout& l = backend_->geometry.layout;
    const int vw = backend_->view.width, vh = backend_->view.height;
    if (l.width > 0 && l.height > 0 && vw > 0 && vh > 0) {
      dx = x * static_cast<float>(l.width) / static_cast<float>(vw) + static_cast<float>(l.x);
      dy = y * static_cast<float>(l.height) / static_cast<float>(vh) + static_cast<float>(l.y);
    } else {
      dx = dy = 0;
    }
  }
  if (out_x != nullptr) *out_x = dx;
  if (out_y != nullptr) *out_y = dy;
}

float OverlayBase::scale(OverlaySpace space) const {
  // Lengths, radii and text sizes take the width ratio for both axes, such as 960 / 240 = 4, so
  // circles stay round. A layout of width 0 gives 0, which code that divides by the scale must
  // guard against.
  if (drawable_space(space) || backend_->view.width <= 0) return 1.0f;
  return static_cast<float>(backend_->geometry.layout.width) / static_cast<float>(backend_->view.width);
}

// --- Dear ImGui ---

void ImGuiOverlay::line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                        OverlaySpace space) {
  ImVec2 a, b;
  to_drawable(x0, y0, space, &a.x, &a.y);
  to_drawable(x1, y1, space, &b.x, &b.y);
  // Strokes keep at least one drawable pixel: 0.2 at scale 4 would be 0.8 and is raised to 1.
  list_->AddLine(a, b, color.packed(), std::max(1.0f, thickness * scale(space)));
}

void ImGuiOverlay::polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                            OverlaySpace space) {
  if (points == nullptr || count < 2) return;
  const int n = static_cast<int>(std::min<uint64_t>(count, INT_MAX));  // ImGui counts in int
  std::vector<ImVec2> mapped(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) to_drawable(points[i].x, points[i].y, space, &mapped[i].x, &mapped[i].y);
  list_->AddPolyline(mapped.data(), n, color.packed(), 0, std::max(1.0f, thickness * scale(space)));
}

void ImGuiOverlay::fill_rect(float x, float y, float w, float h, float rounding, OverlayColor color,
                             OverlaySpace space) {
  const float s = scale(space);
  ImVec2 p;
  // Only the corner goes through the mapping, which adds the layout's offset; the size is a length
  // and is just scaled.
  to_drawable(x, y, space, &p.x, &p.y);
  list_->AddRectFilled(p, v2(p.x + w * s, p.y + h * s), color.packed(), rounding * s);
}

void ImGuiOverlay::stroke_rect(float x, float y, float w, float h, float rounding, float thickness,
                               OverlayColor color, OverlaySpace space) {
  const float s = scale(space);
  ImVec2 p;
  to_drawable(x, y, space, &p.x, &p.y);
  list_->AddRect(p, v2(p.x + w * s, p.y + h * s), color.packed(), rounding * s, 0, std::max(1.0f, thickness * s));
}

void ImGuiOverlay::fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) {
  ImVec2 c;
  to_drawable(cx, cy, space, &c.x, &c.y);
  list_->AddCircleFilled(c, radius * scale(space), color.packed(), 0);
}

void ImGuiOverlay::stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                                 OverlaySpace space) {
  const float s = scale(space);
  ImVec2 c;
  to_drawable(cx, cy, space, &c.x, &c.y);
  list_->AddCircle(c, radius * s, color.packed(), 0, std::max(1.0f, thickness * s));
}

void ImGuiOverlay::arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
                       OverlaySpace space) {
  const float s = scale(space);
  ImVec2 c;
  to_drawable(cx, cy, space, &c.x, &c.y);
  // The path buffer belongs to the draw list and is shared by its users: points left in it would
  // be joined to this arc. `AddPolyline` does not empty it, hence the second clear.
  list_->PathClear();
  // Turns become radians: 0 is -pi/2, the top, and 0.25 is 0, the right.
  list_->PathArcTo(c, radius * s, turn_angle(start), turn_angle(end), 0);
  list_->AddPolyline(list_->_Path.Data, list_->_Path.Size, color.packed(), 0, std::max(1.0f, thickness * s));
  list_->PathClear();
}

void ImGuiOverlay::text(float x, float y, float size, OverlayColor color, const char* text, OverlayAlign align,
                        OverlaySpace space) {
  if (text == nullptr || text[0] == '\0') return;
  ImFont* font = ImGui::GetFont();
  const float px = size * scale(space);
  // Measured at the final pixel size, so the shift below is in drawable pixels like `p`: a width
  // of 50 moves right-aligned text by 50 and centred text by 25.
  const float w = font->CalcTextSizeA(px, FLT_MAX, 0.0f, text).x;
  ImVec2 p;
  to_drawable(x, y, space, &p.x, &p.y);
  if (align == OverlayAlign::Right) p.x -= w;
  if (align == OverlayAlign::Center) p.x -= w / 2;
  list_->AddText(font, px, p, color.packed(), text);
}

float ImGuiOverlay::text_width(const char* text, float size, OverlaySpace space) const {
  if (text == nullptr || text[0] == '\0') return 0;
  const float s = scale(space);
  // Measured at the drawn size, then divided back into the caller's units: 200 pixels at scale 4
  // is 50. The floor avoids a division by zero when the scale is 0.
  return ImGui::GetFont()->CalcTextSizeA(size * s, FLT_MAX, 0.0f, text).x / std::max(s, 0.0001f);
}

// --- SDL renderer geometry ---

void SdlOverlay::draw_geometry(const SDL_Vertex* vertices, int vertex_count, const int* indices, int index_count) {
  // Without a texture the vertex colours alone fill the triangles; null indices take the vertices
  // in threes, in order.
  SDL_RenderGeometry(renderer_, nullptr, vertices, vertex_count, indices, index_count);
}

void SdlOverlay::quad_line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color) {
  const float dx = x1 - x0, dy = y1 - y0;
  const float length = std::sqrt(dx * dx + dy * dy);
  // A zero length has no direction, and dividing by it would give NaN corners.
  if (length == 0) return;
  // The line's normal, scaled to half the thickness: from (0, 0) to (10, 0) at thickness 4 it is
  // (0, 2), so the quad spans y -2 to 2. The arguments are drawable pixels, already mapped.
  const float nx = -dy * thickness / length / 2, ny = dx * thickness / length / 2;
  const SDL_Color c{color.r, color.g, color.b, color.a};
  const SDL_Vertex v[4] = {{{x0 + nx, y0 + ny}, c, {0, 0}},
                           {{x1 + nx, y1 + ny}, c, {0, 0}},
                           {{x1 - nx, y1 - ny}, c, {0, 0}},
                           {{x0 - nx, y0 - ny}, c, {0, 0}}};
  static const int kQuad[6] = {0, 1, 2, 0, 2, 3};
  // Untextured geometry uses the renderer's draw blend mode, so it is set before the draw for
  // alpha to count.
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  draw_geometry(v, 4, kQuad, 6);
}

void SdlOverlay::line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                      OverlaySpace space) {
  float ax, ay, bx, by;
  to_drawable(x0, y0, space, &ax, &ay);
  to_drawable(x1, y1, space, &bx, &by);
  quad_line(ax, ay, bx, by, std::max(1.0f, thickness * scale(space)), color);
}

void SdlOverlay::polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                          OverlaySpace space) {
  if (points == nullptr || count < 2) return;
  for (uint64_t i = 0; i + 1 < count; ++i) {
    // `line` maps the points itself. Its quads end square, leaving a notch at a bend that the
    // joints below fill.
    line(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, thickness, color, space);
  }
  // Round joints at the interior points.
  for (uint64_t i = 1; i + 1 < count; ++i) fill_circle(points[i].x, points[i].y, thickness / 2, color, space);
}

void SdlOverlay::fill_rect(float x, float y, float w, float h, float, OverlayColor color, OverlaySpace space) {
  const float s = scale(space);
  SDL_FRect r;
  to_drawable(x, y, space, &r.x, &r.y);
  r.w = w * s;
  r.h = h * s;
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, color.a);
  SDL_RenderFillRectF(renderer_, &r);
}

void SdlOverlay::stroke_rect(float x, float y, float w, float h, float, float thickness, OverlayColor color,
                             OverlaySpace space) {
  // Coordinates stay in the caller's space because `line` maps them; mapping here as well would
  // apply the layout twice. The strokes are centred on the edges, so half the thickness lies
  // outside the rectangle.
  line(x, y, x + w, y, thickness, color, space);
  line(x + w, y, x + w, y + h, thickness, color, space);
  line(x + w, y + h, x, y + h, thickness, color, space);
  line(x, y + h, x, y, thickness, color, space);
}

void SdlOverlay::fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) {
  float x, y;
  to_drawable(cx, cy, space, &x, &y);
  const float r = radius * scale(space);
  // Radius 40 gives 32 wedges; radius 10 gives 8, raised to 12. The array below is sized for the
  // upper limit of 64, so the two must change together.
  const int n = segments(0.8f * r, 12, 64);
  const SDL_Color c{color.r, color.g, color.b, color.a};
  SDL_Vertex v[64 * 3];
  for (int i = 0; i < n; ++i) {
    const float a0 = 2 * kPi * static_cast<float>(i) / static_cast<float>(n);
    const float a1 = 2 * kPi * static_cast<float>(i + 1) / static_cast<float>(n);
    v[i * 3] = SDL_Vertex{{x, y}, c, {0, 0}};
    v[i * 3 + 1] = SDL_Vertex{{x + r * std::cos(a0), y + r * std::sin(a0)}, c, {0, 0}};
    v[i * 3 + 2] = SDL_Vertex{{x + r * std::cos(a1), y + r * std::sin(a1)}, c, {0, 0}};
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  draw_geometry(v, n * 3, nullptr, 0);
}

void SdlOverlay::stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                               OverlaySpace space) {
  arc(cx, cy, radius, thickness, 0, 1, color, space);
}

void SdlOverlay::arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
                     OverlaySpace space) {
  float x, y;
  to_drawable(cx, cy, space, &x, &y);
  const float s = scale(space);
  const float r = radius * s;
  const float sweep = end - start;
  // The count grows with the sweep: at radius 40 a quarter turn gives 10 pieces, a full turn 40.
  // The lower limit of 8 also keeps the division by `m` valid for an empty sweep.
  const int m = segments(sweep * r, 8, 96);
  const float width = std::max(1.0f, thickness * s);
  float px = 0, py = 0;
  // `m` pieces need `m` + 1 points; the first is just remembered. The points are already drawable
  // pixels, so `quad_line` is called directly instead of `line`, which would map them again.
  for (int k = 0; k <= m; ++k) {
    const float a = turn_angle(static_cast<float>(k) * sweep / static_cast<float>(m) + start);
    const float qx = x + r * std::cos(a), qy = y + r * std::sin(a);
    if (k > 0) quad_line(px, py, qx, qy, width, color);
    px = qx;
    py = qy;
  }
}

}  // namespace korvane
