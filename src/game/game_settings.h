// The game's three runtime-menu settings (output resolution, frame rate,
// camera zoom) and the callbacks the run driver's menu reaches them through.
// Each holds a choice index; the renderer reads them from its own threads,
// so they are atomics, written by exchange.
#pragma once

#include <atomic>
#include <cstdint>

// 0..4: 240x160, 1280x720, 1920x1080, 2560x1440, 3840x2160.
extern std::atomic<int32_t> selected_resolution;
// 0..2: the console's rate, 60 Hz, 120 Hz.
extern std::atomic<int32_t> selected_frame_rate;
// 0..3: 1.00x, 0.75x, 0.50x, 0.25x.
extern std::atomic<int32_t> selected_camera_zoom;

inline constexpr const char* kResolutionKey = "velt.resolution";
inline constexpr const char* kFrameRateKey = "velt.frame_rate";
inline constexpr const char* kCameraZoomKey = "velt.camera_zoom";

// 1 and the current index in *out for one of the three keys; 0 otherwise
// (also for a null key or out), leaving *out alone.
int get_setting(const char* key, int* out);

// Stores a frame-rate (0..2) or camera-zoom (0..3) index and gives 1. The
// resolution is always refused here: it needs the window.
int set_setting(const char* key, int value);

// 60 or 120 for frame-rate indices 1 and 2; 0 (the console's rate) otherwise.
int frame_rate_hz();
