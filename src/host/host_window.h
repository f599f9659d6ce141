// The game window of a windowed run: one SDL2 window with its renderer,
// streaming textures, the Dear ImGui context of the menu and overlay layer,
// the audio device, the game controller and the haptic device. The run driver
// opens it once and then, every presented frame, hands it the picture
// (`present`), the sound (`push_audio_samples`) and asks it for input
// (`pump`). All SDL state lives in the private record `Backend`
// (host/host_backend.h), which only the host folder sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct OstrikRuntimeUi;

namespace korvane {

class HostOverlay;
struct HostInput;

class HostWindow {
 public:
  struct Backend;  // defined in host/host_backend.h

  HostWindow();
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Whether this build has the window (it always has).
  static bool is_available();

  // All or nothing: a failure leaves the window closed and can be retried.
  // True at once when already open.
  bool open(int scale, int width, int height, const char* title, const char* screen, bool linear_filter,
            bool sharp_filter, bool resize_driven, bool user_resizable);
  void close();
  bool is_open() const { return open_ && backend_ != nullptr; }

  // One RGB888 picture of the current view size (or the HD surface when one
  // is offered); null is ignored.
  void present(const uint8_t* rgb);

  void set_title(const char* title);
  bool set_surface_size(int width, int height);
  bool drawable_size(int* width, int* height);
  void set_fullscreen(int mode);
  int fullscreen() const;
  void adjust_scale(int step);
  bool set_window_size(int width, int height);
  int window_scale() const;
  void set_volume(int volume);
  int volume() const;
  void set_linear_filter(bool on);
  bool linear_filter() const;
  void set_resize_driven_view(bool on);
  void set_runtime_ui(OstrikRuntimeUi* menu);
  void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);
  void set_host_overlay(void (*overlay)(HostOverlay*));
  float px_per_mm() const;
  void set_presentation_anchor_top(bool on);
  void set_fps_readout(bool on);
  bool fps_readout() const;

  // Blocks while the application is in the background; false when it must
  // quit.
  bool wait_for_foreground();
  void service_events();
  void haptic_pulse(int ms, float strength);

  // Input (host_input.cpp).
  void load_input_config(const char* folder, bool assist_default, int fast_forward_default);
  HostInput pump();
  bool assist_tools_enabled() const;
  int fast_forward_multiplier() const;

  // Sound (host_audio.cpp).
  void push_audio_samples(const int16_t* samples, size_t count);
  void set_audio_enabled(bool on);
  bool audio_enabled() const;

  // Touch pad (host_touch.cpp).
  void configure_touch(bool enabled, uint32_t claims, int pad_mode, bool emulation);
  void set_touch_config_dir(const char* folder);
  bool touch_pad_visible() const;
  void set_touch_pad_visible(bool visible);

  // The private record, for the host folder's own parts and its tests; null
  // while closed.
  Backend* backend() { return open_ ? backend_.get() : nullptr; }
  const Backend* backend() const { return open_ ? backend_.get() : nullptr; }

 private:
  bool open_ = false;
  std::unique_ptr<Backend> backend_;
};

// The open window, for the haptic pulse of game code (null when none).
extern HostWindow* g_haptic_window;

// Forwards to the open window's `haptic_pulse`; nothing without one.
void host_haptic_pulse(int ms, float strength);

}  // namespace korvane
