// Drawing one object command of the earlier of two frames moved the fraction
// t of the way towards its matched command in the later frame: the native
// bitmap stays exact, the HD surface shows the moved primitive. Everything is
// double precision, the slopes from the game's own reciprocals.
#pragma once

#include <array>
#include <cstdint>

#include "game/scene/object_scene.h"
#include "game/surfaces/rect_surface.h"

namespace velt {

namespace temporal_surface_detail {

struct TemporalVertex {
  double x = 0;
  double y = 0;
  double u = 0;  // 16.16 texels
  double v = 0;
};

struct Triangle {
  Triangle(const ObjectSceneCommand& command, const NativeObjectScene& scene);

  struct Edge {
    double dx = 0;  // native pixels per row
    double du = 0;  // 16.16 texels per row
    double dv = 0;
  };

  std::array<TemporalVertex, 3> vertices{};  // packet order
  std::array<int, 3> order{0, 1, 2};          // sorted by y
  std::array<Edge, 3> edges{};                // 0 -> 2, 0 -> 1, 1 -> 2 of the sorted vertices
  bool valid = false;

  const TemporalVertex& sorted(int k) const { return vertices[order[k]]; }
};

struct Quad {
  Quad(const ObjectSceneCommand& command, const NativeObjectScene& scene, bool column);

  double first = 0;
  double last = 0;
  std::array<double, 2> ends{};
  std::array<double, 2> end_steps{};
  std::array<double, 2> texture_start{};
  std::array<double, 2> texture_start_steps{};
  std::array<double, 2> texture_steps{};
  std::array<double, 2> texture_step_changes{};
  bool u_constant = false;
  bool v_constant = false;
  bool reduced = false;
  bool valid = false;
};

bool triangle(RectSurface& surface, NativeObjectScene& scene, const ObjectSceneCommand& from,
              const ObjectSceneCommand& to, double t);
bool rectangle(RectSurface& surface, NativeObjectScene& scene, const ObjectSceneCommand& from,
               const ObjectSceneCommand& to, double t);
bool quad(RectSurface& surface, NativeObjectScene& scene, const ObjectSceneCommand& from,
          const ObjectSceneCommand& to, double t);

// Columns [x0, x1) of a row with a flat fill, in the native store pattern.
void solid_span(RectSurface& surface, uint32_t row, int64_t x0, int64_t x1, uint32_t fill);
// One texel at 16.16 (u, v) of rows 1 << shift bytes long, to HD pixel (x, y).
void pixel(RectSurface& surface, const NativeObjectScene& scene, uint32_t texel_base, int shift, uint32_t x,
           uint32_t y, double u, double v);

}  // namespace temporal_surface_detail

// True when the moved primitive was drawn (or needs no drawing); false when
// the pair cannot be blended, and nothing was drawn.
bool draw_temporal_surface(RectSurface& surface, NativeObjectScene& scene, const ObjectSceneCommand& from,
                           const ObjectSceneCommand& to, double t);

}  // namespace velt
