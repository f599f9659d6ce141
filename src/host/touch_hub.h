// The one process-wide collector of touch input: events from the window,
// the debug commands and its own scripts are numbered, kept in rings for
// inspection, queued for the game and fed to the gesture recognizer; some
// gestures become host actions (the window then opens the settings menu).
// Every operation takes the hub's one mutex; the JSON writers format under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/touch_gesture.h"

namespace korvane {

// Milliseconds of a monotonic clock since the first call in the process.
uint32_t touch_clock_ms();

struct TouchPresentation {
  int32_t drawable_width = 960, drawable_height = 640;
  int32_t layout_x = 0, layout_y = 0, layout_width = 960, layout_height = 640;
  int32_t integer_scale = 4;
  int32_t view_width = 240, view_height = 160;
  uint32_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
  float px_per_mm = 6.0f;
  int32_t inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
};

struct TouchScriptStep {
  uint32_t frame = 0;  // frames after the script starts
  TouchPhase phase = TouchPhase::Down;
  int32_t pointer = 0;
  float x = 0, y = 0;
  bool drawable = false;  // x and y are drawable pixels, else view coordinates
};

struct KeySynthSample {
  uint64_t frame = 0;
  uint16_t host = 0x3FF, synth = 0x3FF, composed = 0x3FF;  // active low
};

// A list of fixed capacity that keeps its newest entries: a push over the
// limit drops the oldest in constant time.
template <typename T>
class NewestRing {
 public:
  explicit NewestRing(size_t capacity) : items_(capacity) {}
  void push(const T& v) {
    items_[(head_ + count_) % items_.size()] = v;
    if (count_ < items_.size()) {
      ++count_;
    } else {
      head_ = (head_ + 1) % items_.size();
    }
  }
  size_t size() const { return count_; }
  T& at(size_t i) { return items_[(head_ + i) % items_.size()]; }
  void clear() { head_ = count_ = 0; }
  // Oldest first into `out` (replacing its contents), then empty.
  void move_to(std::vector<T>& out) {
    out.clear();
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) out.push_back(at(i));
    clear();
  }

 private:
  std::vector<T> items_;
  size_t head_ = 0;
  size_t count_ = 0;
};

class TouchHub {
 public:
  static constexpr uint64_t kEventRing = 8192;
  static constexpr uint64_t kGestureRing = 4096;
  static constexpr uint64_t kSynthRing = 16384;
  static constexpr size_t kHostActions = 64;
  static constexpr uint32_t kClaimLongPress = 0x02;
  static constexpr uint32_t kClaimBack = 0x20;

  struct FrameBatch {
    std::vector<TouchEvent> events;
    std::vector<Gesture> gestures;
    std::vector<TouchPointSnapshot> points;
    uint32_t t_ms = 0;
  };

  TouchHub();
  static TouchHub& instance();

  void set_presentation(const TouchPresentation& p);
  TouchPresentation presentation() const;
  void set_claims(uint32_t mask);
  uint32_t claims() const;
  void set_timing(uint32_t reserved_ms, uint32_t long_press_ms);
  GestureConfig gesture_config() const;
  std::vector<TouchPointSnapshot> points() const;
  bool drawable_to_view(float x, float y, float* out_x, float* out_y) const;
  void view_to_drawable(float x, float y, float* out_x, float* out_y) const;

  void submit(TouchEvent event);
  void submit_gesture(Gesture gesture);
  void advance(uint32_t now_ms);
  void cancel_all(uint32_t now_ms);
  std::vector<Gesture> take_host_actions();
  void queue_script(std::vector<TouchScriptStep> steps);
  bool script_active() const;
  FrameBatch drain(uint64_t frame, uint32_t now_ms);
  void record_key_synth(const KeySynthSample& sample);

  std::string events_json(uint64_t since, uint64_t limit) const;
  std::string gestures_json(uint64_t since, uint64_t limit) const;
  std::string key_synth_json(uint64_t since_frame, uint64_t limit) const;
  std::string status_json() const;
  std::string diagnostics_json() const;

  void reset_for_tests();

 private:
  void update_config();
  void record_event(TouchEvent e);
  void record_gestures();
  std::string events_json_locked(uint64_t since, uint64_t limit) const;
  std::string gestures_json_locked(uint64_t since, uint64_t limit) const;
  std::string key_synth_json_locked(uint64_t since_frame, uint64_t limit) const;
  std::string status_json_locked() const;

  mutable std::mutex mutex_;
  GestureRecognizer recognizer_;
  TouchPresentation presentation_;
  uint32_t claims_ = 0;
  uint64_t next_event_ = 1;
  uint64_t next_gesture_ = 1;
  uint64_t events_total_ = 0;
  uint64_t gestures_total_ = 0;
  uint64_t synth_total_ = 0;
  std::vector<TouchEvent> event_ring_;
  std::vector<Gesture> gesture_ring_;
  std::vector<KeySynthSample> synth_ring_;
  NewestRing<TouchEvent> pending_events_;
  NewestRing<Gesture> pending_gestures_;
  NewestRing<Gesture> host_actions_;
  std::vector<Gesture> made_;  // the recognizer's output of one call, reused
  std::deque<TouchScriptStep> script_;
  bool script_started_ = false;
  uint64_t script_start_frame_ = 0;
  uint32_t script_base_ms_ = 0;
  bool script_clock_ = false;
  uint32_t script_ms_ = 0;
};

}  // namespace korvane
