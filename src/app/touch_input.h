// What a game's touch handler is handed once per guest frame (the VBlank
// input hook of a description with a touch handler; this game has none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/touch_hub.h"

namespace korvane {

struct RunState;

enum : uint32_t {
  kTouchBatchEvents = 1u << 0,    // the batch holds touch events
  kTouchBatchGestures = 1u << 1,  // the batch holds gestures
  kTouchBatchScript = 1u << 2,    // a touch script is running on the hub
};

struct TouchFrameInput {
  uint64_t frame = 0;
  uint32_t batch_flags = 0;  // kTouchBatch*
  uint16_t host_keys = 0x3FF;  // active low, 10 bits
  uint32_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
  TouchPresentation presentation;
  bool pad_visible = false;
  const TouchPointSnapshot* points = nullptr;
  size_t point_count = 0;
  const Gesture* gestures = nullptr;
  size_t gesture_count = 0;
  const TouchEvent* events = nullptr;
  size_t event_count = 0;
};

// Run set-up of a description with a touch handler: the claims, the headless
// presentation while no window exists, the VBlank input hook.
void set_up_touch_input(RunState& run);

// Without a window the hub maps through a picture four times the view size
// at 16 pixels per millimetre.
void publish_headless_touch_presentation(const RunState& run);

// The hub's JSON value for the diagnostics record.
std::string touch_diagnostics_json();

}  // namespace korvane
