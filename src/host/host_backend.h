// The window's private state record, seen only by the host folder (window,
// presentation, input, sound, touch) and its tests. Allocated by `open`,
// freed by `close`. Sound, input, touch and cadence are sub-records of their
// own so their logic tests without a window.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/color_lut.h"
#include "host/host_audio.h"
#include "host/host_binds.h"
#include "host/host_input.h"
#include "host/host_window.h"
#include "host/present_cadence.h"
#include "host/presentation_hooks.h"
#include "host/presentation_layout.h"

struct ImGuiContext;

namespace korvane {

// SDL objects of the picture.
struct WindowGfx {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* frame = nullptr;         // streaming XRGB8888, view size
  SDL_Texture* sharp_target = nullptr;  // RGBA8888 render target of the sharp scaler
  int32_t sharp_width = 0;
  int32_t sharp_height = 0;
  bool sharp_warned = false;
};

// One finger on the touch pad.
struct TouchSlot {
  int64_t finger = 0;
  float x = 0, y = 0;
  uint16_t buttons = 0;
  bool in_use = false;
  bool on_pad = false;
  bool on_toggle = false;
  bool dragging_toggle = false;
  float start_x = 0, start_y = 0;
  float grab_x = 0, grab_y = 0;
  bool to_hub = false;
};

struct TouchState {
  static constexpr int kSlots = 10;
  TouchSlot slots[kSlots];
  bool controls_enabled = false;
  bool pad_visible = false;
  bool pad_visibility_loaded = false;
  bool toggle_position_set = false;
  float toggle_x = 0, toggle_y = 0;
  std::string config_dir;
  bool game_touch = false;
  uint32_t claims = 0;
  bool mouse_emulation = false;
};

struct Geometry {
  float px_per_mm = 3.7795277f;  // 96 dpi
  float display_px_per_mm = 3.7795277f;
  bool density_overridden = false;
  int32_t insets[4] = {};   // left, top, right, bottom
  uint32_t margins[4] = {};  // left, right, top, bottom
  int32_t drawable_width = 0;
  int32_t drawable_height = 0;
  PresentationLayout layout;
  void (*overlay)(HostOverlay*) = nullptr;
  bool anchor_top = false;
  bool insets_from_environment = false;
  bool in_background = false;
  // KORVANE_FORCE_DRAWABLE, read at the first `drawable_size`.
  bool forced_drawable_read = false;
  int32_t forced_width = 0;
  int32_t forced_height = 0;
};

struct Haptics {
  SDL_Haptic* device = nullptr;
  bool tried = false;
};

// Counters of the direct-queue probe line (host_audio.cpp).
struct DirectQueueProbe {
  uint64_t pushes = 0;
  uint64_t samples = 0;
  uint64_t underruns = 0;
  size_t block_nonzero = 0;  // the current probe block
  size_t block_samples = 0;
  long double sum_squares = 0;
  int32_t peak = 0;
  uint32_t min_queue = 4294967295u;  // queued bytes since the last line
  uint32_t max_queue = 0;
};

// The audio device and what feeds it (host_audio.cpp, host_audio_device.cpp).
struct AudioState {
  SDL_AudioDeviceID device = 0;  // 0 = none: every audio call does nothing
  RabBuffer ring{};              // callback mode only
  bool ring_ready = false;       // rab_init succeeded
  SDL_mutex* mutex = nullptr;    // the ring's, shared with SDL's audio thread
  bool direct_queue = false;
  bool queue_started = false;
  int32_t output_rate = 65536;
  DirectQueueProbe probe;
  const AudioQueueCalls* queue = &kSdlAudioQueue;  // tests put a fake here
};

// Binds and hotkeys, the game controller and the gyro (host_input.cpp).
struct InputState {
  InputBinds binds;
  SDL_GameController* controller = nullptr;
  int32_t controller_id = -1;
  bool controller_gyro = false;
  SDL_Sensor* gyro_sensor = nullptr;
  bool gyro_logged = false;
  int32_t fingers_to_swallow = 0;
  uint32_t swallow_deadline = 0;

  // The defaults `open` sets: `kDefaultBinds` and the four default hotkeys.
  void set_defaults();
};

struct MenuState {
  OstrikRuntimeUi* menu = nullptr;  // borrowed
  ImGuiContext* imgui = nullptr;
  bool imgui_ready = false;
};

// The HD scene renderer's surface and the identity of its last upload.
struct HdSurface {
  SDL_Texture* texture = nullptr;  // streaming XRGB8888, nearest scaling
  PresentationSurfaceFn last_source = nullptr;  // surface function of the last upload (null: native)
  const uint8_t* last_pixels = nullptr;
  uint32_t last_width = 0;
  uint32_t last_height = 0;
  uint64_t last_revision = 0;
  bool upload_reuse = true;
  bool present_verify = false;
  uint64_t presents = 0;
  uint64_t uploads = 0;
  uint64_t reuses = 0;
  int32_t texture_width = 0;
  int32_t texture_height = 0;

  // A render-target or device reset: the next present uploads again.
  void forget_upload() { last_revision = 0; }
};

struct ViewState {
  int32_t width = 240;
  int32_t height = 160;
  bool non_native = false;
  bool resize_driven = false;
  bool resizable = false;  // the `user_resizable` argument of `open`
  bool linear = false;     // linear filtering in force
  bool sharp = false;
};

struct WindowState {
  int32_t scale = 1;
  int32_t fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
  int32_t volume = 100;
  std::vector<int16_t> volume_scratch;
};

struct FpsReadout {
  bool on = false;
  std::string title;
  uint32_t window_start = 0;  // SDL ticks; 0 = not started
  uint32_t presents = 0;
};

struct HostWindow::Backend {
  WindowGfx gfx;
  TouchState touch;
  Geometry geometry;
  Haptics haptics;
  AudioState audio;
  std::unique_ptr<runtime::ColorLut> color;
  // The table's entries as XRGB8888 words, filled straight into the
  // streaming textures (empty for the raw model).
  std::vector<uint32_t> packed_color;
  MenuState menu;
  HdSurface hd;
  ViewState view;
  InputState input;
  WindowState window;
  FpsReadout readout;
  CadenceRing cadence;
};

}  // namespace korvane
