// The touch hub: numbering, rings, the per-frame drain with its script
// clock, host actions under the game's claims and the JSON texts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/touch_hub.h"

namespace korvane {
namespace {

// The hub is one object for the whole process, so each test starts and ends with a reset.
class TouchHubTest : public ::testing::Test {
 public:
  void SetUp() override {
    hub.reset_for_tests();
    hub.set_presentation(TouchPresentation{});
    hub.set_timing(350, 450);
  }
  void TearDown() override { hub.reset_for_tests(); }

  // Fills both coordinate pairs by hand at the default scale of four, so the default 100 is view
  // 25. A test that changes the presentation must not rely on these view values. The source stays
  // at its default, finger.
  static TouchEvent event(TouchPhase phase, int32_t pointer, uint32_t t, float x = 100, float y = 100) {
    TouchEvent e;
    e.phase = phase;
    e.pointer = pointer;
    e.t_ms = t;
    e.dx = x;
    e.dy = y;
    e.vx = x / 4;
    e.vy = y / 4;
    e.in_view = true;
    return e;
  }
  static Gesture gesture(GestureKind kind) {
    Gesture g;
    g.kind = kind;
    return g;
  }
  TouchHub& hub = TouchHub::instance();
};

// A fresh hub answers with valid, empty lists, and oldest and newest are 0, which no real entry
// uses because numbering starts at 1.
TEST_F(TouchHubTest, FreshJsonTexts) {
  EXPECT_EQ(hub.events_json(0, 0), "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"events\":[]}");
  EXPECT_EQ(hub.gestures_json(0, 0), "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"gestures\":[]}");
  EXPECT_EQ(hub.key_synth_json(0, 0), "{\"ok\":true,\"total\":0,\"samples\":[]}");
  EXPECT_EQ(hub.status_json(),
            "{\"ok\":true,\"claims\":0,\"active_pointers\":0,\"script_pending\":0,\"script_clock\":false,"
            "\"events\":0,\"gestures\":0,\"synth_frames\":0,\"drawable\":[960,640],\"layout\":[0,0,960,640],"
            "\"view\":[240,160],\"margins\":[0,0,0,0],\"px_per_mm\":6.000,\"insets\":[0,0,0,0]}");
}

TEST_F(TouchHubTest, RingsKeepTheNewestAndStampFrames) {
  // The ring holds 8192 entries, so after 9000 the oldest left is 9000 - 8192 + 1 = 809, while
  // total still counts every submit.
  for (int i = 0; i < 9000; ++i) hub.submit(event(TouchPhase::Move, 3, static_cast<uint32_t>(i)));
  const std::string j = hub.events_json(0, 2);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(j.rfind("{\"ok\":true,\"total\":9000,\"oldest\":809,\"newest\":9000,\"events\":[{\"seq\":809,", 0), 0u)
      << j.substr(0, 200);
  TouchHub::FrameBatch b = hub.drain(5, 0);
  ASSERT_EQ(b.events.size(), 8192u);  // the pending list kept its newest
  EXPECT_EQ(b.events.front().seq, 809u);
  EXPECT_EQ(b.events.back().frame, 5u);
  // Submitted after the drain at frame 5, this event belongs to the next one, at 9. Entries
  // already stamped keep their frame.
  hub.submit(event(TouchPhase::Move, 3, 1));
  b = hub.drain(9, 0);
  ASSERT_EQ(b.events.size(), 1u);
  // since is exclusive, so 8999 returns 9000 and 9001. A limit of 0 does not mean zero entries.
  const std::string tail = hub.events_json(8999, 0);
  EXPECT_NE(tail.find("{\"seq\":9000,\"t_ms\":8999,\"frame\":5,\"pointer\":3,\"phase\":\"move\",\"source\":\"finger\","
                      "\"dx\":100.0,\"dy\":100.0,\"vx\":25.00,\"vy\":25.00,\"in_view\":true}"),
            std::string::npos)
      << tail;
  EXPECT_NE(tail.find("{\"seq\":9001,\"t_ms\":1,\"frame\":9,"), std::string::npos) << tail;
}

TEST_F(TouchHubTest, ScriptStepsRunOnTheScriptClock) {
  TouchScriptStep down;
  down.frame = 3;
  down.phase = TouchPhase::Down;
  down.pointer = 1;
  down.x = 120;
  down.y = 80;
  TouchScriptStep up = down;
  up.frame = 5;
  up.phase = TouchPhase::Up;
  // The up is queued first on purpose, and the hub has to put the down before it.
  hub.queue_script({up, down});  // sorted by frame
  EXPECT_TRUE(hub.script_active());
  const uint32_t base = 1000;
  // The first drain, at frame 100, becomes script frame 0 and its time the base. Steps at 3 and 5
  // are therefore due at 103 and 105.
  for (uint64_t f = 100; f < 103; ++f) EXPECT_TRUE(hub.drain(f, base).events.empty());
  // While the script runs, the time passed in is ignored: 99999 here and 0 below do not move the
  // clock.
  TouchHub::FrameBatch b = hub.drain(103, 99999);
  ASSERT_EQ(b.events.size(), 1u);
  EXPECT_EQ(b.events[0].t_ms, base + 50);  // llround(3 x 16.7427)
  EXPECT_EQ(b.events[0].source, TouchSource::Tcp);
  EXPECT_FLOAT_EQ(b.events[0].dx, 480.0f);  // view to drawable, 4x
  EXPECT_TRUE(b.events[0].in_view);
  EXPECT_EQ(b.t_ms, base + 50);
  // The finger is still down after this drain and so appears among the points.
  EXPECT_EQ(b.points.size(), 1u);
  // Frame 104 has no step, but the tests drain it so that the frames run on without a gap.
  hub.drain(104, 0);
  b = hub.drain(105, 0);
  ASSERT_EQ(b.events.size(), 1u);
  EXPECT_EQ(b.events[0].phase, TouchPhase::Up);
  ASSERT_EQ(b.gestures.size(), 1u);
  EXPECT_EQ(b.gestures[0].kind, GestureKind::Tap);
  EXPECT_EQ(b.gestures[0].frame, 105u);
  // The queue is empty, the pointer gone: one more drain stops the clock.
  EXPECT_TRUE(hub.script_active());
  b = hub.drain(106, 0);
  // With the queue empty, the clock adds a whole 17 ms to its last time. Rounding 6 x 16.7427 =
  // 100.46 would have given 100 and not 101.
  EXPECT_EQ(b.t_ms, base + 84 + 17);  // llround(5 x 16.7427) = 84
  EXPECT_FALSE(hub.script_active());
}

TEST_F(TouchHubTest, HostActionsFollowTheClaims) {
  struct Case {
    uint32_t claims;
    GestureKind kind;
    bool action;
  };
  // Bit 0x02 takes the long press from the host and 0x20 takes back. The three-finger tap gets
  // through with both set, and taps of one or two fingers are no host action even without claims.
  const Case cases[] = {
      {0, GestureKind::LongPress, true},       {0x02, GestureKind::LongPress, false},
      {0, GestureKind::Back, true},            {0x20, GestureKind::Back, false},
      {0x22, GestureKind::ThreeFingerTap, true}, {0, GestureKind::Tap, false},
      {0, GestureKind::TwoFingerTap, false},
  };
  for (const Case& c : cases) {
    hub.set_claims(c.claims);
    hub.submit_gesture(gesture(c.kind));
    // Taking the actions also empties the list, so each case counts only its own gesture.
    EXPECT_EQ(hub.take_host_actions().size(), c.action ? 1u : 0u)
        << gesture_kind_name(c.kind) << " claims " << c.claims;
  }
  // A real long press through the recognizer, at the hub's 450 ms.
  hub.set_claims(0);
  // The hold is due at 1000 + 450, so 1449 must give nothing and 1450 exactly one action.
  hub.submit(event(TouchPhase::Down, 4, 1000));
  hub.advance(1449);
  EXPECT_TRUE(hub.take_host_actions().empty());
  hub.advance(1450);
  const std::vector<Gesture> actions = hub.take_host_actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, GestureKind::LongPress);
  EXPECT_TRUE(hub.take_host_actions().empty());
  // Only the newest 64 are kept.
  for (int i = 0; i < 70; ++i) hub.submit_gesture(gesture(GestureKind::Back));
  EXPECT_EQ(hub.take_host_actions().size(), 64u);
}

TEST_F(TouchHubTest, RecognitionThroughSubmitIsNumberedFromOne) {
  hub.submit(event(TouchPhase::Down, 1, 0, 100, 100));
  hub.submit(event(TouchPhase::Up, 1, 50, 160, 100));  // 60 px in 50 ms at 6 px/mm
  hub.submit(event(TouchPhase::Down, 2, 100));
  hub.submit(event(TouchPhase::Up, 2, 200));
  // The drain stamps frame 1 on the gestures, which the JSON below expects.
  const TouchHub::FrameBatch b = hub.drain(1, 300);
  ASSERT_EQ(b.gestures.size(), 4u);
  const GestureKind kinds[] = {GestureKind::DragBegin, GestureKind::DragEnd, GestureKind::Swipe, GestureKind::Tap};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(b.gestures[i].seq, i + 1);
    EXPECT_EQ(b.gestures[i].kind, kinds[i]);
  }
  // since 2 with limit 1 picks the third gesture alone, while total, oldest and newest still
  // describe the whole ring.
  const std::string j = hub.gestures_json(2, 1);
  EXPECT_EQ(j,
            "{\"ok\":true,\"total\":4,\"oldest\":1,\"newest\":4,\"gestures\":[{\"seq\":3,\"kind\":\"swipe\",\"t_ms\":50,"
            "\"frame\":1,\"pointer\":1,\"x\":40.00,\"y\":25.00,\"start_x\":25.00,\"start_y\":25.00,"
            "\"velocity_x\":300.0,\"velocity_y\":0.0,\"duration_ms\":50,\"swipe\":\"right\",\"fingers\":1,"
            "\"start_in_view\":true,\"source\":\"finger\"}]}");
}

TEST_F(TouchHubTest, MappingAndConfiguration) {
  TouchPresentation p;
  p.layout_x = 80;
  p.layout_width = 960;
  p.layout_height = 640;
  p.px_per_mm = 0.1f;
  hub.set_presentation(p);
  float x = 0, y = 0;
  // The layout offset goes first: (560 - 80) / 4 = 120.
  EXPECT_TRUE(hub.drawable_to_view(560, 320, &x, &y));
  EXPECT_FLOAT_EQ(x, 120.0f);
  EXPECT_FLOAT_EQ(y, 80.0f);
  // 1040 is 80 + 960, the first pixel past the right edge, so it is already outside. A null output
  // is allowed for a coordinate the caller does not need.
  EXPECT_FALSE(hub.drawable_to_view(1040, 320, &x, nullptr));
  hub.view_to_drawable(120, 80, &x, &y);
  EXPECT_FLOAT_EQ(x, 560.0f);
  EXPECT_FLOAT_EQ(y, 320.0f);
  // The 0.1 px per mm given above is raised to 0.5, the smallest value the recognizer gets.
  EXPECT_FLOAT_EQ(hub.gesture_config().px_per_mm, 0.5f);
  EXPECT_FLOAT_EQ(hub.gesture_config().view_per_drawable, 0.25f);
  // A layout without width has no scale to divide by. Both mappings must then write zeros instead
  // of leaving the old 560 in x.
  p.layout_width = 0;
  hub.set_presentation(p);
  EXPECT_FALSE(hub.drawable_to_view(560, 320, &x, &y));
  EXPECT_EQ(x, 0.0f);
  hub.view_to_drawable(120, 80, &x, &y);
  EXPECT_EQ(x, 0.0f);
  hub.set_timing(350, 650);
  EXPECT_EQ(hub.gesture_config().long_press_ms, 650u);
}

TEST_F(TouchHubTest, KeySynthSamples) {
  for (uint64_t f = 1; f <= 5; ++f) hub.record_key_synth({f, 0x3FE, 0x3FF, 0x3FE});
  // Here since is a frame number and inclusive: 4 returns frames 4 and 5, unlike the exclusive
  // sequence numbers of events and gestures.
  EXPECT_EQ(hub.key_synth_json(4, 0),
            "{\"ok\":true,\"total\":5,\"samples\":[{\"frame\":4,\"host\":1022,\"synth\":1023,\"composed\":1022},"
            "{\"frame\":5,\"host\":1022,\"synth\":1023,\"composed\":1022}]}");
  const std::string d = hub.diagnostics_json();
  EXPECT_EQ(d.rfind("{\"status\":{\"ok\":true,", 0), 0u);
  EXPECT_NE(d.find(",\"key_synth\":{\"ok\":true,\"total\":5,"), std::string::npos);
}

// One thread submits while another formats: every text stays whole.
TEST_F(TouchHubTest, SubmitWhileFormatting) {
  // The writer waits for started, which is set after the first text, so the submits begin only
  // once formatting is under way. Both flags are atomic because each is written by one thread and
  // read by the other.
  std::atomic<bool> started{false}, done{false};
  std::thread writer([&] {
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) hub.submit(event(i % 2 == 0 ? TouchPhase::Down : TouchPhase::Up, 1, i));
    done = true;
  });
  size_t texts = 0;
  do {
    const std::string j = hub.events_json(0, 64);
    started = true;
    // EXPECT, not ASSERT: a return from here would destroy a thread that has not been joined,
    // which ends the process.
    EXPECT_EQ(j.back(), '}');
    ++texts;
  } while (!done);
  writer.join();
  EXPECT_GT(texts, 0u);
  // Read after the join, so the count is final; exactly 20000 shows that no submit was lost beside
  // the formatting.
  EXPECT_NE(hub.status_json().find("\"events\":20000,"), std::string::npos);
}

}  // namespace
}  // namespace korvane
