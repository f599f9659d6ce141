/*
 * Holds three settings as separate atomics, so they can be read and changed from different threads
 * without a lock. get_setting finds all three by key, while set_setting accepts only frame rate
 * and zoom. The values are small indices, and frame_rate_hz translates one of them into a rate.
 */
#include "game/game_settings.h"

#include <cstring>

std::atomic<int32_t> selected_resolution{0};
std::atomic<int32_t> selected_frame_rate{0};
std::atomic<int32_t> selected_camera_zoom{0};

namespace {

// Compares text, not pointers; the key must not be null, which get_setting checks first.
std::atomic<int32_t>* setting_for(const char* key) {
  if (std::strcmp(key, kResolutionKey) == 0) return &selected_resolution;
  if (std::strcmp(key, kFrameRateKey) == 0) return &selected_frame_rate;
  if (std::strcmp(key, kCameraZoomKey) == 0) return &selected_camera_zoom;
  return nullptr;
}

}  // namespace

int get_setting(const char* key, int* out) {
  if (key == nullptr || out == nullptr) return 0;
  std::atomic<int32_t>* setting = setting_for(key);
  if (setting == nullptr) return 0;
  *out = setting->load();
  return 1;
}

int set_setting(const char* key, int value) {
  if (key == nullptr) return 0;
  // Unsigned comparison: negative indices are refused with the too-large ones.
  const auto index = static_cast<unsigned>(value);
  if (std::strcmp(key, kFrameRateKey) == 0 && index <= 2) {
    selected_frame_rate.exchange(value);
    return 1;
  }
  if (std::strcmp(key, kCameraZoomKey) == 0 && index <= 3) {
    selected_camera_zoom.exchange(value);
    return 1;
  }
  // Unknown keys, indices out of range and the resolution key all end here, with nothing changed.
  return 0;
}

int frame_rate_hz() {
  switch (selected_frame_rate.load()) {
    case 1: return 60;
    case 2: return 120;
    // Index 0 has no fixed rate and gives 0.
    default: return 0;
  }
}
