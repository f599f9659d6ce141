// The small immediate-mode drawing interface through which the game's
// overlay callback and the window's own touch chrome draw over the picture,
// in the game's view coordinates or in drawable pixels. Two back ends: Dear
// ImGui's draw lists (with text) and SDL's 2D renderer geometry (no text).
// The window builds one on the stack for each present.
#pragma once

#include <cstdint>

#include "host/host_window.h"
#include "host/presentation_layout.h"

struct ImDrawList;
struct SDL_Renderer;
struct SDL_Vertex;

namespace korvane {

enum class OverlaySpace : uint8_t { Game = 0, Drawable = 1 };  // anything but 1 is Game
enum class OverlayAlign : uint8_t { Left = 0, Center = 1, Right = 2 };

struct OverlayColor {
  uint8_t r = 0, g = 0, b = 0, a = 255;  // not premultiplied
  uint32_t packed() const {  // red in the low byte, alpha in the high one
    return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24);
  }
};

struct OverlayPoint {
  float x = 0, y = 0;
};

struct SafeInsets {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // the order of KORVANE_SAFE_INSETS
};

class HostOverlay {
 public:
  virtual ~HostOverlay() = default;
  virtual int drawable_width() const = 0;
  virtual int drawable_height() const = 0;
  virtual PresentationLayout game_rect() const = 0;
  virtual int view_width() const = 0;
  virtual int view_height() const = 0;
  virtual float drawable_px_per_mm() const = 0;
  virtual SafeInsets safe_insets() const = 0;
  virtual uint32_t host_ms() const = 0;
  virtual void to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const = 0;
  virtual void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                    OverlaySpace space) = 0;
  virtual void polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                        OverlaySpace space) = 0;
  virtual void fill_rect(float x, float y, float w, float h, float rounding, OverlayColor color,
                         OverlaySpace space) = 0;
  virtual void stroke_rect(float x, float y, float w, float h, float rounding, float thickness, OverlayColor color,
                           OverlaySpace space) = 0;
  virtual void fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) = 0;
  virtual void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                             OverlaySpace space) = 0;
  // Angles in turns: 0 at the top, growing clockwise on screen.
  virtual void arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
                   OverlaySpace space) = 0;
  virtual bool text_supported() const = 0;
  virtual void text(float x, float y, float size, OverlayColor color, const char* text, OverlayAlign align,
                    OverlaySpace space) = 0;
  virtual float text_width(const char* text, float size, OverlaySpace space) const = 0;
};

// Drawable pixel to view coordinates; true when inside the view. The outputs
// are written for points outside too (callers may clamp).
bool presentation_point_to_logical(const PresentationLayout& layout, int logical_width, int logical_height, float px,
                                   float py, float* out_x, float* out_y);

// The geometry answers and the game-space mapping both back ends share.
class OverlayBase : public HostOverlay {
 public:
  OverlayBase(const HostWindow::Backend* backend, uint32_t host_ms) : backend_(backend), host_ms_(host_ms) {}
  int drawable_width() const override;
  int drawable_height() const override;
  PresentationLayout game_rect() const override;
  int view_width() const override;
  int view_height() const override;
  float drawable_px_per_mm() const override;
  SafeInsets safe_insets() const override;
  uint32_t host_ms() const override { return host_ms_; }
  void to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const override;

 protected:
  // Lengths in game space scale with the picture's width.
  float scale(OverlaySpace space) const;
  static bool drawable_space(OverlaySpace space) { return static_cast<uint8_t>(space) == 1; }

  const HostWindow::Backend* backend_;
  uint32_t host_ms_;
};

class ImGuiOverlay : public OverlayBase {
 public:
  ImGuiOverlay(const HostWindow::Backend* backend, uint32_t host_ms, ImDrawList* list)
      : OverlayBase(backend, host_ms), list_(list) {}
  void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color, OverlaySpace space) override;
  void polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                OverlaySpace space) override;
  void fill_rect(float x, float y, float w, float h, float rounding, OverlayColor color, OverlaySpace space) override;
  void stroke_rect(float x, float y, float w, float h, float rounding, float thickness, OverlayColor color,
                   OverlaySpace space) override;
  void fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) override;
  void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                     OverlaySpace space) override;
  void arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
           OverlaySpace space) override;
  bool text_supported() const override { return true; }
  void text(float x, float y, float size, OverlayColor color, const char* text, OverlayAlign align,
            OverlaySpace space) override;
  float text_width(const char* text, float size, OverlaySpace space) const override;

 private:
  ImDrawList* list_;
};

class SdlOverlay : public OverlayBase {
 public:
  SdlOverlay(const HostWindow::Backend* backend, uint32_t host_ms, SDL_Renderer* renderer)
      : OverlayBase(backend, host_ms), renderer_(renderer) {}
  void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color, OverlaySpace space) override;
  void polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                OverlaySpace space) override;
  void fill_rect(float x, float y, float w, float h, float rounding, OverlayColor color, OverlaySpace space) override;
  void stroke_rect(float x, float y, float w, float h, float rounding, float thickness, OverlayColor color,
                   OverlaySpace space) override;
  void fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) override;
  void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                     OverlaySpace space) override;
  void arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
           OverlaySpace space) override;
  bool text_supported() const override { return false; }
  void text(float, float, float, OverlayColor, const char*, OverlayAlign, OverlaySpace) override {}
  float text_width(const char*, float, OverlaySpace) const override { return 0; }

 protected:
  // Every triangle list goes out here (a seam for tests).
  virtual void draw_geometry(const SDL_Vertex* vertices, int vertex_count, const int* indices, int index_count);

 private:
  // A segment as a quad `thickness` wide, in drawable pixels.
  void quad_line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color);

  SDL_Renderer* renderer_;
};

}  // namespace korvane
