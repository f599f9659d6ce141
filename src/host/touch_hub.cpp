/*
 * Numbers touch events and gestures, logs them and hands them out one frame at a time. Live events
 * and due script steps both go through record_event, which logs and queues the event and runs the
 * recognizer; the gestures it makes land in made_ and pass through record_gestures, where some
 * also become host actions. drain closes a frame: it plays script steps, advances the recognizer,
 * stamps the frame number and empties the pending queues. Public operations lock the non-recursive
 * mutex_, so they must not call one another; the record_* and *_locked helpers expect it to be
 * held. While script_clock_ is set, time comes from the script and not from the caller.
 */
#include "host/touch_hub.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace korvane {

namespace {

// As large as kEventRing, so an event still pending at drain still has its slot in the event ring
// and can be stamped there. The gesture pair is matched in the same way.
constexpr size_t kPendingEvents = 8192;
constexpr size_t kPendingGestures = 4096;
constexpr double kScriptFrameMs = 16.7427;
constexpr uint32_t kScriptIdleStepMs = 17;

// Both mappings divide by these sizes, so they check this first; a zero or negative size makes
// them give 0, 0.
bool sized(const TouchPresentation& p) {
  return p.layout_width > 0 && p.layout_height > 0 && p.view_width > 0 && p.view_height > 0;
}

// Drawable pixels to view coordinates. With the default presentation (480, 320) becomes (120, 80).
// The view is half open: x = 960 maps to 240, which is outside. Points outside still get their
// mapped coordinates, only the result is false. Either output may be null.
bool map_to_view(const TouchPresentation& p, float x, float y, float* ox, float* oy) {
  float vx = 0, vy = 0;
  bool in = false;
  if (sized(p)) {
    vx = (x - static_cast<float>(p.layout_x)) * static_cast<float>(p.view_width) / static_cast<float>(p.layout_width);
    vy = (y - static_cast<float>(p.layout_y)) * static_cast<float>(p.view_height) /
         static_cast<float>(p.layout_height);
    in = vx >= 0 && vx < static_cast<float>(p.view_width) && vy >= 0 && vy < static_cast<float>(p.view_height);
  }
  if (ox != nullptr) *ox = vx;
  if (oy != nullptr) *oy = vy;
  return in;
}

// The inverse of map_to_view: scale first, then add the layout's offset. There is no range check,
// so a point outside the view maps to a pixel outside the layout.
void map_to_drawable(const TouchPresentation& p, float x, float y, float* ox, float* oy) {
  float dx = 0, dy = 0;
  if (sized(p)) {
    dx = x * static_cast<float>(p.layout_width) / static_cast<float>(p.view_width) + static_cast<float>(p.layout_x);
    dy = y * static_cast<float>(p.layout_height) / static_cast<float>(p.view_height) + static_cast<float>(p.layout_y);
  }
  if (ox != nullptr) *ox = dx;
  if (oy != nullptr) *oy = dy;
}

const char* boolean(bool v) { return v ? "true" : "false"; }

// The oldest number a ring of `size` entries still holds (0: none yet).
uint64_t oldest_kept(uint64_t newest, uint64_t size) {
  // Numbers start at 1, so 0 can stand for an empty log.
  if (newest == 0) return 0;
  // With 8192 slots, newest 8192 gives 1, and newest 8193 gives 2 because entry 1 was just
  // overwritten.
  return newest >= size ? newest - (size - 1) : 1;
}

// The frame the event and gesture logs share: the numbers the ring still
// holds, then at most `limit` entries (512 for 0) from `since` on, each
// formatted into a fixed buffer by `entry`.
template <typename T, typename Format>
std::string ring_json(const char* list, uint64_t total, uint64_t next, const std::vector<T>& ring, uint64_t since,
                      uint64_t limit, Format entry) {
  const uint64_t newest = next - 1;
  const uint64_t oldest = oldest_kept(newest, ring.size());
  if (limit == 0) limit = 512;
  char buf[448];
  std::snprintf(buf, sizeof buf,
                "{\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"newest\":%" PRIu64 ",\"%s\":[", total,
                oldest, newest, list);
  std::string out = buf;
  uint64_t n = 0;
  // `since` is exclusive: since 10 with newest 12 lists 11 and 12. A `since` older than the ring
  // is raised to `oldest`, so overwritten numbers are skipped. The largest `since` wraps to 0 when
  // 1 is added; on an empty log the test for 0 then ends the loop before seq - 1 could underflow.
  for (uint64_t seq = std::max(since + 1, oldest); seq <= newest && seq != 0 && n < limit; ++seq, ++n) {
    if (n != 0) out += ',';
    entry(ring[(seq - 1) % ring.size()], buf, sizeof buf);
    out += buf;
  }
  out += "]}";
  return out;
}

// The filler of unused gesture slots, shared by the constructor and the test reset so that both
// leave the same ring.
Gesture fresh_gesture() {
  Gesture g;
  g.fingers = 1;
  return g;
}

}  // namespace

uint32_t touch_clock_ms() {
  // The start point is taken once, on the first call (thread-safe static).
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms.count());
}

// The three logs get their full length at once, because they are written by slot index and never
// grown.
TouchHub::TouchHub()
    : event_ring_(kEventRing),
      gesture_ring_(kGestureRing, fresh_gesture()),
      synth_ring_(kSynthRing),
      pending_events_(kPendingEvents),
      pending_gestures_(kPendingGestures),
      host_actions_(kHostActions) {
  made_.reserve(32);
  // Derives the recognizer's scale from the default presentation, so it is usable before
  // set_presentation is called.
  update_config();
}

TouchHub& TouchHub::instance() {
  static TouchHub hub;
  return hub;
}

// Must run after each change of presentation_, since the recognizer works from these derived
// copies. It leaves the timing fields alone, so set_timing's values survive a new presentation.
void TouchHub::update_config() {
  GestureConfig& c = recognizer_.config;
  // The floor turns a zero, negative or NaN density into 0.5.
  c.px_per_mm = std::max(0.5f, presentation_.px_per_mm);
  // Taken from the widths alone: 240 / 960 gives 0.25, which is also the fallback when there is no
  // layout width.
  c.view_per_drawable = presentation_.layout_width > 0 ? static_cast<float>(presentation_.view_width) /
                                                             static_cast<float>(presentation_.layout_width)
                                                       : 0.25f;
}

void TouchHub::set_presentation(const TouchPresentation& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  presentation_ = p;
  update_config();
}

TouchPresentation TouchHub::presentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presentation_;
}

// Replaces the whole mask. It counts for gestures recorded from now on; host actions already
// queued stay queued.
void TouchHub::set_claims(uint32_t mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  claims_ = mask;
}

uint32_t TouchHub::claims() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claims_;
}

void TouchHub::set_timing(uint32_t reserved_ms, uint32_t long_press_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  recognizer_.config.reserved_ms = reserved_ms;
  recognizer_.config.long_press_ms = long_press_ms;
  update_config();
}

GestureConfig TouchHub::gesture_config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recognizer_.config;
}

std::vector<TouchPointSnapshot> TouchHub::points() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TouchPointSnapshot> list;
  recognizer_.snapshot(list);
  return list;
}

bool TouchHub::drawable_to_view(float x, float y, float* out_x, float* out_y) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return map_to_view(presentation_, x, y, out_x, out_y);
}

void TouchHub::view_to_drawable(float x, float y, float* out_x, float* out_y) const {
  std::lock_guard<std::mutex> lock(mutex_);
  map_to_drawable(presentation_, x, y, out_x, out_y);
}

// Number n lives in slot (n - 1) % kEventRing, so event 8193 overwrites event 1. The number is set
// before the copies are made, which lets drain match the pending copy with the logged one.
void TouchHub::record_event(TouchEvent e) {
  e.seq = next_event_++;
  event_ring_[(e.seq - 1) % kEventRing] = e;
  ++events_total_;
  pending_events_.push(e);
  made_.clear();
  recognizer_.on_event(e, made_);
  record_gestures();
}

// Numbers and files what the last recognizer call left in made_, then empties it. Each gesture
// goes to the log and the pending queue, whether or not it is a host action as well.
void TouchHub::record_gestures() {
  for (Gesture& g : made_) {
    g.seq = next_gesture_++;
    gesture_ring_[(g.seq - 1) % kGestureRing] = g;
    ++gestures_total_;
    pending_gestures_.push(g);
    // Back and LongPress go to the host unless their claim bit is set; ThreeFingerTap goes there
    // regardless. With claims 0x20 a Back stays out of host_actions_ while a LongPress still
    // enters it.
    const bool action = (g.kind == GestureKind::Back && (claims_ & kClaimBack) == 0) ||
                        g.kind == GestureKind::ThreeFingerTap ||
                        (g.kind == GestureKind::LongPress && (claims_ & kClaimLongPress) == 0);
    if (action) host_actions_.push(g);
  }
  made_.clear();
}

void TouchHub::submit(TouchEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The frame is unknown until drain stamps it, so the caller's value is dropped and the log shows
  // 0 until then.
  event.frame = 0;
  record_event(event);
}

// Bypasses the recognizer but goes through made_, so the gesture gets the same numbering, logging
// and host routing as a recognized one.
void TouchHub::submit_gesture(Gesture gesture) {
  std::lock_guard<std::mutex> lock(mutex_);
  gesture.frame = 0;
  made_.clear();
  made_.push_back(gesture);
  record_gestures();
}

void TouchHub::advance(uint32_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // drain advances the recognizer during a script; feeding it now_ms as well would mix two clocks.
  // The flag is set by the first drain that plays the script, so one merely queued does not stop
  // this call.
  if (script_clock_) return;  // scripted touches keep their own time
  made_.clear();
  recognizer_.advance(now_ms, made_);
  record_gestures();
}

void TouchHub::cancel_all(uint32_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  made_.clear();
  recognizer_.cancel_all(now_ms, made_);
  record_gestures();
}

// Hands out each action once, oldest first. If more than kHostActions pile up between calls, the
// oldest are lost.
std::vector<Gesture> TouchHub::take_host_actions() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Gesture> out;
  if (host_actions_.size() != 0) host_actions_.move_to(out);
  return out;
}

void TouchHub::queue_script(std::vector<TouchScriptStep> steps) {
  // drain looks only at the front step, so the steps must be in frame order. The stable sort keeps
  // steps of the same frame as given, such as a Down followed by a Move.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const TouchScriptStep& a, const TouchScriptStep& b) { return a.frame < b.frame; });
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops the unplayed steps of an earlier script. script_clock_ is left as it is, so the next
  // drain can carry that script's time on.
  script_.assign(steps.begin(), steps.end());
  script_started_ = false;
}

bool TouchHub::script_active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stays true after the last step until a later drain finds no active pointer.
  return !script_.empty() || script_clock_;
}

// Ends one frame and returns its input. Frame numbers must not go backwards during a script, as
// the unsigned difference to the start frame would wrap.
TouchHub::FrameBatch TouchHub::drain(uint64_t frame, uint32_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t t = now_ms;
  if (!script_.empty()) {
    if (!script_started_) {
      script_started_ = true;
      script_start_frame_ = frame;
      // A script queued while the last one's clock still runs goes on from script_ms_, so the
      // recognizer sees no jump to now_ms.
      script_base_ms_ = script_clock_ ? script_ms_ : now_ms;
      script_clock_ = true;
    }
    const uint64_t elapsed = frame - script_start_frame_;
    // Computed from the base each time, so rounding does not add up: frame 3 is 50.2281, giving 50
    // ms, and frame 4 is 66.9708, giving 67 ms.
    t = script_base_ms_ + static_cast<uint32_t>(std::llround(static_cast<double>(elapsed) * kScriptFrameMs));
    script_ms_ = t;
    // Also plays steps whose frame was passed over since the last drain; they all get the current
    // time t.
    while (!script_.empty() && script_.front().frame <= elapsed) {
      const TouchScriptStep s = script_.front();
      script_.pop_front();
      TouchEvent e;
      e.t_ms = t;
      e.pointer = s.pointer;
      e.phase = s.phase;
      e.source = TouchSource::Tcp;
      // A step gives its point in one space and the other is derived, so the event carries both,
      // like its in_view flag, whichever way the script was written.
      if (s.drawable) {
        e.dx = s.x;
        e.dy = s.y;
        e.in_view = map_to_view(presentation_, s.x, s.y, &e.vx, &e.vy);
      } else {
        e.vx = s.x;
        e.vy = s.y;
        map_to_drawable(presentation_, s.x, s.y, &e.dx, &e.dy);
        e.in_view = s.x >= 0 && s.x < static_cast<float>(presentation_.view_width) && s.y >= 0 &&
                    s.y < static_cast<float>(presentation_.view_height);
      }
      record_event(e);
    }
  } else if (script_clock_) {
    // The script's time runs on until its last pointer lifted.
    script_ms_ += kScriptIdleStepMs;
    t = script_ms_;
    // This drain still uses script time; the next one goes back to now_ms.
    if (recognizer_.active_count() == 0) script_clock_ = false;
  }
  // Runs after the script's events and before the batch is built, so gestures that come due now
  // belong to this frame.
  made_.clear();
  recognizer_.advance(t, made_);
  record_gestures();

  FrameBatch batch;
  for (size_t i = 0; i < pending_events_.size(); ++i) {
    TouchEvent& e = pending_events_.at(i);
    e.frame = frame;
    TouchEvent& kept = event_ring_[(e.seq - 1) % kEventRing];
    // Pending and logged entries are separate copies, so both need the stamp. The number check
    // keeps it off a slot that a newer event has taken over.
    if (kept.seq == e.seq) kept.frame = frame;
  }
  for (size_t i = 0; i < pending_gestures_.size(); ++i) {
    Gesture& g = pending_gestures_.at(i);
    g.frame = frame;
    Gesture& kept = gesture_ring_[(g.seq - 1) % kGestureRing];
    if (kept.seq == g.seq) kept.frame = frame;
  }
  pending_events_.move_to(batch.events);
  pending_gestures_.move_to(batch.gestures);
  // Taken last, so the points show the state after this frame's events and the advance.
  recognizer_.snapshot(batch.points);
  batch.t_ms = t;
  return batch;
}

void TouchHub::record_key_synth(const KeySynthSample& sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The running total doubles as the write index: sample 16384, counted from 0, goes back to slot
  // 0.
  synth_ring_[synth_total_ % kSynthRing] = sample;
  ++synth_total_;
}

std::string TouchHub::events_json(uint64_t since, uint64_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_json_locked(since, limit);
}

std::string TouchHub::events_json_locked(uint64_t since, uint64_t limit) const {
  return ring_json("events", events_total_, next_event_, event_ring_, since, limit,
                   [](const TouchEvent& e, char* buf, size_t size) {
                     std::snprintf(buf, size,
                                   "{\"seq\":%" PRIu64 ",\"t_ms\":%u,\"frame\":%" PRIu64
                                   ",\"pointer\":%d,\"phase\":\"%s\",\"source\":\"%s\",\"dx\":%.1f,\"dy\":%.1f,"
                                   "\"vx\":%.2f,\"vy\":%.2f,\"in_view\":%s}",
                                   e.seq, e.t_ms, e.frame, e.pointer, touch_phase_name(e.phase),
                                   touch_source_name(e.source), static_cast<double>(e.dx), static_cast<double>(e.dy),
                                   static_cast<double>(e.vx), static_cast<double>(e.vy), boolean(e.in_view));
                   });
}

std::string TouchHub::gestures_json(uint64_t since, uint64_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gestures_json_locked(since, limit);
}

std::string TouchHub::gestures_json_locked(uint64_t since, uint64_t limit) const {
  return ring_json("gestures", gestures_total_, next_gesture_, gesture_ring_, since, limit,
                   [](const Gesture& g, char* buf, size_t size) {
                     std::snprintf(buf, size,
                                   "{\"seq\":%" PRIu64 ",\"kind\":\"%s\",\"t_ms\":%u,\"frame\":%" PRIu64
                                   ",\"pointer\":%d,\"x\":%.2f,\"y\":%.2f,\"start_x\":%.2f,\"start_y\":%.2f,"
                                   "\"velocity_x\":%.1f,\"velocity_y\":%.1f,\"duration_ms\":%u,\"swipe\":\"%s\","
                                   "\"fingers\":%u,\"start_in_view\":%s,\"source\":\"%s\"}",
                                   g.seq, gesture_kind_name(g.kind), g.t_ms, g.frame, g.pointer,
                                   static_cast<double>(g.x), static_cast<double>(g.y), static_cast<double>(g.start_x),
                                   static_cast<double>(g.start_y), static_cast<double>(g.velocity_x),
                                   static_cast<double>(g.velocity_y), g.duration_ms, swipe_direction_name(g.swipe),
                                   static_cast<unsigned>(g.fingers), boolean(g.start_in_view),
                                   touch_source_name(g.source));
                   });
}

std::string TouchHub::key_synth_json(uint64_t since_frame, uint64_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_synth_json_locked(since_frame, limit);
}

// Unlike the other two logs, since_frame is inclusive and compares frame numbers, not sequence
// numbers.
std::string TouchHub::key_synth_json_locked(uint64_t since_frame, uint64_t limit) const {
  if (limit == 0) limit = 1024;
  std::string out;
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"ok\":true,\"total\":%" PRIu64 ",\"samples\":[", synth_total_);
  out += buf;
  const uint64_t kept = std::min<uint64_t>(synth_total_, kSynthRing);
  uint64_t n = 0;
  // With 20000 samples recorded, 16384 are kept and the walk starts at 3616, the oldest. Samples
  // skipped by the frame filter do not count toward `limit`.
  for (uint64_t i = synth_total_ - kept; i < synth_total_ && n < limit; ++i) {
    const KeySynthSample& s = synth_ring_[i % kSynthRing];
    if (s.frame < since_frame) continue;
    std::snprintf(buf, sizeof buf, "%s{\"frame\":%" PRIu64 ",\"host\":%u,\"synth\":%u,\"composed\":%u}",
                  n == 0 ? "" : ",", s.frame, static_cast<unsigned>(s.host), static_cast<unsigned>(s.synth),
                  static_cast<unsigned>(s.composed));
    out += buf;
    ++n;
  }
  out += "]}";
  return out;
}

std::string TouchHub::status_json() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_json_locked();
}

std::string TouchHub::status_json_locked() const {
  const TouchPresentation& p = presentation_;
  char buf[640];
  // The two edge lists differ in order: margins are left, right, top, bottom, but insets are left,
  // top, right, bottom.
  std::snprintf(buf, sizeof buf,
                "{\"ok\":true,\"claims\":%u,\"active_pointers\":%d,\"script_pending\":%zu,\"script_clock\":%s,"
                "\"events\":%" PRIu64 ",\"gestures\":%" PRIu64 ",\"synth_frames\":%" PRIu64
                ",\"drawable\":[%d,%d],\"layout\":[%d,%d,%d,%d],\"view\":[%d,%d],\"margins\":[%u,%u,%u,%u],"
                "\"px_per_mm\":%.3f,\"insets\":[%d,%d,%d,%d]}",
                claims_, recognizer_.active_count(), script_.size(), boolean(script_clock_), events_total_,
                gestures_total_, synth_total_, p.drawable_width, p.drawable_height, p.layout_x, p.layout_y,
                p.layout_width, p.layout_height, p.view_width, p.view_height, p.margin_left, p.margin_right,
                p.margin_top, p.margin_bottom, static_cast<double>(p.px_per_mm), p.inset_left, p.inset_top,
                p.inset_right, p.inset_bottom);
  return buf;
}

// One lock covers all four parts, so their counts agree. The limits are the ring sizes because 0
// would mean the smaller defaults.
std::string TouchHub::diagnostics_json() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return "{\"status\":" + status_json_locked() + ",\"events\":" + events_json_locked(0, kEventRing) +
         ",\"gestures\":" + gestures_json_locked(0, kGestureRing) +
         ",\"key_synth\":" + key_synth_json_locked(0, kSynthRing) + "}";
}

// Numbering restarts at 1, as oldest_kept expects, and the logs are wiped so no old number can
// match a new one. presentation_ is kept; claims drop to 0, so Back and LongPress reach the host
// again.
void TouchHub::reset_for_tests() {
  std::lock_guard<std::mutex> lock(mutex_);
  recognizer_.clear();
  next_event_ = next_gesture_ = 1;
  events_total_ = gestures_total_ = synth_total_ = 0;
  std::fill(event_ring_.begin(), event_ring_.end(), TouchEvent{});
  std::fill(gesture_ring_.begin(), gesture_ring_.end(), fresh_gesture());
  std::fill(synth_ring_.begin(), synth_ring_.end(), KeySynthSample{});
  pending_events_.clear();
  pending_gestures_.clear();
  host_actions_.clear();
  made_.clear();
  script_.clear();
  script_started_ = false;
  script_start_frame_ = 0;
  script_base_ms_ = 0;
  script_clock_ = false;
  script_ms_ = 0;
  claims_ = 0;
}

}  // namespace korvane
