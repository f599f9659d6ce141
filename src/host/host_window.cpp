/*
 * Owns the life of the host window: `open` builds a Backend holding the SDL window, renderer,
 * picture texture, ImGui context, input devices and sound, and `close` releases them. The setters
 * and getters work on that one record and, with no Backend, do nothing or return a default. A
 * failing step of `open` releases what was made so far, and the record becomes the window's own
 * only at the end. What a caller asks for is kept in the record beside the SDL objects, so later
 * calls can rebuild a texture, a title or a window size from it.
 */
#include "host/host_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host_audio_device.h"
#include "host/host_backend.h"
#include "host/host_switches.h"
#include "launcher/imgui_compat.h"
#include "host/picture_upload.h"
#include "host/touch_hub.h"
#include "runtime/env_switch.h"

namespace korvane {

// The window that `host_haptic_pulse` reaches: set at the end of a successful `open`, so the
// latest one wins, and cleared by `close` only when it still points at the closing window.
HostWindow* g_haptic_window = nullptr;

namespace {

// Diagnostic only: when SDL can't tell the display or its mode, nothing is printed and the caller
// goes on.
void log_display_mode(SDL_Window* window, const char* what) {
  if (window == nullptr) return;
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_DisplayMode mode;
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return;
  std::fprintf(stderr, "host_window: %s display=%d mode=%dx%d@%dHz\n", what, display, mode.w, mode.h,
               mode.refresh_rate);
}

SDL_ScaleMode scale_mode(bool linear) { return linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest; }

// Native 240x160 views let SDL letterbox through the logical size; any other
// view is laid out by the window itself, on an opaque black background.
void apply_logical_size(HostWindow::Backend& b) {
  SDL_Renderer* r = b.gfx.renderer;
  if (r == nullptr) return;
  if (b.view.non_native || b.view.resize_driven) {
    // A size of 0 by 0 switches SDL's logical scaling off. A 240x160 view that follows the
    // window's size comes here too, because `resize_driven` alone is enough.
    SDL_RenderSetLogicalSize(r, 0, 0);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  } else {
    SDL_RenderSetLogicalSize(r, b.view.width, b.view.height);
  }
}

// Takes the pointer by reference and nulls it, so a handle already dropped can be passed again
// without a second destroy.
void destroy_texture(SDL_Texture*& t) {
  if (t != nullptr) SDL_DestroyTexture(t);
  t = nullptr;
}

// The size is zeroed with the texture so that it can't describe a target that no longer exists.
void drop_sharp_target(HostWindow::Backend& b) {
  destroy_texture(b.gfx.sharp_target);
  b.gfx.sharp_width = 0;
  b.gfx.sharp_height = 0;
}

// Everything `open` may have made, in reverse order; used by `close` and by
// every failing step of `open`.
void tear_down(HostWindow::Backend& b) {
  close_audio_device(b);
  InputState& in = b.input;
  if (in.controller != nullptr) {
    // The gyro is switched off while the controller is still open, since the call needs a live
    // handle.
    if (in.controller_gyro) SDL_GameControllerSetSensorEnabled(in.controller, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(in.controller);
  }
  in.controller = nullptr;
  in.controller_id = -1;
  in.controller_gyro = false;
  if (in.gyro_sensor != nullptr) SDL_SensorClose(in.gyro_sensor);
  in.gyro_sensor = nullptr;
  if (b.haptics.device != nullptr) SDL_HapticClose(b.haptics.device);
  b.haptics.device = nullptr;
  if (b.menu.imgui != nullptr) {
    // The back ends' shutdown works on the current ImGui context, so this window's must be made
    // current first. It also has to run before the renderer and window below are destroyed.
    ImGui::SetCurrentContext(b.menu.imgui);
    if (b.menu.imgui_ready) {
      imgui_compat::renderer_shutdown();
      imgui_compat::platform_shutdown();
    }
    ImGui::DestroyContext(b.menu.imgui);
  }
  b.menu.imgui = nullptr;
  b.menu.imgui_ready = false;
  // Textures go before their renderer: SDL_DestroyRenderer frees the textures it still owns, which
  // would leave these pointers dangling. The renderer in turn goes before its window.
  drop_sharp_target(b);
  destroy_texture(b.hd.texture);
  destroy_texture(b.gfx.frame);
  if (b.gfx.renderer != nullptr) SDL_DestroyRenderer(b.gfx.renderer);
  b.gfx.renderer = nullptr;
  if (b.gfx.window != nullptr) SDL_DestroyWindow(b.gfx.window);
  b.gfx.window = nullptr;
}

// Step 14 of `open`: the ImGui context and both back ends, all or nothing.
bool init_imgui(HostWindow::Backend& b) {
  if (!IMGUI_CHECKVERSION()) {
    std::fprintf(stderr, "host_window: ImGui SDL2 platform initialization failed\n");
    return false;
  }
  // Remembered so that a failure can put back whatever context was current. On success the new
  // context stays current.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  b.menu.imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(b.menu.imgui);
  ImGuiIO& io = ImGui::GetIO();
  // Null file names keep ImGui from writing its own settings and log files.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  bool ok = imgui_compat::platform_init(b.gfx.window, b.gfx.renderer);
  if (!ok) {
    std::fprintf(stderr, "host_window: ImGui SDL2 platform initialization failed\n");
  } else if (!(ok = imgui_compat::renderer_init(b.gfx.renderer))) {
    std::fprintf(stderr, "host_window: ImGui SDL_Renderer2 initialization failed\n");
    // The platform half is already up here and must be undone while its context still exists.
    // `imgui_ready` is still unset, so `tear_down` would not do it.
    imgui_compat::platform_shutdown();
  }
  if (!ok) {
    ImGui::DestroyContext(b.menu.imgui);
    b.menu.imgui = nullptr;
    ImGui::SetCurrentContext(previous);
    return false;
  }
  b.menu.imgui_ready = true;
  return true;
}

// Tries up to three renderers: accelerated with vsync, accelerated without it, then software. The
// middle attempt is made only when vsync was asked for, as otherwise the first one was already
// unsynchronized. Null means that the software renderer failed as well.
SDL_Renderer* create_renderer(SDL_Window* window) {
  const bool vsync = env::on_unless_zero("KORVANE_VSYNC") && !env::on_unless_zero("KORVANE_NO_VSYNC");
  Uint32 flags = SDL_RENDERER_ACCELERATED | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0u);
  SDL_Renderer* r = SDL_CreateRenderer(window, -1, flags);
  if (r == nullptr && vsync) {
    std::fprintf(stderr,
                 "host_window: synchronized renderer unavailable; falling back to unsynchronized presentation: %s\n",
                 SDL_GetError());
    r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  }
  if (r == nullptr) {
    std::fprintf(stderr, "host_window: accelerated renderer failed: %s\n", SDL_GetError());
    r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  return r;
}

// Keeps a sensor that is already open. Sensors of other types are skipped, and having no gyro at
// all is not an error.
void open_first_gyro_sensor(InputState& in) {
  if (in.gyro_sensor != nullptr) return;
  for (int i = 0; i < SDL_NumSensors(); ++i) {
    if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
    in.gyro_sensor = SDL_SensorOpen(i);
    if (in.gyro_sensor != nullptr) {
      const char* name = SDL_SensorGetName(in.gyro_sensor);
      std::fprintf(stderr, "host_window: device gyro=%s\n", name != nullptr ? name : "available");
    }
    break;  // the first gyro only, even when it does not open
  }
}

}  // namespace

HostWindow::HostWindow() = default;

HostWindow::~HostWindow() { close(); }

bool HostWindow::is_available() { return true; }

bool HostWindow::open(int scale, int width, int height, const char* title, const char* screen, bool linear,
                      bool sharp, bool resize_driven, bool resizable) {
  // An open window is kept as it is and the new arguments are ignored; `close` first to apply
  // them.
  if (is_open()) return true;
  // 1. Arguments.
  if (scale < 2) scale = 1;
  // One bad dimension replaces both, so 320 by 0 becomes 240 by 160 rather than a mix of the two.
  if (width <= 0 || height <= 0) {
    width = 240;
    height = 160;
  }

  // 2. SDL subsystems; only video is required.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // SDL counts subsystem initializations, so the SDL_WasInit test keeps a later `open` from
    // adding another. Audio and controller failures below are only logged, and the window opens
    // without them.
    std::fprintf(stderr, "host_window: SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
    return false;
  }
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "host_window: SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
  }
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0 || SDL_WasInit(SDL_INIT_SENSOR) == 0) {
    // These hints must be in place before the controller subsystem starts, as its drivers read
    // them then. Default priority lets a value from the environment win.
    SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
      std::fprintf(stderr, "host_window: SDL controller/sensor init failed: %s\n", SDL_GetError());
    }
  }

  // 3. The record and the view.
  auto b = std::make_unique<Backend>();
  b->hd.upload_reuse = env_on_unless_exactly_zero("KORVANE_HD_UPLOAD_REUSE");
  b->hd.present_verify = env_exactly_one("KORVANE_HD_PRESENT_VERIFY");
  b->view.width = width;
  b->view.height = height;
  b->view.non_native = width != 240 || height != 160;
  b->view.resize_driven = resize_driven;
  b->view.resizable = resizable;
  // Sharp scaling overrides linear: asking for both leaves `linear` false, and the picture texture
  // is then set to nearest.
  b->view.linear = linear && !sharp;
  b->view.sharp = sharp;
  b->window.scale = scale;
  b->readout.title = title != nullptr && title[0] != '\0' ? title : "korvane";

  // 4. Touch pad and safe insets.
  b->touch.controls_enabled = env::on_unless_zero("KORVANE_TOUCH_CONTROLS");
  // The pad starts out shown whenever touch controls are enabled.
  b->touch.pad_visible = b->touch.controls_enabled;
  if (parse_safe_insets(env::value("KORVANE_SAFE_INSETS"), b->geometry.insets)) {
    b->geometry.insets_from_environment = true;
  }

  // 5. Default binds and hotkeys.
  b->input.set_defaults();

  // 6-7. The window.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");
  Uint32 window_flags = SDL_WINDOW_SHOWN;
  // A non-native or resize-driven view makes the window resizable even when the caller did not ask
  // for it.
  if (b->view.non_native || resize_driven || resizable) window_flags |= SDL_WINDOW_RESIZABLE;
  b->gfx.window = SDL_CreateWindow(b->readout.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   scale * width, scale * height, window_flags);
  if (b->gfx.window == nullptr) {
    std::fprintf(stderr, "host_window: SDL_CreateWindow failed: %s\n", SDL_GetError());
    // Nothing has been made yet that `tear_down` would have to release, so a plain return is
    // enough. The later failures must call it.
    return false;
  }

  // 8. Density.
  float ddpi = 0;
  const int display = SDL_GetWindowDisplayIndex(b->gfx.window);
  // A failed query or a density under 40 dpi is treated as unusable and replaced by 96, which
  // gives 96 / 25.4 = about 3.78 pixels per millimetre.
  if (display < 0 || SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) != 0 || ddpi < 40.0f) ddpi = 96.0f;
  b->geometry.display_px_per_mm = ddpi / 25.4f;
  b->geometry.px_per_mm = b->geometry.display_px_per_mm;
  // The override changes only `px_per_mm`; `display_px_per_mm` keeps the value taken from the
  // display.
  if (parse_touch_dpi(env::value("KORVANE_TOUCH_DPI"), &b->geometry.px_per_mm)) {
    b->geometry.density_overridden = true;
  }

  // 9-10. The renderer. SDL picks the driver (SDL_RENDER_DRIVER still wins).
  b->gfx.renderer = create_renderer(b->gfx.window);
  if (b->gfx.renderer == nullptr) {
    std::fprintf(stderr, "host_window: SDL_CreateRenderer failed: %s\n", SDL_GetError());
    tear_down(*b);
    return false;
  }
  // The flags logged are those of the renderer actually obtained, so vsync reads "no" after a
  // fallback even if it was requested.
  SDL_RendererInfo info{};
  const bool have_info = SDL_GetRendererInfo(b->gfx.renderer, &info) == 0;
  std::fprintf(stderr, "host_window: renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n",
               have_info && info.name != nullptr ? info.name : "unknown", have_info ? info.flags : 0u,
               have_info && (info.flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no",
               resize_driven ? " (adaptive)" : "", sharp ? "sharp" : b->view.linear ? "linear" : "nearest");
  log_display_mode(b->gfx.window, "open");

  // 11. Present cadence (no compositor timing on this platform).
  if (env::on_unless_zero("KORVANE_PRESENT_CADENCE")) {
    const char* dump = env::value("KORVANE_PRESENT_CADENCE_DUMP");
    b->cadence.enable(SDL_GetPerformanceFrequency(),
                      dump != nullptr && dump[0] != '\0' ? dump : "_present_cadence.csv");
  }

  // 12. Logical size.
  apply_logical_size(*b);

  // 13. The frame texture.
  b->gfx.frame = create_picture_texture(b->gfx.renderer, width, height);
  if (b->gfx.frame == nullptr) {
    std::fprintf(stderr, "host_window: SDL_CreateTexture failed: %s\n", SDL_GetError());
    tear_down(*b);
    return false;
  }
  // Set on the texture itself because the quality hint follows the raw `linear` argument, which
  // can differ from the view's setting when sharp is on.
  SDL_SetTextureScaleMode(b->gfx.frame, scale_mode(b->view.linear));

  // 14. Dear ImGui.
  if (!init_imgui(*b)) {
    tear_down(*b);
    return false;
  }

  // 15. Game controller and device gyro.
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    // Stops at the first controller that opens; one that fails lets the search go on to the next
    // index.
    if (open_game_controller(*b, i)) break;
  }
  open_first_gyro_sensor(b->input);

  // 16. Sound.
  open_audio_device(*b);

  // 17. Colour table: the screen argument, then KORVANE_SCREEN.
  runtime::ColorSettings colors;
  colors.kind = runtime::ScreenKind::Raw;
  colors.strength = -1.0;
  colors.target_gamut = 0;
  if (screen != nullptr) runtime::screen_kind_from_name(screen, colors.kind);
  // Applied after the argument, so a screen name it recognizes in the environment takes
  // precedence.
  if (const char* env_screen = env::value("KORVANE_SCREEN")) runtime::screen_kind_from_name(env_screen, colors.kind);
  b->color = std::make_unique<runtime::ColorLut>(colors);
  // An identity table changes no colours, so the packed form is not built for it.
  if (!b->color->identity) b->packed_color = pack_color_table(*b->color);

  // 18. Open.
  backend_ = std::move(b);
  // From here on the window owns the record. Every earlier return leaves `backend_` and `open_`
  // untouched.
  open_ = true;
  g_haptic_window = this;
  return true;
}

// Also run by the destructor, and harmless to repeat: without a record it only resets the flag.
// The cadence samples live in the record, so they are dumped before it is reset.
void HostWindow::close() {
  if (backend_ == nullptr) {
    open_ = false;
    return;
  }
  Backend& b = *backend_;
  if (b.cadence.enabled() && b.cadence.count() > 0) dump_cadence(b.cadence);
  tear_down(b);
  if (g_haptic_window == this) g_haptic_window = nullptr;
  backend_.reset();
  open_ = false;
}

void HostWindow::set_title(const char* title) {
  Backend* b = backend();
  if (b == nullptr || title == nullptr) return;
  // Kept as well as shown, because `set_fps_readout` puts this title back when the readout is
  // turned off.
  b->readout.title = title;
  SDL_SetWindowTitle(b->gfx.window, title);
}

// Changes the size of the picture, not of the OS window; the next `adjust_scale` that takes effect
// uses the new size. An unchanged size succeeds without touching the texture.
bool HostWindow::set_surface_size(int width, int height) {
  Backend* b = backend();
  if (b == nullptr || width <= 0 || height <= 0) return false;
  if (width == b->view.width && height == b->view.height) return true;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, b->view.linear ? "linear" : "nearest");
  // The new texture is made before the old one is dropped, so a failure returns with the old
  // picture and view size intact.
  SDL_Texture* t = create_picture_texture(b->gfx.renderer, width, height);
  if (t == nullptr) {
    std::fprintf(stderr, "host_window: dynamic SDL_CreateTexture failed: %s\n", SDL_GetError());
    return false;
  }
  SDL_SetTextureScaleMode(t, scale_mode(b->view.linear));
  destroy_texture(b->gfx.frame);
  drop_sharp_target(*b);
  b->gfx.frame = t;
  b->view.width = width;
  b->view.height = height;
  b->view.non_native = width != 240 || height != 160;
  // A view that stops or starts being native changes who lays it out; SDL's
  // logical scaling must not stay under the window's own layout.
  apply_logical_size(*b);
  return true;
}

// Uses the forced size if both its numbers are positive, then the window size, then the renderer's
// output size. On false the caller's values are left unwritten; either pointer may be null.
bool HostWindow::drawable_size(int* width, int* height) {
  Backend* b = backend();
  if (b == nullptr) return false;
  Geometry& g = b->geometry;
  if (!g.forced_drawable_read) {
    // The environment is read once per record, on the first call, whether or not it holds a usable
    // size.
    g.forced_drawable_read = true;
    parse_forced_drawable(env::value("KORVANE_FORCE_DRAWABLE"), &g.forced_width, &g.forced_height);
  }
  int w = 0, h = 0;
  if (g.forced_width > 0 && g.forced_height > 0) {
    w = g.forced_width;
    h = g.forced_height;
  } else {
    SDL_GetWindowSize(b->gfx.window, &w, &h);
    if (w <= 0 || h <= 0) {
      w = h = 0;
      if (SDL_GetRendererOutputSize(b->gfx.renderer, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    }
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return true;
}

void HostWindow::set_fullscreen(int mode) {
  Backend* b = backend();
  if (b == nullptr) return;
  // Out-of-range modes are pulled in, so -1 means windowed and 5 means exclusive fullscreen.
  mode = std::clamp(mode, 0, 2);
  if (mode == b->window.fullscreen) return;
  const Uint32 flags = mode == 2 ? SDL_WINDOW_FULLSCREEN : mode == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0u;
  // The stored mode changes only once SDL has accepted the switch, so `fullscreen` keeps reporting
  // the mode in effect and a failed request can be tried again.
  if (SDL_SetWindowFullscreen(b->gfx.window, flags) != 0) return;
  b->window.fullscreen = mode;
  log_display_mode(b->gfx.window,
                   mode == 2 ? "fullscreen-exclusive" : mode == 1 ? "fullscreen-borderless" : "windowed");
}

int HostWindow::fullscreen() const {
  const Backend* b = backend();
  return b != nullptr ? b->window.fullscreen : 0;
}

void HostWindow::adjust_scale(int step) {
  Backend* b = backend();
  if (b == nullptr || b->window.fullscreen != 0) return;
  // Steps from the stored scale, not from the window's present size. At scale 3 with a 240x160
  // view, a step of 1 gives 960x640 even if the window had been resized to 1000x700.
  const int scale = std::clamp(b->window.scale + step, 1, 8);
  if (scale == b->window.scale) return;
  b->window.scale = scale;
  SDL_SetWindowSize(b->gfx.window, scale * b->view.width, scale * b->view.height);
  SDL_SetWindowPosition(b->gfx.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

bool HostWindow::set_window_size(int width, int height) {
  Backend* b = backend();
  // Refuses anything under 240x160, and any size while fullscreen. The stored scale is left alone.
  if (b == nullptr || width < 240 || height < 160 || b->window.fullscreen != 0) return false;
  SDL_SetWindowSize(b->gfx.window, width, height);
  SDL_SetWindowPosition(b->gfx.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  return true;
}

int HostWindow::window_scale() const {
  const Backend* b = backend();
  return b != nullptr ? b->window.scale : 1;
}

void HostWindow::set_volume(int volume) {
  Backend* b = backend();
  // Held as a percentage from 0 to 100; the getter answers 100 when there is no window.
  if (b != nullptr) b->window.volume = std::clamp(volume, 0, 100);
}

int HostWindow::volume() const {
  const Backend* b = backend();
  return b != nullptr ? b->window.volume : 100;
}

void HostWindow::set_linear_filter(bool on) {
  Backend* b = backend();
  if (b == nullptr) return;
  if (on) {
    // Linear and sharp exclude each other, so turning linear on drops sharp and its target.
    // Turning linear off does not bring sharp back.
    b->view.sharp = false;
    drop_sharp_target(*b);
  }
  b->view.linear = on;
  if (b->gfx.frame != nullptr) SDL_SetTextureScaleMode(b->gfx.frame, scale_mode(on));
}

bool HostWindow::linear_filter() const {
  const Backend* b = backend();
  return b != nullptr && b->view.linear;
}

void HostWindow::set_resize_driven_view(bool on) {
  Backend* b = backend();
  if (b == nullptr) return;
  b->view.resize_driven = on;
  // Turning the mode off does not by itself lock the window: a non-native view, or one opened as
  // resizable, stays resizable.
  const bool resizable = on || b->view.non_native || b->view.resizable;
  SDL_SetWindowResizable(b->gfx.window, resizable ? SDL_TRUE : SDL_FALSE);
  apply_logical_size(*b);
}

void HostWindow::set_runtime_ui(OstrikRuntimeUi* menu) {
  // Only the pointer is stored and `tear_down` does not free it, so the menu must outlive its use
  // by this window.
  if (Backend* b = backend()) b->menu.menu = menu;
}

void HostWindow::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  Backend* b = backend();
  if (b == nullptr) return;
  // The array order is left, right, top, bottom.
  b->geometry.margins[0] = left;
  b->geometry.margins[1] = right;
  b->geometry.margins[2] = top;
  b->geometry.margins[3] = bottom;
}

void HostWindow::set_host_overlay(void (*overlay)(HostOverlay*)) {
  if (Backend* b = backend()) b->geometry.overlay = overlay;
}

float HostWindow::px_per_mm() const {
  const Backend* b = backend();
  // Without a window this is the 96 dpi density, 96 / 25.4, the same fallback `open` uses.
  return b != nullptr ? b->geometry.px_per_mm : 3.7795277f;
}

void HostWindow::set_presentation_anchor_top(bool on) {
  if (Backend* b = backend()) b->geometry.anchor_top = on;
}

void HostWindow::set_fps_readout(bool on) {
  Backend* b = backend();
  // Repeating the current state returns early, so it doesn't restart a count in progress. A real
  // change starts from zero.
  if (b == nullptr || b->readout.on == on) return;
  b->readout.on = on;
  b->readout.window_start = 0;
  b->readout.presents = 0;
  if (!on) SDL_SetWindowTitle(b->gfx.window, b->readout.title.c_str());
}

bool HostWindow::fps_readout() const {
  const Backend* b = backend();
  return b != nullptr && b->readout.on;
}

// Blocks until the app returns to the foreground (true) or is told to end (false). Every other
// event taken meanwhile is discarded, including finger lifts, which is why the touches are
// cancelled and their slots emptied before the wait.
bool HostWindow::wait_for_foreground() {
  Backend* b = backend();
  if (b == nullptr) return false;
  std::fprintf(stderr, "host_window: %s\n", "background \xE2\x80\x94 emulation suspended");
  pause_audio_for_background(*b);
  TouchHub::instance().cancel_all(touch_clock_ms());
  for (TouchSlot& slot : b->touch.slots) slot = TouchSlot{};
  SDL_Event event;
  for (;;) {
    // A failed wait counts as termination, which keeps an SDL error from spinning this loop.
    if (SDL_WaitEvent(&event) == 0 || event.type == SDL_QUIT || event.type == SDL_APP_TERMINATING) {
      std::fprintf(stderr, "host_window: %s\n", "terminated while suspended");
      return false;
    }
    if (event.type == SDL_APP_DIDENTERFOREGROUND) {
      b->geometry.in_background = false;
      resume_audio_after_background(*b);
      std::fprintf(stderr, "host_window: %s\n", "foreground \xE2\x80\x94 emulation resumed");
      return true;
    }
  }
}

void HostWindow::service_events() {
  // Gathers pending events into SDL's queue without taking any out, so they remain there for the
  // next reader.
  if (is_open()) SDL_PumpEvents();
}

void HostWindow::haptic_pulse(int ms, float strength) {
  Backend* b = backend();
  if (b == nullptr || ms <= 0) return;
  Haptics& h = b->haptics;
  // The device is looked for once, on the first pulse. A failure is remembered too, so later
  // pulses neither search nor log again.
  if (!h.tried) {
    h.tried = true;
    if (SDL_WasInit(SDL_INIT_HAPTIC) == 0) SDL_InitSubSystem(SDL_INIT_HAPTIC);
    if (SDL_NumHaptics() > 0) {
      h.device = SDL_HapticOpen(0);
      // A device that can't do simple rumble is closed again and treated as absent.
      if (h.device != nullptr && SDL_HapticRumbleInit(h.device) != 0) {
        SDL_HapticClose(h.device);
        h.device = nullptr;
      }
    }
    std::fprintf(stderr, "host_window: haptics %s\n", h.device != nullptr ? "available" : "unavailable");
  }
  if (h.device != nullptr) SDL_HapticRumblePlay(h.device, std::clamp(strength, 0.0f, 1.0f), static_cast<Uint32>(ms));
}

// Lets code without a window pointer ask for a pulse; it does nothing while no window is
// registered.
void host_haptic_pulse(int ms, float strength) {
  if (g_haptic_window != nullptr) g_haptic_window->haptic_pulse(ms, strength);
}

}  // namespace korvane
