// The gesture recognizer's rules as one table of touch sequences, each with
// the gestures it must make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/touch_gesture.h"

namespace korvane {
namespace {

// One input: an event of a pointer (drawable position, view = drawable / 4),
// or the passing of time ('a').
struct Input {
  char what;  // 'd' down, 'm' move, 'u' up, 'c' cancel, 'a' advance
  int32_t pointer;
  uint32_t t;
  float x, y;
};

// A case lists its inputs in time order and has to end with every finger lifted or cancelled,
// since the loop checks that none is left active.
struct Case {
  const char* name;
  std::vector<Input> inputs;
  std::vector<const char*> kinds;  // gesture kind names in order
};

// Gestures are collected in the order they are made. The recognizer belongs to the caller and may
// serve several runs, provided each run lifts its fingers.
std::vector<Gesture> run(GestureRecognizer& r, const std::vector<Input>& inputs) {
  std::vector<Gesture> out;
  for (const Input& in : inputs) {
    // Time passes only through advance() or an event; a resting finger needs the former to become
    // a long press.
    if (in.what == 'a') {
      r.advance(in.t, out);
      continue;
    }
    TouchEvent e;
    e.t_ms = in.t;
    e.pointer = in.pointer;
    // Every letter other than d, m and u becomes a cancel; 'a' has already been handled above.
    e.phase = in.what == 'd' ? TouchPhase::Down : in.what == 'm' ? TouchPhase::Move
              : in.what == 'u' ? TouchPhase::Up : TouchPhase::Cancel;
    e.dx = in.x;
    e.dy = in.y;
    e.vx = in.x / 4;
    e.vy = in.y / 4;
    e.in_view = true;
    r.on_event(e, out);
  }
  return out;
}

TEST(GestureRecognizer, Cases) {
  // The long press falls due at 1000 + 450 = 1450, fires once, and uses up the finger so that its
  // up makes no tap. At a slop of 15 px, 12 px is still a tap and 16 px a drag. The flick covers
  // 60 px in 50 ms, 1200 px/s, which passes both swipe limits; the diagonal one is as fast but has
  // no main direction. Fingers 250 ms apart make nothing at all, not two single taps.
  const std::vector<Case> cases = {
      {"tap at 100 ms", {{'d', 1, 1000, 100, 100}, {'u', 1, 1100, 100, 100}}, {"tap"}},
      {"long press from advance, then no tap",
       {{'d', 1, 1000, 100, 100}, {'a', 0, 1449, 0, 0}, {'a', 0, 1450, 0, 0}, {'a', 0, 1480, 0, 0},
        {'u', 1, 1500, 100, 100}},
       {"long_press"}},
      {"12 px stays a tap", {{'d', 1, 0, 100, 100}, {'m', 1, 20, 112, 100}, {'u', 1, 40, 112, 100}}, {"tap"}},
      {"16 px drags, a move per move",
       {{'d', 1, 0, 100, 100}, {'m', 1, 20, 116, 100}, {'m', 1, 300, 118, 100}, {'m', 1, 600, 120, 100},
        {'u', 1, 900, 120, 100}},
       {"drag_begin", "drag_move", "drag_move", "drag_end"}},
      {"60 px in 50 ms swipes right", {{'d', 1, 0, 100, 100}, {'u', 1, 50, 160, 100}},
       {"drag_begin", "drag_end", "swipe"}},
      {"a diagonal flick is no swipe", {{'d', 1, 0, 100, 100}, {'u', 1, 50, 160, 160}}, {"drag_begin", "drag_end"}},
      {"two fingers 150 ms apart",
       {{'d', 1, 0, 100, 100}, {'d', 2, 150, 200, 100}, {'u', 1, 300, 100, 100}, {'u', 2, 400, 200, 100}},
       {"two_finger_tap"}},
      {"two fingers 250 ms apart",
       {{'d', 1, 0, 100, 100}, {'d', 2, 250, 200, 100}, {'u', 1, 300, 100, 100}, {'u', 2, 400, 200, 100}},
       {}},
      {"three fingers",
       {{'d', 1, 0, 10, 10}, {'d', 2, 20, 30, 10}, {'d', 3, 40, 50, 10}, {'u', 1, 100, 10, 10},
        {'u', 2, 110, 30, 10}, {'u', 3, 120, 50, 10}},
       {"three_finger_tap"}},
      {"a second finger cancels a drag, no drag end",
       {{'d', 1, 0, 100, 100}, {'m', 1, 20, 140, 100}, {'d', 2, 60, 300, 100}, {'m', 1, 80, 180, 100},
        {'u', 1, 100, 180, 100}, {'u', 2, 120, 300, 100}},
       {"drag_begin", "cancel"}},
      {"a cancel after a long press", {{'d', 1, 0, 0, 0}, {'a', 0, 450, 0, 0}, {'c', 1, 500, 0, 0}},
       {"long_press", "cancel"}},
      {"events of unknown pointers", {{'m', 7, 0, 0, 0}, {'u', 7, 10, 0, 0}, {'c', 7, 20, 0, 0}}, {}},
  };
  for (const Case& c : cases) {
    // Each case gets its own recognizer, so no finger or sample carries over.
    GestureRecognizer r;  // 6 px/mm: slop 15 px, swipe 48 px and 720 px/s
    r.config.px_per_mm = 6.0f;
    const std::vector<Gesture> out = run(r, c.inputs);
    std::vector<std::string> got;
    for (const Gesture& g : out) got.push_back(gesture_kind_name(g.kind));
    EXPECT_EQ(got, std::vector<std::string>(c.kinds.begin(), c.kinds.end())) << c.name;
    EXPECT_EQ(r.active_count(), 0) << c.name;
  }
}

TEST(GestureRecognizer, GestureFields) {
  GestureRecognizer r;
  r.config.px_per_mm = 6.0f;
  // A fast release without any move still makes begin, end and swipe, so the swipe is the third
  // gesture.
  std::vector<Gesture> out = run(r, {{'d', 1, 0, 100, 100}, {'u', 1, 50, 160, 100}});
  ASSERT_EQ(out.size(), 3u);
  const Gesture& swipe = out[2];
  EXPECT_EQ(swipe.swipe, SwipeDirection::Right);
  // 60 px in 50 ms is 1200 drawable px/s; a quarter of that, 300, is the speed in view units.
  EXPECT_FLOAT_EQ(swipe.velocity_x, 1200.0f * 0.25f);  // view units per second
  EXPECT_EQ(swipe.duration_ms, 50u);
  EXPECT_FLOAT_EQ(swipe.start_drawable_x, 100.0f);
  EXPECT_FLOAT_EQ(swipe.drawable_x, 160.0f);
  // The plain x is the end position in view units: 160 / 4 = 40.
  EXPECT_FLOAT_EQ(swipe.x, 40.0f);

  // The duration runs from the first finger down to the last one up, 1400 - 1000 = 400, not from
  // the second finger at 1150.
  out = run(r, {{'d', 1, 1000, 0, 0}, {'d', 2, 1150, 0, 0}, {'u', 1, 1300, 0, 0}, {'u', 2, 1400, 0, 0}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].fingers, 2);
  EXPECT_EQ(out[0].pointer, 2);  // the last one lifted
  EXPECT_EQ(out[0].duration_ms, 400u);

  // Velocity over the last 100 ms only: the slow start does not count.
  out = run(r, {{'d', 1, 0, 0, 0}, {'m', 1, 500, 20, 0}, {'m', 1, 950, 30, 0}, {'u', 1, 1000, 80, 0}});
  ASSERT_EQ(out.size(), 4u);  // begin, move, end, swipe
  ASSERT_EQ(out[2].kind, GestureKind::DragEnd);
  EXPECT_FLOAT_EQ(out[2].velocity_x, (80.0f - 30.0f) * 1000.0f / 50.0f * 0.25f);
}

TEST(GestureRecognizer, SlotsAndNames) {
  GestureRecognizer r;
  std::vector<Gesture> out;
  for (int i = 0; i < 11; ++i) {
    TouchEvent e;
    e.pointer = i;
    e.t_ms = 0;
    // No phase is set, so this relies on a new TouchEvent being a down.
    r.on_event(e, out);
  }
  EXPECT_EQ(r.active_count(), 10);  // the eleventh finger is ignored
  std::vector<TouchPointSnapshot> points;
  r.snapshot(points);
  ASSERT_EQ(points.size(), 10u);
  EXPECT_EQ(points[9].pointer, 9);
  // Fingers that have neither dragged nor made a long press end silently; a cancel gesture is made
  // only when something had already been reported.
  r.cancel_all(5, out);
  EXPECT_EQ(r.active_count(), 0);
  EXPECT_TRUE(out.empty());

  // Values outside the enums must still give a printable name, since these names go into the JSON
  // texts.
  EXPECT_STREQ(gesture_kind_name(static_cast<GestureKind>(10)), "unknown");
  EXPECT_STREQ(touch_phase_name(static_cast<TouchPhase>(4)), "unknown");
  EXPECT_STREQ(gesture_kind_name(GestureKind::ThreeFingerTap), "three_finger_tap");
  EXPECT_STREQ(touch_phase_name(TouchPhase::Cancel), "cancel");
  EXPECT_STREQ(swipe_direction_name(static_cast<SwipeDirection>(9)), "none");
}

}  // namespace
}  // namespace korvane
