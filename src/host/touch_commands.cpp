/*
 * Answers one line of JSON by acting on the touch hub. A request is parsed, its common fields are
 * clamped into range, and the command name then picks one of three paths: read a log, submit an
 * event or gesture at once, or queue a list of steps for the hub to play by frame. Drags and
 * scripts are checked completely before anything is queued, so a bad request leaves the hub as it
 * was. All state lives in the hub.
 */
#include "host/touch_commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/touch_hub.h"
#include "host/touch_json.h"

namespace korvane {

namespace {

using json::Value;

// Coordinates far outside any drawable or view, but finite as floats and in
// every reply written from them.
constexpr double kCoordinateLimit = 1000000.0;

float coordinate(double v) { return static_cast<float>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit)); }

// Reads in 64 bits and clamps before narrowing, so -5 becomes 0 and 5000000000 becomes 4294967295
// instead of wrapping to a small count.
uint32_t count_of(const Value& v, const char* name, int64_t fallback) {
  return static_cast<uint32_t>(std::clamp<int64_t>(v.integer(name, fallback), 0, 4294967295LL));
}

int32_t pointer_of(const Value& v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v.integer("pointer", 0), INT32_MIN, INT32_MAX));
}

uint64_t unsigned_of(const Value& v, const char* name, int64_t fallback) {
  return static_cast<uint64_t>(std::max<int64_t>(v.integer(name, fallback), 0));
}

// Saturates at the largest frame number, because a long drag with a huge frames_per_point can
// exceed 32 bits.
uint32_t frame_sum(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 4294967295ull)); }

// Leaves `*phase` as it was when the name is unknown; the match is case-sensitive.
bool phase_named(const std::string& name, TouchPhase* phase) {
  static const struct {
    const char* name;
    TouchPhase phase;
  } kPhases[] = {{"down", TouchPhase::Down}, {"move", TouchPhase::Move}, {"up", TouchPhase::Up},
                 {"cancel", TouchPhase::Cancel}};
  for (const auto& p : kPhases) {
    if (name == p.name) {
      *phase = p.phase;
      return true;
    }
  }
  return false;
}

std::string queued(size_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{\"ok\":true,\"queued_steps\":%zu}", n);
  return buf;
}

TouchScriptStep step(uint32_t frame, TouchPhase phase, int32_t pointer, float x, float y, bool drawable) {
  TouchScriptStep s;
  s.frame = frame;
  s.phase = phase;
  s.pointer = pointer;
  s.x = x;
  s.y = y;
  s.drawable = drawable;
  return s;
}

// Fills in both coordinate pairs whichever space the request used. From drawable pixels the hub's
// conversion also tells whether the point lies in the view; from view coordinates that is tested
// here, with the right and bottom edges outside.
void submit_now(TouchHub& hub, TouchPhase phase, int32_t pointer, float x, float y, bool drawable) {
  TouchEvent e;
  e.t_ms = touch_clock_ms();
  e.pointer = pointer;
  e.phase = phase;
  e.source = TouchSource::Tcp;
  if (drawable) {
    e.dx = x;
    e.dy = y;
    e.in_view = hub.drawable_to_view(x, y, &e.vx, &e.vy);
  } else {
    e.vx = x;
    e.vy = y;
    hub.view_to_drawable(x, y, &e.dx, &e.dy);
    const TouchPresentation p = hub.presentation();
    e.in_view = x >= 0 && x < static_cast<float>(p.view_width) && y >= 0 && y < static_cast<float>(p.view_height);
  }
  hub.submit(e);
}

// Turns n points into n + 1 steps: a Down, a Move for each further point, and an Up that repeats
// the last point. Three points with the defaults give frames 0, 2 and 4, then the Up at 4 + 1 = 5,
// and the reply counts 4 steps.
std::string drag(TouchHub& hub, const Value& req, int32_t pointer, bool drawable) {
  const Value* points = req.get("points");
  if (points == nullptr || points->type != Value::Array || points->items.size() < 2) {
    return json::error_reply("touch_drag needs points:[[x,y],...] (>=2)");
  }
  for (const Value& p : points->items) {
    if (p.type != Value::Array || p.items.size() < 2 || p.items[0].type != Value::Number ||
        p.items[1].type != Value::Number) {
      return json::error_reply("touch_drag point must be [x,y]");
    }
  }
  uint32_t per_point = count_of(req, "frames_per_point", 2);
  // 0 and 1 both mean one frame per point, so that no two points share a frame.
  if (per_point < 2) per_point = 1;
  uint32_t hold_end = count_of(req, "hold_end_frames", 1);
  // The Up comes at least one frame after the last Move.
  if (hold_end == 0) hold_end = 1;
  const size_t n = points->items.size();
  std::vector<TouchScriptStep> steps;
  steps.reserve(n + 1);
  for (size_t i = 0; i < n; ++i) {
    const Value& p = points->items[i];
    steps.push_back(step(frame_sum(uint64_t{i} * per_point), i == 0 ? TouchPhase::Down : TouchPhase::Move, pointer,
                         coordinate(p.items[0].number), coordinate(p.items[1].number), drawable));
  }
  const Value& last = points->items[n - 1];
  steps.push_back(step(frame_sum(uint64_t{n - 1} * per_point + hold_end), TouchPhase::Up, pointer,
                       coordinate(last.items[0].number), coordinate(last.items[1].number), drawable));
  hub.queue_script(std::move(steps));
  return queued(n + 1);
}

// Each step carries its own frame, phase and pointer, but the coordinate space is the request's
// and holds for them all. Missing numbers count as 0, and an empty list is accepted and reported
// as 0 steps.
std::string script(TouchHub& hub, const Value& req, bool drawable) {
  const Value* list = req.get("steps");
  if (list == nullptr || list->type != Value::Array) {
    return json::error_reply("touch_script needs steps:[{f,phase,pointer,x,y}]");
  }
  std::vector<TouchScriptStep> steps;
  steps.reserve(list->items.size());
  for (const Value& s : list->items) {
    TouchPhase phase = TouchPhase::Down;
    const Value* name = s.get("phase");
    if (s.type != Value::Object || name == nullptr || name->type != Value::String || !phase_named(name->text, &phase)) {
      return json::error_reply("touch_script step needs phase down|move|up|cancel");
    }
    steps.push_back(step(count_of(s, "f", 0), phase, pointer_of(s), coordinate(s.num("x", 0)),
                         coordinate(s.num("y", 0)), drawable));
  }
  // Taken before the move, after which the size of `steps` can no longer be relied on.
  const size_t n = steps.size();
  hub.queue_script(std::move(steps));
  return queued(n);
}

}  // namespace

bool touch_tcp_command(const std::string& line, std::string& reply) {
  if (line.size() < 7) return false;
  // A cheap text search turns away other requests without parsing them; the shortest text it looks
  // for, with its opening quote, has 7 characters.
  if (line.find("\"touch_") == std::string::npos && line.find("\"key_synth\"") == std::string::npos) return false;
  Value req;
  std::string error;
  json::detail::Parser parser(line.data(), line.size());
  if (!parser.parse(req, error) || req.type != Value::Object) return false;
  const std::string cmd = req.str("cmd", "");
  // The text found above may have stood in some other field, so the command itself is checked too.
  if (cmd.rfind("touch_", 0) != 0 && cmd != "key_synth") return false;

  TouchHub& hub = TouchHub::instance();
  // Every value other than "drawable" selects view coordinates.
  const bool drawable = req.str("space", "view") == "drawable";
  const int32_t pointer = pointer_of(req);
  const float x = coordinate(req.num("x", 0));
  const float y = coordinate(req.num("y", 0));

  if (cmd == "touch_status") {
    reply = hub.status_json();
  } else if (cmd == "touch_events") {
    reply = hub.events_json(unsigned_of(req, "since", 0), unsigned_of(req, "limit", 512));
  } else if (cmd == "touch_gestures") {
    reply = hub.gestures_json(unsigned_of(req, "since", 0), unsigned_of(req, "limit", 512));
  } else if (cmd == "key_synth") {
    reply = hub.key_synth_json(unsigned_of(req, "since_frame", 0), unsigned_of(req, "limit", 1024));
  } else if (cmd == "touch_back") {
    // Back has no finger movement to recognize, so the finished gesture goes straight to the hub.
    Gesture g;
    g.kind = GestureKind::Back;
    g.pointer = 0;
    g.t_ms = touch_clock_ms();
    g.fingers = 1;
    g.source = TouchSource::Tcp;
    hub.submit_gesture(g);
    reply = "{\"ok\":true}";
  } else if (cmd == "touch_down" || cmd == "touch_move" || cmd == "touch_up" || cmd == "touch_cancel") {
    TouchPhase phase = TouchPhase::Down;
    // Dropping the 6 characters of "touch_" leaves a phase name, so the lookup cannot fail here.
    phase_named(cmd.substr(6), &phase);
    submit_now(hub, phase, pointer, x, y, drawable);
    reply = "{\"ok\":true}";
  } else if (cmd == "touch_tap" || cmd == "touch_long_press") {
    uint32_t hold = count_of(req, "hold_frames", cmd == "touch_tap" ? 4 : 40);
    // A hold of 0 would put Down and Up on the same frame; it is raised to 1.
    if (hold < 2) hold = 1;
    hub.queue_script({step(0, TouchPhase::Down, pointer, x, y, drawable),
                      step(hold, TouchPhase::Up, pointer, x, y, drawable)});
    reply = queued(2);
  } else if (cmd == "touch_two_finger_tap" || cmd == "touch_three_finger_tap") {
    const int n = cmd == "touch_two_finger_tap" ? 2 : 3;
    std::vector<TouchScriptStep> steps;
    // The fingers use pointers 100 and up, whatever pointer the request names, and stand 12 units
    // apart: x = 50 gives 50, 62 and 74. All go down on frame 0 and come up on frame 4.
    for (int i = 0; i < n; ++i) {
      steps.push_back(step(0, TouchPhase::Down, 100 + i, coordinate(double{x} + 12.0 * i), y, drawable));
    }
    for (int i = 0; i < n; ++i) {
      steps.push_back(step(4, TouchPhase::Up, 100 + i, coordinate(double{x} + 12.0 * i), y, drawable));
    }
    hub.queue_script(std::move(steps));
    reply = queued(2 * static_cast<size_t>(n));
  } else if (cmd == "touch_drag") {
    reply = drag(hub, req, pointer, drawable);
  } else if (cmd == "touch_script") {
    reply = script(hub, req, drawable);
  } else {
    // A "touch_" name that matches nothing is still answered here, so the caller gets true and an
    // error reply.
    reply = json::error_reply("unknown touch command");
  }
  return true;
}

}  // namespace korvane
