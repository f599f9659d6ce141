// The touch records the whole touch layer exchanges, and the recognizer that
// turns the events of up to ten pointers into gestures. The recognizer has
// no lock and no clock: the touch hub owns the one instance and calls it
// under its own mutex with each event and the passing time.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

enum class TouchPhase : uint8_t { Down = 0, Move = 1, Up = 2, Cancel = 3 };
enum class TouchSource : uint8_t { Finger = 0, Mouse = 1, Tcp = 2 };
enum class GestureKind : uint8_t {
  Tap = 0,
  LongPress = 1,
  DragBegin = 2,
  DragMove = 3,
  DragEnd = 4,
  Swipe = 5,
  TwoFingerTap = 6,
  ThreeFingerTap = 7,
  Back = 8,
  Cancel = 9,
};
enum class SwipeDirection : uint8_t { None = 0, Left = 1, Right = 2, Up = 3, Down = 4 };

// JSON names; "unknown" for a value outside the enumeration.
const char* touch_phase_name(TouchPhase phase);
const char* gesture_kind_name(GestureKind kind);
const char* touch_source_name(TouchSource source);
const char* swipe_direction_name(SwipeDirection direction);  // "none" outside 1..4

struct TouchEvent {
  uint64_t seq = 0;    // numbered by the hub from 1
  uint32_t t_ms = 0;
  uint64_t frame = 0;  // guest frame of the drain that handed it out
  int32_t pointer = 0;
  TouchPhase phase = TouchPhase::Down;
  TouchSource source = TouchSource::Finger;
  float dx = 0, dy = 0;  // drawable pixels
  float vx = 0, vy = 0;  // view coordinates
  bool in_view = false;
};

struct Gesture {
  uint64_t seq = 0;
  GestureKind kind = GestureKind::Tap;
  int32_t pointer = 0;
  uint32_t t_ms = 0;
  uint64_t frame = 0;
  float x = 0, y = 0;
  float start_x = 0, start_y = 0;
  float drawable_x = 0, drawable_y = 0;
  float start_drawable_x = 0, start_drawable_y = 0;
  float velocity_x = 0, velocity_y = 0;  // view units per second
  uint32_t duration_ms = 0;
  SwipeDirection swipe = SwipeDirection::None;
  uint8_t fingers = 1;
  bool start_in_view = false;
  TouchSource source = TouchSource::Finger;
};

struct TouchPointSnapshot {
  int32_t pointer = 0;
  float x = 0, y = 0;
  float drawable_x = 0, drawable_y = 0;
  float start_x = 0, start_y = 0;
  uint32_t down_ms = 0;
  bool moved = false;
  bool long_pressed = false;
};

struct GestureConfig {
  float px_per_mm = 6.0f;
  float view_per_drawable = 0.25f;
  float slop_mm = 2.5f;
  uint32_t reserved_ms = 350;
  uint32_t long_press_ms = 450;
  float swipe_min_mm = 8.0f;
  float swipe_min_mm_per_s = 120.0f;
  uint32_t multi_gap_ms = 200;
  uint32_t multi_tap_max_ms = 450;
};

class GestureRecognizer {
 public:
  static constexpr int kPointers = 10;
  static constexpr int kHistory = 6;

  struct Pointer {
    bool active = false;
    int32_t id = 0;
    uint8_t source = 0;
    float start_dx = 0, start_dy = 0, start_vx = 0, start_vy = 0;
    float dx = 0, dy = 0, vx = 0, vy = 0;
    bool start_in_view = false;
    uint32_t down_ms = 0, last_ms = 0;
    bool moved = false, dragging = false, long_pressed = false;
    float hist_x[kHistory] = {}, hist_y[kHistory] = {};
    uint32_t hist_t[kHistory] = {};
    int32_t history_count = 0;
    int32_t history_index = 0;
  };

  GestureConfig config;

  Pointer* find(int32_t id);
  Pointer* allocate(int32_t id);
  int active_count() const;
  void snapshot(std::vector<TouchPointSnapshot>& list) const;
  Gesture make(const Pointer& p, GestureKind kind, uint32_t t_ms) const;

  // Each appends the gestures it produced to `out`.
  void on_event(const TouchEvent& e, std::vector<Gesture>& out);
  void advance(uint32_t now_ms, std::vector<Gesture>& out);
  void cancel_all(uint32_t now_ms, std::vector<Gesture>& out);
  // Every pointer released and the sequence ended, no gesture made.
  void clear();

 private:
  void up(Pointer& p, const TouchEvent& e, std::vector<Gesture>& out);
  void end_sequence_if_idle();

  Pointer pointers_[kPointers];
  bool sequence_active_ = false;
  uint32_t sequence_start_ms_ = 0;
  int32_t max_fingers_ = 0;
  bool disqualified_ = false;
  bool multi_ = false;
};

}  // namespace korvane
