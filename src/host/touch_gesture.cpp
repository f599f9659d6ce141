/*
 * Turns a stream of touch events into gestures, keeping one slot per finger and a few flags for
 * the whole sequence, which runs from the first finger down to the last one up. A single finger
 * yields a tap, a long press or a drag, the latter perhaps ending in a swipe. Once a second finger
 * joins, single-finger gestures stop until every finger has lifted, and a multi-finger tap may
 * follow. Long presses come from the regular time calls, not from events, so those must keep
 * coming while a finger rests.
 */
#include "host/touch_gesture.h"

#include <cmath>

namespace korvane {

namespace {

constexpr uint32_t kVelocityWindowMs = 100;

}  // namespace

const char* touch_phase_name(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::Down: return "down";
    case TouchPhase::Move: return "move";
    case TouchPhase::Up: return "up";
    case TouchPhase::Cancel: return "cancel";
  }
  return "unknown";
}

const char* gesture_kind_name(GestureKind kind) {
  // Indexed by the enumeration's value, so the order must follow GestureKind.
  static const char* const kNames[] = {"tap",      "long_press",     "drag_begin",       "drag_move", "drag_end",
                                       "swipe",    "two_finger_tap", "three_finger_tap", "back",      "cancel"};
  const auto i = static_cast<unsigned>(kind);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "unknown";
}

const char* touch_source_name(TouchSource source) {
  switch (source) {
    case TouchSource::Finger: return "finger";
    case TouchSource::Mouse: return "mouse";
    case TouchSource::Tcp: return "tcp";
  }
  return "unknown";
}

const char* swipe_direction_name(SwipeDirection direction) {
  switch (direction) {
    case SwipeDirection::Left: return "left";
    case SwipeDirection::Right: return "right";
    case SwipeDirection::Up: return "up";
    case SwipeDirection::Down: return "down";
    default: return "none";
  }
}

GestureRecognizer::Pointer* GestureRecognizer::find(int32_t id) {
  for (Pointer& p : pointers_) {
    // The active test is needed because a cleared slot has id 0, which is also a valid pointer id.
    if (p.active && p.id == id) return &p;
  }
  return nullptr;
}

// Returns the existing slot when the id is already down, and null when all slots are taken. In the
// latter case the Down is dropped, and the finger's later events find no slot and are ignored.
GestureRecognizer::Pointer* GestureRecognizer::allocate(int32_t id) {
  if (Pointer* p = find(id)) return p;
  for (Pointer& p : pointers_) {
    if (!p.active) {
      p = Pointer{};
      p.active = true;
      p.id = id;
      return &p;
    }
  }
  return nullptr;
}

int GestureRecognizer::active_count() const {
  int n = 0;
  for (const Pointer& p : pointers_) n += p.active ? 1 : 0;
  return n;
}

void GestureRecognizer::snapshot(std::vector<TouchPointSnapshot>& list) const {
  list.clear();
  for (const Pointer& p : pointers_) {
    if (!p.active) continue;
    TouchPointSnapshot s;
    s.pointer = p.id;
    s.x = p.vx;
    s.y = p.vy;
    s.drawable_x = p.dx;
    s.drawable_y = p.dy;
    s.start_x = p.start_vx;
    s.start_y = p.start_vy;
    s.down_ms = p.down_ms;
    s.moved = p.moved;
    s.long_pressed = p.long_pressed;
    list.push_back(s);
  }
}

Gesture GestureRecognizer::make(const Pointer& p, GestureKind kind, uint32_t t_ms) const {
  Gesture g;
  g.kind = kind;
  g.pointer = p.id;
  g.t_ms = t_ms;
  g.x = p.vx;
  g.y = p.vy;
  g.start_x = p.start_vx;
  g.start_y = p.start_vy;
  g.drawable_x = p.dx;
  g.drawable_y = p.dy;
  g.start_drawable_x = p.start_dx;
  g.start_drawable_y = p.start_dy;
  // Unsigned subtraction stays right when the millisecond clock wraps between the two times.
  g.duration_ms = t_ms - p.down_ms;
  g.fingers = 1;
  g.start_in_view = p.start_in_view;
  g.source = static_cast<TouchSource>(p.source);
  return g;
}

// Leaves `max_fingers_` and `disqualified_` alone, as the next first Down sets both.
void GestureRecognizer::end_sequence_if_idle() {
  if (active_count() != 0) return;
  sequence_active_ = false;
  multi_ = false;
}

void GestureRecognizer::on_event(const TouchEvent& e, std::vector<Gesture>& out) {
  if (e.phase == TouchPhase::Down) {
    Pointer* p = allocate(e.pointer);
    if (p == nullptr) return;
    p->source = static_cast<uint8_t>(e.source);
    p->start_in_view = e.in_view;
    p->start_dx = p->dx = e.dx;
    p->start_dy = p->dy = e.dy;
    p->start_vx = p->vx = e.vx;
    p->start_vy = p->vy = e.vy;
    p->down_ms = p->last_ms = e.t_ms;
    p->hist_x[0] = e.dx;
    p->hist_y[0] = e.dy;
    p->hist_t[0] = e.t_ms;
    p->history_count = 1;
    p->history_index = 0;
    const int n = active_count();
    if (!sequence_active_) {
      sequence_active_ = true;
      sequence_start_ms_ = e.t_ms;
      max_fingers_ = 1;
      disqualified_ = false;
      multi_ = false;
    } else if (n >= 2) {
      // Only the change from one finger to several cancels; a third finger finds nothing left to
      // cancel.
      if (!multi_) {
        // A second finger turns a drag or a held press into a multi-finger touch.
        for (Pointer& other : pointers_) {
          if (!other.active || &other == p) continue;
          if (other.dragging || other.long_pressed) out.push_back(make(other, GestureKind::Cancel, e.t_ms));
          other.dragging = false;
        }
      }
      multi_ = true;
      // Measured from the first finger, so with the default of 200 ms a third finger at 250 ms
      // spoils the tap even if the second came at 150.
      if (e.t_ms - sequence_start_ms_ > config.multi_gap_ms) disqualified_ = true;
    }
    if (n > max_fingers_) max_fingers_ = n;
    return;
  }

  Pointer* p = find(e.pointer);
  if (p == nullptr) return;
  if (e.phase == TouchPhase::Cancel) {
    // In a multi-finger touch the Cancel was already sent when the second finger landed.
    if (!multi_ && (p->dragging || p->long_pressed)) out.push_back(make(*p, GestureKind::Cancel, e.t_ms));
    *p = Pointer{};
    end_sequence_if_idle();
    return;
  }

  p->dx = e.dx;
  p->dy = e.dy;
  p->vx = e.vx;
  p->vy = e.vy;
  p->last_ms = e.t_ms;
  // A ring of the last six samples; the newest is at `history_index` and overwrites the oldest.
  p->history_index = (p->history_index + 1) % kHistory;
  p->hist_x[p->history_index] = e.dx;
  p->hist_y[p->history_index] = e.dy;
  p->hist_t[p->history_index] = e.t_ms;
  if (p->history_count < kHistory) ++p->history_count;

  const float ddx = p->dx - p->start_dx, ddy = p->dy - p->start_dy;
  if (!p->moved) {
    const float slop = config.slop_mm * config.px_per_mm;
    // Compares squares to avoid a root. With the defaults the slop is 2.5 * 6 = 15 pixels, so a
    // move of (12, 9), exactly 15 long, does not count yet.
    if (ddx * ddx + ddy * ddy > slop * slop) {
      p->moved = true;
      disqualified_ = true;
    }
  }
  // A press already reported as long never becomes a drag, however far the finger then moves.
  if (p->moved && !multi_ && !p->long_pressed) {
    // This also runs for an Up, so a finger whose first movement arrives with its release still
    // gets a DragBegin before the DragEnd.
    if (!p->dragging) {
      out.push_back(make(*p, GestureKind::DragBegin, e.t_ms));
      p->dragging = true;
    } else if (e.phase == TouchPhase::Move) {
      out.push_back(make(*p, GestureKind::DragMove, e.t_ms));
    }
  }
  if (e.phase == TouchPhase::Up) up(*p, e, out);
}

void GestureRecognizer::up(Pointer& p, const TouchEvent& e, std::vector<Gesture>& out) {
  if (!multi_) {
    if (p.dragging) {
      // Release velocity over the samples of the last 100 ms.
      int oldest = p.history_index;
      for (int k = 1; k < p.history_count; ++k) {
        const int i = (p.history_index - k + kHistory) % kHistory;
        // Samples get older as k grows, so the first one outside the window ends the search.
        if (e.t_ms - p.hist_t[i] > kVelocityWindowMs) break;
        oldest = i;
      }
      float vx = 0, vy = 0;
      const uint32_t dt = e.t_ms - p.hist_t[oldest];
      // When no earlier sample is recent enough, `oldest` is the release itself and the velocity
      // stays 0. Otherwise 20 pixels in 50 ms give 400 pixels per second.
      if (dt != 0) {
        vx = (p.dx - p.hist_x[oldest]) * 1000.0f / static_cast<float>(dt);
        vy = (p.dy - p.hist_y[oldest]) * 1000.0f / static_cast<float>(dt);
      }
      Gesture end = make(p, GestureKind::DragEnd, e.t_ms);
      end.velocity_x = vx * config.view_per_drawable;
      end.velocity_y = vy * config.view_per_drawable;
      out.push_back(end);
      const float ddx = p.dx - p.start_dx, ddy = p.dy - p.start_dy;
      const float distance = std::sqrt(ddx * ddx + ddy * ddy);
      const float speed = std::sqrt(vx * vx + vy * vy);
      // One axis must be at least twice the other: (60, 30) has a clear direction, (60, 40) has
      // none.
      const bool dominant = std::fabs(ddy) >= 2 * std::fabs(ddx) || std::fabs(ddx) >= 2 * std::fabs(ddy);
      // Distance and speed are in drawable pixels; the defaults ask for 48 pixels and 720 pixels
      // per second.
      if (distance >= config.swipe_min_mm * config.px_per_mm &&
          speed >= config.swipe_min_mm_per_s * config.px_per_mm && dominant) {
        // The swipe follows the DragEnd and does not replace it, carrying the same positions and
        // velocity.
        Gesture swipe = end;
        swipe.kind = GestureKind::Swipe;
        if (std::fabs(ddx) > std::fabs(ddy)) {
          swipe.swipe = ddx < 0 ? SwipeDirection::Left : SwipeDirection::Right;
        } else {
          swipe.swipe = ddy < 0 ? SwipeDirection::Up : SwipeDirection::Down;
        }
        out.push_back(swipe);
      }
    } else if (!p.moved && !p.long_pressed) {
      out.push_back(make(p, GestureKind::Tap, e.t_ms));
    }
  }
  // The slot must be cleared before counting the fingers still down, so a copy is kept to build
  // the multi-finger tap from.
  const Pointer released = p;
  p = Pointer{};
  if (active_count() != 0) return;
  // Reported once, by the last finger to lift, and only if no finger moved past the slop and all
  // came down in time.
  if (multi_ && !disqualified_ && e.t_ms - sequence_start_ms_ <= config.multi_tap_max_ms) {
    // Uses the most fingers that were down together, not the number left at the end; four or more
    // also count as a three-finger tap.
    Gesture g = make(released, max_fingers_ >= 3 ? GestureKind::ThreeFingerTap : GestureKind::TwoFingerTap, e.t_ms);
    g.fingers = static_cast<uint8_t>(max_fingers_);
    g.duration_ms = e.t_ms - sequence_start_ms_;
    out.push_back(g);
  }
  sequence_active_ = false;
  multi_ = false;
}

// Reports each long press once, as soon as the time reached is late enough; `long_pressed` then
// also keeps the release from counting as a tap.
void GestureRecognizer::advance(uint32_t now_ms, std::vector<Gesture>& out) {
  if (multi_) return;
  for (Pointer& p : pointers_) {
    if (!p.active || p.moved || p.long_pressed) continue;
    // A down stamped after `now` (another clock) is not held yet.
    const int64_t held = static_cast<int64_t>(now_ms) - static_cast<int64_t>(p.down_ms);
    if (held < 0 || static_cast<uint64_t>(held) < config.long_press_ms) continue;
    p.long_pressed = true;
    Gesture g = make(p, GestureKind::LongPress, now_ms);
    g.duration_ms = now_ms - p.down_ms;
    out.push_back(g);
  }
}

void GestureRecognizer::cancel_all(uint32_t now_ms, std::vector<Gesture>& out) {
  for (Pointer& p : pointers_) {
    if (!p.active) continue;
    // Only a gesture already announced needs a Cancel; a finger that has merely touched down
    // disappears silently.
    if (!multi_ && (p.dragging || p.long_pressed)) out.push_back(make(p, GestureKind::Cancel, now_ms));
  }
  clear();
}

void GestureRecognizer::clear() {
  for (Pointer& p : pointers_) p = Pointer{};
  sequence_active_ = false;
  multi_ = false;
}

}  // namespace korvane
