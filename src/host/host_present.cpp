// One presented frame: source selection, upload (skipped for an unchanged HD
// surface), colour mapping, layout, the sharp scaler, read-back verification,
// the present itself with its cadence record, and the frame-rate title.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/host_backend.h"
#include "host/host_overlay.h"
#include "host/host_touch.h"
#include "host/host_window.h"
#include "launcher/imgui_compat.h"
#include "host/runtime_ui.h"
#include "host/picture_upload.h"
#include "host/touch_hub.h"

namespace korvane {

// Both hooks may stay null. Without a surface hook each present shows the view's own frame, and
// without a revision hook an HD surface is uploaded every time.
PresentationSurfaceFn g_host_presentation_surface = nullptr;
PresentationRevisionFn g_host_presentation_revision = nullptr;

namespace {

// The texture to draw and the pixels that fill it, with the size they share. It borrows both: the
// window's state keeps the textures, and the pixels belong to whoever supplied them.
struct Source {
  SDL_Texture* texture;
  const uint8_t* pixels;
  int width;
  int height;
  bool hd;
};

// Starts from the view's own frame and replaces it with the HD surface only when the hook delivers
// pixels of an acceptable size and a texture of just that size exists. Each failure on the way
// falls back to the frame, so a present still has a picture.
Source select_source(HostWindow::Backend& b, const uint8_t* pixels) {
  Source s{b.gfx.frame, pixels, b.view.width, b.view.height, false};
  const PresentationSurfaceFn surface = g_host_presentation_surface;
  if (surface == nullptr) return s;
  uint32_t w = 0, h = 0;
  const uint8_t* hd_pixels = surface(&w, &h);
  if (hd_pixels == nullptr || w < 1 || h < 1 || w > kMaxPresentationSide || h > kMaxPresentationSide) return s;
  HdSurface& hd = b.hd;
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  // The texture is kept between presents and replaced only when the surface changes size. The new
  // one is created before the old one is destroyed, so a failed creation leaves the old one in
  // place.
  if (hd.texture == nullptr || hd.texture_width != iw || hd.texture_height != ih) {
    SDL_Texture* t = create_picture_texture(b.gfx.renderer, iw, ih);
    if (t != nullptr) {
      if (hd.texture != nullptr) SDL_DestroyTexture(hd.texture);
      hd.texture = t;
      hd.texture_width = iw;
      hd.texture_height = ih;
      // The new texture holds no picture yet, so the record of the last upload has to go;
      // otherwise upload() could take an unchanged revision as a reason not to fill it.
      hd.forget_upload();
      SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
      std::fprintf(stderr, "host_hd_surface: %ux%u\n", w, h);
    }
  }
  // Checked again because creation may have failed and left a texture of another size, which these
  // pixels would not fit.
  if (hd.texture != nullptr && hd.texture_width == iw && hd.texture_height == ih) {
    s = Source{hd.texture, hd_pixels, iw, ih, true};
  }
  return s;
}

// Steps 2 to 4: the upload with its colour mapping, skipped for an unchanged
// HD surface.
void upload(HostWindow::Backend& b, const Source& s) {
  HdSurface& hd = b.hd;
  const PresentationSurfaceFn surface = s.hd ? g_host_presentation_surface : nullptr;
  // Revision 0 stands for "not known" and never matches, so such a surface is uploaded each time.
  uint64_t revision = 0;
  if (s.hd && hd.upload_reuse && g_host_presentation_revision != nullptr) {
    revision = g_host_presentation_revision();
    // An equal revision is not enough: the hook, the pixel address and the size must match too,
    // since a different surface could carry the same number.
    if (revision != 0 && revision == hd.last_revision && surface == hd.last_source && s.pixels == hd.last_pixels &&
        static_cast<uint32_t>(s.width) == hd.last_width && static_cast<uint32_t>(s.height) == hd.last_height) {
      ++hd.reuses;
      return;
    }
  }
  const uint32_t* packed = b.packed_color.empty() ? nullptr : b.packed_color.data();
  // The record is written only after a successful upload. A failure sets the revision to 0, which
  // makes the next present try again instead of reusing a texture that was not filled.
  if (upload_picture(s.texture, s.pixels, s.width, s.height, packed)) {
    hd.last_source = surface;
    hd.last_pixels = s.pixels;
    hd.last_width = static_cast<uint32_t>(s.width);
    hd.last_height = static_cast<uint32_t>(s.height);
    hd.last_revision = revision;
  } else {
    hd.last_revision = 0;
  }
  if (s.hd) ++hd.uploads;
}

void output_size(SDL_Renderer* r, SDL_Window* window, int* w, int* h) {
  // SDL returns nonzero when the output size cannot be had; the window's size then stands in for
  // it.
  if (SDL_GetRendererOutputSize(r, w, h) != 0) SDL_GetWindowSize(window, w, h);
}

// Step 6: the picture's rectangle, reported when it moves.
void update_layout(HostWindow::Backend& b) {
  // Measures the drawing area and asks one of two layout functions for the picture's rectangle. A
  // resize-driven view is measured by the window's size, the others by the renderer's output.
  const int vw = b.view.width, vh = b.view.height;
  int W = 0, H = 0;
  PresentationLayout layout;
  if (b.view.non_native || b.view.resize_driven) {
    if (b.view.resize_driven) {
      SDL_GetWindowSize(b.gfx.window, &W, &H);
    } else {
      output_size(b.gfx.renderer, b.gfx.window, &W, &H);
    }
    layout = layout_view(W, H, vw, vh, b.view.resize_driven, b.geometry.anchor_top, b.geometry.insets[1]);
  } else {
    output_size(b.gfx.renderer, b.gfx.window, &W, &H);
    layout = layout_native(W, H, vw, vh);
  }
  Geometry& g = b.geometry;
  // Runs only when the area or the rectangle changed, so the log gets one line per change and not
  // one per frame.
  if (W != g.drawable_width || H != g.drawable_height || !layout.same_rect(g.layout)) {
    int ow = 0, oh = 0, ww = 0, wh = 0;
    SDL_GetRendererOutputSize(b.gfx.renderer, &ow, &oh);
    SDL_GetWindowSize(b.gfx.window, &ww, &wh);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(b.gfx.renderer, &viewport);
    std::fprintf(stderr,
                 "host_window: presentation drawable=%dx%d output=%dx%d window=%dx%d viewport=%d,%d %dx%d "
                 "logical=%dx%d layout=%d,%d %dx%d\n",
                 W, H, ow, oh, ww, wh, viewport.x, viewport.y, viewport.w, viewport.h, vw, vh, layout.x, layout.y,
                 layout.width, layout.height);
    g.drawable_width = W;
    g.drawable_height = H;
    g.layout = layout;
    // Must follow the three assignments above, because the pad's positions are worked out from the
    // stored geometry.
    if (b.touch.controls_enabled) log_pad_layout(b);
  }
  // Stored even when the rectangle is unchanged, since draw_picture() reads it to decide on the
  // sharp scaler.
  g.layout.integer_scale = layout.integer_scale;
}

// The sharp scaler's whole-number prescale target; null when it cannot be
// had (the caller then copies plainly).
SDL_Texture* sharp_target(HostWindow::Backend& b, int tw, int th) {
  WindowGfx& gfx = b.gfx;
  if (gfx.sharp_target != nullptr && gfx.sharp_width == tw && gfx.sharp_height == th) return gfx.sharp_target;
  SDL_RendererInfo info{};
  // A limit of 0 means that the renderer states none, so only positive limits are compared.
  if (SDL_GetRendererInfo(gfx.renderer, &info) == 0 &&
      ((info.max_texture_width > 0 && info.max_texture_width < tw) ||
       (info.max_texture_height > 0 && info.max_texture_height < th))) {
    if (!gfx.sharp_warned) {
      std::fprintf(stderr,
                   "host_window: sharp scaler target %dx%d exceeds renderer limit %dx%d; using nearest fallback\n", tw,
                   th, info.max_texture_width, info.max_texture_height);
      gfx.sharp_warned = true;
    }
    if (gfx.sharp_target != nullptr) SDL_DestroyTexture(gfx.sharp_target);
    gfx.sharp_target = nullptr;
    gfx.sharp_width = gfx.sharp_height = 0;
    return nullptr;
  }
  // The old target is released only once the new one exists. If creation fails, the old one stays
  // with its old size and is returned again when that size is next asked for.
  SDL_Texture* t = SDL_CreateTexture(gfx.renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, tw, th);
  if (t == nullptr) {
    if (!gfx.sharp_warned) {
      std::fprintf(stderr, "host_window: sharp scaler target creation failed: %s; using nearest fallback\n",
                   SDL_GetError());
      gfx.sharp_warned = true;
    }
    return nullptr;
  }
  if (gfx.sharp_target != nullptr) SDL_DestroyTexture(gfx.sharp_target);
  gfx.sharp_target = t;
  gfx.sharp_width = tw;
  gfx.sharp_height = th;
  // A success re-arms the warning, so a later failure is reported once more.
  gfx.sharp_warned = false;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  // The prescaled picture is then stretched to its final rectangle with linear filtering, which
  // blends only at the borders of the enlarged pixels.
  SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
  return t;
}

// Step 8: the picture into the drawable.
void draw_picture(HostWindow::Backend& b, const Source& s) {
  SDL_Renderer* r = b.gfx.renderer;
  if (!b.view.non_native && !b.view.resize_driven) {
    // With no target rectangle SDL fills the current viewport, so a native view leaves its
    // letterboxing to the renderer's logical size.
    SDL_RenderCopy(r, s.texture, nullptr, nullptr);
    return;
  }
  const PresentationLayout& l = b.geometry.layout;
  if (l.empty()) return;
  const SDL_Rect dst{l.x, l.y, l.width, l.height};
  const int vw = b.view.width, vh = b.view.height;
  // The two-step scaler is for the view's own frame at a size that is not a whole multiple. HD
  // surfaces and whole-number layouts take the plain copy below.
  if (b.view.sharp && !s.hd && vw > 0 && vh > 0 && l.integer_scale <= 0) {
    const int k = sharp_prescale(l, vw, vh);
    if (k >= 2) {
      // The first copy enlarges by the whole number k: a 240x160 view with k = 4 goes through a
      // 960x640 target.
      SDL_Texture* target = sharp_target(b, vw * k, vh * k);
      if (target != nullptr && SDL_SetRenderTarget(r, target) == 0) {
        const bool drawn = SDL_RenderCopy(r, s.texture, nullptr, nullptr) == 0;
        // The render target is reset first, whether or not the copy into it worked, because the
        // following copy must land in the window. Any failure falls through to the plain copy.
        if (SDL_SetRenderTarget(r, nullptr) == 0 && drawn && SDL_RenderCopy(r, target, nullptr, &dst) == 0) return;
      }
    }
  }
  SDL_SetRenderTarget(r, nullptr);
  SDL_RenderCopy(r, s.texture, nullptr, &dst);
}

// 64-bit FNV-1a: each byte is XORed in before the multiplication, and that order matters for the
// result. The product wraps modulo 2^64.
uint64_t fnv1a64(const uint8_t* data, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

// Step 9: every 60th present, hash what the renderer is about to show.
void verify_output(HostWindow::Backend& b) {
  SDL_Renderer* r = b.gfx.renderer;
  int w = 0, h = 0;
  output_size(r, b.gfx.window, &w, &h);
  // The lower bound keeps the buffer from being empty, and the upper one limits it to 8192 x 8192
  // x 3 bytes, about 201 MB.
  w = std::clamp(w, 1, 8192);
  h = std::clamp(h, 1, 8192);
  // The whole output, not the letterboxed viewport of a native view.
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(r, &lw, &lh);
  SDL_RenderSetLogicalSize(r, 0, 0);
  SDL_RenderSetViewport(r, nullptr);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  const SDL_Rect all{0, 0, w, h};
  // The row pitch is exactly w * 3, so no padding bytes enter the hash.
  const bool ok = SDL_RenderReadPixels(r, &all, SDL_PIXELFORMAT_RGB24, pixels.data(), w * 3) == 0;
  if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(r, lw, lh);
  if (!ok) {
    std::fprintf(stderr, "hd_present_verify: readback_failed=%s\n", SDL_GetError());
    return;
  }
  std::fprintf(stderr, "hd_present_verify: n=%llu w=%d h=%d hash=%016llX uploads=%llu reuses=%llu\n",
               static_cast<unsigned long long>(b.hd.presents), w, h,
               static_cast<unsigned long long>(fnv1a64(pixels.data(), pixels.size())),
               static_cast<unsigned long long>(b.hd.uploads), static_cast<unsigned long long>(b.hd.reuses));
}

// Step 12: "<title> — <rate> fps" every half second.
void update_readout(HostWindow::Backend& b) {
  FpsReadout& f = b.readout;
  ++f.presents;
  const uint32_t now = SDL_GetTicks();
  // A start of 0 means that no interval has begun, so a clock reading of 0 is stored as 1.
  if (f.window_start == 0) f.window_start = now != 0 ? now : 1;
  const uint32_t elapsed = now - f.window_start;
  if (elapsed < 500) return;
  char title[192];
  // The three escaped bytes are the dash in UTF-8. The rate is presents per elapsed second: 30
  // presents in 500 ms give 60.0.
  std::snprintf(title, sizeof title, "%s \xE2\x80\x94 %.1f fps", f.title.c_str(),
                static_cast<double>(f.presents) * 1000.0 / static_cast<double>(elapsed));
  SDL_SetWindowTitle(b.gfx.window, title);
  f.presents = 0;
  f.window_start = now != 0 ? now : 1;
}

// Step 10: the game's overlay, the touch chrome and the menu over the
// picture, in output pixels. Skipped entirely while nothing is to be drawn,
// so a plain present costs what it did.
void draw_overlay_layer(HostWindow::Backend& b) {
  OstrikRuntimeUi* menu = b.menu.menu;
  const bool menu_open = menu != nullptr && ostrik_runtime_ui_is_open(menu);
  if (!menu_open && b.geometry.overlay == nullptr && !touch_mode(b)) return;
  SDL_Renderer* r = b.gfx.renderer;
  int logical_w = 0, logical_h = 0;
  // The logical size and viewport are saved, switched off for drawing in output pixels, and put
  // back at the end.
  SDL_RenderGetLogicalSize(r, &logical_w, &logical_h);
  SDL_Rect viewport{};
  SDL_RenderGetViewport(r, &viewport);
  SDL_RenderSetLogicalSize(r, 0, 0);
  SDL_RenderSetViewport(r, nullptr);
  const uint32_t now = touch_clock_ms();

  if (b.menu.imgui_ready) {
    // ImGui's current context is global, so the previous one is restored after drawing for whoever
    // was using it.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(b.menu.imgui);
    imgui_compat::renderer_new_frame();
    imgui_compat::platform_new_frame();
    // Fingers being swallowed after a touch opened the menu must not click
    // in it through SDL's mouse state, which the back end has just read.
    if (swallowing_touch(b)) imgui_compat::clear_input_mouse();
    ImGui::NewFrame();
    // The background list exists only within a frame, hence after NewFrame(). It lies beneath
    // ImGui's own windows.
    ImGuiOverlay overlay(&b, now, ImGui::GetBackgroundDrawList());
    draw_host_chrome(b, overlay, menu_open);
    if (menu_open) ostrik_runtime_ui_render_imgui(menu);
    ImGui::Render();
    imgui_compat::renderer_draw(ImGui::GetDrawData(), r);
    ImGui::SetCurrentContext(previous);
  } else {
    SdlOverlay overlay(&b, now, r);
    draw_host_chrome(b, overlay, menu_open);
  }

  SDL_RenderSetLogicalSize(r, logical_w, logical_h);
  // Setting the logical size makes SDL recompute the viewport, so the saved viewport has to be
  // restored after it.
  SDL_RenderSetViewport(r, &viewport);
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
}

}  // namespace

// The order matters: the layout must be current before it is published to the touch hub and used
// for drawing, and the read-back runs before the overlay, so its hash covers the picture without
// pad or menu.
void HostWindow::present(const uint8_t* pixels) {
  Backend* b = backend();
  if (b == nullptr || pixels == nullptr) return;
  SDL_Renderer* r = b->gfx.renderer;

  const Source source = select_source(*b, pixels);
  upload(*b, source);

  SDL_SetRenderDrawColor(r, 7, 11, 20, 255);
  SDL_RenderClear(r);
  update_layout(*b);
  if (touch_mode(*b)) publish_touch_presentation(*b);
  draw_picture(*b, source);

  ++b->hd.presents;
  if (b->hd.present_verify && b->hd.presents % 60 == 0) verify_output(*b);

  draw_overlay_layer(*b);

  if (b->cadence.enabled()) {
    // The two counter readings enclose SDL_RenderPresent() alone, so the record shows how long
    // that call took and not the drawing before it.
    const uint64_t start = SDL_GetPerformanceCounter();
    SDL_RenderPresent(r);
    const uint64_t end = SDL_GetPerformanceCounter();
    if (b->cadence.record_present(start, end, 0, b->window.fullscreen != 0)) {
      std::fputs(cadence_summary(b->cadence, 0.0).c_str(), stderr);
    }
  } else {
    SDL_RenderPresent(r);
  }

  if (b->readout.on) update_readout(*b);
}

}  // namespace korvane
